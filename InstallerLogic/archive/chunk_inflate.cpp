#include "archive/chunk_inflate.h"

#include <libdeflate.h>

#include "support/debug_log.h"

ChunkInflater::~ChunkInflater() { libdeflate_free_decompressor(decompressor); }

// The decision is the one the reader made with zlib's uncompress (destination
// of `plainSize` bytes, result required to be `plainSize` long):
// - the two header bytes: FCHECK a multiple of 31, method 8, window at most
//   32 KiB, no preset dictionary; both libraries refuse anything else;
// - the Adler-32 trailer must follow the deflate data and match; bytes after
//   it are ignored by both (libdeflate gives the deflate data everything but
//   the last four bytes and reads the trailer where the data really ended);
// - a stream that is cut short anywhere is refused by both;
// - more output than `plainSize` is refused (libdeflate: insufficient space,
//   uncompress: buffer error), less is refused by the length check here;
// - a zero plain size: uncompress then inflates into a one-byte buffer of
//   its own and reports success when the stream ends there, so a stream of
//   zero or one byte is accepted (the byte is dropped) and a longer one is
//   refused. The one-byte `spare` below reproduces that.
// Inside the deflate data the two libraries differ on constructs that no
// compressor writes: literal/length symbols 286 and 287 or distance symbols
// 30 and 31 in a block, more than 286 or 30 code lengths declared, a run of
// code lengths past their end, a code-length code of one codeword, a code of
// one one-bit codeword read with the bit 1, a match in a block without
// distance codes. zlib refuses these; libdeflate decodes them, so such a
// chunk that also carries the right length and Adler-32 is accepted here.
// The stub inflates only archives whose digest and signature it checked.
bool ChunkInflater::InflateChunk(const uint8_t* packed, size_t packedSize, uint8_t* plain, size_t plainSize) {
  if (decompressor == nullptr) {
    decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
      DebugLog("Couldn't allocate the chunk decompressor\n");
      return false;
    }
  }
  uint8_t spare = 0;
  uint8_t* destination = plainSize > 0 ? plain : &spare;
  const size_t room = plainSize > 0 ? plainSize : 1;
  size_t produced = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(decompressor, packed, packedSize, destination, room, nullptr, &produced);
  if (result != LIBDEFLATE_SUCCESS) return false;
  return plainSize > 0 ? produced == plainSize : produced <= 1;
}
