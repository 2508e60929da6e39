/*
 * Signs installer images with an RSA PKCS#1 v1.5 SHA-1 key and appends the signature as an
 * attachment record. SignImageBytes signs the bytes that FeedSignedImageBytes selects for a signed
 * end and a way. AppendImageSignature instead hashes the whole file while copying it into a
 * replacement through ReplaceFile, then writes the signature record after the copy. The signature
 * text is a one-member JSON object holding the signature in lowercase hex. Its length is known
 * from the key before signing, so the record's final offset is checked before anything is written.
 * The Describe functions turn signed-bytes results into messages.
 */
#include "image_signing.h"

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/sha.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "attachment_writer.h"
#include "container/attachment_chain.h"
#include "container/pe_image.h"
#include "file_io.h"
#include "format/image_section_format.h"
#include "format/signature_record_format.h"
#include "signature/image_signed_bytes.h"
#include "support/text_conversion.h"

namespace {

using ImageSigner = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer;

// Each 64 KiB piece is hashed and written before the next one is read.
constexpr size_t ReadChunkSize = 64 * 1024;

// Feeds the signed bytes of `file` into `sink`, as the stub reads them.
bool PutSignedBytes(platform::File& file, uint32_t signedEnd, SignedBytesWay way,
                    CryptoPP::BufferedTransformation& sink, std::string* error) {
  const SignedBytesResult result = FeedSignedImageBytes(file, signedEnd, way, sink);
  // Only Complete counts as success; every other result becomes a message that may name signedEnd.
  if (result == SignedBytesResult::Complete) return true;
  *error = DescribeSignedBytesProblem(result, signedEnd);
  return false;
}

}  // namespace

std::string DescribeSignedBytesProblem(SignedBytesResult result, uint32_t signedEnd) {
  switch (result) {
    case SignedBytesResult::Complete:
      return std::string();
    case SignedBytesResult::ShortFile:
      return "the file is shorter than the signed part (" + std::to_string(signedEnd) + " bytes)";
    case SignedBytesResult::Unseekable:
      return "cannot seek";
    case SignedBytesResult::SignedEndTooSmall:
      return "the signed part is " + std::to_string(signedEnd) +
             " bytes long; the header-neutral way needs at least " + std::to_string(MinimumHeaderNeutralEnd);
    case SignedBytesResult::NoImageLayout:
      return "not an i386 or AMD64 image with at most " + std::to_string(MaxImageSections) +
             " sections whose headers end in front of its first section";
    case SignedBytesResult::RangesOutOfOrder:
      return "the header ranges left out do not lie in order in front of the signed end";
    case SignedBytesResult::HeadersUnreadable:
      return "the file is shorter than its headers";
  }
  // Reached only for a value outside the listed enumerators, which gets an empty message like
  // Complete.
  return std::string();
}

std::string DescribeSignatureWayFailure(const SignatureWayResult& way, uint32_t signedEnd) {
  // A signed-bytes problem takes precedence over the way's own error text.
  if (way.bytes != SignedBytesResult::Complete) return DescribeSignedBytesProblem(way.bytes, signedEnd);
  return way.error;
}

std::string MakeImageSignatureText(const std::string& signature) {
  static const char HexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(signature.size() * 2);
  for (unsigned char byte : signature) {
    // High nibble first: byte 0xA5 gives "a5".
    hex += HexDigits[byte >> 4];
    hex += HexDigits[byte & 0x0F];
  }
  return std::string("{\"") + SignatureMember + "\":\"" + hex + "\"}";
}

size_t ImageSignatureTextLength(const CryptoPP::RSA::PrivateKey& key) {
  ImageSigner signer(key);
  // The text's length depends only on the signature's length. A zero-filled string of
  // MaxSignatureLength bytes therefore gives the length a real signature's text will have: for a
  // 2048-bit key, 256 bytes become 512 hex digits plus the JSON wrapping.
  return MakeImageSignatureText(std::string(signer.MaxSignatureLength(), '\0')).size();
}

