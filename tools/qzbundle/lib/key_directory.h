#pragma once
// A key directory, the keys of one vendor:
//   attachment.key          1 byte, not 0: XOR byte of attachment payloads
//   archive.key             5,000 bytes: key stream of inner archive entries
//   image.der / .pub.der    RSA-4096 key (one-byte exponent) signing installer images
//   root.der / .pub.der     RSA-2048 key (exponent 65537) signing key records
//   archive-signer.der / .pub.der   RSA-2048 key signing inner archives
//   archive-signer.rec      key record for goal "IBND" carrying archive-signer.pub.der
// Private keys (*.der without .pub) are PKCS#8 DER, public keys DER
// SubjectPublicKeyInfo. The stub is built with the public part.
#include <cryptopp/rsa.h>

#include <cstdint>
#include <memory>
#include <string>

struct KeyDirectory {
  uint8_t attachmentKey = 0;
  std::string archiveKey;
  std::string imagePrivateDer, imagePublicDer;
  std::string rootPrivateDer, rootPublicDer;
  std::string archiveSignerPrivateDer, archiveSignerPublicDer;
  std::string archiveSignerRecord;
  // The two private keys that sign, decoded once (by LoadKeyDirectory or
  // GenerateKeys) for the sealing and signing that use them; null where the
  // directory holds no such key.
  std::shared_ptr<const CryptoPP::RSA::PrivateKey> imageSigningKey;    // image.der
  std::shared_ptr<const CryptoPP::RSA::PrivateKey> archiveSigningKey;  // archive-signer.der
};

namespace keyfile {
constexpr const char* AttachmentKeyFile = "attachment.key";
constexpr const char* ArchiveKeyFile = "archive.key";
constexpr const char* ImagePrivateFile = "image.der";
constexpr const char* ImagePublicFile = "image.pub.der";
constexpr const char* RootPrivateFile = "root.der";
constexpr const char* RootPublicFile = "root.pub.der";
constexpr const char* ArchiveSignerPrivateFile = "archive-signer.der";
constexpr const char* ArchiveSignerPublicFile = "archive-signer.pub.der";
constexpr const char* ArchiveSignerRecordFile = "archive-signer.rec";
}  // namespace keyfile

// Whether loading a key directory requires its private keys.
enum class PrivateKeys { NotNeeded, Required };

// Reads and checks a key directory, decoding every key. Every public file is
// required; the three private keys only with PrivateKeys::Required
// (otherwise an absent one stays empty and its decoded key null). False with
// `*error` naming the file and the problem.
bool LoadKeyDirectory(const std::string& dir, PrivateKeys privateKeys, KeyDirectory* out, std::string* error);
