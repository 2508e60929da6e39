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

// Bytes that do not compress, so that the attachments span several 1 MiB
// pieces of extraction.
std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

struct Installer {
  WideString path;
  uint64_t setupSize = 0;    // the "LOAD" payload
  uint64_t archiveSize = 0;  // the "IBND" payload
};

// An installer image: "LOAD" holds `program` with the inner archive of
// `entries` attached as "IBND" and signed with the development image key.
Installer MakeInstaller(const TempDir& dir, const std::string& program,
                        const std::vector<TestEntry>& entries) {
  ArchiveWriteOptions options;
  options.chunkSize = 1 << 20;
  const std::string archive = ReadFileBytes(WriteTestArchive(dir, "archive.bin", entries, options));
  const WideString setupPath = dir.File("setup-signed.bin");
  WriteFileBytes(setupPath, program + AttachmentRecord(InnerArchiveTag, archive));
  std::string error;
  EXPECT_TRUE(AppendImageSignature(Narrow(setupPath), DevKeys(), &error)) << error;
  const std::string setup = ReadFileBytes(setupPath);

  Installer installer;
  installer.path = dir.File("installer.exe");
  installer.setupSize = setup.size();
  installer.archiveSize = archive.size();
  WriteFileBytes(installer.path, ImageWithBundle(0x14C, AttachmentRecord(SetupProgramTag, setup)));
  return installer;
}

LaunchContext ContextFor(const Installer& installer, std::vector<WideString> arguments) {
  LaunchContext context;
  context.modulePath = installer.path;
  context.arguments = std::move(arguments);
  context.runMode = "silent";
  context.archiveKeys = DevArchiveKeys();
  context.progress = RecordProgress;
  return context;
}

// What extraction reports for one attachment: before each 1 MiB piece,
// base and the share of `scale` done so far.
void ExpectExtractionProgress(Progress* expected, int32_t base, int32_t scale, uint64_t size) {
  const uint64_t piece = 1 << 20;
  for (uint64_t done = 0; done < size; done += piece) {
    expected->emplace_back(base, static_cast<int32_t>(done * static_cast<uint64_t>(scale) / size));
  }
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
  const Installer installer = MakeInstaller(dir, ReadFileBytes(ReportSetupPath()), ScriptEntries());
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
  const std::string text = ReadFileBytes(report);
  EXPECT_NE(text.find("arg1=/S\narg2=my dir\narg3=" + Narrow(installer.path) + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("file=app\\data\\big.bin\nfile=app\\readme.txt\nfile=ibnd\nfile=setup.exe\nend"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("gui-only"), std::string::npos) << text;

  // Every value the bar was given, in order.
  Progress expected;
  ExpectExtractionProgress(&expected, 0, 50, installer.setupSize);
  ExpectExtractionProgress(&expected, 50, 25, installer.archiveSize);
  expected.emplace_back(85, 0);
  const int32_t lines = 5;
  for (int32_t i = 0; i < lines; ++i) expected.emplace_back(85, 15 * i / lines);
  EXPECT_EQ(reported, expected);
  EXPECT_GE(installer.setupSize, 2u << 20) << "the setup program should span several pieces";

  // Nothing is left once the cleanup has run.
  const WideString workDir = context.workDirectory.substr(0, context.workDirectory.size() - 1);
  EXPECT_EQ(platform::GetPathKind(workDir), platform::PathKind::Missing) << Narrow(workDir);
}

// A verified setup program that cannot be started fails the run: its exit
// code is never taken for the setup program's.
TEST(InstallFlow, ASetupProgramThatCannotStartFailsTheRun) {
  TempDir dir;
  const Installer installer =
      MakeInstaller(dir, "this is text, not a program\n",
                    {{"install_script", "dep-silent,a.txt,a.txt\n"}, {"a.txt", "a\n"}});
  LaunchContext context = ContextFor(installer, {u"/S"});
  DebugLogCapture log;
  uint32_t result = 0;
  {
    CleanupList cleanup;
    result = RunInstallation(context, cleanup);
  }
  EXPECT_EQ(result, InstallFailed);
  EXPECT_NE(log.Text().find("setup.exe: "), std::string::npos) << "it was verified and tried";
  EXPECT_EQ(log.Text().find("setup.exe exit code"), std::string::npos) << log.Text();
  const WideString workDir = context.workDirectory.substr(0, context.workDirectory.size() - 1);
  EXPECT_EQ(platform::GetPathKind(workDir), platform::PathKind::Missing) << Narrow(workDir);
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
    const Installer installer = MakeInstaller(dir, ReadFileBytes(ReportSetupPath()), c.entries);
    LaunchContext context = ContextFor(installer, {u"/S"});
    DebugLogCapture log;
    uint32_t result = 0;
    {
      CleanupList cleanup;
      result = RunInstallation(context, cleanup);
    }
    EXPECT_EQ(result, InstallFailed);
    if (c.logged != nullptr) {
      const std::vector<std::string> lines = log.Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << log.Text();
    }
    EXPECT_EQ(log.Text().find("setup.exe: "), std::string::npos) << log.Text();
    EXPECT_FALSE(FileExists(report)) << "the setup program ran";
    const WideString workDir = context.workDirectory.substr(0, context.workDirectory.size() - 1);
    EXPECT_EQ(platform::GetPathKind(workDir), platform::PathKind::Missing) << Narrow(workDir);
  }
}

}  // namespace
