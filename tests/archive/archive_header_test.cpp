// The archive header's decoding, shared by the reader and qzbundle's listing.
#include "archive/archive_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/archive_fixture.h"

namespace {

// magic | version | format byte | three values
std::string HeaderBytes(const std::string& magic, uint32_t version, uint8_t format) {
  // Builds magic, version, format byte and the three values 7, 0x01020304 and 0xFFFFFFFF, each
  // written by Le32; the all-ones value checks that the top bit survives decoding.
  return magic + Le32(version) + std::string(1, char(format)) + Le32(7) + Le32(0x01020304) + Le32(0xFFFFFFFF);
}

TEST(ArchiveHeader, FieldsInOrderAndWhatTheReaderKnows) {
  struct Case {
    const char* name;
    std::string bytes;
    bool known;
  } cases[] = {
      {"the header qzbundle writes", HeaderBytes("QZBUNDLE", ArchiveVersion, ArchiveFormatByte), true},
      {"another magic", HeaderBytes("QZBUNDLF", ArchiveVersion, ArchiveFormatByte), false},
      {"another version", HeaderBytes("QZBUNDLE", ArchiveVersion + 1, ArchiveFormatByte), false},
      {"another format byte", HeaderBytes("QZBUNDLE", ArchiveVersion, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asserted rather than expected, since decoding a wrongly sized buffer would read past it.
    ASSERT_EQ(c.bytes.size(), ArchiveHeaderSize);
    const ArchiveHeader header = DecodeArchiveHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()));
    EXPECT_EQ(std::string(header.magic, sizeof header.magic), c.bytes.substr(0, 8));
    // Bytes 8 to 11 read little-endian; the last byte is widened to uint32_t before the 24-bit
    // shift so a byte of 0x80 or more does not land in int's sign bit.
    EXPECT_EQ(header.version, uint32_t(uint8_t(c.bytes[8]) | uint8_t(c.bytes[9]) << 8 |
                                       uint8_t(c.bytes[10]) << 16 | uint32_t(uint8_t(c.bytes[11])) << 24));
    EXPECT_EQ(header.formatByte, uint8_t(c.bytes[12]));
    EXPECT_EQ(header.values[0], 7u);
    EXPECT_EQ(header.values[1], 0x01020304u);
    EXPECT_EQ(header.values[2], 0xFFFFFFFFu);
    // Changing the magic, version or format byte makes the header unknown, while the three values
    // never affect the answer.
    EXPECT_EQ(IsKnownArchiveHeader(header), c.known);
  }
}

}  // namespace
