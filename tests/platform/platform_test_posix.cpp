// POSIX only: the mode of a private directory.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "platform/platform.h"

namespace {

// Creates a private directory inside a temporary one and reads it back with stat: it must be a
// directory owned by the effective user, with mode exactly 0700 and no setuid, setgid or sticky
// bit.
TEST(PrivateDirectoryPosix, OnlyTheOwnerMayEnter) {
  TempDir dir;
  const WideString path = dir.File("private");
  ASSERT_EQ(platform::CreatePrivateDirectory(path), platform::CreateDirectoryResult::Created);
  struct stat st;
  ASSERT_EQ(::stat(Narrow(path).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
