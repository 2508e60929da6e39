#pragma once
// The keyed, data-driven byte stream that scrambles every byte of an inner
// archive from offset 25 through the end marker. The key is cut into four
// tables; each byte's low bit (which scrambling never changes) chooses the
// next table, so the same step turns stored bytes into plain ones and plain
// bytes into stored ones. Shared by the archive reader and the bundling tool.
#include <cstddef>
#include <cstdint>

// The current table and one position per table. All zero at offset 25.
struct UnscrambleState {
  uint32_t current = 0;
  uint32_t position[4] = {0, 0, 0, 0};
};

// The four tables cut from one key; they point into the key, which must
// outlive them.
struct ArchiveKeyTables {
  const uint8_t* table[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t length[4] = {0, 0, 0, 0};
};

// Cuts `key` into the four tables with q = length / 4: table 0 is bytes 2q
// to 3q - 1, table 1 bytes q to 2q - 1, table 2 bytes 3q to the end, table 3
// bytes 0 to q - 1.
ArchiveKeyTables CutArchiveKey(const uint8_t* key, uint32_t keyLength);

// Unscrambles (or scrambles: the step is its own inverse) `size` bytes in
// place and advances `state` over them.
void ScrambleArchiveBytes(const ArchiveKeyTables& tables, UnscrambleState* state, uint8_t* bytes,
                          size_t size);

// Advances `state` over `size` stored bytes without changing them.
void AdvanceUnscrambleState(const ArchiveKeyTables& tables, UnscrambleState* state, const uint8_t* bytes,
                            size_t size);
