// The work directory: its name, exclusive private creation, and the cleanup
// that removes it depth first without following links.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "common/environment.h"
#include "common/read_only.h"
#include "common/test_files.h"
#include "common/undeletable_file.h"
#include "launcher/workspace.h"
#include "platform/platform.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

using Lines = std::vector<std::string>;

// The directory `name` in `scratch` holding sub\\inner.txt and top.txt.
WideString MakeSmallTree(const TempDir& scratch, const WideString& name) {
  const WideString root = scratch.Path() + platform::PathSeparator() + name;
  EXPECT_TRUE(platform::CreateDirectoryAt(root));
  EXPECT_TRUE(platform::CreateDirectoryAt(root + u"\\sub"));
  WriteFileBytes(root + u"\\sub\\inner.txt", "x");
  WriteFileBytes(root + u"\\top.txt", "y");
  return root;
}

TEST(Workspace, NameForm) {
  EXPECT_EQ(WideToUtf8(WorkDirectoryName(u"C:\\T\\", 5412031, 1733650000, 41)),
            "C:\\T\\ITMPD_5412031_1733650000_41\\");
  EXPECT_EQ(WideToUtf8(WorkDirectoryName(u"/tmp/", 4294967295u, -1, 0)), "/tmp/ITMPD_4294967295_-1_0\\");
}

TEST(Workspace, BaseEndsWithASeparator) {
  const WideString base = WorkDirectoryBase();
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(base.back() == u'\\' || base.back() == u'/') << WideToUtf8(base);
}

TEST(Workspace, CreatesAFreshDirectoryEachTime) {
  const WideString first = CreateWorkDirectory();
  const WideString second = CreateWorkDirectory();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::regex_search(WideToUtf8(first), std::regex(R"(ITMPD_\d+_\d+_\d+\\$)")))
      << WideToUtf8(first);
  EXPECT_EQ(platform::GetPathKind(first.substr(0, first.size() - 1)), platform::PathKind::Directory);
  RemoveTree(first.substr(0, first.size() - 1));
  RemoveTree(second.substr(0, second.size() - 1));
}

// A name planted in advance (by another user, say) is never taken over: the
// planted directory stays untouched and another name is used.
TEST(Workspace, APlantedNameIsNotTakenOver) {
  TempDir scratch;
  const WideString base = scratch.Path() + platform::PathSeparator();
  const WideString planted = WorkDirectoryName(base, 7, 8, 9);
  ASSERT_TRUE(platform::CreateDirectoryAt(planted.substr(0, planted.size() - 1)));
  WriteFileBytes(planted + u"mine", "planted");
  DebugLogCapture log;
  const WideString made = CreateWorkDirectoryIn(base, 7, 8, 9);
  ASSERT_FALSE(made.empty());
  EXPECT_NE(made, planted);
  EXPECT_EQ(made.substr(0, made.rfind(u'_') + 1), planted.substr(0, planted.rfind(u'_') + 1));
  EXPECT_EQ(log.Lines(), Lines{"Work directory " + WideToUtf8(planted) + " exists already\n"});
  EXPECT_EQ(ReadWholeFile(planted + u"mine"), "planted");
  EXPECT_EQ(platform::GetPathKind(made.substr(0, made.size() - 1)), platform::PathKind::Directory);
}

// The names after a taken one come from the random source, not by counting
// on from it: with every counted name planted, a name is still found, and it
// is none of them.
TEST(Workspace, RetryNamesAreDrawnNotCounted) {
  TempDir scratch;
  const WideString base = scratch.Path() + platform::PathSeparator();
  const int first = 100;
  for (int number = first; number < first + WorkDirectoryAttempts; ++number) {
    const WideString planted = WorkDirectoryName(base, 7, 8, number);
    ASSERT_TRUE(platform::CreateDirectoryAt(planted.substr(0, planted.size() - 1)));
  }
  DebugLogCapture log;
  const WideString made = CreateWorkDirectoryIn(base, 7, 8, first);
  ASSERT_FALSE(made.empty()) << "every retry hit a counted name";
  const int number = std::stoi(WideToUtf8(made.substr(made.rfind(u'_') + 1)));
  EXPECT_TRUE(number < first || number >= first + WorkDirectoryAttempts) << number;
  EXPECT_GE(number, 0);
  EXPECT_LT(number, 32768);
}

