/*
 * Unpacks and checks a root-signed key record. A cursor walks the fields in order, and each
 * refusal returns null after a log line. The embedded key is decoded and structurally validated
 * only after the root key's signature holds. The field pointers point into the caller's record, so
 * they are valid only while it is.
 */
#include "signature/public_key_record.h"

#include <cryptopp/filters.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <exception>

#include "support/byte_cursor.h"
#include "format/key_record_format.h"
#include "platform/platform.h"
#include "support/debug_log.h"

namespace {

// A record's fields, pointing into the record.
struct KeyRecordFields {
  const uint8_t* goal = nullptr;
  const uint8_t* expiry = nullptr;  // its 4 bytes as stored, for the signed message
  const uint8_t* key = nullptr;
  int32_t keyLength = 0;
  const uint8_t* signature = nullptr;
  int32_t signatureLength = 0;
};

// True when the root key's signature over goal, expiry and key holds.
bool RootSignatureHolds(const KeyRecordFields& fields, const std::string& rootKeyDer) {
  using namespace CryptoPP;
  try {
    RSAFunction rootKey;
    StringSource rootSource(rootKeyDer, true);
    rootKey.Load(rootSource);
    RSASS<PSSR, SHA256>::Verifier verifier(rootKey);
    SignatureVerificationFilter filter(verifier, nullptr, SignatureVerificationFilter::THROW_EXCEPTION);
    filter.Put(fields.goal, KeyRecordGoalLength);
    filter.Put(fields.expiry, 4);
    filter.Put(fields.key, size_t(fields.keyLength));
    // The signature is put last: without SIGNATURE_AT_BEGIN the filter treats the final bytes as
    // the signature and the rest as the message.
    filter.Put(fields.signature, size_t(fields.signatureLength));
    filter.MessageEnd();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::unique_ptr<CryptoPP::RSAFunction> OpenPublicKeyRecord(const uint8_t* record, int32_t recordSize,
                                                           const char* expectedGoal, bool checkExpiry,
                                                           const std::string& rootKeyDer,
                                                           const LogSink& logSink) {
  if (record == nullptr || expectedGoal == nullptr ||
      recordSize < static_cast<int32_t>(KeyRecordMinimumSize)) {
    return nullptr;
  }
  ByteCursor cursor(record, uint32_t(recordSize));
  KeyRecordFields fields;

  // Copying into a zeroed array makes a shorter goal compare as NUL-padded: "AB" matches stored
  // bytes 'A', 'B', 0, 0.
  char expected[KeyRecordGoalLength] = {};
  for (size_t i = 0; i < KeyRecordGoalLength && expectedGoal[i] != 0; ++i) expected[i] = expectedGoal[i];
  fields.goal = cursor.Bytes(KeyRecordGoalLength);
  if (std::memcmp(fields.goal, expected, KeyRecordGoalLength) != 0) {
    DebugLogTo(logSink, "Public key goal is %c%c%c%c, should be %c%c%c%c\n", fields.goal[0], fields.goal[1],
               fields.goal[2], fields.goal[3], expected[0], expected[1], expected[2], expected[3]);
    return nullptr;
  }

  // The pointer is taken before the read, so the signed message uses the expiry bytes as stored,
  // not the decoded integer.
  fields.expiry = record + cursor.Offset();
  const int32_t expiry = cursor.I32();
  // The record counts as expired only once the current second is past expiry; at exactly expiry it
  // still passes.
  if (checkExpiry && platform::CurrentTimeSeconds() > int64_t(expiry)) {
    const int64_t now = platform::CurrentTimeSeconds();
    DebugLogTo(logSink, "Public key expired in %d, now is %d\n", expiry,
               static_cast<int32_t>(static_cast<uint32_t>(now)));
    return nullptr;
  }

  fields.keyLength = cursor.I32();
  // A negative length is refused before the cast to uint32_t below, where it would become a huge
  // count.
  if (fields.keyLength < 0) {
    DebugLogTo(logSink, "%s", "Public key length is negative\n");
    return nullptr;
  }
  fields.key = cursor.Bytes(uint32_t(fields.keyLength));
  // A record cut inside the key length also lands here: the failed read gives 0, and the sticky
  // failure makes Bytes fail too.
  if (!cursor.Ok()) {
    DebugLogTo(logSink, "%s", "Public key is truncated\n");
    return nullptr;
  }
  fields.signatureLength = cursor.I32();
  if (cursor.Ok() && fields.signatureLength < 0) {
    DebugLogTo(logSink, "%s", "Public key sign length is negative\n");
    return nullptr;
  }
  fields.signature = cursor.Bytes(uint32_t(fields.signatureLength));
  if (!cursor.Ok()) {
    DebugLogTo(logSink, "%s", "Public key sign is truncated\n");
    return nullptr;
  }

  if (!RootSignatureHolds(fields, rootKeyDer)) {
    DebugLogTo(logSink, "%s", "Public key sign is not valid");
    return nullptr;
  }

  try {
    auto key = std::make_unique<CryptoPP::RSAFunction>();
    CryptoPP::StringSource keySource(fields.key, size_t(fields.keyLength), true);
    key->Load(keySource);
    // Level 0: the structural checks that need no randomness (odd modulus
    // above 1, exponent in range).
    if (!key->Validate(CryptoPP::NullRNG(), 0)) {
      DebugLogTo(logSink, "Public key inside record is not a usable RSA key\n");
      return nullptr;
    }
    return key;
  } catch (...) {
    DebugLogTo(logSink, "Public key inside record does not decode\n");
    return nullptr;
  }
}
