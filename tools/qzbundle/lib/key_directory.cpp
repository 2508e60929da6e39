/*
 * Reads a key directory into a local KeyDirectory, checks the sizes of the raw files, then decodes
 * every DER key. `*out` is assigned only at the very end, so it is left untouched on any failure.
 * A table pairs each file with whether it must exist and the string that receives its bytes; the
 * three private files are required only with PrivateKeys::Required. Decoding errors arrive as
 * std::runtime_error and become `*error`.
 */
#include "key_directory.h"

#include <filesystem>
#include <stdexcept>

#include "file_io.h"
#include "format/key_record_format.h"
#include "keys/key_constants.h"
#include "rsa_keys.h"

namespace {

// Reads dir/name into *content; an absent file is an error only when `required`.
bool ReadKeyFile(const std::string& dir, const char* name, bool required, std::string* content,
                 std::string* error) {
  const std::string path = JoinPath(dir, name);
  std::error_code ignored;
  // exists() with an error_code returns false when it cannot check, so an optional file that
  // cannot be checked is treated as absent and left empty.
  if (!required && !std::filesystem::exists(std::filesystem::u8path(path), ignored)) {
    content->clear();
    return true;
  }
  // A required file is read whether or not it exists, so ReadFileBytes reports its absence.
  if (!ReadFileBytes(path, content, error)) return false;
  return true;
}

}  // namespace

bool LoadKeyDirectory(const std::string& dir, PrivateKeys privateKeys, KeyDirectory* out,
                      std::string* error) {
  KeyDirectory keys;
  // Read as a string first because the field is a single uint8_t.
  std::string attachmentKey;
  const bool needPrivate = privateKeys == PrivateKeys::Required;
  struct Item {
    const char* name;
    bool required;
    std::string* content;
  } items[] = {
      {keyfile::AttachmentKeyFile, true, &attachmentKey},
      {keyfile::ArchiveKeyFile, true, &keys.archiveKey},
      {keyfile::ImagePublicFile, true, &keys.imagePublicDer},
      {keyfile::RootPublicFile, true, &keys.rootPublicDer},
      {keyfile::ArchiveSignerPublicFile, true, &keys.archiveSignerPublicDer},
      {keyfile::ArchiveSignerRecordFile, true, &keys.archiveSignerRecord},
      {keyfile::ImagePrivateFile, needPrivate, &keys.imagePrivateDer},
      {keyfile::RootPrivateFile, needPrivate, &keys.rootPrivateDer},
      {keyfile::ArchiveSignerPrivateFile, needPrivate, &keys.archiveSignerPrivateDer},
  };
  for (const Item& item : items) {
    if (!ReadKeyFile(dir, item.name, item.required, item.content, error)) return false;
  }

  // The file must be exactly one byte long. A 0 byte is refused here just as GenerateKeys never
  // makes one and StampStubKeys rejects it.
  if (attachmentKey.size() != 1 || attachmentKey[0] == 0) {
    *error = JoinPath(dir, keyfile::AttachmentKeyFile) + ": must hold one byte that is not 0";
    return false;
  }
  keys.attachmentKey = static_cast<uint8_t>(attachmentKey[0]);
  if (keys.archiveKey.size() != ArchiveKeyLength) {
    *error = JoinPath(dir, keyfile::ArchiveKeyFile) + ": must hold 5,000 bytes, not " +
             std::to_string(keys.archiveKey.size());
    return false;
  }
  // Only the minimum length is checked; the record's contents are not parsed here.
  if (keys.archiveSignerRecord.size() < KeyRecordMinimumSize) {
    *error = JoinPath(dir, keyfile::ArchiveSignerRecordFile) + ": too short for a key record";
    return false;
  }
  try {
    // The three public keys are decoded only to prove they load; the results are discarded.
    DecodeRsaPublicKey(keys.imagePublicDer, JoinPath(dir, keyfile::ImagePublicFile));
    DecodeRsaPublicKey(keys.rootPublicDer, JoinPath(dir, keyfile::RootPublicFile));
    DecodeRsaPublicKey(keys.archiveSignerPublicDer, JoinPath(dir, keyfile::ArchiveSignerPublicFile));
    if (!keys.imagePrivateDer.empty()) {
      keys.imageSigningKey = std::make_shared<const CryptoPP::RSA::PrivateKey>(
          DecodeRsaPrivateKey(keys.imagePrivateDer, JoinPath(dir, keyfile::ImagePrivateFile)));
    }
    if (!keys.rootPrivateDer.empty()) {
      // The root private key is decoded to check it but not kept, because only the image and
      // archive-signer keys get decoded fields.
      DecodeRsaPrivateKey(keys.rootPrivateDer, JoinPath(dir, keyfile::RootPrivateFile));
    }
    if (!keys.archiveSignerPrivateDer.empty()) {
      keys.archiveSigningKey = std::make_shared<const CryptoPP::RSA::PrivateKey>(DecodeRsaPrivateKey(
          keys.archiveSignerPrivateDer, JoinPath(dir, keyfile::ArchiveSignerPrivateFile)));
    }
  } catch (const std::runtime_error& e) {
    *error = e.what();
    return false;
  }
  *out = std::move(keys);
  return true;
}
