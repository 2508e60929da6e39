#pragma once
// Checks an install script against the payload it will be archived with,
// before anything is written: what the stub would refuse or silently skip is
// reported here, naming the line.
#include <set>
#include <string>
#include <vector>

struct ScriptFinding {
  bool error = false;  // false: a warning
  int line = 0;        // 1-based line number; 0 for the script as a whole
  std::string message;
};

// `script` is the script's text, `runMode` the installer's run mode,
// `entries` the names the archive will hold (besides "install_script").
// Errors: a selected line with fewer than three fields, an entry name that is
// not in the payload, a destination that would leave the work directory, a
// comma followed by a blank, markers that can never hold together. Warnings:
// a line that is never used (no "dep" prefix, or no "-" + run mode) and a
// payload entry that no line uses.
std::vector<ScriptFinding> CheckInstallScript(const std::string& script, const std::string& runMode,
                                              const std::set<std::string>& entries);