// Without a temporary directory nothing is made: not in the current
// directory (the installer's folder, or the system folder), nor anywhere.
TEST(Workspace, NoBaseMakesNothing) {
  const WideString relative = WorkDirectoryName(WideString(), 1, 2, 3);
  const WideString relativeDir = relative.substr(0, relative.size() - 1);
  ASSERT_EQ(platform::GetPathKind(relativeDir), platform::PathKind::Missing);
  const WideString made = CreateWorkDirectoryIn(WideString(), 1, 2, 3);
  const platform::PathKind left = platform::GetPathKind(relativeDir);
  if (left != platform::PathKind::Missing) platform::RemoveDirectoryAt(relativeDir);
  EXPECT_EQ(made, WideString());
  EXPECT_EQ(left, platform::PathKind::Missing) << "made in the current directory";
}

// Where the system names no temporary directory (Wine gives none for a
// temporary path longer than 260 characters), the base is empty and said.
TEST(Workspace, NoTemporaryDirectoryGivesNoBase) {
  if (platform::PathSeparator() != u'\\') GTEST_SKIP() << "POSIX always has /tmp";
  WideString tmp, temp;
  platform::ReadEnvironmentVariable(u"TMP", &tmp);
  platform::ReadEnvironmentVariable(u"TEMP", &temp);
  const std::string longPath = "C:\\" + std::string(300, 'x');
  SetTestEnvironment("TMP", longPath);
  SetTestEnvironment("TEMP", longPath);
  DebugLogCapture log;
  const WideString base = WorkDirectoryBase();
  SetTestEnvironment("TMP", WideToUtf8(tmp));
  SetTestEnvironment("TEMP", WideToUtf8(temp));
  EXPECT_EQ(WideToUtf8(base), "");
  EXPECT_EQ(log.Lines(), Lines{"No temporary directory\n"});
}

// Where nothing can be made, it gives up after a bounded number of names.
TEST(Workspace, GivesUpWhenNoDirectoryCanBeMade) {
  TempDir scratch;
  const WideString base = scratch.Path() + platform::PathSeparator() + u"missing" + platform::PathSeparator();
  DebugLogCapture log;
  EXPECT_EQ(CreateWorkDirectoryIn(base, 1, 2, 3), WideString());
  EXPECT_EQ(log.Lines().size(), static_cast<size_t>(WorkDirectoryAttempts));
  EXPECT_EQ(log.Lines().front(),
            "Work directory " + WideToUtf8(WorkDirectoryName(base, 1, 2, 3)) + " cannot be made\n");
}

TEST(Workspace, CleanupRemovesTheTreeDepthFirstWithItsLines) {
  TempDir scratch;
  const WideString root = MakeSmallTree(scratch, u"W");
  DebugLogCapture log;
  {
    CleanupList cleanup;
    cleanup.AddDirectory(root + u"\\");
  }
  EXPECT_EQ(platform::GetPathKind(root), platform::PathKind::Missing);
  const std::string r = WideToUtf8(root);
  Lines lines = log.Lines();
  // The listing order of a directory is the file system's; check the parts.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 5),
            (Lines{"Begin cleanup of 0 files\n", "Done\n", "Begin cleanup of 1 dirs\n", "Cleanup " + r + "\n",
                   lines[4]}));
  const Lines tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (Lines{"Delete Dir " + r + "\n", "Done\n"}));
  const Lines middle(lines.begin() + 4, lines.end() - 2);
  const auto at = [&](const std::string& line) {
    return std::find(middle.begin(), middle.end(), line) - middle.begin();
  };
  const auto inner = at("Delete File " + r + "\\sub\\inner.txt\n");
  const auto sub = at("Delete Dir " + r + "\\sub\n");
  const auto top = at("Delete File " + r + "\\top.txt\n");
  EXPECT_EQ(middle.size(), 3u);
  EXPECT_LT(inner, sub);  // a directory only after its contents
  EXPECT_LT(top, static_cast<long>(middle.size()));
}

TEST(Workspace, AnEmptyCleanupListStillWritesItsLines) {
  DebugLogCapture log;
  { CleanupList cleanup; }
  EXPECT_EQ(log.Lines(),
            (Lines{"Begin cleanup of 0 files\n", "Done\n", "Begin cleanup of 0 dirs\n", "Done\n"}));
}

TEST(Workspace, CleanupDeletesListedFilesFirst) {
  TempDir scratch;
  const WideString file = scratch.Write("f.txt", "z");
  DebugLogCapture log;
  {
    CleanupList cleanup;
    cleanup.AddFile(file);
  }
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(log.Lines(), (Lines{"Begin cleanup of 1 files\n", "Cleanup " + WideToUtf8(file) + "\n", "Done\n",
                                "Begin cleanup of 0 dirs\n", "Done\n"}));
}

