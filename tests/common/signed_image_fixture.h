#pragma once
// Installer images carrying an "_SG2" image signature, for tests. Signatures
// are made with the development image key (the stub is built with its public
// half). The signed message is put together here from the image's known
// layout, independently of the bundling tool's signer, so that the stub's
// reader and the tool's writer are both checked against it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/pe_image.h"

enum class SigningWay { Plain, HeaderNeutral };

// The RSA PKCS #1 v1.5 SHA-1 signature of `message` by the development image
// key. Fails the test when the stub was built with another image key.
std::string SignWithDevImageKey(const std::string& message);

// Lowercase hex, two digits per byte.
std::string HexText(const std::string& bytes);

// The record text {"sign":"<hex>"}.
std::string SignRecordText(const std::string& hex);

// The five header ranges the header-neutral way leaves out of an i386
// image, worked out from its headers: NumberOfSections, SizeOfImage,
// CheckSum, the certificate entry, and from the last section header (behind
// it unless that section is .QZBNDL) up to the first section's raw data.
std::vector<ByteRange> HeaderNeutralRanges(const std::string& image);

// `bytes` less `ranges` (in file order, inside `bytes`).
std::string WithoutRanges(const std::string& bytes, const std::vector<ByteRange>& ranges);

// The message a signature over the first `signedEnd` bytes of `image` covers.
std::string SignedMessage(const std::string& image, uint32_t signedEnd, SigningWay way);

struct SignedImage {
  std::string bytes;
  uint32_t signedEnd = 0;  // offset of the "_SG2" payload
};

// An installer image: `base` (an i386 image, by default pefixture's) with a
// .QZBNDL section holding "_SG1" (a stand-in), "_SG2", "TYPE" ("gui") and
// "LOAD" (a few KiB), made with the stub's attachment key. "_SG2" holds
// `makeText(hex of the signature)`, the signature made the given way over
// the finished image. `makeText` must give the same length for every hex
// text of one length.
SignedImage MakeSignedImage(SigningWay way, const std::function<std::string(const std::string&)>& makeText,
                            const std::string& base);
SignedImage MakeSignedImage(SigningWay way);

// What signing with a certificate changes: a new CheckSum, the certificate
// entry, and a certificate table appended behind the file's end.
void SignWithCertificate(std::string* image);
