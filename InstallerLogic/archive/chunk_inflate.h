#pragma once
// The archive's chunk decompressor: one zlib stream in, exactly the chunk's
// plain size out. Every chunk the reader decompresses goes through here, so
// the choice of inflate code is made in this one place.
#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;

class ChunkInflater {
 public:
  ChunkInflater() = default;
  ~ChunkInflater();
  ChunkInflater(const ChunkInflater&) = delete;
  ChunkInflater& operator=(const ChunkInflater&) = delete;

  // Decompresses the zlib stream `packed` into `plain`, which must come out
  // exactly `plainSize` bytes long. True when the stream is accepted; the
  // accepted streams are those zlib's uncompress accepts with a destination
  // of `plainSize` bytes and a result of that length (see chunk_inflate.cpp).
  bool InflateChunk(const uint8_t* packed, size_t packedSize, uint8_t* plain, size_t plainSize);

 private:
  // Allocated at the first chunk and kept for the owner's lifetime: it holds
  // the decode tables, which need not be built anew per chunk.
  libdeflate_decompressor* decompressor = nullptr;
};
