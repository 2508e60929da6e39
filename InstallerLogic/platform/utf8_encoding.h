#pragma once
// UTF-8 encoding of one code point, shared by the JSON parser (its \u
// escapes) and the POSIX backend (UTF-16 to UTF-8 at the system call). Pure
// computation: no system call, no platform code.
#include <cstdint>
#include <string>

// Appends the UTF-8 form of `codePoint`: 1 to 4 bytes for values up to
// 0x1FFFFF; a larger value adds nothing. Surrogates are encoded as they are
// (callers that must not produce them replace them first).
inline void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x200000) {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}
