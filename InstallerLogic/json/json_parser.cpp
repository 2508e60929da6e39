// Forgiving single-pass JSON reader: JsonValue::parse and JsonValue::read.
//
// It reads one character at a time, pushes back at most two, and never gives
// up on the whole input: what it cannot use it reports on standard output (one
// line per complaint, flushed) and skips, keeping whatever it could read.
// Only four bytes count as whitespace: tab, line feed, carriage return, space.
#include "json/json_value.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/utf8_encoding.h"

namespace {

// Containers nested deeper than this are skipped instead of read, so that the
// recursion of the reader (and of the tree's copy and destruction) stays
// bounded whatever the input.
constexpr int MaxNestingDepth = 512;

constexpr std::string_view NullText = "null";
constexpr std::string_view TrueText = "true";
constexpr std::string_view FalseText = "false";
// The first ten are the decimal digits, all 22 the hexadecimal ones. Input
// bytes are compared as plain (signed) chars, so 0x80 to 0xFF never match.
constexpr std::string_view DigitText = "0123456789ABCDEFabcdef";

bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool IsDecimalDigit(char c) { return DigitText.substr(0, 10).find(c) != std::string_view::npos; }

bool IsHexDigit(char c) { return DigitText.find(c) != std::string_view::npos; }

// One complaint, one line, flushed at once.
void PrintMessage(const std::string& text) { std::cout << text << std::endl; }

// Reads one character; false when the input has none left (or failed).
bool ReadChar(std::istream& in, char& c) { return static_cast<bool>(in.get(c)); }

// Compares the next characters with literal[1..]. The character that
// mismatches is consumed. Returns true when all matched; on a mismatch or at
// the end of input returns false and says which in *ended.
bool MatchLiteralRest(std::istream& in, std::string_view literal, bool* ended) {
  *ended = false;
  for (std::size_t i = 1; i < literal.size(); ++i) {
    char c;
    if (!ReadChar(in, c)) {
      *ended = true;
      return false;
    }
    if (c != literal[i]) return false;
  }
  return true;
}

// After "\u": consumes up to four characters (fewer only at the end of
// input), whatever they are, even a double quote. Every one that is not a
// hexadecimal digit is reported and spoils the escape, which then adds
// nothing. A good escape adds the UTF-8 form of its code unit; each escape
// stands alone, so the halves of a surrogate pair become two three-byte
// sequences, and "\u0000" adds a zero byte.
void ReadUnicodeEscape(std::istream& in, std::string& buffer) {
  char field[4] = {' ', ' ', ' ', ' '};
  bool bad = false;
  for (char& slot : field) {
    char c;
    if (!ReadChar(in, c)) break;
    if (IsHexDigit(c)) {
      slot = c;
    } else {
      PrintMessage("Invalid \\u character, skipping it.");
      bad = true;
    }
  }
  if (bad) return;
  std::istringstream scratch(std::string(field, sizeof field));
  scratch.imbue(std::locale::classic());
  long codeUnit = 0;
  if (scratch >> std::hex >> codeUnit) AppendUtf8(buffer, static_cast<std::uint32_t>(codeUnit));
}

// Reads a string body; the opening quote is already consumed. On the closing
// quote the collected bytes replace *out and the result is true. When the
// input ends first, *out is left as it was and the result is false.
bool ReadStringBody(std::istream& in, std::string& out) {
  std::string buffer;
  char c;
  while (ReadChar(in, c)) {
    if (c == '"') {
      out.swap(buffer);
      return true;
    }
    if (c != '\\') {
      buffer += c;  // any other byte, control and 0x80..0xFF bytes included
      continue;
    }
    char escaped;
    if (!ReadChar(in, escaped)) break;
    switch (escaped) {
      case '"':
      case '\\':
      case '/':
        buffer += escaped;
        break;
      case 'b':
        buffer += '\b';
        break;
      case 'f':
        buffer += '\f';
        break;
      case 'n':
        buffer += '\n';
        break;
      case 'r':
        buffer += '\r';
        break;
      case 't':
        buffer += '\t';
        break;
      case 'u':
        ReadUnicodeEscape(in, buffer);
        break;
      default:
        break;  // an unknown escape is dropped with its backslash
    }
  }
  return false;
}

// Reads a number into target; its first character ('-' or a digit) is still
// in the stream.
void ReadNumber(std::istream& in, JsonValue& target) {
  std::string text;
  bool point = false;
  bool exponent = false;
  bool collect = true;

  // A leading "00" ends the number at once with no text; the second zero
  // stays in the stream.
  if (in.good() && in.peek() == '0') {
    in.get();
    if (in.peek() == '0')
      collect = false;
    else
      in.unget();
  }

  char c;
  while (collect && ReadChar(in, c)) {
    if (c == '-') {
      if (text.empty())
        text += c;
      else
        PrintMessage("Expected a digit, '.', 'e' or 'E', got '-' instead, ignoring it.");
    } else if (c == '.') {
      if (!point && !exponent) {
        point = true;
        text += c;
      }
    } else if (IsDecimalDigit(c)) {
      text += c;
    } else if (c == 'e' || c == 'E') {
      if (!exponent) {
        exponent = true;
        text += c;
        if (in.good()) {
          const int sign = in.peek();
          if (sign == '-' || sign == '+') text += static_cast<char>(in.get());
        }
      }
    } else {
      in.unget();
      break;
    }
  }

  // Conversion in the classic locale. Text that does not convert in full (an
  // empty text after "00", a lone '-', an exponent mark without digits, a
  // value out of range) stores 0 of the kind the flags say.
  std::istringstream conversion(text);
  conversion.imbue(std::locale::classic());
  if (point || exponent) {
    double number = 0.0;
    conversion >> number;
    if (conversion.fail() || conversion.peek() != std::char_traits<char>::eof()) number = 0.0;
    target.setReal(number);
  } else {
    std::int64_t number = 0;
    conversion >> number;
    if (conversion.fail() || conversion.peek() != std::char_traits<char>::eof()) number = 0;
    target.setInteger(number);
  }
}

// Consumes a container that is nested too deeply; its opening bracket is
// already consumed. Brackets are only counted (inside strings they do not
// count), so this runs in one pass and without recursion; it stops after the
// bracket that balances the opening one, or at the end of input.
void SkipNestedValue(std::istream& in) {
  PrintMessage("Nesting too deep, skipping the value.");
  std::size_t open = 1;
  bool inString = false;
  char c;
  while (open > 0 && ReadChar(in, c)) {
    if (inString) {
      if (c == '\\') {
        if (!ReadChar(in, c)) break;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++open;
    } else if (c == ']' || c == '}') {
      --open;
    }
  }
}

void ReadValue(std::istream& in, JsonValue& target, int depth);

// Reads object members into members; the '{' is already consumed. depth is
// the nesting depth of the member values.
void ReadObjectBody(std::istream& in, JsonObject& members, int depth) {
  std::string key;  // one key buffer for the whole object
  char c;
  while (in.good() && ReadChar(in, c)) {
    if (IsWhitespace(c)) continue;
    if (c == '}') return;
    if (c != '"') {
      PrintMessage(std::string("Expected '\"', got '") + c + "', ignoring it.");
      continue;
    }

    ReadStringBody(in, key);
    char next;
    bool got;
    while ((got = ReadChar(in, next)) && IsWhitespace(next)) {
    }
    if (!got) return;
    if (next != ':') continue;  // no colon: the key and the character read are dropped
    while ((got = ReadChar(in, next)) && IsWhitespace(next)) {
    }
    if (!got) return;
    in.unget();

    // Insert-or-get: a repeated key reads into the same member; a member
    // whose value cannot be read stays Null (or keeps its earlier value).
    ReadValue(in, members[key], depth);

    // Skip, silently, whatever follows the value up to the next ',' or
    // '}', starting from the character that began the value.
    c = next;
    while (in.good() && c != ',') {
      if (c == '}') return;
      if (!ReadChar(in, c)) break;
    }
  }
}

// Reads array elements into items; the '[' is already consumed. depth is the
// nesting depth of the elements.
void ReadArrayBody(std::istream& in, JsonArray& items, int depth) {
  char c;
  while (in.good() && ReadChar(in, c)) {
    if (IsWhitespace(c)) continue;
    if (c == ']') return;
    in.unget();

    items.emplace_back();
    items.back().setUnset();
    ReadValue(in, items.back(), depth);
    if (items.back().kind() == JsonKind::Unset) items.pop_back();  // nothing could be read

    // Skip, silently, whatever follows the element up to the next ',' or
    // ']', starting from the character that began the element.
    while (in.good() && c != ',') {
      if (c == ']') return;
      if (!ReadChar(in, c)) break;
    }
  }
}

// Reads one value into target. depth counts the containers around it.
void ReadValue(std::istream& in, JsonValue& target, int depth) {
  // Encoding test: text in UTF-16 or UTF-32 has a zero byte among the first
  // two bytes of an ASCII value. When the input ends within these two bytes
  // nothing is read and nothing is printed.
  char first;
  char second;
  if (!ReadChar(in, first) || !ReadChar(in, second)) return;
  if (first == '\0' || second == '\0') {
    PrintMessage("File is not in UTF-8, not parsing.");
    return;
  }
  in.unget();
  in.unget();

  char c;
  while (in.good() && ReadChar(in, c)) {
    if (c == '"') {
      std::string& text = target.setString(std::string());
      std::string body;
      if (ReadStringBody(in, body)) text.swap(body);
      return;
    }
    if (c == '{') {
      if (depth >= MaxNestingDepth) {
        SkipNestedValue(in);
        return;
      }
      ReadObjectBody(in, target.setObject(JsonObject()), depth + 1);
      return;
    }
    if (c == '[') {
      if (depth >= MaxNestingDepth) {
        SkipNestedValue(in);
        return;
      }
      ReadArrayBody(in, target.setArray(JsonArray()), depth + 1);
      return;
    }
    if (c == 'n') {
      bool ended;
      if (MatchLiteralRest(in, NullText, &ended)) {
        target.setNull();
        return;
      }
      PrintMessage(ended ? "json input ends incorrectly" : "invalid characters found");
      continue;
    }
    if (c == '-' || IsDecimalDigit(c)) {
      in.unget();
      ReadNumber(in, target);
      return;
    }
    if (c == 't' || c == 'f') {
      bool ended;
      if (MatchLiteralRest(in, c == 't' ? TrueText : FalseText, &ended)) {
        target.setBoolean(c == 't');
        return;
      }
      continue;  // wrong letters in true/false are skipped silently
    }
    if (IsWhitespace(c)) continue;
    PrintMessage(std::string("Invalid character found: '") + c + "'");
  }
}

}  // namespace

void JsonValue::parse(const std::string& text) {
  std::istringstream in(text);
  read(in);
}

void JsonValue::read(std::istream& in) { ReadValue(in, *this, 0); }
