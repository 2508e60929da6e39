// qzbundle's install script check: each fault it refuses or warns about,
// named by its line.
#include <gtest/gtest.h>

#include "script_check.h"

namespace {

std::string Describe(const std::vector<ScriptFinding>& findings) {
  std::string text;
  for (const ScriptFinding& f : findings) {
    text += (f.error ? "error " : "warning ") + std::to_string(f.line) + ": " + f.message + "\n";
  }
  return text;
}

TEST(ScriptCheck, ASoundScriptHasNoFindings) {
  const std::string script =
      "# comment\r\n"
      "dep-gui,app.exe,app.exe\r\n"
      "\r\n"
      "dep-gui-x64-w6+,drv64.sys,drivers\\drv.sys\n"
      "dep-gui-x86,drv32.sys,drivers\\drv.sys";
  EXPECT_EQ(Describe(CheckInstallScript(script, "gui", {"app.exe", "drv64.sys", "drv32.sys"})), "");
}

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
      {"dep-gui-x86-x64,app.exe,app.exe", "error 2: \"-x86\" and \"-x64\" together: the line is never used\n"},
      {"dep-gui-w6+-w<6,app.exe,app.exe", "error 2: \"-w6+\" and \"-w<6\" together: the line is never used\n"},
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

TEST(ScriptCheck, WarnsAboutPayloadThatNoLineUses) {
  EXPECT_EQ(Describe(CheckInstallScript("dep-gui,a,a\n", "gui", {"a", "b"})),
            "warning 0: payload file \"b\" is used by no line\n");
}

}  // namespace
