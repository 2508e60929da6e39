#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/test_files.h"
#include "support/text_conversion.h"

namespace {

TEST(PlatformFileTest, WriteReadSeekAndSize) {
  TempDir dir;
  WideString path = dir.File("data.bin");
  {
    platform::File out;
    ASSERT_TRUE(out.Open(path, platform::OpenMode::StreamWrite));
    ASSERT_EQ(out.Write("0123456789", 10), 10u);
  }
  for (platform::OpenMode mode : {platform::OpenMode::StreamRead, platform::OpenMode::SharedRead}) {
    platform::File in;
    ASSERT_TRUE(in.Open(path, mode));
    EXPECT_EQ(in.Size(), 10);
    ASSERT_TRUE(in.Seek(-4, platform::SeekFrom::End));
    EXPECT_EQ(in.Tell(), 6);
    char buffer[8] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 4u);  // short read at the end
    EXPECT_EQ(std::string(buffer, 4), "6789");
    ASSERT_TRUE(in.Seek(2, platform::SeekFrom::Begin));
    ASSERT_TRUE(in.Seek(3, platform::SeekFrom::Current));
    EXPECT_EQ(in.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '5');
    platform::MappedView view(in);
    ASSERT_TRUE(view.IsValid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), view.Size()), "0123456789");
  }
}

TEST(PlatformFileTest, SharedReadOpensAFileThatIsOpenForWriting) {
  TempDir dir;
  WideString path = dir.File("busy.bin");
  platform::File writer;
  ASSERT_TRUE(writer.Open(path, platform::OpenMode::StreamWrite));
  platform::File reader;
  EXPECT_TRUE(reader.Open(path, platform::OpenMode::SharedRead));
}

TEST(PlatformFileTest, MissingFileAndNonAsciiNames) {
  TempDir dir;
  platform::File file;
  EXPECT_FALSE(file.Open(dir.File("missing"), platform::OpenMode::StreamRead));
  EXPECT_FALSE(file.Open(dir.File("missing"), platform::OpenMode::SharedRead));
  EXPECT_FALSE(file.IsOpen());
  WideString name = dir.File("caf\xC3\xA9 \xE6\x97\xA5.txt");
  WriteFileBytes(name, "x");
  EXPECT_TRUE(FileExists(name));
  EXPECT_EQ(ReadFileBytes(name), "x");
  EXPECT_TRUE(platform::DeleteFileAt(name));
  EXPECT_FALSE(platform::DeleteFileAt(name));
  EXPECT_EQ(platform::GetPathKind(name), platform::PathKind::Missing);
}

TEST(PlatformDirectoryTest, CreateListAndRemove) {
  TempDir dir;
  WideString sub = dir.File("sub");
  ASSERT_TRUE(platform::CreateDirectoryAt(sub));
  EXPECT_FALSE(platform::CreateDirectoryAt(sub));  // exists already
  EXPECT_EQ(platform::GetPathKind(sub), platform::PathKind::Directory);
  WriteFileBytes(dir.File("a.txt"), "a");
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir.Path(), &entries));
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirectoryEntry& x, const platform::DirectoryEntry& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, u"a.txt");
  EXPECT_FALSE(entries[0].isDirectory);
  EXPECT_EQ(entries[1].name, u"sub");
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_FALSE(platform::RemoveDirectoryAt(dir.Path()));  // not empty
  EXPECT_TRUE(platform::RemoveDirectoryAt(sub));
  EXPECT_FALSE(platform::ListDirectory(sub, &entries));
}

TEST(PlatformDirectoryTest, BackslashesSeparateDirectories) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateDirectoryAt(dir.Path() + u"\\inner"));
  WriteFileBytes(dir.Path() + u"\\inner\\file.txt", "in");
  EXPECT_EQ(ReadFileBytes(dir.File("inner") + platform::PathSeparator() + u"file.txt"), "in");
}

TEST(PlatformProcessTest, FactsAboutThisProcess) {
  WideString module = platform::ModulePath();
  EXPECT_NE(module.find(u"platform_tests"), WideString::npos) << Narrow(module);
  EXPECT_EQ(platform::GetPathKind(module), platform::PathKind::File);
  WideString temp = platform::TempBaseDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(temp.back() == u'\\' || temp.back() == u'/');
  EXPECT_EQ(platform::GetPathKind(temp), platform::PathKind::Directory);
  EXPECT_GE(platform::OsMajorVersion(), 1u);
  EXPECT_NE(platform::CurrentThreadId(), 0u);
  EXPECT_GT(platform::CurrentTimeSeconds(), 1700000000);
  EXPECT_FALSE(platform::CommandLineArguments().empty());
}

// Run by the test below in a child process: writes the arguments it got,
// one per line, to "args.txt" in its working directory and exits with 7.
TEST(PlatformChild, DISABLED_EchoArguments) {
  std::string text;
  for (const WideString& arg : platform::CommandLineArguments()) text += WideToUtf8(arg, true) + "\n";
  WriteFileBytes(u"args.txt", text);
  std::exit(7);
}

TEST(PlatformProcessTest, StartProcessPassesTheCommandLineAndWorkingDirectory) {
  TempDir dir;
  WideString self = platform::ModulePath();
  WideString commandLine = u"\"" + self +
                           u"\" --gtest_also_run_disabled_tests --gtest_filter=PlatformChild.DISABLED_EchoArguments"
                           u" \"two words\" back\\slash \"quote\\\"inside\"";
  platform::ProcessHandle process;
  ASSERT_TRUE(platform::StartProcess(commandLine, dir.Path(), &process));
  EXPECT_EQ(platform::WaitForProcess(&process), 7u);
  std::string args = ReadFileBytes(dir.File("args.txt"));
  EXPECT_NE(args.find("\ntwo words\nback\\slash\nquote\"inside\n"), std::string::npos) << args;

  EXPECT_FALSE(platform::StartProcess(u"\"" + dir.File("no-such-program") + u"\" x", dir.Path(), &process));
}

}  // namespace
