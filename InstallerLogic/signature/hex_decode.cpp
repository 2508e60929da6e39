/*
 * Turns hex text into bytes. The whole output is cleared first, so any byte past a NUL stays 0,
 * then each byte takes its high digit and then its low digit.
 */
#include "signature/hex_decode.h"

namespace {

// The value of a hex digit; any other character counts as 0.
uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

}  // namespace

void HexDecode(uint8_t* output, const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) output[i] = 0;
  for (size_t i = 0; i < count; ++i) {
    const char high = text[2 * i];
    if (high == '\0') return;
    // For "A7", byte i is 0xA0 here and 0xA7 after the low digit; "A" followed by a NUL ends as
    // 0xA0.
    output[i] = static_cast<uint8_t>(HexDigitValue(high) << 4);
    const char low = text[2 * i + 1];
    if (low == '\0') return;
    output[i] = static_cast<uint8_t>(output[i] | HexDigitValue(low));
  }
}
