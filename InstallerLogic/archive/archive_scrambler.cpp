#include "archive/archive_scrambler.h"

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
  uint32_t position[4] = {state->position[0], state->position[1], state->position[2],
                          state->position[3]};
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

}  // namespace

void ScrambleArchiveBytes(const ArchiveKeyTables& tables, UnscrambleState* state,
                          uint8_t* bytes, size_t size) {
  if (FastStepApplies(tables, *state)) {
    StepBytes<true>(tables, state, bytes, size);
    return;
  }
  for (size_t i = 0; i < size; ++i) bytes[i] ^= NextMask(tables, state, bytes[i]);
}

void AdvanceUnscrambleState(const ArchiveKeyTables& tables, UnscrambleState* state,
                            const uint8_t* bytes, size_t size) {
  if (FastStepApplies(tables, *state)) {
    StepBytes<false>(tables, state, bytes, size);
    return;
  }
  for (size_t i = 0; i < size; ++i) NextMask(tables, state, bytes[i]);
}
