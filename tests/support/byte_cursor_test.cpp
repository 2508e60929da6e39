// The bounded little-endian cursor every reader decodes file bytes with, and
// the file regions it reads from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "common/test_files.h"
#include "support/byte_cursor.h"
#include "platform/platform.h"

namespace {

// Eight bytes 0x10, 0x11, ... 0x17.
const uint8_t Bytes8[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};

struct CursorCase {
  const char* name;
  uint64_t seekTo;
  std::function<uint64_t(ByteCursor&)> read;  // what the case reads; its value
  uint64_t expectedValue;
  CursorError expectedError;
  uint64_t expectedOffset;
};

uint64_t BytesRead(ByteCursor& cursor, uint64_t count) {
  const uint8_t* bytes = cursor.Bytes(count);
  return bytes == nullptr ? 0 : static_cast<uint64_t>(bytes - Bytes8) + 1;  // 1 + where they start
}

TEST(ByteCursor, ReadsAndTheirBounds) {
  const CursorCase cases[] = {
      {"u32 inside", 2, [](ByteCursor& c) { return c.U32(); }, 0x15141312, CursorError::None, 6},
      {"u32 ending exactly at the end", 4, [](ByteCursor& c) { return c.U32(); }, 0x17161514,
       CursorError::None, 8},
      {"u32 one byte short", 5, [](ByteCursor& c) { return c.U32(); }, 0, CursorError::Truncated, 5},
      {"u16 at the end", 8, [](ByteCursor& c) { return c.U16(); }, 0, CursorError::Truncated, 8},
      {"u8 last byte", 7, [](ByteCursor& c) { return c.U8(); }, 0x17, CursorError::None, 8},
      {"all bytes", 0, [](ByteCursor& c) { return BytesRead(c, 8); }, 1, CursorError::None, 8},
      {"no bytes at the end", 8, [](ByteCursor& c) { return BytesRead(c, 0); }, 9, CursorError::None, 8},
      {"one byte more than there is", 0, [](ByteCursor& c) { return BytesRead(c, 9); }, 0,
       CursorError::Truncated, 0},
      // Lengths that wrap a 32-bit or a 64-bit offset + length back into the
      // range must not pass.
      {"length near 2^32", 1, [](ByteCursor& c) { return BytesRead(c, 0xFFFFFFFFu); }, 0,
       CursorError::Truncated, 1},
      {"length near 2^64", 1, [](ByteCursor& c) { return BytesRead(c, UINT64_MAX); }, 0,
       CursorError::Truncated, 1},
      {"skip near 2^64", 4,
       [](ByteCursor& c) {
         c.Skip(UINT64_MAX - 3);
         return c.Offset();
       },
       4, CursorError::Truncated, 4},
      {"seek past 2^32", 0,
       [](ByteCursor& c) {
         c.Seek(0x100000002ull);  // 2 when cut to 32 bits
         return c.Offset();
       },
       0, CursorError::Truncated, 0},
      {"seek to the end", 0,
       [](ByteCursor& c) {
         c.Seek(8);
         return c.Offset();
       },
       8, CursorError::None, 8},
      {"u32 at an offset near 2^64", 0, [](ByteCursor& c) { return c.U32At(UINT64_MAX - 1); }, 0,
       CursorError::Truncated, 0},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCursor cursor(Bytes8);
    cursor.Seek(c.seekTo);
    ASSERT_TRUE(cursor.Ok());
    EXPECT_EQ(c.read(cursor), c.expectedValue);
    EXPECT_EQ(cursor.Error(), c.expectedError);
    EXPECT_EQ(cursor.Offset(), c.expectedOffset);
  }
}

TEST(ByteCursor, EmptyRange) {
  ByteCursor empty(nullptr, 100);  // no data: no bytes, whatever the size says
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_NE(empty.Bytes(0), nullptr);
  EXPECT_TRUE(empty.Ok());
  EXPECT_EQ(empty.U8(), 0u);
  EXPECT_TRUE(empty.IsTruncated());
}

TEST(ByteCursor, TheFirstFailureSticks) {
  // A short read: later reads that would fit deliver nothing and do not move.
  ByteCursor truncated(Bytes8);
  truncated.Seek(6);
  EXPECT_EQ(truncated.U32(), 0u);
  truncated.Seek(0);
  EXPECT_EQ(truncated.U16(), 0u);
  EXPECT_EQ(truncated.Bytes(1), nullptr);
  EXPECT_EQ(truncated.Offset(), 6u);
  truncated.Reject();  // a later complaint does not replace the first
  EXPECT_TRUE(truncated.IsTruncated());

  // A rejected value: a later short read does not turn it into a truncation.
  ByteCursor malformed(Bytes8);
  EXPECT_EQ(malformed.U32(), 0x13121110u);
  malformed.Reject();
  EXPECT_EQ(malformed.U32(), 0u);
  EXPECT_EQ(malformed.U32(), 0u);
  EXPECT_TRUE(malformed.IsMalformed());
  EXPECT_EQ(malformed.Offset(), 4u);

  // A copy that does not fit leaves zeros, not stale bytes.
  ByteCursor copying(Bytes8);
  uint8_t out[12];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_FALSE(copying.Copy(out, sizeof out));
  for (uint8_t byte : out) EXPECT_EQ(byte, 0);
}

TEST(ByteCursor, SubRanges) {
  ByteCursor parent(Bytes8);
  parent.Skip(2);
  ByteCursor child = parent.Sub(4);
  EXPECT_EQ(parent.Offset(), 6u);
  EXPECT_EQ(child.U32At(0), 0x15141312u);
  EXPECT_EQ(child.U8(), 0u);  // the child ends where its four bytes end
  EXPECT_TRUE(child.IsTruncated());
  EXPECT_TRUE(parent.Ok());

  ByteCursor tooLong = parent.Sub(3);
  EXPECT_TRUE(tooLong.IsTruncated());
  EXPECT_EQ(tooLong.Size(), 0u);
  EXPECT_TRUE(parent.IsTruncated());
}

TEST(FileRegion, ReadsWhatTheFileHoldsThere) {
  TempDir dir;
  const WideString path =
      dir.Write("region.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10));
  platform::File file;
  ASSERT_TRUE(file.Open(path, platform::OpenMode::StreamRead));

  struct Case {
    const char* name;
    uint64_t offset;
    size_t length;
    size_t expectedSize;
  } cases[] = {{"inside the area", 0, 4, 4},
               {"across the area's end", 8, 4, 2},
               {"at the area's end", 10, 4, 0},
               {"behind the area", 12, 4, 0},
               {"an offset near 2^64", 0xFFFFFFFFFFFFFFF0ull, 32, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRegion region;
    ASSERT_TRUE(region.Read(file, 10, c.offset, c.length));
    EXPECT_EQ(region.Size(), c.expectedSize);
    ByteCursor cursor = region.Cursor();
    const uint32_t value = cursor.U32();
    EXPECT_EQ(cursor.Ok(), c.expectedSize == 4);
    if (c.offset == 0) {
      EXPECT_EQ(value, 0x04030201u);
    }
  }

  // A file that claims bytes it does not deliver is a read error, not a
  // short region.
  FileRegion region;
  EXPECT_FALSE(region.Read(file, 20, 8, 8));
  platform::File closed;
  EXPECT_FALSE(region.Read(closed, 10, 0, 4));
  EXPECT_EQ(region.Size(), 0u);
}

}  // namespace