bool SignImageBytes(platform::File& file, uint32_t signedEnd, SignedBytesWay way,
                    const CryptoPP::RSA::PrivateKey& key, std::string* signature, std::string* error) {
  // Crypto++ reports failures by throwing; any std::exception becomes the error.
  try {
    CryptoPP::AutoSeededRandomPool rng;
    ImageSigner signer(key);
    std::string result;
    CryptoPP::SignerFilter filter(rng, signer, new CryptoPP::StringSink(result));
    // When feeding fails, MessageEnd is never called, and `*signature` is left unchanged.
    if (!PutSignedBytes(file, signedEnd, way, filter, error)) return false;
    filter.MessageEnd();
    *signature = result;
    return true;
  } catch (const std::exception& e) {
    *error = std::string("signing failed: ") + e.what();
    return false;
  }
}

bool AppendImageSignature(const std::string& path, const KeyDirectory& keys, std::string* error) {
  // Without the private image key, the file is not even opened.
  if (!keys.imageSigningKey) {
    *error = std::string(keyfile::ImagePrivateFile) + ": the private image key is missing";
    return false;
  }
  const CryptoPP::RSA::PrivateKey& key = *keys.imageSigningKey;

  platform::File file;
  if (!file.Open(Utf8ToWide(path), platform::OpenMode::SharedRead)) {
    *error = path + ": cannot open for reading";
    return false;
  }
  const int64_t size = file.Size();
  if (size < 0) {
    *error = path + ": cannot tell its size";
    return false;
  }
  // CertificateTailSize takes a 32-bit size, so the check runs only below 0xFFFFFFFF bytes. A
  // larger file is refused by the 2 GiB check that follows.
  if (size < 0xFFFFFFFF && CertificateTailSize(file, static_cast<uint32_t>(size)) != 0) {
    *error = path + ": carries a certificate table; sign it before it is signed with a certificate";
    return false;
  }
  // The record is the signature text plus the trailer, e.g. 512 hex digits plus wrapping plus
  // AttachmentTrailerSize for a 2048-bit key.
  const uint64_t recordSize = ImageSignatureTextLength(key) + AttachmentTrailerSize;
  // The sum is taken in uint64_t, so it cannot overflow; the record must end at or below
  // INT32_MAX.
  if (static_cast<uint64_t>(size) + recordSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    *error = path + ": the record would end beyond 2 GiB, where the stub does not find it";
    return false;
  }

  // The signed bytes are copied into the replacement while they are hashed,
  // so the signature covers exactly what is written.
  return ReplaceFile(
      path,
      [&](std::ostream& out, std::string* fillError) {
        std::string signature;
        try {
          CryptoPP::AutoSeededRandomPool rng;
          ImageSigner signer(key);
          CryptoPP::SignerFilter filter(rng, signer, new CryptoPP::StringSink(signature));
          std::vector<uint8_t> buffer(ReadChunkSize);
          // The whole file is read from byte 0. Hashing and copying the same buffer makes the
          // signature cover exactly the copied bytes.
          if (!file.Seek(0, platform::SeekFrom::Begin)) {
            *fillError = path + ": cannot seek";
            return false;
          }
          // `size` was measured before the replacement started; a short read ends the fill with an
          // error.
          for (uint64_t remaining = static_cast<uint64_t>(size); remaining != 0;) {
            const size_t piece = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
            if (file.Read(buffer.data(), piece) != piece) {
              *fillError = path + ": read error or the file shrank while it was being signed";
              return false;
            }
            filter.Put(buffer.data(), piece);
            out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(piece));
            remaining -= piece;
          }
          // One more read must return nothing; otherwise a file that grew since Size would be
          // signed only in part.
          uint8_t probe;
          if (file.Read(&probe, 1) != 0) {
            *fillError = path + ": the file grew while it was being signed";
            return false;
          }
          file.Close();  // before the replacement takes the file's place
          // MessageEnd finishes the hash and writes the signature into `signature` through the
          // StringSink.
          filter.MessageEnd();
        } catch (const std::exception& e) {
          *fillError = std::string("signing failed: ") + e.what();
          return false;
        }
        // The record follows the copied bytes and uses keys.attachmentKey. A failed write here
        // shows up in ReplaceFile's stream check after fill.
        WriteAttachmentRecord(out, {ImageSignatureTag, MakeImageSignatureText(signature)},
                              keys.attachmentKey);
        return true;
      },
      FileAccess::KeepTarget, error);
}
