// qzbundle's key directory: generation, the key record, loading and its checks.
#include <gtest/gtest.h>

#include <cryptopp/filters.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <ctime>
#include <stdexcept>

#include "common/pe_fixture.h"
#include "common/test_files.h"
#include "file_io.h"
#include "key_directory.h"
#include "key_generation.h"
#include "platform/platform.h"
#include "public_key_record_writer.h"
#include "rsa_keys.h"

namespace {

using pefixture::Get32;

class KeyDirectoryTest : public testing::Test {
 protected:
  // RSA-4096 generation is slow under emulation: one set of keys per run.
  static void SetUpTestSuite() {
    // The time is handed to GenerateKeys and kept, so the record test can measure the signer
    // record's expiry against it.
    now = static_cast<int64_t>(std::time(nullptr));
    keys = new KeyDirectory(GenerateKeys(now));
  }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }
  // Gives the narrow path of a name inside this test's own temporary directory; tests share the
  // keys but never a directory.
  std::string DirPath(const std::string& name) const { return Narrow(dir.File(name)); }

  static int64_t now;
  static KeyDirectory* keys;
  TempDir dir;
};

int64_t KeyDirectoryTest::now = 0;
KeyDirectory* KeyDirectoryTest::keys = nullptr;

TEST_F(KeyDirectoryTest, GeneratedKeysHaveTheFixedForms) {
  EXPECT_NE(keys->attachmentKey, 0);
  EXPECT_EQ(keys->archiveKey.size(), 5000u);
  // The exact DER length of each public key is checked as well: 548 bytes for the 4096-bit key
  // with exponent 17, and 294 bytes for each 2048-bit key with exponent 65537.
  struct Expected {
    const char* name;
    const std::string* publicDer;
    const std::string* privateDer;
    unsigned bits;
    long exponent;
    size_t publicSize;
  } expected[] = {{"image key", &keys->imagePublicDer, &keys->imagePrivateDer, 4096, 17, 548},
                  {"root key", &keys->rootPublicDer, &keys->rootPrivateDer, 2048, 65537, 294},
                  {"archive signer key", &keys->archiveSignerPublicDer, &keys->archiveSignerPrivateDer, 2048,
                   65537, 294}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const CryptoPP::RSA::PublicKey publicKey = DecodeRsaPublicKey(*e.publicDer, "public");
    const CryptoPP::RSA::PrivateKey privateKey = DecodeRsaPrivateKey(*e.privateDer, "private");
    EXPECT_EQ(publicKey.GetModulus().BitCount(), e.bits);
    EXPECT_EQ(publicKey.GetPublicExponent(), CryptoPP::Integer(e.exponent));
    // Equal moduli show that the public and private files hold the two halves of one key pair.
    EXPECT_EQ(privateKey.GetModulus(), publicKey.GetModulus());
    EXPECT_EQ(e.publicDer->size(), e.publicSize);
  }
}

// The record is read as: tag at 0, expiry at 4, key length N at 8, N bytes of key DER at 12,
// signature length S at 12+N, and S signature bytes at 16+N. With the 294-byte signer key, S sits
// at 306 and the signature starts at 310.
TEST_F(KeyDirectoryTest, RecordCarriesTheSignerKeySignedByTheRoot) {
  const std::string& record = keys->archiveSignerRecord;
  ASSERT_GE(record.size(), 16u);
  EXPECT_EQ(record.substr(0, 4), "IBND");
  // The value is cast to int32_t before widening, so the expiry field is read as a signed count of
  // seconds.
  const int64_t expiry = static_cast<int32_t>(Get32(record, 4));
  // Ten years of 365.25 days is 315,576,000 seconds; the 2 seconds of slack cover the time between
  // taking now and writing the record.
  EXPECT_NEAR(static_cast<double>(expiry - now), 10 * 365.25 * 86400, 2.0);
  const uint32_t keyLength = Get32(record, 8);
  ASSERT_EQ(keyLength, keys->archiveSignerPublicDer.size());
  EXPECT_EQ(record.substr(12, keyLength), keys->archiveSignerPublicDer);
  const uint32_t signatureLength = Get32(record, 12 + keyLength);
  ASSERT_EQ(record.size(), 16 + keyLength + signatureLength);

  // Verify as the stub does: RSA-PSS over SHA-256, signature after the message.
  CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA256>::Verifier verifier(
      DecodeRsaPublicKey(keys->rootPublicDer, "root"));
  // Only the tag, the expiry and the key DER are signed; neither length field is part of the
  // message.
  const std::string message = record.substr(0, 8) + keys->archiveSignerPublicDer;
  const std::string signature = record.substr(16 + keyLength, signatureLength);
  // With no SIGNATURE_AT_BEGIN in its flags, the filter takes the signature from the end of its
  // input. PUT_RESULT makes it write its verdict into good through the ArraySink.
  auto verifies = [&](const std::string& signedBytes) {
    bool good = false;
    CryptoPP::StringSource source(
        signedBytes + signature, true,
        new CryptoPP::SignatureVerificationFilter(
            verifier, new CryptoPP::ArraySink(reinterpret_cast<CryptoPP::byte*>(&good), sizeof good),
            CryptoPP::SignatureVerificationFilter::PUT_RESULT));
    return good;
  };
  EXPECT_TRUE(verifies(message));
  std::string changed = message;
  // Bytes 4 to 7 hold the expiry, so this check shows the expiry is covered by the signature.
  changed[5] ^= 1;  // one bit of the expiry
  EXPECT_FALSE(verifies(changed));
}

