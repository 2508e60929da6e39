/*
 * Tests the platform layer directly, each test against its own scratch directory from TempDir. The
 * files are opened in each OpenMode, then read, sought and mapped. Directories are made, listed
 * and removed, and directory links are removed without touching their targets. It also covers
 * command-line splitting, threads, random numbers, facts about this process and child processes.
 * Where the system itself makes no directory link, the host helpers plant one, or the test skips.
 * The child-process test reruns this same binary with the disabled echo test picked by filter, so
 * those two tests must change together.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/host_link.h"
#include "common/test_files.h"
#include "support/text_conversion.h"

namespace {

TEST(PlatformFileTest, WriteReadSeekAndSize) {
  TempDir dir;
  WideString path = dir.File("data.bin");
  {
    // The inner scope ends `out` before the file is reopened, so the reads below find all ten
    // bytes.
    platform::File out;
    ASSERT_TRUE(out.Open(path, platform::OpenMode::StreamWrite));
    ASSERT_EQ(out.Write("0123456789", 10), 10u);
  }
  // Both read modes must give the same answers, so every check runs once per mode.
  for (platform::OpenMode mode : {platform::OpenMode::StreamRead, platform::OpenMode::SharedRead}) {
    platform::File in;
    ASSERT_TRUE(in.Open(path, mode));
    EXPECT_EQ(in.Size(), 10);
    // Seeking −4 from the end of 10 bytes lands at 6, so the 8-byte read below gets only the 4
    // bytes left.
    ASSERT_TRUE(in.Seek(-4, platform::SeekFrom::End));
    EXPECT_EQ(in.Tell(), 6);
    char buffer[8] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 4u);  // short read at the end
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // Two from the start, then three from the current position, gives offset 5, so the one byte
    // read is '5'.
    ASSERT_TRUE(in.Seek(2, platform::SeekFrom::Begin));
    ASSERT_TRUE(in.Seek(3, platform::SeekFrom::Current));
    EXPECT_EQ(in.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '5');
    // The view covers the whole file whatever the current position is: it still shows all ten
    // bytes after the seeks.
    platform::MappedView view(in);
    ASSERT_TRUE(view.IsValid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), view.Size()), "0123456789");
  }
}

// The readers take fields of a few bytes at a time, seek back and forth and
// read on after the end: a buffered stream must keep its position exact.
TEST(PlatformFileTest, SmallReadsSeeksAndReadingOnAfterTheEnd) {
  TempDir dir;
  WideString path = dir.File("pattern.bin");
  std::string pattern;
  // Byte i is i mod 251. That period does not divide the 4-byte field size, so a field read from a
  // wrong offset shows up as a mismatch unless it is off by a multiple of 251.
  for (int i = 0; i < 100000; ++i) pattern += static_cast<char>(i % 251);
  WriteFileBytes(path, pattern);
  for (platform::OpenMode mode : {platform::OpenMode::StreamRead, platform::OpenMode::SharedRead}) {
    platform::File in;
    ASSERT_TRUE(in.Open(path, mode));
    char field[4];
    // 5000 fields of 4 bytes end at offset 20000, which is checked next.
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(in.Read(field, sizeof field), sizeof field);
      ASSERT_EQ(std::string(field, sizeof field), pattern.substr(size_t(i) * 4, 4));
    }
    EXPECT_EQ(in.Tell(), 20000);
    ASSERT_TRUE(in.Seek(0, platform::SeekFrom::End));
    // At the end a read returns 0 bytes and does not fail.
    EXPECT_EQ(in.Read(field, 1), 0u);
    // From 99998 only two of the four bytes requested remain, and the position stops at 100000.
    ASSERT_TRUE(in.Seek(99998, platform::SeekFrom::Begin));
    EXPECT_EQ(in.Read(field, sizeof field), 2u);
    EXPECT_EQ(in.Tell(), 100000);
    ASSERT_TRUE(in.Seek(10, platform::SeekFrom::Begin));  // after the end was met
    ASSERT_EQ(in.Read(field, 1), 1u);
    EXPECT_EQ(field[0], pattern[10]);
    // After the one-byte read the position is 11, so −5 gives 6. Size must not move the position,
    // so Tell is checked again after it.
    ASSERT_TRUE(in.Seek(-5, platform::SeekFrom::Current));
    EXPECT_EQ(in.Tell(), 6);
    EXPECT_EQ(in.Size(), 100000);
    EXPECT_EQ(in.Tell(), 6);
  }
}

TEST(PlatformFileTest, SharedReadOpensAFileThatIsOpenForWriting) {
  TempDir dir;
  WideString path = dir.File("busy.bin");
  platform::File writer;
  // `writer` stays open until the test ends, so the SharedRead open below meets a handle that is
  // still open for writing.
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
  // The name is given as UTF-8 bytes and comes back as a WideString. The second delete fails
  // because the file is gone by then.
  const WideString name = dir.Write("caf\xC3\xA9 \xE6\x97\xA5.txt", "x");
  EXPECT_TRUE(FileExists(name));
  EXPECT_EQ(ReadWholeFile(name), "x");
  EXPECT_TRUE(platform::DeleteFileAt(name));
  EXPECT_FALSE(platform::DeleteFileAt(name));
  EXPECT_EQ(platform::GetPathKind(name), platform::PathKind::Missing);
}

TEST(PlatformFileTest, ReadDenyWriteStillLetsOthersRead) {
  TempDir dir;
  const WideString path = dir.Write("held.bin", "held");
  platform::File held;
  // A file held with ReadDenyWrite can still be read through its own handle and opened by readers
  // in both other modes.
  ASSERT_TRUE(held.Open(path, platform::OpenMode::ReadDenyWrite));
  char buffer[8] = {};
  EXPECT_EQ(held.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "held");
  for (platform::OpenMode mode : {platform::OpenMode::StreamRead, platform::OpenMode::SharedRead}) {
    platform::File reader;
    EXPECT_TRUE(reader.Open(path, mode)) << "a reader next to the held file";
  }
  EXPECT_EQ(ReadWholeFile(path), "held");
  platform::File missing;
  EXPECT_FALSE(missing.Open(dir.File("missing"), platform::OpenMode::ReadDenyWrite));
}

TEST(PlatformFileTest, StreamAppendCreatesThenWritesAtTheEnd) {
  TempDir dir;
  WideString path = dir.File("log.txt");
  // Each piece opens a fresh File, so the second open must append and not truncate: the file ends
  // with both pieces.
  for (const char* piece : {"one\n", "two\n"}) {
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::OpenMode::StreamAppend));
    ASSERT_EQ(file.Write(piece, 4), 4u);
  }
  EXPECT_EQ(ReadWholeFile(path), "one\ntwo\n");
}

TEST(PlatformDirectoryTest, CreateListAndRemove) {
  TempDir dir;
  WideString sub = dir.File("sub");
  ASSERT_TRUE(platform::CreateDirectoryAt(sub));
  EXPECT_FALSE(platform::CreateDirectoryAt(sub));  // exists already
  EXPECT_EQ(platform::GetPathKind(sub), platform::PathKind::Directory);
  dir.Write("a.txt", "a");
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir.Path(), &entries));
  std::sort(
      entries.begin(), entries.end(),
      [](const platform::DirectoryEntry& x, const platform::DirectoryEntry& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, u"a.txt");
  EXPECT_FALSE(entries[0].isDirectory);
  EXPECT_EQ(entries[1].name, u"sub");
  EXPECT_TRUE(entries[1].isDirectory);
  // RemoveDirectoryAt fails on a directory that is not empty and leaves it whole. Once sub is
  // removed, listing it fails.
  EXPECT_FALSE(platform::RemoveDirectoryAt(dir.Path()));  // not empty
  EXPECT_TRUE(platform::RemoveDirectoryAt(sub));
  EXPECT_FALSE(platform::ListDirectory(sub, &entries));
}

TEST(PlatformDirectoryTest, BackslashesSeparateDirectories) {
  TempDir dir;
  // Backslash paths work even where PathSeparator is not a backslash, as the read through
  // PathSeparator below shows.
  ASSERT_TRUE(platform::CreateDirectoryAt(dir.Path() + u"\\inner"));
  WriteFileBytes(dir.Path() + u"\\inner\\file.txt", "in");
  EXPECT_EQ(ReadWholeFile(dir.File("inner") + platform::PathSeparator() + u"file.txt"), "in");
}

TEST(PlatformDirectoryTest, CreatePrivateDirectoryNeverTakesOverAName) {
  TempDir dir;
  dir.Write("file", "keep");
  TempDir outside;
  // The link comes from the platform or, failing that, from the host. Without either, the loop
  // skips the link case.
  const bool haveLink = platform::CreateDirectoryLink(dir.File("link"), outside.Path()) ||
                        PlantHostLink(dir.File("link"), outside.Path());
  struct Case {
    const char* what;
    WideString path;
    platform::CreateDirectoryResult expected;
  };
  // Anything already at the name, whether a directory, a file or a link, gives AlreadyExists.
  // Failed comes only when the parent is missing, and the file keeps its content.
  const Case cases[] = {
      {"a new name", dir.File("work"), platform::CreateDirectoryResult::Created},
      {"the same name again", dir.File("work"), platform::CreateDirectoryResult::AlreadyExists},
      {"the name of a file", dir.File("file"), platform::CreateDirectoryResult::AlreadyExists},
      {"a name in a missing directory", dir.File("missing") + platform::PathSeparator() + u"work",
       platform::CreateDirectoryResult::Failed},
      {"the name of a link", dir.File("link"), platform::CreateDirectoryResult::AlreadyExists},
  };
  for (const Case& c : cases) {
    if (!haveLink && c.path == dir.File("link")) continue;
    EXPECT_EQ(platform::CreatePrivateDirectory(c.path), c.expected) << c.what;
  }
  EXPECT_EQ(platform::GetPathKind(dir.File("work")), platform::PathKind::Directory);
  EXPECT_EQ(ReadWholeFile(dir.File("file")), "keep");
  // A link planted through the host under Wine is taken away with the host helper too.
  if (RunningUnderWine()) RemoveHostLink(dir.File("link"));
}

// A link to a directory outside: listed as a link and not as a directory,
// and RemoveLink takes the link away and leaves the target and its files.
// The empty target matters: deleting through the link would remove it.
TEST(PlatformLinkTest, RemoveLinkRemovesTheLinkNeverItsTarget) {
  // Both targets are tried, because only an empty target would vanish if removal went through the
  // link.
  for (const bool emptyTarget : {false, true}) {
    SCOPED_TRACE(emptyTarget ? "empty target" : "target with a file");
    TempDir outside;
    if (!emptyTarget) outside.Write("keep.txt", "keep");
    TempDir work;
    const WideString link = work.File("link");
    bool byHost = false;
    // The platform's own link is tried first, then a host link. Where neither can be made, the
    // test skips.
    if (!platform::CreateDirectoryLink(link, outside.Path())) {
      byHost = PlantHostLink(link, outside.Path());
      if (!byHost) GTEST_SKIP() << "this system can make no link to a directory";
    }
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_TRUE(platform::ListDirectory(work.Path(), &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"link");
    EXPECT_TRUE(entries[0].isLink);
    // Listed as a link and not as a directory, so a tree walk does not descend into the target.
    EXPECT_FALSE(entries[0].isDirectory);

    const bool removed = platform::RemoveLink(link);
    EXPECT_EQ(platform::GetPathKind(outside.Path()), platform::PathKind::Directory) << "the target is gone";
    if (!emptyTarget) {
      EXPECT_EQ(ReadWholeFile(outside.File("keep.txt")), "keep");
    }
    if (removed) {
      EXPECT_EQ(platform::GetPathKind(link), platform::PathKind::Missing);
    } else {
      // Only a link that the system can open solely through its target may
      // stay: Wine's view of a Unix symbolic link.
      EXPECT_TRUE(byHost) << "RemoveLink failed on a link it made itself";
      RemoveHostLink(link);
    }
  }
}

TEST(PlatformLinkTest, RemoveLinkLeavesWhatIsNoLink) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateDirectoryAt(dir.File("empty")));
  dir.Write("file", "keep");
  EXPECT_FALSE(platform::RemoveLink(dir.File("empty")));
  EXPECT_FALSE(platform::RemoveLink(dir.File("file")));
  EXPECT_FALSE(platform::RemoveLink(dir.File("missing")));
  EXPECT_EQ(platform::GetPathKind(dir.File("empty")), platform::PathKind::Directory);
  EXPECT_EQ(ReadWholeFile(dir.File("file")), "keep");
}

TEST(PlatformCommandLineTest, SplitsTextAsCommandLineToArgvW) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      // The arguments of a stub started as: inst.exe /S "my dir"
      {u"/S \"my dir\"", {u"/S", u"my dir"}},
      // The first token is a program name: a quoted one ends at the next
      // quote, whatever follows; backslashes and quotes in an unquoted one
      // are plain characters.
      {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
      {u"\"a b\"c d", {u"a b", u"c", u"d"}},
      {u"\"a\\\"b c", {u"a\\", u"b", u"c"}},
      {u"a\\\"b c", {u"a\\\"b", u"c"}},
      {u"\"unclosed", {u"unclosed"}},
      {u"  x", {u"", u"x"}},
      // Later tokens: backslashes count only before a quote.
      {u"p a\\\\b \"c\\\\\" d\\\"e", {u"p", u"a\\\\b", u"c\\", u"d\"e"}},
      {u"p \"\" \"x y\"z", {u"p", u"", u"x yz"}},
      {u"p\ta\t\tb ", {u"p", u"a", u"b"}},
      // Doubled quotes: inside a quoted part a literal quote that ends it.
      {u"p \"a\"\"b c\"", {u"p", u"a\"b", u"c"}},
      {u"p \"\"\"x", {u"p", u"\"x"}},
  };
  for (const Case& c : cases) {
    // Narrow turns the UTF-16 text into a readable failure message.
    EXPECT_EQ(platform::SplitCommandLineText(c.text), c.expected) << Narrow(c.text);
  }
  // Empty text: the running program's full path, alone.
  EXPECT_EQ(platform::SplitCommandLineText(u""), std::vector<WideString>{platform::ModulePath()});
}

TEST(PlatformThreadTest, PumpReturnsTheThreadsResult) {
  struct Work {
    // Increments the shared int and returns a value that the pump must pass through unchanged.
    static uint32_t Run(void* parameter) {
      *static_cast<int*>(parameter) += 1;
      return 3010;
    }
  };
  int counter = 41;
  platform::ThreadHandle thread = platform::StartThread(&Work::Run, &counter);
  ASSERT_NE(thread, nullptr);
  // The pump returns the thread's own result. The counter going from 41 to 42 shows the routine
  // ran once on the caller's int.
  EXPECT_EQ(platform::PumpMessagesUntilThreadEnds(thread), 3010u);
  EXPECT_EQ(counter, 42);
  // The handle is closed only after the pump has waited on it.
  platform::CloseThread(thread);
  // No thread: nothing to wait for, and no endless wait either.
  EXPECT_EQ(platform::PumpMessagesUntilThreadEnds(nullptr), 0xFFFFFFFFu);
}

TEST(PlatformRandomTest, SecureRandomNumberVaries) {
  std::set<uint32_t> seen;
  // Of eight draws, at most one repeat is tolerated.
  for (int i = 0; i < 8; ++i) seen.insert(platform::SecureRandomNumber());
  EXPECT_GE(seen.size(), 7u);  // eight equal draws would take a broken source
}

// The absolute form of an existing path: a relative name is taken against
// the current directory, a missing one gives nothing.
TEST(PlatformFileTest, ExistingFullPath) {
  const WideString module = platform::ModulePath();
  // An existing absolute path comes back unchanged.
  EXPECT_EQ(Narrow(platform::ExistingFullPath(module)), Narrow(module));
  const WideString here = platform::ExistingFullPath(u".");
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(platform::GetPathKind(here), platform::PathKind::Directory);
  EXPECT_EQ(Narrow(here), Narrow(platform::CurrentDirectory()));
  const WideString parent = platform::ExistingFullPath(u"..");
  ASSERT_FALSE(parent.empty());
  // ".." resolves to the parent of the current directory, so its path is shorter than that of ".".
  EXPECT_LT(parent.size(), here.size()) << Narrow(parent);
  // A missing name gives an empty path and no guess.
  EXPECT_TRUE(platform::ExistingFullPath(u"no-such-file-here.txt").empty());
}

TEST(PlatformProcessTest, FactsAboutThisProcess) {
  WideString module = platform::ModulePath();
  // The module path names the test binary, which the child-process test below starts again.
  EXPECT_NE(module.find(u"platform_tests"), WideString::npos) << Narrow(module);
  EXPECT_EQ(platform::GetPathKind(module), platform::PathKind::File);
  WideString temp = platform::TempBaseDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(temp.back() == u'\\' || temp.back() == u'/');
  EXPECT_EQ(platform::GetPathKind(temp), platform::PathKind::Directory);
  // These are loose bounds only: a real version, a nonzero thread id and a clock past a fixed
  // point.
  EXPECT_GE(platform::OsMajorVersion(), 1u);
  EXPECT_NE(platform::CurrentThreadId(), 0u);
  EXPECT_GT(platform::CurrentTimeSeconds(), 1700000000);
  EXPECT_FALSE(platform::CommandLineArguments().empty());
  EXPECT_NE(platform::ProcessCommandLine().find(u"platform_tests"), WideString::npos);
  EXPECT_EQ(platform::GetPathKind(platform::CurrentDirectory()), platform::PathKind::Directory);
  WideString path;
  ASSERT_TRUE(platform::ReadEnvironmentVariable(u"PATH", &path));
  // The value read must match what getenv sees for the same variable.
  EXPECT_EQ(Narrow(path), std::getenv("PATH"));
  EXPECT_FALSE(platform::ReadEnvironmentVariable(u"STUB_TEST_NO_SUCH_VARIABLE", &path));
}

// Run by the test below in a child process: writes the arguments it got,
// one per line, then its working directory to "args.txt" in its working
// directory, and exits with 42.
TEST(PlatformChild, DISABLED_EchoArguments) {
  std::string text;
  for (const WideString& arg : platform::CommandLineArguments()) text += WideToUtf8(arg, true) + "\n";
  text += "cwd=" + WideToUtf8(platform::CurrentDirectory(), true) + "\n";
  // A relative name puts the file in the working directory that the parent passed, and the exit
  // code 42 reaches the parent before gtest writes any result.
  WriteFileBytes(u"args.txt", text);
  std::exit(42);
}

TEST(PlatformProcessTest, StartProcessPassesTheCommandLineAndWorkingDirectory) {
  TempDir dir;
  WideString self = platform::ModulePath();
  // "two words" is quoted to stay one argument. back\slash is unquoted, and its backslash, not
  // before a quote, stays literal. Inside quotes, \" gives a literal quote.
  WideString commandLine =
      u"\"" + self +
      u"\" --gtest_also_run_disabled_tests --gtest_filter=PlatformChild.DISABLED_EchoArguments"
      u" \"two words\" back\\slash \"quote\\\"inside\"";
  platform::ProcessHandle process;
  // The child runs in dir, so args.txt lands there.
  ASSERT_TRUE(platform::StartProcess(commandLine, dir.Path(), &process));
  // A handle that holds no process ends at once, and leaves the child alone.
  platform::ProcessHandle none;
  EXPECT_EQ(platform::WaitForProcess(&none), 0xFFFFFFFFu);
  // Waiting returns the child's exit code, 42.
  EXPECT_EQ(platform::WaitForProcess(&process), 42u);
  std::string args = ReadWholeFile(dir.File("args.txt"));
  // The search starts at the first test argument, because the program path and the gtest switches
  // come before it.
  EXPECT_NE(args.find("\ntwo words\nback\\slash\nquote\"inside\ncwd=" + Narrow(dir.Path()) + "\n"),
            std::string::npos)
      << args;

  // A missing program fails to start, and so does an existing program given a missing working
  // directory.
  EXPECT_FALSE(platform::StartProcess(u"\"" + dir.File("no-such-program") + u"\" x", dir.Path(), &process));
  EXPECT_FALSE(platform::StartProcess(u"\"" + self + u"\"", dir.File("no-such-directory"), &process));
}

}  // namespace
