/*
 * Checks an install script the way the stub would read it: the text becomes cleaned lines, each
 * non-ignored line is split at commas and tested in a fixed order, and problems are collected as
 * errors or warnings with 1-based line numbers. Entries named by selected lines are remembered so
 * that unused payload files can be reported at the end.
 */
#include "script_check.h"

#include "install_script/install_script.h"
#include "support/text_conversion.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The script's lines as the stub reads them: split at line feeds, carriage
// returns dropped, then cleaned.
std::vector<std::string> ScriptLines(const std::string& script) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : script) {
    // Carriage returns are dropped anywhere, not only before a line feed; "a\r\nb" gives "a\n" and
    // "b", keeping the line feed in the text passed to CleanScriptLine.
    if (c == '\r') continue;
    current += c;
    if (c == '\n') {
      lines.push_back(CleanScriptLine(current));
      current.clear();
    }
  }
  if (!current.empty()) lines.push_back(CleanScriptLine(current));
  return lines;
}

}  // namespace

std::vector<ScriptFinding> CheckInstallScript(const std::string& script, const std::string& runMode,
                                              const std::set<std::string>& entries) {
  std::vector<ScriptFinding> findings;
  auto report = [&findings](bool error, int line, const std::string& message) {
    findings.push_back({error, line, message});
  };
  std::set<std::string> used;
  const std::vector<std::string> lines = ScriptLines(script);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string& line = lines[i];
    if (IsIgnoredScriptLine(line)) continue;
    const std::vector<std::string> fields = SplitFields(line, ',');
    const std::string& conditions = fields[0];
    if (Contains(line, ", ")) {
      report(true, number, "a blank after a comma becomes part of the next field");
    }
    if (Contains(conditions, "-x86") && Contains(conditions, "-x64")) {
      report(true, number, "\"-x86\" and \"-x64\" together: the line is never used");
    }
    if (Contains(conditions, "-w6+") && Contains(conditions, "-w<6")) {
      report(true, number, "\"-w6+\" and \"-w<6\" together: the line is never used");
    }
    // The comma and marker errors above apply to every non-ignored line, but lines failing this
    // prefix test or the run-mode test are skipped, so later errors only concern lines the stub
    // would select.
    if (!StartsWith(conditions, "dep", false)) {
      report(false, number, "the first field does not start with \"dep\": the line is never used");
      continue;
    }
    // A plain substring test: with run mode "a", the conditions "dep-ab" also match.
    if (!Contains(conditions, "-" + runMode)) {
      report(false, number,
             "no \"-" + runMode + "\" in the first field: the line is never used in this run mode");
      continue;
    }
    if (fields.size() < 3) {
      report(true, number, "fewer than three fields (conditions,entry,destination)");
      continue;
    }
    const std::string& entry = fields[1];
    if (entries.count(entry) == 0) {
      report(true, number, "entry \"" + entry + "\" is not in the payload");
    } else {
      used.insert(entry);
    }
    if (const char* problem = DestinationProblem(Utf8ToWide(fields[2]))) {
      report(true, number, "destination \"" + fields[2] + "\" leaves the work directory (" + problem + ")");
    }
  }
  for (const std::string& entry : entries) {
    if (used.count(entry) == 0) report(false, 0, "payload file \"" + entry + "\" is used by no line");
  }
  return findings;
}
