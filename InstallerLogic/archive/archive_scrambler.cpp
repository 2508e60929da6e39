#include "archive/archive_scrambler.h"

#include <algorithm>
#include <cstring>

ArchiveKeyTables CutArchiveKey(const uint8_t* key, uint32_t keyLength) {
  ArchiveKeyTables tables;
  const uint32_t q = keyLength / 4;
  tables.table[0] = key + 2 * q;
  tables.length[0] = q;
  tables.table[1] = key + q;
  tables.length[1] = q;
  tables.table[2] = key + 3 * q;
  tables.length[2] = keyLength - 3 * q;
  tables.table[3] = key;
  tables.length[3] = q;
  return tables;
}

namespace {

// One step for one byte: the byte's low bit picks the table, the table's
// next key byte (low bit cleared) is the mask. Returns the mask. Handles
// every state: empty tables and positions at or beyond their table's end.
inline uint8_t NextMask(const ArchiveKeyTables& tables, UnscrambleState* state, uint8_t byte) {
  const uint32_t t = (state->current + (byte & 1u)) & 3u;
  state->current = t;
  const uint32_t length = tables.length[t];
  if (length == 0) return 0;  // a key too short to fill this table masks nothing
  uint32_t& position = state->position[t];
  if (position >= length) position %= length;
  const uint8_t mask = tables.table[t][position] & 0xFE;
  position = (position + 1) % length;
  return mask;
}

// Whether every table has bytes and every position lies inside its table:
// always so for a real key and a state the steps themselves produced.
bool FastStepApplies(const ArchiveKeyTables& tables, const UnscrambleState& state) {
  for (int t = 0; t < 4; ++t) {
    if (tables.length[t] == 0 || state.position[t] >= tables.length[t]) return false;
  }
  return true;
}

// The same steps as NextMask for a state FastStepApplies to, eight bytes at
// a time. The eight bytes' low bits and the current table pick one entry of
// a table made once; it says, for each of the eight bytes, which table it
// uses and how many bytes of that table the block used before it, how far
// each table moves and which table is current afterwards. So the positions
// are read and written once per block, not once per byte, and the bytes' key
// lookups do not wait on each other (per byte, each position was stored and
// read back by the next byte of the same table: 2.5 times slower on the
// 32-bit build). Blocks run while every table has eight bytes left; nearer a
// table's end, and for the last few bytes, the checked step takes one byte.
struct BlockStep {
  uint8_t slot[8];   // the byte's key byte: table * 8 + bytes of that table used before it
  uint8_t count[4];  // bytes each table gives to the block
  uint8_t next;      // the current table after the block
};

struct BlockSteps {
  BlockStep step[4][256];  // by current table, then by the eight low bits (first byte in bit 0)
  BlockSteps() {
    for (uint32_t current = 0; current < 4; ++current) {
      for (uint32_t bits = 0; bits < 256; ++bits) {
        BlockStep& entry = step[current][bits];
        uint32_t table = current;
        uint8_t used[4] = {0, 0, 0, 0};
        for (uint32_t j = 0; j < 8; ++j) {
          table = (table + ((bits >> j) & 1u)) & 3u;
          entry.slot[j] = uint8_t(table * 8 + used[table]++);
        }
        for (uint32_t t = 0; t < 4; ++t) entry.count[t] = used[t];
        entry.next = uint8_t(table);
      }
    }
  }
};

const BlockSteps& Blocks() {
  static const BlockSteps blocks;
  return blocks;
}

// The low bits of four bytes in a little-endian word, first byte in bit 0:
// the multiplication moves bit 8i to bit 28 + i without carries.
inline uint32_t LowBits(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return ((word & 0x01010101u) * 0x10204080u) >> 28;
}

template <bool Apply, typename Byte>
void StepBlocks(const ArchiveKeyTables& tables, UnscrambleState* state, Byte* bytes, size_t size) {
  const BlockSteps& blocks = Blocks();
  const uint8_t* table[4] = {tables.table[0], tables.table[1], tables.table[2], tables.table[3]};
  const uint32_t length[4] = {tables.length[0], tables.length[1], tables.length[2], tables.length[3]};
  uint32_t position[4] = {state->position[0], state->position[1], state->position[2], state->position[3]};
  uint32_t current = state->current;
  size_t i = 0;
  while (i < size) {
    uint32_t room = 0xFFFFFFFF;
    for (uint32_t t = 0; t < 4; ++t) room = std::min(room, length[t] - position[t]);
    size_t run = std::min<size_t>(room / 8, (size - i) / 8);
    if (run == 0) {  // near a table's end, or the last few bytes: one checked byte
      const uint8_t byte = bytes[i];
      current = (current + (byte & 1u)) & 3u;
      uint32_t p = position[current];
      const uint8_t mask = table[current][p] & 0xFE;
      if (++p == length[current]) p = 0;
      position[current] = p;
      if constexpr (Apply) bytes[i] = uint8_t(byte ^ mask);
      ++i;
      continue;
    }
    for (; run > 0; --run, i += 8) {
      const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes + i);
      const BlockStep& step = blocks.step[current][LowBits(in) | LowBits(in + 4) << 4];
      if constexpr (Apply) {
        uint8_t window[32];
        for (uint32_t t = 0; t < 4; ++t) std::memcpy(window + 8 * t, table[t] + position[t], 8);
        for (uint32_t j = 0; j < 8; ++j) bytes[i + j] = uint8_t(bytes[i + j] ^ (window[step.slot[j]] & 0xFE));
      }
      for (uint32_t t = 0; t < 4; ++t) position[t] += step.count[t];
      current = step.next;
    }
    for (uint32_t t = 0; t < 4; ++t) {  // a table used up to its end starts over
      if (position[t] == length[t]) position[t] = 0;
    }
  }
  state->current = current;
  for (uint32_t t = 0; t < 4; ++t) state->position[t] = position[t];
}

// The fastest form of the step that applies to this key and state.
template <bool Apply, typename Byte>
void Step(const ArchiveKeyTables& tables, UnscrambleState* state, Byte* bytes, size_t size) {
  if (!FastStepApplies(tables, *state)) {
    for (size_t i = 0; i < size; ++i) {
      const uint8_t mask = NextMask(tables, state, bytes[i]);
      if constexpr (Apply) bytes[i] ^= mask;
    }
    return;
  }
  StepBlocks<Apply>(tables, state, bytes, size);
}

}  // namespace

void ScrambleArchiveBytes(const ArchiveKeyTables& tables, UnscrambleState* state, uint8_t* bytes,
                          size_t size) {
  Step<true>(tables, state, bytes, size);
}

void AdvanceUnscrambleState(const ArchiveKeyTables& tables, UnscrambleState* state, const uint8_t* bytes,
                            size_t size) {
  Step<false>(tables, state, bytes, size);
}
