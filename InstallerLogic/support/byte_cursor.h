#pragma once
// The one reader of little-endian fields in bytes from a file: a cursor over
// a byte range, after LLVM's DataExtractor::Cursor. Every read is checked
// against the end of the range with 64-bit arithmetic that cannot wrap, and
// the first failure sticks: later reads deliver 0 (or null) and leave the
// offset where it is, so a caller may read a whole structure and check once.
// A failure is one of two kinds, which callers report differently:
//   Truncated  the range ends inside a field (short input);
//   Malformed  a value was read whole but the format does not allow it (the
//              caller says so with Reject).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

enum class CursorError { None, Truncated, Malformed };

class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const uint8_t* data, uint64_t size) : start(data), length(data != nullptr ? size : 0) {}
  explicit ByteCursor(const std::string& bytes)
      : ByteCursor(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
  template <size_t N>
  explicit ByteCursor(const uint8_t (&bytes)[N]) : ByteCursor(bytes, N) {}

  uint64_t Offset() const { return position; }
  uint64_t Size() const { return length; }
  uint64_t Remaining() const { return length - position; }

  CursorError Error() const { return failure; }
  bool Ok() const { return failure == CursorError::None; }
  bool IsTruncated() const { return failure == CursorError::Truncated; }
  bool IsMalformed() const { return failure == CursorError::Malformed; }

  // Records that a value read is not one the format allows (unless an
  // earlier failure is recorded already).
  void Reject() { Fail(CursorError::Malformed); }

  // Moves to `offset` from the start of the range; the end itself is a
  // valid position, anything behind it a truncation.
  void Seek(uint64_t offset) {
    if (!Ok()) return;
    if (offset > length) {
      Fail(CursorError::Truncated);
      return;
    }
    position = offset;
  }

  void Skip(uint64_t count) {
    if (Claim(count)) position += count;
  }

  // The next `count` bytes, or null when fewer remain.
  const uint8_t* Bytes(uint64_t count) {
    if (!Claim(count)) return nullptr;
    static const uint8_t nothing = 0;  // what an empty range yields for 0 bytes
    const uint8_t* bytes = start != nullptr ? start + position : &nothing;
    position += count;
    return bytes;
  }

  // The next `count` bytes as a cursor of their own (an empty one when fewer
  // remain, which fails this cursor too).
  ByteCursor Sub(uint64_t count) {
    const uint8_t* bytes = Bytes(count);
    if (bytes == nullptr) {
      ByteCursor failed;
      failed.Fail(CursorError::Truncated);
      return failed;
    }
    return ByteCursor(bytes, count);
  }

  // Copies the next `count` bytes into `out`; zeros there when fewer remain.
  bool Copy(void* out, size_t count) {
    const uint8_t* bytes = Bytes(count);
    if (bytes == nullptr) {
      std::memset(out, 0, count);
      return false;
    }
    std::memcpy(out, bytes, count);
    return true;
  }

  uint8_t U8() { return static_cast<uint8_t>(ReadLittleEndian(1)); }
  uint16_t U16() { return static_cast<uint16_t>(ReadLittleEndian(2)); }
  uint32_t U32() { return static_cast<uint32_t>(ReadLittleEndian(4)); }
  int32_t I32() { return static_cast<int32_t>(U32()); }

  // Fields at an absolute offset of the range: Seek, then read.
  uint16_t U16At(uint64_t offset) {
    Seek(offset);
    return U16();
  }
  uint32_t U32At(uint64_t offset) {
    Seek(offset);
    return U32();
  }

 private:
  void Fail(CursorError error) {
    if (failure == CursorError::None) failure = error;
  }

  // True when `count` bytes can be taken at the offset; records the
  // truncation otherwise. position <= length always holds, so the comparison
  // with what remains cannot wrap.
  bool Claim(uint64_t count) {
    if (!Ok()) return false;
    if (count > Remaining()) {
      Fail(CursorError::Truncated);
      return false;
    }
    return true;
  }

  uint32_t ReadLittleEndian(unsigned width) {
    const uint8_t* bytes = Bytes(width);
    if (bytes == nullptr) return 0;
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
  }

  const uint8_t* start = nullptr;
  uint64_t length = 0;
  uint64_t position = 0;
  CursorError failure = CursorError::None;
};

// A region of a file read into memory for a cursor: up to `length` bytes at
// `offset`, fewer where the file ends (none when it ends in front of
// `offset`). Read fails only when the file holds the bytes but does not
// deliver them, so a short file shows as a truncated cursor and a read error
// as a failed Read.
class FileRegion {
 public:
  bool Read(platform::File& file, uint64_t fileSize, uint64_t offset, size_t length) {
    bytes.clear();
    if (offset >= fileSize) return true;
    const uint64_t available = fileSize - offset;
    bytes.resize(available < length ? static_cast<size_t>(available) : length);
    if (bytes.empty()) return true;
    if (offset > static_cast<uint64_t>(INT64_MAX) ||
        !file.Seek(static_cast<int64_t>(offset), platform::SeekFrom::Begin) ||
        file.Read(bytes.data(), bytes.size()) != bytes.size()) {
      bytes.clear();
      return false;
    }
    return true;
  }

  ByteCursor Cursor() const { return ByteCursor(bytes.data(), bytes.size()); }
  const std::vector<uint8_t>& Bytes() const { return bytes; }
  size_t Size() const { return bytes.size(); }

 private:
  std::vector<uint8_t> bytes;
};
