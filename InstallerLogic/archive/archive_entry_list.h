#pragma once
// The scrambled entry list of an inner archive, read in file order from the
// end of the header: entry records (nameLength, name, chunkCount, then per
// chunk packedSize, plainSize and the chunk's data) up to the end marker.
// One walker for every reader of the list: the archive reader's scans, its
// verification and its extraction, and qzbundle's listing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_scrambler.h"
#include "platform/platform.h"

namespace CryptoPP {
class BufferedTransformation;
class HashTransformation;
}  // namespace CryptoPP

// Whether a read feeds its bytes into the hashes of a verification.
enum class Hashing { Off, On };
// Whether a read unscrambles its bytes, or leaves them as stored and only
// keeps the unscrambling state in step.
enum class Unscrambling { Unscramble, Skip };

// The list as it is read: the file, the key tables, the unscrambling state
// and, while an archive is verified, the hashes that reads with Hashing::On
// feed.
struct ScrambledStream {
  platform::File* file = nullptr;
  ArchiveKeyTables tables;
  UnscrambleState state;
  // Hashing::On puts the bytes as stored here, while it is set (the
  // signature check), and adds the unscrambled ones here (the SHA-1 of the
  // entry list; skipped bytes are not added).
  CryptoPP::BufferedTransformation* storedBytes = nullptr;
  CryptoPP::HashTransformation* plainDigest = nullptr;
  std::vector<uint8_t> scratch;  // pieces of data that are only passed over
  uint64_t bytesRead = 0;        // every byte Read has delivered; for tests and inspection

  // Reads `size` bytes at the file's position; returns how many arrived
  // (those are hashed and unscrambled as asked).
  size_t Read(void* buffer, size_t size, Hashing hashing, Unscrambling unscrambling);
  bool ReadU32(uint32_t* value, Hashing hashing);
  // Reads `size` bytes in pieces and discards them; no buffer is sized by
  // `size`. False on a short read.
  bool Pass(uint64_t size, Hashing hashing, Unscrambling unscrambling);
};

// Where one chunk's compressed data lies, and the unscrambling state there,
// so that any chunk can be read without reading what precedes it.
struct ChunkDescriptor {
  int64_t offset = 0;  // file offset of the chunk's data
  uint32_t packedSize = 0;
  uint32_t plainSize = 0;
  UnscrambleState state;
};

// The bounds on a chunk: plainSize at most `maxChunk`, packedSize at most
// zlib's compress bound of `maxChunk`. NoChunkLimit admits every chunk.
constexpr uint32_t NoChunkLimit = 0xFFFFFFFF;
uint64_t MaxPackedChunkSize(uint32_t maxChunk);
bool ChunkWithinLimits(uint32_t packedSize, uint32_t plainSize, uint32_t maxChunk);

// What reading an entry's name found.
enum class EntryNameRead {
  Name,       // a name of 1 to 255 bytes
  EndOfList,  // a nameLength of 0 (the end marker) or above 255
  NoLength,   // the list is cut short where a nameLength should be
  ShortName,  // the list is cut short inside the name
};

// Reads nameLength and the name. `*nameLength` receives the value read.
EntryNameRead ReadEntryName(ScrambledStream& stream, Hashing hashing, std::string* name,
                            uint32_t* nameLength);

// How a walk over an entry's chunks ended.
enum class ChunkWalkEnd {
  Complete,
  NoCount,    // chunkCount could not be read
  Truncated,  // a chunk's sizes could not be read, or its position told
  OverLimit,  // a chunk's sizes exceed the limits
  Stopped,    // the visitor could not go on
};

struct ChunkWalk {
  ChunkWalkEnd end = ChunkWalkEnd::Complete;
  uint32_t chunkCount = 0;
  uint32_t chunk = 0;  // the chunk the walk ended in; chunkCount when complete
};

// Reads an entry's chunkCount and then, chunk by chunk, its two sizes, and
// calls `visit` with the chunk's descriptor and number. The visitor reads or
// passes over the chunk's packedSize data bytes, which the stream is
// positioned at (all of them when it returns true: the next chunk's offset
// is counted from there), and returns false when it cannot. A chunk beyond the limits
// of `maxChunk` ends the walk before its data is touched. `hashing` applies
// to the count and the sizes.
ChunkWalk WalkChunkList(ScrambledStream& stream, Hashing hashing, uint32_t maxChunk,
                        const std::function<bool(const ChunkDescriptor& chunk, uint32_t index)>& visit);
