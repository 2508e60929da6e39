#pragma once
// The install script: the archive entry "install_script", a line format with
// comma-separated fields that names which entries to extract, where to, and
// under which conditions.
//
//   conditions,entry name,destination[,unused...]
//
// The conditions field must start with "dep" and contain "-" + the run mode;
// "-x86"/"-x64" restrict a line to 32-/64-bit Windows, "-w6+"/"-w<6" to
// Windows major version 6 and above / below. Lines starting with "#" and
// empty lines are ignored.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wide_string.h"

// True when `text` starts with `prefix`; with `ignoreCase`, only the ASCII
// letters A-Z are folded to a-z on both sides. An empty prefix matches.
bool StartsWith(const std::string& text, const std::string& prefix, bool ignoreCase);

// Splits at every `delimiter`: n delimiters give n + 1 fields; nothing is
// trimmed and there is no quoting.
std::vector<std::string> SplitFields(const std::string& text, char delimiter);

// Cleans one line as read from the script: trailing bytes 0x00-0x20 are cut
// (the line feed, blanks, control characters), then leading bytes whose
// value read as a signed byte is at most 0x20 are skipped (so a byte-order
// mark in front of the first line goes too). A trailing byte of 0x80-0xFF is
// kept: it is the end of a UTF-8 character such as the "é" of "Café.txt".
std::string CleanScriptLine(const std::string& piece);

// Comments and empty lines take an index but are otherwise ignored.
bool IsIgnoredScriptLine(const std::string& line);

// What decides whether a line applies to this run.
struct ScriptConditions {
  std::string runMode;
  bool on64BitWindows = false;
  uint32_t osMajorVersion = 0;
};

// Whether a line's first field selects it, tested in this order: the
// architecture markers, the version markers, the "dep" prefix, "-" + the run
// mode. Containment is a byte-exact substring test.
bool IsLineSelected(const std::string& conditionsField, const ScriptConditions& conditions);

// Why a destination is refused, or nullptr when it stays inside the work
// directory: it must be a relative path without ".." levels, without a root,
// drive, UNC prefix or any colon, in backslash or forward-slash form, and no
// level may be a name Windows reserves for a device (CON, NUL, COM1, ...).
const char* DestinationProblem(const WideString& destination);

// What a run does with one cleaned script line.
struct ScriptLineDecision {
  enum class Kind {
    Ignored,         // a comment or an empty line
    NotSelected,     // its conditions leave it out of this run
    NoDestination,   // selected, but fewer than three fields: the run fails
    BadDestination,  // selected, but the destination leaves the work directory: the run fails
    Extract,         // extract `entryName` to `destination` under the work directory
  };
  Kind kind = Kind::Ignored;
  std::string entryName;
  // The third field as written (UTF-8), and as the relative path it names.
  std::string destinationText;
  WideString destination;
  // Why the destination is refused (BadDestination only).
  const char* problem = nullptr;
};

// Decides one cleaned line by the rules above, the stub's and the bundling
// tool's one way of reading a script.
ScriptLineDecision DecideScriptLine(const std::string& line, const ScriptConditions& conditions);
