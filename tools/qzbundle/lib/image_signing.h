#pragma once
// The image signature the stub checks: RSA PKCS #1 v1.5 with SHA-1 by the
// image key (image.der) over a file's bytes from its start up to the payload
// of its signature record, in one of two ways:
//   plain          every byte of [0, signedEnd)
//   header-neutral the same bytes less the five header ranges that
//                  SignatureExcludedRanges names, so that a certificate
//                  signature added later leaves the image verifiable.
// The record ("_SG2", and "_SG1" in an installer) is JSON text
// {"sign":"<hex>"}, two hex digits per signature byte. This is the signing
// side; the check is the stub's own (signature/image_signature_check.h).
#include <cryptopp/rsa.h>

#include <cstdint>
#include <string>

#include "format/attachment_format.h"
#include "key_directory.h"
#include "platform/platform.h"
#include "signature/image_signature_check.h"
#include "signature/image_signed_bytes.h"

// The signature record text for `signature`.
std::string MakeImageSignatureText(const std::string& signature);

// Length of the record text a signature by `key` gives (1,035 bytes for a
// 4,096-bit key).
size_t ImageSignatureTextLength(const CryptoPP::RSA::PrivateKey& key);

// Signs the bytes of `file` in front of `signedEnd`, the plain or the
// header-neutral way. False with *error when the file is shorter than
// `signedEnd`, or (header-neutral) when `signedEnd` is below 512 or the file
// is not an image whose excluded ranges lie in front of `signedEnd`.
bool SignImageBytes(platform::File& file, uint32_t signedEnd, SignedBytesWay way,
                    const CryptoPP::RSA::PrivateKey& key, std::string* signature, std::string* error);

// Why the signed bytes of a file could not be fed whole (`result` other
// than Complete), in words.
std::string DescribeSignedBytesProblem(SignedBytesResult result, uint32_t signedEnd);

// Why one way of an image signature check (signature/image_signature_check.h)
// did not hold, in words: what kept its signed bytes from being read whole,
// else the verifier's complaint.
std::string DescribeSignatureWayFailure(const SignatureWayResult& way, uint32_t signedEnd);

// Appends an "_SG2" record to the file at `path` (UTF-8), signed the plain
// way over the file's whole present content with the key directory's
// decoded image key, using its attachment key. The file is replaced whole or left as it
// was. Refuses a file that already carries a certificate table: the stub
// would not find a record behind it.
bool AppendImageSignature(const std::string& path, const KeyDirectory& keys, std::string* error);
