// The whole installation run in-process with a LaunchContext of the test's
// own: an installer image whose "LOAD" is a signed setup program (the
// report_setup test program, or a file that cannot be started) carrying an
// inner archive; the run extracts, verifies, starts, waits and cleans up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "attachment_writer.h"
#include "common/archive_fixture.h"
#include "common/attachment_fixture.h"
#include "common/environment.h"
#include "common/test_files.h"
#include "format/attachment_format.h"
#include "image_signing.h"
#include "launcher/install_worker.h"
#include "launcher/launch_context.h"
#include "launcher/workspace.h"
#include "platform/platform.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

using Progress = std::vector<std::pair<int32_t, int32_t>>;

Progress reported;
void RecordProgress(int32_t base, int32_t offset) { reported.emplace_back(base, offset); }

// The message boxes a run showed: "caption: text".
std::vector<std::string> shownMessages;
void RecordMessage(const WideString& text, const WideString& caption) {
  shownMessages.push_back(WideToUtf8(caption) + ": " + WideToUtf8(text));
}

// The report_setup program built beside this test (a Z: path under Wine).
WideString ReportSetupPath() {
  std::string path = STUB_REPORT_SETUP_PATH;
  if (platform::PathSeparator() == u'\\' && !path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return Wide(path);
}

// An installer image: "LOAD" holds `program` with the inner archive of
// `entries` attached as "IBND" and signed with the development image key.
WideString MakeInstaller(const TempDir& dir, const std::string& program,
                         const std::vector<TestEntry>& entries) {
  ArchiveWriteOptions options;
  options.chunkSize = 1 << 20;
  const std::string archive = ReadWholeFile(WriteTestArchive(dir, "archive.bin", entries, options));
  const WideString setupPath =
      dir.Write("setup-signed.bin", program + AttachmentRecord(InnerArchiveTag, archive));
  std::string error;
  EXPECT_TRUE(AppendImageSignature(Narrow(setupPath), DevKeys(), &error)) << error;
  const std::string setup = ReadWholeFile(setupPath);

  return dir.Write("installer.exe", ImageWithBundle(0x14C, AttachmentRecord(SetupProgramTag, setup)));
}

LaunchContext ContextFor(const WideString& installer, std::vector<WideString> arguments) {
  LaunchContext context;
  context.modulePath = installer;
  context.arguments = std::move(arguments);
  context.runMode = "silent";
  context.archiveKeys = DevArchiveKeys();
  context.progress = RecordProgress;
  context.showError = RecordMessage;
  return context;
}

// Runs the installation and its cleanup, as the install worker does.
uint32_t RunAndCleanUp(LaunchContext& context) {
  CleanupList cleanup;
  return RunInstallation(context, cleanup);
}

// The work directory the run made, without its trailing separator.
WideString WorkDirectoryOf(const LaunchContext& context) {
  return context.workDirectory.substr(0, context.workDirectory.size() - 1);
}

const std::string Script =
    "# the test's script\r\n"
    "dep-silent,readme.txt,app\\readme.txt\r\n"
    "dep-gui,gui-only.txt,gui-only.txt\r\n"
    "\r\n"
    "dep-silent,big.bin,app\\data\\big.bin\r\n";

std::vector<TestEntry> ScriptEntries() {
  return {{"install_script", Script},
          {"readme.txt", "read me\n"},
          {"gui-only.txt", "not in a silent run\n"},
          {"big.bin", NoiseBytes(2500000, 7)}};
}

TEST(InstallFlow, RunsTheSetupProgramWithTheArgumentsAndCleansUp) {
  TempDir dir;
  const WideString installer = MakeInstaller(dir, ReadWholeFile(ReportSetupPath()), ScriptEntries());
  const WideString report = dir.File("report.txt");
  SetTestEnvironment("STUB_TEST_REPORT", Narrow(report));
  SetTestEnvironment("STUB_TEST_EXIT_CODE", "42");  // below 256: POSIX keeps 8 bits

  LaunchContext context = ContextFor(installer, {u"/S", u"my dir"});
  reported.clear();
  uint32_t result = 0;
  {
    CleanupList cleanup;
    result = RunInstallation(context, cleanup);
    ASSERT_FALSE(context.workDirectory.empty());
    EXPECT_EQ(platform::GetPathKind(context.workDirectory + u"app\\data\\big.bin"), platform::PathKind::File);
  }
  SetTestEnvironment("STUB_TEST_EXIT_CODE", "0");
  EXPECT_EQ(result, 42u);

  // The setup program got the arguments and the installer's path, and found
  // the selected entries only.
  const std::string text = ReadWholeFile(report);
  EXPECT_NE(text.find("arg1=/S\narg2=my dir\narg3=" + Narrow(installer) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("file=app\\data\\big.bin\nfile=app\\readme.txt\nfile=ibnd\nfile=setup.exe\nend"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("gui-only"), std::string::npos) << text;

  // Progress went to the context's sink (install_progress_test checks
  // every value): from the first piece to the last of the five lines.
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), std::make_pair(0, 0));
  EXPECT_EQ(reported.back(), std::make_pair(85, 15 * 4 / 5));

  // Nothing is left once the cleanup has run.
  EXPECT_EQ(platform::GetPathKind(WorkDirectoryOf(context)), platform::PathKind::Missing)
      << Narrow(WorkDirectoryOf(context));
}

// A verified setup program that cannot be started fails the run: its exit
// code is never taken for the setup program's.
TEST(InstallFlow, ASetupProgramThatCannotStartFailsTheRun) {
  TempDir dir;
  const WideString installer =
      MakeInstaller(dir, "this is text, not a program\n",
                    {{"install_script", "dep-silent,a.txt,a.txt\n"}, {"a.txt", "a\n"}});
  LaunchContext context = ContextFor(installer, {u"/S"});
  DebugLogCapture log;
  EXPECT_EQ(RunAndCleanUp(context), InstallFailed);
  EXPECT_NE(log.Text().find("setup.exe: "), std::string::npos) << "it was verified and tried";
  EXPECT_EQ(log.Text().find("setup.exe exit code"), std::string::npos) << log.Text();
  // The system's reason is logged: not an executable format.
  const std::string notStarted = "setup.exe could not be started, error ";
  const size_t at = log.Text().find(notStarted);
  ASSERT_NE(at, std::string::npos) << log.Text();
  const unsigned long error = std::stoul(log.Text().substr(at + notStarted.size()));
  EXPECT_EQ(error, platform::PathSeparator() == u'\\' ? 193ul : 8ul)  // ERROR_BAD_EXE_FORMAT, ENOEXEC
      << log.Text();
  EXPECT_EQ(platform::GetPathKind(WorkDirectoryOf(context)), platform::PathKind::Missing)
      << Narrow(WorkDirectoryOf(context));
}

// The table of failures before the setup program: each ends with
// InstallFailed, starts nothing and leaves nothing.
TEST(InstallFlow, FailuresBeforeTheSetupProgramStartNothing) {
  struct Case {
    const char* name;
    std::vector<TestEntry> entries;
    const char* logged;
  } cases[] = {
      {"no install script", {{"a.txt", "a\n"}}, nullptr},
      {"a selected line without destination",
       {{"install_script", "dep-silent,a.txt\n"}, {"a.txt", "a\n"}},
       "Script line 0 has no destination\n"},
      {"a destination outside the work directory",
       {{"install_script", "dep-silent,a.txt,..\\a.txt\n"}, {"a.txt", "a\n"}},
       "Script line 0: destination ..\\a.txt leaves the work directory (parent level)\n"},
      {"an entry the archive lacks", {{"install_script", "dep-silent,missing.txt,a.txt\n"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const WideString report = dir.File("report.txt");
    SetTestEnvironment("STUB_TEST_REPORT", Narrow(report));
    const WideString installer = MakeInstaller(dir, ReadWholeFile(ReportSetupPath()), c.entries);
    LaunchContext context = ContextFor(installer, {u"/S"});
    DebugLogCapture log;
    EXPECT_EQ(RunAndCleanUp(context), InstallFailed);
    if (c.logged != nullptr) {
      const std::vector<std::string> lines = log.Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << log.Text();
    }
    EXPECT_EQ(log.Text().find("setup.exe: "), std::string::npos) << log.Text();
    EXPECT_FALSE(FileExists(report)) << "the setup program ran";
    EXPECT_EQ(platform::GetPathKind(WorkDirectoryOf(context)), platform::PathKind::Missing)
        << Narrow(WorkDirectoryOf(context));
  }
}

// A "gui" run that fails before the setup program runs says why in a box:
// the corrupted-installer box for a failed check, a short cause otherwise.
// Silent run modes show nothing; a run that succeeds shows nothing.
TEST(InstallFlow, AGuiRunSaysWhyItFailed) {
  struct Case {
    const char* name;
    const char* runMode;
    bool runnable;       // report_setup, or a text file
    const char* script;  // the install script
    bool breakLoad;      // a changed byte in "LOAD"
    const char* shown;   // the box, or null for none
    LaunchFailure failure;
  } cases[] = {
      {"success", "gui", true, "dep-gui,a.txt,a.txt\n", false, nullptr, LaunchFailure::None},
      {"a changed byte in LOAD", "gui", true, "dep-gui,a.txt,a.txt\n", true,
       "Error: Installer file is corrupted.", LaunchFailure::Corrupted},
      {"the same, silent", "silent", true, "dep-silent,a.txt,a.txt\n", true, nullptr,
       LaunchFailure::Corrupted},
      {"a destination outside the work directory", "gui", true, "dep-gui,a.txt,..\\a.txt\n", false,
       "Error: Installer file is corrupted.", LaunchFailure::Corrupted},
      {"an entry the archive lacks", "gui", true, "dep-gui,missing.txt,a.txt\n", false,
       "Error: Installer file is corrupted.", LaunchFailure::Corrupted},
      {"a destination that cannot be created", "gui", true,
       "dep-gui,a.txt,a.txt\ndep-gui,a.txt,a.txt\\below.txt\n", false,
       "Error: The installer could not write its files. The disk may be full.", LaunchFailure::CannotWrite},
      {"a setup program that cannot start", "gui", false, "dep-gui,a.txt,a.txt\n", false,
       "Error: The setup program could not be started.", LaunchFailure::CannotStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SetTestEnvironment("STUB_TEST_REPORT", Narrow(dir.File("report.txt")));
    const WideString installer =
        MakeInstaller(dir, c.runnable ? ReadWholeFile(ReportSetupPath()) : std::string("not a program\n"),
                      {{"install_script", c.script}, {"a.txt", "a\n"}});
    if (c.breakLoad) {
      std::string bytes = ReadWholeFile(installer);
      bytes[bytes.size() - 2000] ^= 1;  // inside the setup program's signature record
      WriteFileBytes(installer, bytes);
    }
    LaunchContext context = ContextFor(installer, {u"/S"});
    context.runMode = c.runMode;
    shownMessages.clear();
    const uint32_t result = RunAndCleanUp(context);
    EXPECT_EQ(result == InstallFailed, c.failure != LaunchFailure::None) << result;
    EXPECT_EQ(context.failure, c.failure);
    EXPECT_EQ(shownMessages,
              c.shown == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
  }
}

}  // namespace
