#include "signature/public_key_record.h"

#include <cryptopp/filters.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

#include <exception>

#include "format/key_record_format.h"
#include "platform/platform.h"
#include "keys/key_constants.h"
#include "support/debug_log.h"

namespace {

int32_t ReadInt32(const uint8_t* bytes) {
  const uint32_t value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) |
                         (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
  return static_cast<int32_t>(value);
}

// True when the root key's signature over goal, expiry and key holds.
bool RootSignatureHolds(const uint8_t* record, int32_t keyLength, int32_t signatureLength,
                        const std::string& rootKeyDer) {
  using namespace CryptoPP;
  try {
    RSAFunction rootKey;
    if (rootKeyDer.empty()) {
      StringSource rootSource(KeyRecordRootKey, KeyRecordRootKeyLength, true);
      rootKey.Load(rootSource);
    } else {
      StringSource rootSource(rootKeyDer, true);
      rootKey.Load(rootSource);
    }
    RSASS<PSSR, SHA256>::Verifier verifier(rootKey);
    SignatureVerificationFilter filter(verifier, nullptr,
                                       SignatureVerificationFilter::THROW_EXCEPTION);
    filter.Put(record, 4);                                  // goal
    filter.Put(record + 4, 4);                              // expiry
    filter.Put(record + 12, size_t(keyLength));             // key
    filter.Put(record + 16 + keyLength, size_t(signatureLength));  // signature
    filter.MessageEnd();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::unique_ptr<CryptoPP::RSAFunction> OpenPublicKeyRecord(const uint8_t* record,
                                                           int32_t recordSize,
                                                           const char* expectedGoal,
                                                           bool checkExpiry,
                                                           const std::string& rootKeyDer) {
  if (record == nullptr || expectedGoal == nullptr || recordSize < static_cast<int32_t>(KeyRecordMinimumSize)) return nullptr;

  char expected[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && expectedGoal[i] != 0; ++i) expected[i] = expectedGoal[i];
  if (record[0] != uint8_t(expected[0]) || record[1] != uint8_t(expected[1]) ||
      record[2] != uint8_t(expected[2]) || record[3] != uint8_t(expected[3])) {
    DebugLog("Public key goal is %c%c%c%c, should be %c%c%c%c\n", record[0], record[1],
             record[2], record[3], expected[0], expected[1], expected[2], expected[3]);
    return nullptr;
  }

  const int32_t expiry = ReadInt32(record + 4);
  if (checkExpiry && platform::CurrentTimeSeconds() > int64_t(expiry)) {
    const int64_t now = platform::CurrentTimeSeconds();
    DebugLog("Public key expired in %d, now is %d\n", expiry,
             static_cast<int32_t>(static_cast<uint32_t>(now)));
    return nullptr;
  }

  // Lengths are checked in 64 bits so that no value can wrap around.
  const int32_t keyLength = ReadInt32(record + 8);
  if (keyLength < 0) {
    DebugLog("%s", "Public key length is negative\n");
    return nullptr;
  }
  if (12 + int64_t(keyLength) > recordSize) {
    DebugLog("%s", "Public key is truncated\n");
    return nullptr;
  }
  // The signature length itself must lie inside the record.
  if (16 + int64_t(keyLength) > recordSize) {
    DebugLog("%s", "Public key sign is truncated\n");
    return nullptr;
  }
  const int32_t signatureLength = ReadInt32(record + 12 + keyLength);
  if (signatureLength < 0) {
    DebugLog("%s", "Public key sign length is negative\n");
    return nullptr;
  }
  if (16 + int64_t(keyLength) + int64_t(signatureLength) > recordSize) {
    DebugLog("%s", "Public key sign is truncated\n");
    return nullptr;
  }

  if (!RootSignatureHolds(record, keyLength, signatureLength, rootKeyDer)) {
    DebugLog("%s", "Public key sign is not valid");
    return nullptr;
  }

  try {
    auto key = std::make_unique<CryptoPP::RSAFunction>();
    CryptoPP::StringSource keySource(record + 12, size_t(keyLength), true);
    key->Load(keySource);
    // Level 0: the structural checks that need no randomness (odd modulus
    // above 1, exponent in range).
    if (!key->Validate(CryptoPP::NullRNG(), 0)) {
      DebugLog("Public key inside record is not a usable RSA key\n");
      return nullptr;
    }
    return key;
  } catch (...) {
    DebugLog("Public key inside record does not decode\n");
    return nullptr;
  }
}
