/*
 * Tests the reader that turns a signed public key record into an RSA key. Each test builds a
 * record with MakePublicKeyRecord, signed by the development root key, and may then edit its bytes
 * before passing it to Open. Open calls OpenPublicKeyRecord while capturing the debug log. The
 * assertions check both whether a key came back and the exact log lines, so the wording of each
 * refusal is part of what is tested. KeyLength and PutLe32 read and patch the little-endian fields
 * in place, which lets the tamper tests hit the goal, expiry, key, signature and length fields one
 * at a time.
 */
#include "signature/public_key_record.h"

#include <gtest/gtest.h>

#include <cryptopp/filters.h>

#include <string>
#include <vector>

#include "common/archive_fixture.h"
#include "platform/platform.h"
#include "public_key_record_writer.h"
#include "support/debug_log.h"

namespace {

using Lines = std::vector<std::string>;

// Lies just below the largest int32_t, so a record built with it is not yet expired when expiry is
// checked.
constexpr int32_t FarFuture = 0x7FFFFFF0;

// Carries the archive signer's public key and is signed with the root private key; with the
// defaults it is the record that SoundRecordGivesItsKeyAndLogsNothing accepts.
std::string GoodRecord(const std::string& goal = "IBND", int32_t expiry = FarFuture) {
  return MakePublicKeyRecord(goal, expiry, DevKeys().archiveSignerPublicDer, DevKeys().rootPrivateDer);
}

struct Opened {
  std::unique_ptr<CryptoPP::RSAFunction> key;
  Lines lines;
};

// The capture lives only for this one call, so each Opened holds just the lines that call logged.
// Expiry checking is off by default, so only tests that pass true depend on the clock.
Opened Open(const std::string& record, const char* goal = "IBND", bool checkExpiry = false,
            const std::string& rootKeyDer = DevKeys().rootPublicDer) {
  DebugLogCapture capture;
  Opened opened;
  opened.key = OpenPublicKeyRecord(reinterpret_cast<const uint8_t*>(record.data()), int32_t(record.size()),
                                   goal, checkExpiry, rootKeyDer);
  opened.lines = capture.Lines();
  return opened;
}

// Decodes the signer's DER key directly, giving the modulus that a correctly opened record must
// yield.
CryptoPP::Integer SignerModulus() {
  CryptoPP::RSAFunction key;
  CryptoPP::StringSource source(DevKeys().archiveSignerPublicDer, true);
  key.Load(source);
  return key.GetModulus();
}

void PutLe32(std::string* record, size_t offset, int32_t value) {
  record->replace(offset, 4, Le32(uint32_t(value)));
}

// Reads the key length stored at offset 8, low byte first; the top byte is widened to uint32_t so
// the shift by 24 cannot overflow an int. For example, bytes 00 01 00 00 give 256.
int32_t KeyLength(const std::string& record) {
  return int32_t(uint8_t(record[8]) | uint8_t(record[9]) << 8 | uint8_t(record[10]) << 16 |
                 uint32_t(uint8_t(record[11])) << 24);
}

TEST(PublicKeyRecord, SoundRecordGivesItsKeyAndLogsNothing) {
  const Opened opened = Open(GoodRecord(), "IBND", true);
  ASSERT_TRUE(opened.key);
  EXPECT_EQ(SignerModulus(), opened.key->GetModulus());
  EXPECT_EQ(Lines{}, opened.lines);
}

TEST(PublicKeyRecord, ShortRecordIsRefusedSilently) {
  const std::string record = GoodRecord();
  // Fifteen bytes is one short of the 16 fixed bytes (goal, expiry and two lengths), and such a
  // record is refused without any log line, unlike the 16-byte case below.
  const Opened opened = Open(record.substr(0, 15));
  EXPECT_FALSE(opened.key);
  EXPECT_EQ(Lines{}, opened.lines);
}

TEST(PublicKeyRecord, SixteenByteRecordFailsAtTheSignature) {
  // goal, expiry, keyLength 0, signatureLength 0.
  const std::string record = "IBND" + Le32(FarFuture) + Le32(0) + Le32(0);
  // With both lengths zero every field fits, so parsing gets as far as the signature check, which
  // fails; this message has no trailing newline.
  const Opened opened = Open(record);
  EXPECT_FALSE(opened.key);
  EXPECT_EQ(Lines{"Public key sign is not valid"}, opened.lines);
}

TEST(PublicKeyRecord, OtherGoalIsNamedInTheMessage) {
  const Opened opened = Open(GoodRecord("LOAD"), "IBND");
  EXPECT_FALSE(opened.key);
  EXPECT_EQ(Lines{"Public key goal is LOAD, should be IBND\n"}, opened.lines);
}

TEST(PublicKeyRecord, ExpiryIsCheckedOnlyWhenAsked) {
  const std::string expired = GoodRecord("IBND", 1000);
  // An expiry of 1000 is long past, yet it passes because checkExpiry is false.
  EXPECT_TRUE(Open(expired, "IBND", false).key);

  // The record expiring this second is accepted, one a second older is not.
  // Retried when the clock ticks between making the record and the check.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int64_t now = platform::CurrentTimeSeconds();
    const std::string thisSecond = GoodRecord("IBND", int32_t(now));
    const std::string secondOlder = GoodRecord("IBND", int32_t(now - 1));
    const Opened accepted = Open(thisSecond, "IBND", true);
    const Opened refused = Open(secondOlder, "IBND", true);
    // If the clock moved on since now was read, the expected message would name the wrong second,
    // so the attempt is dropped and retried.
    if (platform::CurrentTimeSeconds() != now) continue;
    EXPECT_TRUE(accepted.key);
    EXPECT_EQ(Lines{}, accepted.lines);
    EXPECT_FALSE(refused.key);
    // The current time appears cut to int32_t, as the reader reports it.
    EXPECT_EQ(Lines{"Public key expired in " + std::to_string(now - 1) + ", now is " +
                    std::to_string(int32_t(now)) + "\n"},
              refused.lines);
    return;
  }
  FAIL() << "the clock kept ticking over";
}

