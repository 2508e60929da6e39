#include "install_script/install_script.h"

#include "support/text_conversion.h"

namespace {

char FoldAsciiCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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
  return dots >= 2;
}

// A level Windows opens as a device instead of a file in the directory: CON,
// PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits 1-3),
// CONIN$ and CONOUT$, in any case, with or without an extension and with
// trailing blanks or dots. Writing an entry there would send it to the
// console, a port or a printer (and may block), not into the work directory.
bool IsDeviceLevel(const WideString& level) {
  WideString base = level.substr(0, level.find_first_of(u".:"));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  WideString upper;
  for (WideChar c : base) upper += (c >= u'a' && c <= u'z') ? static_cast<WideChar>(c - u'a' + u'A') : c;
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL" || upper == u"CONIN$" ||
      upper == u"CONOUT$") {
    return true;
  }
  if (upper.size() != 4 || (upper.compare(0, 3, u"COM") != 0 && upper.compare(0, 3, u"LPT") != 0))
    return false;
  const WideChar digit = upper[3];
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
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
  if (!StartsWith(field, "dep", false)) return false;
  return Contains(field, "-" + conditions.runMode);
}

const char* DestinationProblem(const WideString& destination) {
  if (destination.empty()) return "empty";
  if (destination[0] == u'\\' || destination[0] == u'/') return "rooted";
  if (destination.find(u':') != WideString::npos) return "drive or stream";
  size_t start = 0;
  while (start <= destination.size()) {
    size_t end = destination.find_first_of(u"\\/", start);
    if (end == WideString::npos) end = destination.size();
    const WideString level = destination.substr(start, end - start);
    if (IsParentLevel(level)) return "parent level";
    if (IsDeviceLevel(level)) return "device name";
    start = end + 1;
  }
  return nullptr;
}

ScriptLineDecision DecideScriptLine(const std::string& line, const ScriptConditions& conditions) {
  ScriptLineDecision decision;
  if (IsIgnoredScriptLine(line)) return decision;
  const std::vector<std::string> fields = SplitFields(line, ',');
  if (!IsLineSelected(fields[0], conditions)) {
    decision.kind = ScriptLineDecision::Kind::NotSelected;
    return decision;
  }
  if (fields.size() < 3) {
    decision.kind = ScriptLineDecision::Kind::NoDestination;
    return decision;
  }
  decision.entryName = fields[1];
  decision.destinationText = fields[2];
  decision.destination = Utf8ToWide(fields[2]);
  decision.problem = DestinationProblem(decision.destination);
  decision.kind = decision.problem != nullptr ? ScriptLineDecision::Kind::BadDestination
                                              : ScriptLineDecision::Kind::Extract;
  return decision;
}
