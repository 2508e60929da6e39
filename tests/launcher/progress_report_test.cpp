// The progress sink writes its line whatever the debug switch says.
#include <gtest/gtest.h>

#include "launcher/launcher_state.h"
#include "launcher/progress_report.h"
#include "support/debug_log.h"

namespace {

TEST(ReportProgress, WritesItsLineWithTheLogSwitchedOff) {
  ASSERT_EQ(hwndProgress, nullptr);  // no dialog: nothing else happens
  DebugLogCapture capture(false);
  ReportProgress(85, 7);
  ReportProgress(0, 0);
  ReportProgress(50, -60);  // not clamped here
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Progress 92%", "Progress 0%", "Progress -10%"}));
}

// The dialog's init callback keeps the bar where its context points: the
// launcher hands it `hwndProgress` through the dialog's init parameter.
TEST(OnProgressDialogInit, KeepsTheBarInItsContext) {
  platform::WindowHandle kept = nullptr;
  int dialog = 0, bar = 0;
  OnProgressDialogInit(&kept, &dialog, &bar);
  EXPECT_EQ(kept, static_cast<platform::WindowHandle>(&bar));
  EXPECT_EQ(hwndProgress, nullptr);  // no global is written
}

}  // namespace