TEST(PublicKeyRecord, TrailingBytesAreIgnored) {
  // Seven bytes after the signature change nothing; the signature length alone decides where
  // reading stops.
  EXPECT_TRUE(Open(GoodRecord() + std::string(7, '\x5A')).key);
}

TEST(PublicKeyRecord, LengthFieldsAreNotSigned) {
  // Moving the boundary between key and signature leaves the signed stream
  // (goal, expiry, key, signature) unchanged. With 10 signature bytes added to
  // the key, the key still decodes (DER ignores what follows it); with 10 key
  // bytes moved to the signature, it does not, and the record gives none.
  const std::string good = GoodRecord();
  const int32_t k = KeyLength(good);
  // The record is 16 fixed bytes plus k key bytes plus s signature bytes, so s is the signature
  // length.
  const int32_t s = int32_t(good.size()) - 16 - k;
  struct Case {
    const char* name;
    int32_t shift;
    bool givesKey;
    Lines lines;
  } cases[] = {
      {"key 10 bytes longer", 10, true, {}},
      {"key 10 bytes shorter", -10, false, {"Public key inside record does not decode\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // goal | expiry | k' | key and signature bytes | s' at its new place
    const std::string keyAndSignature = good.substr(12, size_t(k)) + good.substr(16 + size_t(k));
    std::string record = good.substr(0, 8) + Le32(uint32_t(k + c.shift)) +
                         keyAndSignature.substr(0, size_t(k + c.shift)) + Le32(uint32_t(s - c.shift)) +
                         keyAndSignature.substr(size_t(k + c.shift));
    // Still the same bytes plus two four-byte lengths, hence the same size.
    ASSERT_EQ(good.size(), record.size());
    const Opened opened = Open(record);
    EXPECT_EQ(c.givesKey, bool(opened.key));
    EXPECT_EQ(c.lines, opened.lines);
  }
}

TEST(PublicKeyRecord, MalformedOrTamperedRecordsAreRefused) {
  const std::string good = GoodRecord();
  const int32_t k = KeyLength(good);
  struct Case {
    const char* what;
    std::string record;
    const char* goal;
    Lines lines;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change, const char* goal, Lines lines) {
    // Each case edits its own copy of the good record, so exactly one field differs per case.
    std::string record = good;
    change(&record);
    cases.push_back({what, record, goal, lines});
  };
  // Asking for the altered goal gets past the goal check, so the refusal comes from the signature,
  // which covered the original goal.
  with("goal byte", [](std::string* r) { (*r)[3] = 'E'; }, "IBNE", {"Public key sign is not valid"});
  with("expiry byte", [](std::string* r) { (*r)[4] ^= 1; }, "IBND", {"Public key sign is not valid"});
  with("key byte", [&](std::string* r) { (*r)[12 + k / 2] ^= 0x10; }, "IBND",
       {"Public key sign is not valid"});
  with("signature byte", [&](std::string* r) { (*r)[16 + k + 5] ^= 0x01; }, "IBND",
       {"Public key sign is not valid"});
  with("negative key length", [](std::string* r) { PutLe32(r, 8, -1); }, "IBND",
       {"Public key length is negative\n"});
  with("negative signature length", [&](std::string* r) { PutLe32(r, 12 + size_t(k), -256); }, "IBND",
       {"Public key sign length is negative\n"});
  // The key starts at 12, so a length of size-11 ends one byte past the record.
  with("key beyond the record", [&](std::string* r) { PutLe32(r, 8, int32_t(r->size()) - 11); }, "IBND",
       {"Public key is truncated\n"});
  // Cutting the record at 12+k+2 leaves only two of the signature length's four bytes.
  with("signature length cut", [&](std::string* r) { r->resize(12 + size_t(k) + 2); }, "IBND",
       {"Public key sign is truncated\n"});
  with("signature cut", [](std::string* r) { r->pop_back(); }, "IBND", {"Public key sign is truncated\n"});
  // A length near the int32_t maximum is reported as truncated, like any other length that
  // overruns the record.
  with("huge signature length", [&](std::string* r) { PutLe32(r, 12 + size_t(k), 0x7FFFFFFF); }, "IBND",
       {"Public key sign is truncated\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Opened opened = Open(c.record, c.goal);
    EXPECT_FALSE(opened.key);
    EXPECT_EQ(c.lines, opened.lines);
  }
}

TEST(PublicKeyRecord, OnlyTheGivenRootKeySignsRecords) {
  const std::string record = GoodRecord();
  struct Case {
    const char* what;
    std::string rootKeyDer;
    bool givesKey;
    Lines lines;
  } cases[] = {
      {"the root key that signed it", DevKeys().rootPublicDer, true, {}},
      {"another RSA key", DevKeys().archiveSignerPublicDer, false, {"Public key sign is not valid"}},
      {"no root key (nothing to fall back on)", std::string(), false, {"Public key sign is not valid"}},
      {"bytes that are no key", std::string(40, '\x30'), false, {"Public key sign is not valid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Opened opened = Open(record, "IBND", false, c.rootKeyDer);
    EXPECT_EQ(c.givesKey, bool(opened.key));
    EXPECT_EQ(c.lines, opened.lines);
  }
}

}  // namespace
