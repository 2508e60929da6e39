/*
 * Creates a fresh set of vendor keys in memory and writes them out as a key directory.
 * GenerateKeys draws a nonzero attachment byte and a random archive key stream, makes three RSA
 * pairs and has the new root key sign the archive signer's key record. WriteKeyDirectory writes
 * all nine files into a new sibling directory and renames it onto the target. On failure it
 * removes that directory, so no partial key directory appears.
 */
#include "key_generation.h"

#include <cryptopp/osrng.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "file_io.h"
#include "format/archive_format.h"
#include "keys/key_constants.h"
#include "public_key_record_writer.h"
#include "rsa_keys.h"

namespace fs = std::filesystem;

namespace {

// A decoded key shared with KeyDirectory, together with its PKCS#8 and SubjectPublicKeyInfo
// encodings.
struct RsaPair {
  std::shared_ptr<const CryptoPP::RSA::PrivateKey> key;
  std::string privateDer, publicDer;
};

RsaPair MakeRsaPair(unsigned bits, unsigned long exponent) {
  try {
    auto key = std::make_shared<const CryptoPP::RSA::PrivateKey>(GenerateRsaPrivateKey(bits, exponent));
    return {key, EncodeRsaPrivateKey(*key), EncodeRsaPublicKey(CryptoPP::RSA::PublicKey(*key))};
  } catch (const CryptoPP::Exception& e) {
    throw std::runtime_error(std::string("RSA key generation failed: ") + e.what());
  }
}

}  // namespace

KeyDirectory GenerateKeys(int64_t nowSeconds, int64_t validitySeconds) {
  CryptoPP::AutoSeededRandomPool rng;
  KeyDirectory keys;
  // A 0 byte is drawn again because LoadKeyDirectory and StampStubKeys refuse it; about one draw
  // in 256 needs a retry.
  do {
    keys.attachmentKey = rng.GenerateByte();
  } while (keys.attachmentKey == 0);
  keys.archiveKey.resize(ArchiveKeyLength);
  rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&keys.archiveKey[0]), keys.archiveKey.size());

  RsaPair image = MakeRsaPair(4096, 17);  // one-byte public exponent
  RsaPair root = MakeRsaPair(2048, 65537);
  RsaPair signer = MakeRsaPair(2048, 65537);
  keys.imagePrivateDer = image.privateDer;
  keys.imagePublicDer = image.publicDer;
  keys.rootPrivateDer = root.privateDer;
  keys.rootPublicDer = root.publicDer;
  keys.archiveSignerPrivateDer = signer.privateDer;
  keys.archiveSignerPublicDer = signer.publicDer;
  keys.imageSigningKey = image.key;
  // Only these two keys are kept decoded; the root key stays DER for signing the record below.
  keys.archiveSigningKey = signer.key;

  int64_t expiry = nowSeconds + validitySeconds;
  // The record stores a 32-bit signed expiry, so the sum is clamped. For example, 2,000,000,000
  // plus the default 315,576,000 gives 2,315,576,000, which becomes 2,147,483,647.
  if (expiry > std::numeric_limits<int32_t>::max()) expiry = std::numeric_limits<int32_t>::max();
  keys.archiveSignerRecord = MakePublicKeyRecord(InstallArchiveGoal, static_cast<int32_t>(expiry),
                                                 keys.archiveSignerPublicDer, keys.rootPrivateDer);
  return keys;
}

bool WriteKeyDirectory(const std::string& dir, const KeyDirectory& keys, std::string* error) {
  const fs::path target = fs::u8path(dir);
  std::error_code code;
  const bool exists = fs::exists(target, code);
  // The check passes only when `dir` is absent or is an empty directory; a file or a non-empty
  // directory is refused.
  if (exists && !(fs::is_directory(target, code) && fs::is_empty(target, code))) {
    *error = dir + ": exists and is not an empty directory; refusing to overwrite keys";
    return false;
  }
  // A bare name such as "keys" has no parent path, so the temporary sits in the current directory.
  fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(parent, code);  // a missing parent is made; a failure shows below
  // A sibling name that nothing uses, for the files while they are written.
  std::random_device device;
  std::ostringstream name;
  // The name is the target's file name plus ".tmp-" and two random_device values in hex. If that
  // name already exists, create_directory returns false and the write is refused rather than
  // reusing it.
  name << target.filename().u8string() << ".tmp-" << std::hex << device() << device();
  const fs::path temporary = parent / name.str();
  if (!fs::create_directory(temporary, code)) {
    *error = temporary.u8string() + ": cannot create directory" + (code ? ": " + code.message() : "");
    return false;
  }

  struct Item {
    const char* name;
    std::string content;
    FileAccess access;
  } items[] = {
      {keyfile::AttachmentKeyFile, std::string(1, static_cast<char>(keys.attachmentKey)),
       FileAccess::KeepTarget},
      {keyfile::ArchiveKeyFile, keys.archiveKey, FileAccess::KeepTarget},
      {keyfile::ImagePrivateFile, keys.imagePrivateDer, FileAccess::OwnerOnly},
      {keyfile::ImagePublicFile, keys.imagePublicDer, FileAccess::KeepTarget},
      {keyfile::RootPrivateFile, keys.rootPrivateDer, FileAccess::OwnerOnly},
      {keyfile::RootPublicFile, keys.rootPublicDer, FileAccess::KeepTarget},
      {keyfile::ArchiveSignerPrivateFile, keys.archiveSignerPrivateDer, FileAccess::OwnerOnly},
      {keyfile::ArchiveSignerPublicFile, keys.archiveSignerPublicDer, FileAccess::KeepTarget},
      {keyfile::ArchiveSignerRecordFile, keys.archiveSignerRecord, FileAccess::KeepTarget},
  };
  bool written = true;
  for (const Item& item : items) {
    // The three private files are written OwnerOnly and the rest KeepTarget. The loop stops at the
    // first failure, with ReplaceFileWith's message in `*error`.
    if (!ReplaceFileWith((temporary / item.name).u8string(), item.content, item.access, error)) {
      written = false;
      break;
    }
  }
  if (written) {
    if (exists) fs::remove(target, code);  // the empty directory, so the rename can take its place
    fs::rename(temporary, target, code);
    if (!code) return true;
    *error = dir + ": cannot move the new keys into place: " + code.message();
  }
  // Reached on any failure. Errors from removing the temporary are ignored so that `*error` keeps
  // the first message.
  fs::remove_all(temporary, code);
  return false;
}
