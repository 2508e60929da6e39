// OpenPublicKeyRecord on tests/data/key-record.bin, a key record written
// without the bundling tool (tests/data/make_golden.py): the development
// archive signer's key, goal "IBND", an expiry long past, signed with the
// development root key (RSA-PSS, SHA-256). The values are those listed in
// tests/data/README.md.
#include <gtest/gtest.h>

#include <cryptopp/filters.h>

#include <string>
#include <vector>

#include "common/archive_fixture.h"
#include "common/test_files.h"
#include "signature/public_key_record.h"
#include "support/debug_log.h"

namespace {

using Lines = std::vector<std::string>;

const char GoldenRecordFile[] = "key-record.bin";
constexpr size_t GoldenRecordSize = 566;
// 12 bytes precede the key: a 4-byte goal, a 4-byte expiry and a 4-byte key length.
constexpr size_t GoldenKeyOffset = 12;
constexpr size_t GoldenKeyLength = 294;
// A 4-byte signature length follows the key, so the signature starts at 12 + 294 + 4 = 310. It
// ends at 310 + 256 = 566, which is GoldenRecordSize, so nothing follows it.
constexpr size_t GoldenSignatureOffset = GoldenKeyOffset + GoldenKeyLength + 4;
constexpr size_t GoldenSignatureLength = 256;
constexpr int32_t GoldenExpiry = 1262304000;  // 2010-01-01 00:00:00 UTC

// `key` is empty when the record is refused; `lines` holds what was logged while opening it.
struct Opened {
  std::unique_ptr<CryptoPP::RSAFunction> key;
  Lines lines;
};

// The log capture covers only this one call. The record is always checked against the development
// root key.
Opened Open(const std::string& record, const char* goal, bool checkExpiry) {
  DebugLogCapture capture;
  Opened opened;
  opened.key = OpenPublicKeyRecord(reinterpret_cast<const uint8_t*>(record.data()), int32_t(record.size()),
                                   goal, checkExpiry, DevKeys().rootPublicDer);
  opened.lines = capture.Lines();
  return opened;
}

// The caller must leave four bytes at `offset`; SetUp's size check covers the fixed offsets used
// here.
uint32_t Le32At(const std::string& bytes, size_t offset) {
  return uint32_t(uint8_t(bytes[offset])) | uint32_t(uint8_t(bytes[offset + 1])) << 8 |
         uint32_t(uint8_t(bytes[offset + 2])) << 16 | uint32_t(uint8_t(bytes[offset + 3])) << 24;
}

class GoldenKeyRecord : public testing::Test {
 protected:
  void SetUp() override {
    record_ = ReadTestData(GoldenRecordFile);
    // Fatal, so the fixed offsets that each test reads are known to lie inside the record.
    ASSERT_EQ(record_.size(), GoldenRecordSize);
  }
  std::string record_;
};

TEST_F(GoldenKeyRecord, FieldsAreWhereTheLayoutSays) {
  EXPECT_EQ(record_.substr(0, 4), "IBND");
  // Cast to int32_t because the expiry is a signed field.
  EXPECT_EQ(int32_t(Le32At(record_, 4)), GoldenExpiry);
  EXPECT_EQ(Le32At(record_, 8), GoldenKeyLength);
  EXPECT_TRUE(record_.substr(GoldenKeyOffset, GoldenKeyLength) == DevKeys().archiveSignerPublicDer);
  EXPECT_EQ(Le32At(record_, GoldenKeyOffset + GoldenKeyLength), GoldenSignatureLength);
}

TEST_F(GoldenKeyRecord, OpensToTheArchiveSignersKey) {
  const Opened opened = Open(record_, "IBND", false);
  ASSERT_TRUE(opened.key);
  // A record that opens logs nothing at all.
  EXPECT_EQ(opened.lines, Lines{});
  CryptoPP::RSAFunction signer;
  CryptoPP::StringSource source(DevKeys().archiveSignerPublicDer, true);
  signer.Load(source);
  EXPECT_EQ(opened.key->GetModulus(), signer.GetModulus());
  EXPECT_EQ(opened.key->GetModulus().BitCount(), 2048u);
  EXPECT_EQ(opened.key->GetPublicExponent(), CryptoPP::Integer(65537));
}

TEST_F(GoldenKeyRecord, ExpiryAndGoalAreChecked) {
  const Opened expired = Open(record_, "IBND", true);
  EXPECT_FALSE(expired.key);
  ASSERT_EQ(expired.lines.size(), 1u);
  // rfind(..., 0) == 0 tests only the prefix; the time after "now is " depends on the clock.
  EXPECT_EQ(expired.lines[0].rfind("Public key expired in 1262304000, now is ", 0), 0u) << expired.lines[0];

  // Expiry checking is off here, so the goal is the only thing that can fail.
  const Opened otherGoal = Open(record_, "AVSG", false);
  EXPECT_FALSE(otherGoal.key);
  EXPECT_EQ(otherGoal.lines, Lines{"Public key goal is IBND, should be AVSG\n"});
}

TEST_F(GoldenKeyRecord, OneChangedByteIsRefused) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t flip;
    const char* goal;  // expected goal, matching the changed record
    std::string line;
  };
  // At offset 3, 'D' (0x44) XOR 1 becomes 'E', and the expected goal "IBNE" follows the change.
  // That way the refusal must come from the signature, not from the goal check. At offset 8, the
  // key length 294 (0x126) XOR 0x04 becomes 290.
  const std::vector<Case> cases = {
      {"goal byte", 3, 0x01, "IBNE", "Public key sign is not valid"},
      {"expiry byte", 4, 0x01, "IBND", "Public key sign is not valid"},
      {"key byte", GoldenKeyOffset + 100, 0x01, "IBND", "Public key sign is not valid"},
      {"signature byte", GoldenSignatureOffset + 10, 0x01, "IBND", "Public key sign is not valid"},
      {"key length", 8, 0x04, "IBND", "Public key sign is truncated\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = record_;
    // Flips bits in a fresh copy, so each case changes exactly one byte of the golden record.
    changed[c.offset] = char(uint8_t(changed[c.offset]) ^ c.flip);
    const Opened opened = Open(changed, c.goal, false);
    EXPECT_FALSE(opened.key);
    EXPECT_EQ(opened.lines, Lines{c.line});
  }
}

}  // namespace
