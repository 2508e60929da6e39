#include "archive/archive_scrambler.h"

#include <algorithm>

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

// The same steps as NextMask for a state FastStepApplies to, with the state
// in locals and each position stepped on by a compare and a reset instead of
// a division (32-bit counters: as cheap on the 32-bit build). Unscrambles the
// bytes in place when `Apply`, else only advances the state.
template <bool Apply, typename Byte>
void StepBytes(const ArchiveKeyTables& tables, UnscrambleState* state, Byte* bytes, size_t size) {
  const uint8_t* table[4] = {tables.table[0], tables.table[1], tables.table[2], tables.table[3]};
  const uint32_t length[4] = {tables.length[0], tables.length[1], tables.length[2], tables.length[3]};
  uint32_t position[4] = {state->position[0], state->position[1], state->position[2], state->position[3]};
  uint32_t current = state->current;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = bytes[i];
    current = (current + (byte & 1u)) & 3u;
    uint32_t p = position[current];
    const uint8_t mask = table[current][p] & 0xFE;
    if (++p == length[current]) p = 0;
    position[current] = p;
    if constexpr (Apply) bytes[i] = uint8_t(byte ^ mask);
  }
  state->current = current;
  for (int t = 0; t < 4; ++t) state->position[t] = position[t];
}

// The same steps again, faster where words are 64 bits wide: the four
// positions live in one register as 16-bit indexes into the key (counted
// from the lowest table), so that a byte's step is a shift, an add and a
// load, with no position stored to memory and read back by the next byte.
// Bytes are taken in runs during which no table can reach its end (the run
// is as long as the smallest room left in any table), so the inner loop has
// no end check; when that room is short, a few bytes take the checked step.
struct PackedKey {
  const uint8_t* base = nullptr;  // the lowest table
  uint32_t start[4] = {};         // each table's first index from base
  uint32_t end[4] = {};           // one past its last
};

// Whether all four tables lie within 65,535 bytes of the lowest one (they
// do when cut from one key, as CutArchiveKey cuts them).
bool PackKey(const ArchiveKeyTables& tables, PackedKey* packed) {
  uintptr_t low = reinterpret_cast<uintptr_t>(tables.table[0]);
  for (int t = 1; t < 4; ++t) low = std::min(low, reinterpret_cast<uintptr_t>(tables.table[t]));
  for (int t = 0; t < 4; ++t) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(tables.table[t]) - low;
    if (start > 0xFFFF || tables.length[t] > 0xFFFF - start) return false;
    packed->start[t] = uint32_t(start);
    packed->end[t] = uint32_t(start) + tables.length[t];
    if (tables.table[t] == reinterpret_cast<const uint8_t*>(low)) packed->base = tables.table[t];
  }
  return true;
}

template <bool Apply, typename Byte>
void StepBytesPacked(const PackedKey& key, UnscrambleState* state, Byte* bytes, size_t size) {
  constexpr size_t CheckedRun = 16;
  uint64_t indexes = 0;  // table t's next key index in bits 16t to 16t + 15
  for (int t = 0; t < 4; ++t) indexes |= uint64_t(key.start[t] + state->position[t]) << (16 * t);
  auto index = [&indexes](uint32_t t) { return uint32_t(indexes >> (16 * t)) & 0xFFFF; };
  uint32_t current = state->current;  // only its low two bits count
  size_t i = 0;
  while (i < size) {
    uint32_t room = 0xFFFFFFFF;
    for (uint32_t t = 0; t < 4; ++t) room = std::min(room, key.end[t] - index(t));
    const size_t run = std::min<size_t>(room, size - i);
    if (run >= CheckedRun) {
      for (const size_t stop = i + run; i < stop; ++i) {
        const uint8_t byte = bytes[i];
        current += byte & 1u;
        const unsigned shift = (current & 3u) * 16;
        const uint32_t at = uint32_t(indexes >> shift) & 0xFFFF;
        indexes += uint64_t(1) << shift;
        if constexpr (Apply) bytes[i] = uint8_t(byte ^ (key.base[at] & 0xFE));
      }
      for (uint32_t t = 0; t < 4; ++t) {  // a table used up to its end starts over
        if (index(t) == key.end[t]) indexes -= uint64_t(key.end[t] - key.start[t]) << (16 * t);
      }
    } else {
      for (const size_t stop = i + std::min(CheckedRun, size - i); i < stop; ++i) {
        const uint8_t byte = bytes[i];
        current += byte & 1u;
        const uint32_t t = current & 3u;
        const uint32_t at = index(t);
        indexes += uint64_t(1) << (16 * t);
        if (at + 1 == key.end[t]) indexes -= uint64_t(key.end[t] - key.start[t]) << (16 * t);
        if constexpr (Apply) bytes[i] = uint8_t(byte ^ (key.base[at] & 0xFE));
      }
    }
  }
  state->current = current & 3u;
  for (uint32_t t = 0; t < 4; ++t) state->position[t] = index(t) - key.start[t];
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
  // With 32-bit registers the packed word costs more than it saves; the
  // plain counters are the fast form there.
  PackedKey packed;
  if (sizeof(void*) >= 8 && PackKey(tables, &packed)) {
    StepBytesPacked<Apply>(packed, state, bytes, size);
  } else {
    StepBytes<Apply>(tables, state, bytes, size);
  }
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
