/*
 * Reads the scrambled entry list through one ScrambledStream, whose Read takes bytes from the
 * file, feeds the stored bytes to the signature sink when hashing, and then either unscrambles
 * them in place (adding the plain bytes to the digest) or only advances the unscrambling state.
 * ReadU32 and Pass are built on Read, and ReadEntryName and WalkChunkList parse an entry record
 * with them. The walk counts each chunk's file offset from the list's start and records the
 * unscrambling state at the chunk's first data byte, so that a chunk can later be read on its own.
 * Chunk sizes are bounded by maxChunk and by zlib's compressBound of it.
 */
#include "archive/archive_entry_list.h"

#include <zlib.h>

#include <algorithm>

#include <cryptopp/cryptlib.h>

#include "support/byte_cursor.h"
#include "format/archive_format.h"

namespace {

// Pass reads at most this many bytes per call, so passing over a chunk of any size needs only this
// much buffer: 150,000 bytes are read as 65,536 + 65,536 + 18,928.
constexpr size_t ScratchSize = 64 * 1024;

}  // namespace

size_t ScrambledStream::Read(void* buffer, size_t size, Hashing hashing, Unscrambling unscrambling) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const size_t got = file->Read(bytes, size);
  bytesRead += got;
  const bool hash = hashing == Hashing::On;
  // The bytes are fed before unscrambling, so the signature covers them as stored; only the `got`
  // bytes that arrived are fed, so a short read feeds a shorter run.
  if (hash && storedBytes != nullptr) storedBytes->Put(bytes, got);
  if (unscrambling == Unscrambling::Skip) {
    // Skip leaves the bytes as stored but keeps the state in step with the file position, so the
    // record after a passed-over chunk still unscrambles correctly.
    AdvanceUnscrambleState(tables, &state, bytes, got);
  } else {
    ScrambleArchiveBytes(tables, &state, bytes, got);
    // The plain digest sees only unscrambled bytes, and skipped bytes never reach it.
    if (hash && plainDigest != nullptr) plainDigest->Update(bytes, got);
  }
  return got;
}

bool ScrambledStream::ReadU32(uint32_t* value, Hashing hashing) {
  uint8_t bytes[4];
  // On a short read *value is left untouched, but the bytes that did arrive have still moved the
  // state and bytesRead.
  if (Read(bytes, sizeof bytes, hashing, Unscrambling::Unscramble) != sizeof bytes) return false;
  *value = ByteCursor(bytes).U32();
  return true;
}

bool ScrambledStream::Pass(uint64_t size, Hashing hashing, Unscrambling unscrambling) {
  if (scratch.size() < ScratchSize) scratch.resize(ScratchSize);
  while (size > 0) {
    // The cast cannot truncate because piece is at most ScratchSize.
    const size_t piece = size_t(std::min<uint64_t>(size, ScratchSize));
    if (Read(scratch.data(), piece, hashing, unscrambling) != piece) return false;
    size -= piece;
  }
  return true;
}

uint64_t MaxPackedChunkSize(uint32_t maxChunk) {
  // zlib's bound wraps around in a 32-bit uLong for sizes near 4 GiB; any
  // 32-bit packed size is allowed then.
  if (maxChunk > 0xF0000000u) return 0xFFFFFFFFu;
  return uint64_t(compressBound(uLong(maxChunk)));
}

bool ChunkWithinLimits(uint32_t packedSize, uint32_t plainSize, uint32_t maxChunk) {
  return plainSize <= maxChunk && packedSize <= MaxPackedChunkSize(maxChunk);
}

EntryNameRead ReadEntryName(ScrambledStream& stream, Hashing hashing, std::string* name,
                            uint32_t* nameLength) {
  if (!stream.ReadU32(nameLength, hashing)) return EntryNameRead::NoLength;
  // An over-long length ends the list like the 0 marker, so a name buffer never exceeds
  // MaxArchiveNameLength bytes.
  if (*nameLength == 0 || *nameLength > MaxArchiveNameLength) return EntryNameRead::EndOfList;
  name->assign(*nameLength, '\0');
  // Writing through &(*name)[0] is valid here because nameLength is at least 1.
  if (stream.Read(&(*name)[0], *nameLength, hashing, Unscrambling::Unscramble) != *nameLength) {
    return EntryNameRead::ShortName;
  }
  return EntryNameRead::Name;
}

ChunkWalk WalkChunkList(ScrambledStream& stream, Hashing hashing, uint32_t maxChunk,
                        const std::function<bool(const ChunkDescriptor& chunk, uint32_t index)>& visit) {
  ChunkWalk walk;
  // The chunks' offsets are counted from the list's position, not asked of
  // the file chunk by chunk: a flood of tiny chunks costs no position query
  // each. The visitor passes over exactly packedSize bytes of every chunk.
  const int64_t listStart = stream.file->Tell();
  if (!stream.ReadU32(&walk.chunkCount, hashing)) {
    walk.end = ChunkWalkEnd::NoCount;
    return walk;
  }
  // A negative Tell means there is no position to count from; an entry with zero chunks needs no
  // offsets and still completes.
  if (listStart < 0 && walk.chunkCount > 0) {  // no position to count from
    walk.end = ChunkWalkEnd::Truncated;
    return walk;
  }
  // Each chunk's offset is listStart + 4 (the count) + 8 per size pair + the data before it: with
  // listStart 1000, chunk 0 lies at 1012, and with packedSize 300 chunk 1 lies at 1320.
  int64_t position = listStart + 4;
  for (; walk.chunk < walk.chunkCount; ++walk.chunk) {
    ChunkDescriptor chunk;
    if (!stream.ReadU32(&chunk.packedSize, hashing) || !stream.ReadU32(&chunk.plainSize, hashing)) {
      walk.end = ChunkWalkEnd::Truncated;
      return walk;
    }
    if (!ChunkWithinLimits(chunk.packedSize, chunk.plainSize, maxChunk)) {
      walk.end = ChunkWalkEnd::OverLimit;
      return walk;
    }
    position += 8;
    chunk.offset = position;
    // The state is taken after both sizes have been unscrambled, which is the state at the chunk's
    // first data byte.
    chunk.state = stream.state;
    if (!visit(chunk, walk.chunk)) {
      walk.end = ChunkWalkEnd::Stopped;
      return walk;
    }
    // This is correct only if the visitor consumed exactly packedSize bytes.
    position += chunk.packedSize;
  }
  return walk;
}
