#include "archive_inspect.h"

#include <gtest/gtest.h>

#include "common/archive_fixture.h"
#include "common/test_files.h"

namespace {

TEST(ArchiveInspect, ListsHeaderEntriesAndSignatureBlock) {
  TempDir dir;
  ArchiveWriteOptions options;
  options.chunkSize = 100;
  const WideString path = WriteTestArchive(
      dir, "ibnd", {{"install_script", "all\r\n"}, {"bin\\tool.dll", std::string(250, 't')}, {"empty", ""}},
      options);
  ASSERT_TRUE(IsArchiveFile(Narrow(path)));
  std::string text, error;
  ASSERT_TRUE(DescribeArchive(Narrow(path), DevKeys().archiveKey, &text, &error)) << error;
  for (const char* expected :
       {"format byte 1, values 0 0 0", "  install_script: 5 bytes in 1 chunk (",
        "  bin\\tool.dll: 250 bytes in 3 chunks (largest 100 bytes", "  empty: 0 bytes in 0 chunks\n",
        "(3 entries; list ends at offset", "field 3 (RSA-PSS SHA-256 signature): 256 bytes",
        "key record: goal \"IBND\""}) {
    EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
  }
}

TEST(ArchiveInspect, VerifyPassesOnlyForASoundArchive) {
  TempDir dir;
  const WideString path = WriteTestArchive(
      dir, "ibnd", {{"install_script", "all\r\n"}, {"data", std::string(3000, 'd')}}, ArchiveWriteOptions());
  std::vector<VerificationCheck> checks = VerifyArchiveFile(Narrow(path), DevKeys());
  EXPECT_TRUE(AllChecksPassed(checks));
  EXPECT_EQ(4u, checks.size());  // the archive, install_script present, two entries

  // Another root key (any RSA key that did not sign the archive's key record).
  KeyDirectory otherRoot = DevKeys();
  otherRoot.rootPublicDer = otherRoot.archiveSignerPublicDer;
  checks = VerifyArchiveFile(Narrow(path), otherRoot);
  ASSERT_EQ(1u, checks.size());
  EXPECT_NE(std::string::npos, checks[0].text.find("Public key sign is not valid")) << checks[0].text;

  // The right root key but another archive key: the signature holds over the
  // stored bytes, but no entry name reads back.
  KeyDirectory otherArchiveKey = DevKeys();
  for (char& byte : otherArchiveKey.archiveKey) byte ^= 0x02;
  checks = VerifyArchiveFile(Narrow(path), otherArchiveKey);
  EXPECT_FALSE(AllChecksPassed(checks));

  std::string bytes = ReadWholeFile(path);
  bytes[30] ^= 0x04;  // inside the entry list
  WriteFileBytes(path, bytes);
  checks = VerifyArchiveFile(Narrow(path), DevKeys());
  EXPECT_FALSE(AllChecksPassed(checks));
  ASSERT_EQ(1u, checks.size());
  EXPECT_NE(std::string::npos, checks[0].text.find("Digital signature is invalid!")) << checks[0].text;
}

}  // namespace
