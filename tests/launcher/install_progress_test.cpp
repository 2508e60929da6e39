// The progress a whole run reports, line by line: the setup program's
// extraction from 0 to 50, its archive's from 50 to 75, 85 once the archive
// is open, then 85 + ⌊15 · i ÷ n⌋ before script line i of n. The installer
// is made here: an image whose bundle carries the setup program, which ends
// with the signed inner archive.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/archive_fixture.h"
#include "common/attachment_fixture.h"
#include "common/pe_fixture.h"
#include "common/progress_lines.h"
#include "common/test_files.h"
#include "launcher/install_worker.h"
#include "launcher/launcher_state.h"
#include "support/debug_log.h"

namespace {

using Lines = std::vector<std::string>;

// Sets the launcher state a run reads, and puts back what was there.
class RunState {
 public:
  RunState(const WideString& installer, const std::string& mode)
      : savedModulePath(modulePath), savedRunMode(runMode), savedArgList(argList) {
    modulePath = installer;
    runMode = mode;
    argList = {installer};
  }
  ~RunState() {
    modulePath = savedModulePath;
    runMode = savedRunMode;
    argList = savedArgList;
  }
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

 private:
  WideString savedModulePath;
  std::string savedRunMode;
  std::vector<WideString> savedArgList;
};

TEST(InstallProgress, EveryStepOfARunIsReportedExactly) {
  const uint32_t MiB = ExtractionChunkSize;
  struct Case {
    const char* name;
    size_t payloadSize;  // the archive's one payload entry, incompressible
    size_t setupBytes;   // the setup program's own bytes, in front of its archive
    std::string script;  // run mode "silent": lines selected, passed over and ignored
  } cases[] = {
      {"small archive, one script line", 1000, 5000, "dep-silent,data.bin,data.bin\n"},
      {"archive over 2 MiB, setup program over 4 MiB, seven lines", 2 * MiB + MiB / 3, 2 * MiB,
       "# payload\n"
       "dep-silent,data.bin,data.bin\n"
       "\n"
       "dep-gui,data.bin,gui.bin\n"
       "dep-silent,data.bin,sub\\copy.bin\n"
       "# end\n"
       "dep-silent,data.bin,again.bin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const WideString archivePath = WriteTestArchive(
        dir, "ibnd", {{"install_script", c.script}, {"data.bin", NoiseBytes(c.payloadSize, 7)}},
        ArchiveWriteOptions());
    const std::string archive = ReadWholeFile(archivePath);
    const std::string setup = NoiseBytes(c.setupBytes, 11) + AttachmentRecord("IBND", archive);
    const WideString installer = dir.Write(
        "installer.exe", ImageWithBundle(pefixture::MachineTypeI386, AttachmentRecord("TYPE", "silent") +
                                                                         AttachmentRecord("LOAD", setup)));

    DebugLogCapture log;
    {
      RunState state(installer, "silent");
      // The setup program carries no signature: the run stops at its check,
      // after every entry was extracted.
      EXPECT_EQ(InstallWorker(nullptr), InstallFailed);
    }
    EXPECT_NE(log.Text().find("##installer file is not valid!"), std::string::npos) << log.Text();

    const uint32_t lineCount = static_cast<uint32_t>(std::count(c.script.begin(), c.script.end(), '\n'));
    Lines expected = ExpectedExtractionProgress(static_cast<uint32_t>(setup.size()), 50, 0);
    const Lines archiveSteps = ExpectedExtractionProgress(static_cast<uint32_t>(archive.size()), 25, 50);
    expected.insert(expected.end(), archiveSteps.begin(), archiveSteps.end());
    expected.push_back(ProgressLine(85));
    for (uint32_t i = 0; i < lineCount; ++i)
      expected.push_back(ProgressLine(85 + static_cast<int>(15 * i / lineCount)));
    EXPECT_EQ(ProgressLinesOf(log.Lines()), expected);
  }
}

}  // namespace