// Each call has one bad argument: a three-character tag, a private key that is not DER, a signer
// key that is not DER, or a public key given in place of the private root key.
TEST_F(KeyDirectoryTest, RecordWriterRefusesBadInput) {
  EXPECT_THROW(MakePublicKeyRecord("IBN", 0, keys->archiveSignerPublicDer, keys->rootPrivateDer),
               std::runtime_error);
  EXPECT_THROW(MakePublicKeyRecord("IBND", 0, keys->archiveSignerPublicDer, "not a key"), std::runtime_error);
  EXPECT_THROW(MakePublicKeyRecord("IBND", 0, "not a key", keys->rootPrivateDer), std::runtime_error);
  // A public key where the private root key belongs.
  EXPECT_THROW(MakePublicKeyRecord("IBND", 0, keys->archiveSignerPublicDer, keys->rootPublicDer),
               std::runtime_error);
}

// The keys are written, then loaded back with private keys required, and a sample of the fields is
// compared with what was generated.
TEST_F(KeyDirectoryTest, WriteThenLoad) {
  const std::string dir = DirPath("keys");
  std::string error;
  ASSERT_TRUE(WriteKeyDirectory(dir, *keys, &error)) << error;
  KeyDirectory loaded;
  ASSERT_TRUE(LoadKeyDirectory(dir, PrivateKeys::Required, &loaded, &error)) << error;
  EXPECT_EQ(loaded.attachmentKey, keys->attachmentKey);
  EXPECT_EQ(loaded.archiveKey, keys->archiveKey);
  EXPECT_EQ(loaded.imagePrivateDer, keys->imagePrivateDer);
  EXPECT_EQ(loaded.rootPublicDer, keys->rootPublicDer);
  EXPECT_EQ(loaded.archiveSignerRecord, keys->archiveSignerRecord);

  // A directory that holds anything is never overwritten.
  EXPECT_FALSE(WriteKeyDirectory(dir, *keys, &error));
  // The refusal is found by a word in the error text, not by matching the whole message.
  EXPECT_NE(error.find("refusing"), std::string::npos) << error;
}

// Each case damages one file, loads the directory, checks the outcome and its message, and then
// puts the saved bytes back.
TEST_F(KeyDirectoryTest, LoadChecksEveryFile) {
  const std::string dir = DirPath("keys");
  std::string error;
  ASSERT_TRUE(WriteKeyDirectory(dir, *keys, &error)) << error;
  struct Case {
    const char* name;
    const char* file;
    const char* content;  // null: remove the file
    bool needPrivate;
    const char* expected;  // in the error; null: loads
  } cases[] = {
      {"image private key missing, not needed", keyfile::ImagePrivateFile, nullptr, false, nullptr},
      {"image private key missing, needed", keyfile::ImagePrivateFile, nullptr, true,
       "image.der: cannot open"},
      {"root public key missing", keyfile::RootPublicFile, nullptr, false, "root.pub.der: cannot open"},
      {"signer record missing", keyfile::ArchiveSignerRecordFile, nullptr, false,
       "archive-signer.rec: cannot open"},
      {"attachment key empty", keyfile::AttachmentKeyFile, "", false, "attachment.key: must hold one byte"},
      {"attachment key of two bytes", keyfile::AttachmentKeyFile, "ab", false,
       "attachment.key: must hold one byte"},
      {"archive key short", keyfile::ArchiveKeyFile, "short", false, "archive.key: must hold 5,000 bytes"},
      {"image public key garbage", keyfile::ImagePublicFile, "garbage", false,
       "image.pub.der: not an RSA public key"},
      {"root private key garbage", keyfile::RootPrivateFile, "garbage", true,
       "root.der: not an RSA private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = JoinPath(dir, c.file);
    std::string saved;
    // The original bytes are read first so the file can be restored once the case is done.
    ASSERT_TRUE(ReadFileBytes(path, &saved, &error));
    if (c.content == nullptr) {
      platform::DeleteFileAt(Wide(path));
    } else {
      ASSERT_TRUE(ReplaceFileWith(path, c.content, FileAccess::KeepTarget, &error));
    }
    KeyDirectory loaded;
    error.clear();
    // Loading must succeed exactly when the case expects no error text.
    EXPECT_EQ(LoadKeyDirectory(dir, c.needPrivate ? PrivateKeys::Required : PrivateKeys::NotNeeded, &loaded,
                               &error),
              c.expected == nullptr);
    if (c.expected != nullptr) {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // Restoring the file keeps the cases independent; without it, a later case would fail because
    // of damage left by an earlier one.
    ASSERT_TRUE(ReplaceFileWith(path, saved, FileAccess::KeepTarget, &error));
  }
  // The attachment key 0 would leave payloads plain.
  ASSERT_TRUE(ReplaceFileWith(JoinPath(dir, keyfile::AttachmentKeyFile), std::string(1, '\0'),
                              FileAccess::KeepTarget, &error));
  // After the loop every file is whole again, so the zero attachment byte is the only fault. It
  // passes the one-byte size check, yet loading must still fail.
  KeyDirectory loaded;
  EXPECT_FALSE(LoadKeyDirectory(dir, PrivateKeys::NotNeeded, &loaded, &error));
}

}  // namespace