// A read-only file left by the setup program goes with the rest, and with it
// the work directory.
TEST(Workspace, CleanupDeletesReadOnlyFiles) {
  TempDir scratch;
  const WideString work = scratch.Path() + platform::PathSeparator() + u"work";
  ASSERT_TRUE(platform::CreateDirectoryAt(work));
  ASSERT_TRUE(platform::CreateDirectoryAt(work + u"\\sub"));
  WriteFileBytes(work + u"\\setup.log", "log");
  WriteFileBytes(work + u"\\sub\\readonly.dat", "data");
  ASSERT_TRUE(MakeReadOnly(work + u"\\setup.log"));
  ASSERT_TRUE(MakeReadOnly(work + u"\\sub\\readonly.dat"));
  DebugLogCapture log;
  {
    CleanupList cleanup;
    cleanup.AddDirectory(work);
  }
  EXPECT_EQ(platform::GetPathKind(work), platform::PathKind::Missing);
  EXPECT_EQ(log.Text().find("Retry cleanup"), std::string::npos) << log.Text();
}

// A directory that cannot be removed (a file in it held open by a process
// the setup program left running) is tried again 20 times, 50 ms apart, each
// with its line, and then left.
TEST(Workspace, CleanupRetriesTwentyTimesThenLeavesWhatItCannotDelete) {
  TempDir scratch;
  const WideString work = scratch.Path() + platform::PathSeparator() + u"work";
  ASSERT_TRUE(platform::CreateDirectoryAt(work));
  UndeletableFile held(work + platform::PathSeparator() + u"held.log");
  if (!held.Available()) GTEST_SKIP() << "no file can be made undeletable here";
  DebugLogCapture log;
  {
    CleanupList cleanup;
    cleanup.AddDirectory(work + u"\\");
    cleanup.Run();
  }
  const std::string retry = "Retry cleanup of " + WideToUtf8(work) + "\n";
  const Lines lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), retry), 20);
  EXPECT_EQ(lines.back(), "Done\n");
  EXPECT_EQ(platform::GetPathKind(work), platform::PathKind::Directory);
  // What remains: scheduled for deletion at the next restart where the
  // process is elevated and the system has such requests (Windows), else
  // left and said.
  const std::string heldPath = WideToUtf8(work) + "\\held.log";
  const bool scheduling = platform::IsElevated() && platform::PathSeparator() == u'\\';
  if (scheduling) {
    const auto heldLine = std::find(lines.begin(), lines.end(), "Delete at restart " + heldPath + "\n");
    const auto dirLine =
        std::find(lines.begin(), lines.end(), "Delete at restart " + WideToUtf8(work) + "\n");
    EXPECT_NE(heldLine, lines.end()) << log.Text();
    EXPECT_LT(heldLine, dirLine) << "the directory after its contents";
  } else {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Left behind " + WideToUtf8(work) + "\n"), lines.end())
        << log.Text();
  }
  held.Release();
}

// Scheduling a tree for deletion at the next restart asks for the deepest
// items first and the directory last; where the system has no such requests
// (POSIX) nothing is asked and nothing logged.
TEST(Workspace, ScheduleTreeAtRestartAsksDeepestFirst) {
  TempDir scratch;
  const WideString work = MakeSmallTree(scratch, u"work");
  DebugLogCapture log;
  const bool scheduled = ScheduleTreeAtRestart(work);
  if (platform::PathSeparator() != u'\\') {
    EXPECT_FALSE(scheduled);
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    return;
  }
  if (!scheduled && !platform::IsElevated())
    GTEST_SKIP() << "Windows refuses the request without administrator rights";
  ASSERT_TRUE(scheduled) << log.Text();
  Lines lines = log.Lines();
  const std::string w = WideToUtf8(work);
  ASSERT_EQ(lines.size(), 4u) << log.Text();
  EXPECT_EQ(lines.back(), "Delete at restart " + w + "\n");
  const auto at = [&](const std::string& path) {
    return std::find(lines.begin(), lines.end(), "Delete at restart " + path + "\n") - lines.begin();
  };
  EXPECT_LT(at(w + "\\sub\\inner.txt"), at(w + "\\sub"));
  EXPECT_LT(at(w + "\\top.txt"), at(w));
  EXPECT_LT(at(w + "\\sub"), at(w));
}

}  // namespace
