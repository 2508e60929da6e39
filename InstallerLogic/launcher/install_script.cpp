/*
 * Judges the lines of the install script: each raw piece is cut at its first NUL and trimmed,
 * blank and "#" lines are skipped, and a field is chosen only when its architecture and Windows
 * version tags fit the conditions and it starts with "dep" and names the run mode. A destination
 * must be a relative path whose levels never climb out of the work directory.
 */
#include "launcher/install_script.h"

namespace {

char FoldAsciiCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ".." and the forms Windows reads as ".." because it drops trailing dots
// and blanks of a path level ("...", ".. ", ". .").
bool IsParentLevel(const WideString& level) {
  size_t dots = 0;
  for (WideChar c : level) {
    if (c == u'.') {
      ++dots;
    } else if (c != u' ') {
      return false;
    }
  }
  // At least two dots are needed, so "." and " " stay ordinary levels while ". ." counts as a
  // parent.
  return dots >= 2;
}

}  // namespace

bool StartsWith(const std::string& text, const std::string& prefix, bool ignoreCase) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = ignoreCase ? FoldAsciiCase(text[i]) : text[i];
    const char b = ignoreCase ? FoldAsciiCase(prefix[i]) : prefix[i];
    if (a != b) return false;
  }
  return true;
}

std::vector<std::string> SplitFields(const std::string& text, char delimiter) {
  // Starting with one empty field makes n delimiters give n+1 fields: "a,,b" splits into "a", "",
  // "b".
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == delimiter) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string CleanScriptLine(const std::string& piece) {
  // The reader hands over a NUL-terminated piece: nothing after a NUL counts.
  std::string line = piece.substr(0, piece.find('\0'));
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.pop_back();
  size_t start = 0;
  while (start < line.size() && static_cast<signed char>(line[start]) <= 0x20) ++start;
  return line.substr(start);
}

bool IsIgnoredScriptLine(const std::string& line) { return line.empty() || StartsWith(line, "#", false); }

bool IsLineSelected(const std::string& field, const ScriptConditions& conditions) {
  if (Contains(field, "-x86") && conditions.on64BitWindows) return false;
  if (Contains(field, "-x64") && !conditions.on64BitWindows) return false;
  if (Contains(field, "-w6+") && conditions.osMajorVersion < 6) return false;
  if (Contains(field, "-w<6") && conditions.osMajorVersion >= 6) return false;
  // The tags exclude first; then, for example, "dep-gui-x64" is selected on 64-bit Windows in run
  // mode "gui".
  if (!StartsWith(field, "dep", false)) return false;
  return Contains(field, "-" + conditions.runMode);
}

const char* DestinationProblem(const WideString& destination) {
  if (destination.empty()) return "empty";
  if (destination[0] == u'\\' || destination[0] == u'/') return "rooted";
  // Any colon is refused, which covers drive forms like "C:x" and stream names like "a:b".
  if (destination.find(u':') != WideString::npos) return "drive or stream";
  size_t start = 0;
  // start may equal the size, so a trailing separator checks a final empty level; "a\..\b" stops
  // at ".." as "parent level".
  while (start <= destination.size()) {
    size_t end = destination.find_first_of(u"\\/", start);
    if (end == WideString::npos) end = destination.size();
    if (IsParentLevel(destination.substr(start, end - start))) return "parent level";
    start = end + 1;
  }
  return nullptr;
}
