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
  EXPECT_EQ((std::vector<uint32_t>{2, 2, 4, 2}), std::vector<uint32_t>(tables.length, tables.length + 4));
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
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 0, 1}), std::vector<uint32_t>(state.position, state.position + 4));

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

namespace {

// The step as first written, one division per byte: the reference the
// unscrambling must match byte for byte and state for state.
void ReferenceScramble(const ArchiveKeyTables& tables, UnscrambleState* state, uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint32_t t = (state->current + (bytes[i] & 1u)) & 3u;
    state->current = t;
    const uint32_t length = tables.length[t];
    if (length == 0) continue;
    uint32_t& position = state->position[t];
    if (position >= length) position %= length;
    bytes[i] ^= tables.table[t][position] & 0xFE;
    position = (position + 1) % length;
  }
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = uint8_t(x >> 11);
  }
  return bytes;
}

std::vector<uint32_t> Positions(const UnscrambleState& state) {
  return std::vector<uint32_t>(state.position, state.position + 4);
}

TEST(ArchiveScrambler, MatchesTheReferenceStepOnRandomDataAndKeys) {
  // Key lengths: the real 5,000 bytes, tables of 1 to 3 bytes (every byte
  // crosses a table end), and keys too short to fill three of the tables.
  const uint32_t keyLengths[] = {5000, 4, 7, 13, 1001, 3, 1};
  // Data sizes: nothing, one byte, around one table's length, across the
  // ends of all four tables several times, and one large piece.
  const size_t sizes[] = {0, 1, 2, 1249, 1250, 1251, 4999, 5000, 5001, 12345, 200000};
  // Starting states: fresh, partway, and one whose positions lie beyond
  // their tables (the per-byte path reduces them first).
  UnscrambleState partway;
  partway.current = 2;
  partway.position[0] = 3;
  partway.position[2] = 1;
  UnscrambleState beyond;
  beyond.current = 1;
  beyond.position[1] = 7777;
  beyond.position[3] = 1250;
  const UnscrambleState starts[] = {UnscrambleState(), partway, beyond};
  uint32_t seed = 1;
  for (const uint32_t keyLength : keyLengths) {
    const std::vector<uint8_t> key = RandomBytes(keyLength, seed++);
    const ArchiveKeyTables tables = CutArchiveKey(key.data(), keyLength);
    for (const size_t size : sizes) {
      for (const UnscrambleState& start : starts) {
        SCOPED_TRACE("key " + std::to_string(keyLength) + ", size " + std::to_string(size) +
                     ", start at table " + std::to_string(start.current));
        const std::vector<uint8_t> stored = RandomBytes(size, seed++);
        std::vector<uint8_t> expected = stored;
        UnscrambleState expectedState = start;
        ReferenceScramble(tables, &expectedState, expected.data(), expected.size());

        std::vector<uint8_t> actual = stored;
        UnscrambleState state = start;
        ScrambleArchiveBytes(tables, &state, actual.data(), actual.size());
        ASSERT_EQ(expected, actual);
        EXPECT_EQ(expectedState.current, state.current);
        EXPECT_EQ(Positions(expectedState), Positions(state));

        // In three uneven pieces, resuming from the state left behind.
        std::vector<uint8_t> pieces = stored;
        UnscrambleState pieceState = start;
        const size_t cut1 = size / 3, cut2 = size - size / 5;
        ScrambleArchiveBytes(tables, &pieceState, pieces.data(), cut1);
        ScrambleArchiveBytes(tables, &pieceState, pieces.data() + cut1, cut2 - cut1);
        ScrambleArchiveBytes(tables, &pieceState, pieces.data() + cut2, size - cut2);
        ASSERT_EQ(expected, pieces);
        EXPECT_EQ(Positions(expectedState), Positions(pieceState));

        // Passing over the stored bytes ends in the same state.
        UnscrambleState skipped = start;
        AdvanceUnscrambleState(tables, &skipped, stored.data(), stored.size());
        EXPECT_EQ(expectedState.current, skipped.current);
        EXPECT_EQ(Positions(expectedState), Positions(skipped));
      }
    }
  }
}

}  // namespace
