#pragma once
// Little-endian integers written into bytes, as every file format here stores
// them (the writers' side; reads go through ByteCursor, byte_cursor.h).
#include <cstdint>
#include <string>

inline void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendLe32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
