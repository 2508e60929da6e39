// The install worker's helpers: the setup program's command line and the
// destination's parent directories.
#include <gtest/gtest.h>

#include "common/test_files.h"
#include "launcher/install_worker.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

namespace {

TEST(InstallWorker, SetupCommandLine) {
  const WideString setup = u"C:\\T\\W\\setup.exe";
  const WideString stub = u"C:\\dl\\inst.exe";
  struct Case {
    const char* name;
    std::vector<WideString> arguments;
    std::string commandLine;
  } cases[] = {
      // The example: /S and "my dir".
      {"a switch and a folder with a blank",
       {u"/S", u"my dir"},
       R"("C:\T\W\setup.exe" /S "my dir" "C:\dl\inst.exe")"},
      // Started without arguments: the stub's own path twice.
      {"the stub's own path", {stub}, R"("C:\T\W\setup.exe" C:\dl\inst.exe "C:\dl\inst.exe")"},
      {"a path with a blank",
       {u"C:\\Program Files\\x.exe"},
       R"("C:\T\W\setup.exe" "C:\Program Files\x.exe" "C:\dl\inst.exe")"},
      // A double quote is escaped inside quotes, so that it stays in its
      // argument.
      {"a double quote", {u"a\"b"}, R"("C:\T\W\setup.exe" "a\"b" "C:\dl\inst.exe")"},
      {"double quotes and a blank", {u"say \"hi\""}, R"("C:\T\W\setup.exe" "say \"hi\"" "C:\dl\inst.exe")"},
      {"a backslash before a double quote", {u"a\\\"b"}, R"("C:\T\W\setup.exe" "a\\\"b" "C:\dl\inst.exe")"},
      // Arguments that would otherwise fall apart or vanish.
      {"a tab", {u"a\tb"}, "\"C:\\T\\W\\setup.exe\" \"a\tb\" \"C:\\dl\\inst.exe\""},
      {"an empty argument", {u""}, R"("C:\T\W\setup.exe" "" "C:\dl\inst.exe")"},
      {"a blank and a trailing backslash",
       {u"/D=C:\\my dir\\"},
       R"("C:\T\W\setup.exe" "/D=C:\my dir\\" "C:\dl\inst.exe")"},
      {"a trailing backslash without a blank",
       {u"C:\\nodir\\"},
       R"("C:\T\W\setup.exe" C:\nodir\ "C:\dl\inst.exe")"},
      {"no arguments", {}, R"("C:\T\W\setup.exe" "C:\dl\inst.exe")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideToUtf8(BuildSetupCommandLine(setup, c.arguments, stub)), c.commandLine);
  }
}

// Quoted the way it is built, every argument reads back as it was: the
// platform's splitter follows CommandLineToArgvW (under Wine it is that
// function itself).
TEST(InstallWorker, SetupCommandLineSplitsBackIntoTheArguments) {
  struct Case {
    const char* name;
    std::vector<WideString> arguments;
  } cases[] = {
      {"plain, blanks, empty, tab, trailing backslashes",
       {u"/S", u"my dir", u"", u"tab\there", u"C:\\a b\\", u"x\\\\"}},
      {"a double quote inside", {u"a\"b"}},
      {"quotes that would open new arguments", {u"x\" /evil \"y"}},
      {"a backslash and a double quote", {u"\\\""}},
      {"two backslashes and a double quote", {u"\\\\\""}},
      {"only a double quote", {u"\""}},
      {"trailing backslashes with and without a blank", {u"C:\\dir\\", u"C:\\my dir\\\\", u"\\"}},
      {"empty arguments around others", {u"", u"a", u""}},
      {"tabs and line ends", {u"\t", u"a\tb\nc", u"\v"}},
      {"text beyond ASCII", {u"Caf\u00E9", u"\u65E5\u672C \u8A9E", u"\U0001F600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WideString> split =
        platform::SplitCommandLineText(BuildSetupCommandLine(u"C:\\W\\setup.exe", c.arguments, u"C:\\s.exe"));
    std::vector<WideString> expected = {u"C:\\W\\setup.exe"};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    expected.push_back(u"C:\\s.exe");
    ASSERT_EQ(split.size(), expected.size());
    for (size_t i = 0; i < split.size(); ++i) EXPECT_EQ(WideToUtf8(split[i]), WideToUtf8(expected[i])) << i;
  }
}

TEST(InstallWorker, CreateParentDirectoriesMakesEveryLevelButTheLast) {
  TempDir dir;
  const WideString root = dir.Path();
  CreateParentDirectories(root + u"\\drivers\\x64\\drv.sys");
  EXPECT_EQ(platform::GetPathKind(root + u"\\drivers\\x64"), platform::PathKind::Directory);
  EXPECT_EQ(platform::GetPathKind(root + u"\\drivers\\x64\\drv.sys"), platform::PathKind::Missing);
  // Existing levels are left alone; a file name alone makes nothing.
  CreateParentDirectories(root + u"\\drivers\\x64\\other.sys");
  EXPECT_TRUE(PathExists(root + u"\\drivers"));
  EXPECT_FALSE(PathExists(root + u"\\nothing-here"));
}

}  // namespace
