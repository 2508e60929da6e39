#pragma once
// Hex text to bytes, as the image signature record stores its signature: two
// digits per byte, high digit first, upper and lower case alike.
#include <cstddef>
#include <cstdint>

// Decodes `count` bytes from `text` into `output` (which holds `count` bytes).
// Byte i comes from the characters at 2i and 2i+1. A character that is not a
// hex digit counts as 0. A NUL at 2i ends the decoding; a NUL at 2i+1 ends it
// after byte i has received its high digit. Bytes that the decoding did not
// reach are 0. `text` must hold 2 × `count` characters or a NUL before that.
void HexDecode(uint8_t* output, const char* text, size_t count);
