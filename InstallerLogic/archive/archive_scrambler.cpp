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
// next key byte (low bit cleared) is the mask. Returns the mask.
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

}  // namespace

void ScrambleArchiveBytes(const ArchiveKeyTables& tables, UnscrambleState* state,
                          uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[i] ^= NextMask(tables, state, bytes[i]);
}

void AdvanceUnscrambleState(const ArchiveKeyTables& tables, UnscrambleState* state,
                            const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) NextMask(tables, state, bytes[i]);
}
