// qzbundle's install script check: each fault it refuses or warns about,
// named by its line.
#include <gtest/gtest.h>

#include "install_script_report.h"
#include "script_check.h"

namespace {

// Each finding becomes one line, "error N: message" or "warning N: message", so a whole expected
// report can be compared as a single string. No findings give an empty string.
std::string Describe(const std::vector<ScriptFinding>& findings) {
  std::string text;
  for (const ScriptFinding& f : findings) {
    text += (f.error ? "error " : "warning ") + std::to_string(f.line) + ": " + f.message + "\n";
  }
  return text;
}

// CRLF and LF line endings, a comment line, a blank line and a last line with no newline all pass.
// Two entries may share one destination when their conditions differ, as the -x64-w6+ and -x86
// lines do here.
TEST(ScriptCheck, ASoundScriptHasNoFindings) {
  const std::string script =
      "# comment\r\n"
      "dep-gui,app.exe,app.exe\r\n"
      "\r\n"
      "dep-gui-x64-w6+,drv64.sys,drivers\\drv.sys\n"
      "dep-gui-x86,drv32.sys,drivers\\drv.sys";
  // The second argument is the run mode and the third is the list of payload entries the script
  // may name.
  EXPECT_EQ(Describe(CheckInstallScript(script, "gui", {"app.exe", "drv64.sys", "drv32.sys"})), "");
}

// One faulty line can raise several findings: a blank after a comma is reported, and then the
// entry name that now carries the blank is not found in the payload.
TEST(ScriptCheck, FindingsNameTheLine) {
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"dep-gui,app.exe", "error 2: fewer than three fields (conditions,entry,destination)\n"},
      {"dep-gui,missing.exe,app.exe", "error 2: entry \"missing.exe\" is not in the payload\n"},
      {"dep-gui,app.exe,..\\app.exe",
       "error 2: destination \"..\\app.exe\" leaves the work directory (parent level)\n"},
      {"dep-gui,app.exe,C:\\app.exe",
       "error 2: destination \"C:\\app.exe\" leaves the work directory (drive or stream)\n"},
      {"dep-gui, app.exe,app.exe",
       "error 2: a blank after a comma becomes part of the next field\n"
       "error 2: entry \" app.exe\" is not in the payload\n"},
      {"dep-gui-x86-x64,app.exe,app.exe",
       "error 2: \"-x86\" and \"-x64\" together: the line is never used\n"},
      {"dep-gui-w6+-w<6,app.exe,app.exe",
       "error 2: \"-w6+\" and \"-w<6\" together: the line is never used\n"},
      {"gui,app.exe,app.exe",
       "warning 2: the first field does not start with \"dep\": the line is never used\n"},
      {"dep-silent,app.exe,app.exe",
       "warning 2: no \"-gui\" in the first field: the line is never used in this run mode\n"},
  };
  for (const Case& c : cases) {
    // Line 1 uses every payload entry, so only the line under test speaks.
    const std::string script = "dep-gui,app.exe,app.exe\n" + c.line + "\n";
    EXPECT_EQ(Describe(CheckInstallScript(script, "gui", {"app.exe"})), c.expected) << c.line;
  }
}

// A finding that belongs to no line of the script is numbered 0.
TEST(ScriptCheck, WarnsAboutPayloadThatNoLineUses) {
  EXPECT_EQ(Describe(CheckInstallScript("dep-gui,a,a\n", "gui", {"a", "b"})),
            "warning 0: payload file \"b\" is used by no line\n");
}

}  // namespace

namespace {

// The first field and the run mode are described in words. An empty run mode gives the wording for
// the run modes named after a "-" instead of one named mode.
TEST(InstallScriptReport, LineSelectionInWords) {
  struct Case {
    const char* conditions;
    const char* runMode;
    const char* expected;
  } cases[] = {
      {"dep-gui", "gui", "run mode gui, 32- and 64-bit Windows, every Windows version"},
      {"dep-gui-x64-w6+", "gui", "run mode gui, 64-bit Windows only, Windows Vista and later"},
      {"dep-gui-x86-w<6", "gui", "run mode gui, 32-bit Windows only, before Windows Vista"},
      {"dep-silent", "gui", "never in the run mode gui (no \"-gui\")"},
      {"gui", "gui", "never (the first field does not start with \"dep\")"},
      {"dep-gui-x86-x64", "gui", "never (\"-x86\" and \"-x64\")"},
      {"dep-gui-w6+-w<6", "gui", "never (\"-w6+\" and \"-w<6\")"},
      {"dep-silent-x64", "",
       "in the run modes named after a \"-\", 64-bit Windows only, every Windows version"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DescribeLineSelection(c.conditions, c.runMode), c.expected) << c.conditions;
}

}  // namespace
