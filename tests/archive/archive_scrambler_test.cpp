#include "archive/archive_scrambler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ArchiveScrambler, KeyIsCutIntoFourTablesInTheirOrder) {
  const uint8_t key[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const ArchiveKeyTables tables = CutArchiveKey(key, sizeof key);
  // q = 2: table 0 is bytes 4-5, table 1 bytes 2-3, table 2 bytes 6-9, table 3 bytes 0-1.
  EXPECT_EQ(key + 4, tables.table[0]);
  EXPECT_EQ(key + 2, tables.table[1]);
  EXPECT_EQ(key + 6, tables.table[2]);
  EXPECT_EQ(key + 0, tables.table[3]);
  EXPECT_EQ((std::vector<uint32_t>{2, 2, 4, 2}),
            std::vector<uint32_t>(tables.length, tables.length + 4));
}

TEST(ArchiveScrambler, EachByteChoosesItsTableByItsLowBit) {
  const uint8_t key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const ArchiveKeyTables tables = CutArchiveKey(key, sizeof key);
  // Worked by hand: tables 0 {55 66}, 1 {33 44}, 2 {77 88}, 3 {11 22}.
  //   00: table (0+0)&3 = 0, mask 55&FE = 54 -> 54
  //   01: table (0+1)&3 = 1, mask 33&FE = 32 -> 33
  //   01: table (1+1)&3 = 2, mask 77&FE = 76 -> 77
  //   00: table (2+0)&3 = 2, mask 88&FE = 88 -> 88 (table 2 wraps to 0)
  //   03: table (2+1)&3 = 3, mask 11&FE = 10 -> 13
  std::vector<uint8_t> bytes = {0x00, 0x01, 0x01, 0x00, 0x03};
  UnscrambleState state;
  ScrambleArchiveBytes(tables, &state, bytes.data(), bytes.size());
  EXPECT_EQ((std::vector<uint8_t>{0x54, 0x33, 0x77, 0x88, 0x13}), bytes);
  EXPECT_EQ(3u, state.current);
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 0, 1}),
            std::vector<uint32_t>(state.position, state.position + 4));

  // The same step restores the plain bytes; passing over the stored bytes
  // without changing them ends in the same state.
  UnscrambleState back;
  std::vector<uint8_t> restored = bytes;
  ScrambleArchiveBytes(tables, &back, restored.data(), restored.size());
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x01, 0x01, 0x00, 0x03}), restored);
  UnscrambleState skipped;
  AdvanceUnscrambleState(tables, &skipped, bytes.data(), bytes.size());
  EXPECT_EQ(back.current, skipped.current);
  EXPECT_EQ(std::vector<uint32_t>(back.position, back.position + 4),
            std::vector<uint32_t>(skipped.position, skipped.position + 4));
}

}  // namespace
