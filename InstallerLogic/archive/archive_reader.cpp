/*
 * Opens an archive, verifies it and then serves its entries. OpenArchive checks the header and the
 * file size and runs VerifyArchive, which fills the directory; afterwards Rewind, NextEntryName,
 * SkipEntry or a directory record move the one shared ScrambledStream. FindEntry walks an entry's
 * chunk list into descriptors that carry each chunk's offset and unscrambling state, so ReadEntry
 * can load any chunk on demand through LoadChunk into a per-entry cache of at most
 * ChunkCacheCapacity chunks. The file position and state are shared by every entry, so FindEntry
 * and CloseEntry restore them; ExtractEntry instead streams the chunks straight into a file.
 */
#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <cryptopp/sha.h>

#include "archive/archive_header.h"
#include "archive/archive_signature_check.h"
#include "format/key_record_format.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

// Index of the chunk whose plain bytes hold `offset`, or -1.
int64_t FindChunk(const ArchiveEntry& entry, uint64_t offset) {
  // upper_bound skips every start equal to offset, so zero-size chunks are passed over: with
  // plainSizes 100, 0, 50 the starts are 0, 100, 100, and offset 120 gives index 2 (within 20 <
  // 50), while offset 150 gives index 2 with 50 >= 50 and so -1.
  auto after = std::upper_bound(entry.chunkStart.begin(), entry.chunkStart.end(), offset);
  // The first start is 0, so this is reached only when the entry has no chunks.
  if (after == entry.chunkStart.begin()) return -1;
  const size_t index = size_t(after - entry.chunkStart.begin()) - 1;
  if (offset - entry.chunkStart[index] >= entry.chunks[index].plainSize) return -1;
  return int64_t(index);
}

const CachedChunk* FindCached(const ArchiveEntry& entry, size_t index) {
  // This is a linear search, but over at most ChunkCacheCapacity cached chunks.
  for (const CachedChunk& cached : entry.cache) {
    if (cached.index == index) return &cached;
  }
  return nullptr;
}

void IndexChunks(ArchiveEntry* entry) {
  entry->chunkStart.clear();
  entry->chunkStart.reserve(entry->chunks.size());
  uint64_t start = 0;
  for (const ChunkDescriptor& chunk : entry->chunks) {
    entry->chunkStart.push_back(start);
    start += chunk.plainSize;
  }
  // totalSize is the sum of the plainSizes, which bounds every ReadEntry.
  entry->totalSize = start;
}

}  // namespace

ArchiveReader::ArchiveReader(const ArchiveKeys& keys)
    : archiveKey(keys.archiveKey), sha1(std::make_unique<CryptoPP::SHA1>()), rootKeyDer(keys.rootKeyDer) {
  // The stream reads through the reader's own file member, so it follows every Open, Seek and
  // Close made on it.
  list.file = &file;
  // The key tables are cut from the reader's own copy of the key.
  list.tables = CutArchiveKey(reinterpret_cast<const uint8_t*>(archiveKey.data()),
                              static_cast<uint32_t>(archiveKey.size()));
  // The digest stays attached for the reader's lifetime; only Hashing::On reads update it, and
  // OpenArchive restarts it.
  list.plainDigest = sha1.get();
  SetGoal(DefaultArchiveGoal);
}

ArchiveReader::~ArchiveReader() { Close(); }

void ArchiveReader::SetGoal(const std::string& newGoal) {
  // The goal is cut to KeyRecordGoalLength characters or padded with zeros: "AB" becomes 'A', 'B',
  // 0, 0, followed by the terminator.
  for (size_t i = 0; i < KeyRecordGoalLength; ++i) goal[i] = i < newGoal.size() ? newGoal[i] : 0;
  goal[KeyRecordGoalLength] = 0;
}

void ArchiveReader::SetMaxChunk(uint32_t newMaxChunk) { maxChunk = newMaxChunk; }

void ArchiveReader::SetSignatureRequired(bool required) { signatureRequired = required; }

void ArchiveReader::SetLogSink(LogSink sink) { logSink = std::move(sink); }

void ArchiveReader::SetVerifier(std::unique_ptr<ArchiveSignatureCheck> check) {
  verifier = std::move(check);
  // Removing the verifier also clears storedBytes, so no later hashed read writes into the
  // released filter.
  list.storedBytes = verifier ? &verifier->filter : nullptr;
}

bool ArchiveReader::OpenArchive(const WideString& archivePath, bool skipVerification) {
  // Closing first lets a reader be reused: the previous archive's entries, directory, verifier and
  // buffers are dropped before anything is read.
  Close();
  list.state = UnscrambleState();
  list.bytesRead = 0;

  if (!file.Open(archivePath, platform::OpenMode::StreamRead)) {
    DebugLogTo(logSink, "Couldn't open file %s!\n", WideToUtf8(archivePath).c_str());
    return false;
  }

  uint8_t header[ArchiveHeaderSize];
  if (file.Read(header, sizeof header) != sizeof header) {
    file.Close();
    return false;
  }
  const ArchiveHeader fields = DecodeArchiveHeader(header);
  // The values are copied before the known-header check, so HeaderValues shows even a refused
  // header.
  std::copy(std::begin(fields.values), std::end(fields.values), headerValues);
  if (!IsKnownArchiveHeader(fields)) {
    file.Close();
    return false;
  }
  formatByte = fields.formatByte;
  // fileSize later bounds the chunk reads in LoadChunk and ExtractEntryChunks.
  fileSize = file.Size();
  if (fileSize < ArchiveHeaderSize) {
    file.Close();
    return false;
  }

  // The digest is restarted so that it covers only this archive's entry list.
  sha1->Restart();

  // With skipVerification the directory stays empty (Close cleared it), so FindEntry and
  // ExtractEntry fall back to scanning.
  if (skipVerification || VerifyArchive()) {
    path = archivePath;
    isOpen = true;
    mode = Mode::Reading;
    // Rewind requires isOpen and Mode::Reading, so it must follow the two assignments above; it
    // also discards wherever verification left the position.
    Rewind();
    return true;
  }
  DebugLogTo(logSink, "Invalid SHA1 encountered!\n");
  Close();
  return false;
}

void ArchiveReader::Close() {
  openEntries.clear();
  directory.clear();
  // This also clears list.storedBytes.
  SetVerifier(nullptr);
  signatureBlock.clear();
  // Assigning a fresh vector releases the capacity, which clear() would keep.
  packedBuffer = std::vector<uint8_t>();
  plainBuffer = std::vector<uint8_t>();
  list.scratch = std::vector<uint8_t>();
  file.Close();
  path.clear();
  isOpen = false;
  mode = Mode::Closed;
}

void ArchiveReader::RewindStream() {
  file.Seek(ArchiveHeaderSize, platform::SeekFrom::Begin);
  list.state = UnscrambleState();
}

bool ArchiveReader::Rewind() {
  if (!isOpen || mode != Mode::Reading) return false;
  list.state = UnscrambleState();
  return file.Seek(ArchiveHeaderSize, platform::SeekFrom::Begin);
}

size_t ArchiveReader::ReadHashed(void* buffer, size_t itemSize, size_t itemCount, Hashing hashing,
                                 Unscrambling unscrambling) {
  // The check rejects products that would overflow: itemSize 2 with itemCount above SIZE_MAX / 2
  // returns 0 before multiplying.
  if (itemSize == 0 || itemCount == 0 || itemCount > SIZE_MAX / itemSize) return 0;
  // A partial item is not counted: 7 bytes read with itemSize 4 return 1.
  return list.Read(buffer, itemSize * itemCount, hashing, unscrambling) / itemSize;
}

std::optional<std::string> ArchiveReader::NextEntryName() {
  if (!isOpen) return std::nullopt;
  std::string name;
  uint32_t nameLength = 0;
  // Scans after opening use Hashing::Off and never touch the digest.
  switch (ReadEntryName(list, Hashing::Off, &name, &nameLength)) {
    case EntryNameRead::Name:
      return name;
    case EntryNameRead::EndOfList:
      // The end marker rewinds, so the next call starts again at the first entry.
      Rewind();
      return std::nullopt;
    case EntryNameRead::NoLength:
    case EntryNameRead::ShortName:
      // A truncated list ends the scan without rewinding.
      break;
  }
  return std::nullopt;
}

bool ArchiveReader::SkipEntry() {
  if (!isOpen) return false;
  const ChunkWalk walk =
      WalkChunkList(list, Hashing::Off, NoChunkLimit, [this](const ChunkDescriptor& chunk, uint32_t) {
        return list.Pass(chunk.packedSize, Hashing::Off, Unscrambling::Skip);
      });
  return walk.end == ChunkWalkEnd::Complete;
}

bool ArchiveReader::ScanToEntry(const std::string& name) {
  if (!Rewind()) return false;
  for (;;) {
    std::optional<std::string> next = NextEntryName();
    if (!next) return false;
    if (*next == name) return true;
    // After a name the stream is at that entry's chunkCount; SkipEntry moves it to the next
    // record.
    if (!SkipEntry()) return false;
  }
}

ArchiveEntry* ArchiveReader::RegisterEntry(std::unique_ptr<ArchiveEntry> entry) {
  // chunkStart and totalSize are filled before the entry is handed out, because FindChunk and
  // ReadEntry depend on them.
  IndexChunks(entry.get());
  openEntries.push_back(std::move(entry));
  return openEntries.back().get();
}

ArchiveEntry* ArchiveReader::FindEntry(const std::string& name) {
  if (!isOpen || mode != Mode::Reading) return nullptr;
  if (openEntries.size() >= MaxOpenArchiveEntries) {
    DebugLogTo(logSink, "Too many open entries, %s not opened\n", name.c_str());
    return nullptr;
  }
  auto entry = std::make_unique<ArchiveEntry>();
  // The position and state are captured before any seek, so CloseEntry can return there.
  entry->resumeOffset = file.Tell();
  entry->resumeState = list.state;
  if (entry->resumeOffset < 0) return nullptr;

  for (const DirectoryRecord& record : directory) {
    if (record.name == name) {
      // The directory knows where the chunk list starts: walk it from there,
      // then put the shared scan position back where it was.
      bool gathered = file.Seek(record.chunkListOffset, platform::SeekFrom::Begin);
      if (gathered) {
        list.state = record.chunkListState;
        gathered = GatherChunks(entry.get(), name);
      }
      // The position and state are restored whether or not gathering succeeded.
      file.Seek(entry->resumeOffset, platform::SeekFrom::Begin);
      list.state = entry->resumeState;
      if (!gathered) return nullptr;
      return RegisterEntry(std::move(entry));
    }
  }
  // An empty name is never scanned for. This path leaves the stream after the entry's chunks;
  // CloseEntry returns it to resumeOffset.
  if (name.empty() || !ScanToEntry(name)) return nullptr;
  if (!GatherChunks(entry.get(), name)) return nullptr;
  return RegisterEntry(std::move(entry));
}

bool ArchiveReader::GatherChunks(ArchiveEntry* entry, const std::string& name) {
  // A walk cut short keeps the chunks gathered so far.
  const ChunkWalk walk =
      WalkChunkList(list, Hashing::Off, maxChunk, [this, entry](const ChunkDescriptor& chunk, uint32_t) {
        // The descriptor is kept before its data is passed, so a chunk cut short stays listed; a
        // later LoadChunk of it ends in ShortRead.
        entry->chunks.push_back(chunk);
        return list.Pass(chunk.packedSize, Hashing::Off, Unscrambling::Skip);
      });
  // Truncated and Stopped still return true: the entry opens with only the chunks gathered so far,
  // and totalSize counts only those.
  if (walk.end == ChunkWalkEnd::NoCount) return false;
  if (walk.end == ChunkWalkEnd::OverLimit) {
    DebugLogTo(logSink, "Entry %s has a chunk above the size limit\n", name.c_str());
    return false;
  }
  return true;
}

ArchiveReader::ChunkLoad ArchiveReader::LoadChunk(const ChunkDescriptor& chunk, std::vector<uint8_t>* plain) {
  // The limits are checked again, against the current maxChunk, before any buffer is sized from
  // the descriptor.
  if (!ChunkWithinLimits(chunk.packedSize, chunk.plainSize, maxChunk)) return ChunkLoad::Undecodable;
  // A chunk that would end behind the end of the file is a short read; no
  // buffer is sized for it.
  if (chunk.offset < 0 || chunk.offset > fileSize || chunk.packedSize > fileSize - chunk.offset) {
    return ChunkLoad::ShortRead;
  }
  if (!file.Seek(chunk.offset, platform::SeekFrom::Begin)) return ChunkLoad::ShortRead;
  // The descriptor's state lets unscrambling start at the chunk's first byte without reading
  // anything before it.
  list.state = chunk.state;
  packedBuffer.resize(chunk.packedSize);
  // A zero packedSize skips the read, and the inflater gets empty input.
  if (chunk.packedSize > 0 && list.Read(packedBuffer.data(), chunk.packedSize, Hashing::Off,
                                        Unscrambling::Unscramble) != chunk.packedSize) {
    return ChunkLoad::ShortRead;
  }
  plain->resize(chunk.plainSize);  // no need to clear: the inflater fills it or fails
  return inflater.InflateChunk(packedBuffer.data(), packedBuffer.size(), plain->data(), plain->size())
             ? ChunkLoad::Loaded
             : ChunkLoad::Undecodable;
}

size_t ArchiveReader::ReadEntry(ArchiveEntry* entry, void* buffer, size_t itemSize, size_t itemCount) {
  if (entry == nullptr || buffer == nullptr || itemSize == 0 || itemCount == 0) return 0;
  // An offset at or past totalSize leaves nothing to read.
  const uint64_t remaining = entry->offset < entry->totalSize ? entry->totalSize - entry->offset : 0;
  uint64_t wanted = remaining;
  // When itemSize * itemCount would overflow 64 bits, wanted stays at remaining.
  if (itemCount <= UINT64_MAX / itemSize) {
    wanted = std::min<uint64_t>(uint64_t(itemSize) * itemCount, remaining);
  }
  if (wanted == 0) return 0;

  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t offset = entry->offset;
  uint64_t delivered = 0;
  while (delivered < wanted) {
    const int64_t found = FindChunk(*entry, offset);
    if (found < 0) {
      DebugLogTo(logSink, "?!");
      return 0;
    }
    const size_t index = size_t(found);
    const CachedChunk* cached = FindCached(*entry, index);
    if (cached == nullptr) {
      while (entry->cache.size() >= ChunkCacheCapacity) entry->cache.pop_front();
      CachedChunk loaded;
      loaded.index = index;
      // Any failure returns 0 without moving entry->offset, so the next call starts from the same
      // place.
      switch (LoadChunk(entry->chunks[index], &loaded.data)) {
        case ChunkLoad::Loaded:
          break;
        case ChunkLoad::ShortRead:
          DebugLogTo(logSink, "?!!");
          return 0;
        case ChunkLoad::Undecodable:
          DebugLogTo(logSink, "?!!!");
          return 0;
      }
      entry->cache.push_back(std::move(loaded));
      cached = &entry->cache.back();
    }
    // within is below plainSize by FindChunk, and LoadChunk sized data to plainSize.
    const uint64_t within = offset - entry->chunkStart[index];
    // A read may span chunks: with plainSize 100, within 80 and 50 bytes wanted, 20 are copied
    // here and the loop finds the next chunk for the other 30.
    const uint64_t count = std::min<uint64_t>(cached->data.size() - within, wanted - delivered);
    std::memcpy(out + delivered, cached->data.data() + within, size_t(count));
    delivered += count;
    offset += count;
  }
  entry->offset = offset;
  // The offset advances by every byte copied, including a trailing partial item: with 10 bytes
  // remaining, itemSize 4 and itemCount 3, 10 bytes are copied and 2 is returned.
  return size_t(wanted / itemSize);
}

bool ArchiveReader::ReadEntryByte(ArchiveEntry* entry, uint8_t* byte) {
  // The fast path serves a byte from an already cached chunk without going through ReadEntry.
  if (entry->offset >= entry->totalSize) return false;
  const int64_t found = FindChunk(*entry, entry->offset);
  if (found >= 0) {
    if (const CachedChunk* cached = FindCached(*entry, size_t(found))) {
      *byte = cached->data[size_t(entry->offset - entry->chunkStart[size_t(found)])];
      ++entry->offset;
      return true;
    }
  }
  // The fallback loads the chunk into the cache, so the following bytes take the fast path.
  return ReadEntry(entry, byte, 1, 1) == 1;
}

char* ArchiveReader::ReadEntryLine(ArchiveEntry* entry, char* buffer, size_t capacity) {
  if (entry == nullptr || buffer == nullptr || capacity == 0) return nullptr;
  size_t stored = 0;
  // A capacity of 1 leaves room only for the terminator, so it returns an empty string without
  // reading.
  bool readAny = capacity == 1;  // nothing to read: an empty line
  while (stored + 1 < capacity) {
    uint8_t byte = 0;
    if (!ReadEntryByte(entry, &byte)) break;
    readAny = true;
    // A carriage return counts as read but takes no space, so a lone "\r" at the end yields an
    // empty string rather than null.
    if (byte == '\r') continue;
    buffer[stored++] = char(byte);
    if (byte == '\n') break;
  }
  // Null is returned only when not a single byte could be read.
  if (!readAny) return nullptr;
  buffer[stored] = 0;
  return buffer;
}

void ArchiveReader::CloseEntry(ArchiveEntry* entry) {
  auto found =
      std::find_if(openEntries.begin(), openEntries.end(),
                   [entry](const std::unique_ptr<ArchiveEntry>& open) { return open.get() == entry; });
  if (found == openEntries.end()) return;
  // Restoring the position and state lets a scan interrupted by FindEntry go on where it was.
  file.Seek(entry->resumeOffset, platform::SeekFrom::Begin);
  list.state = entry->resumeState;
  // Erasing destroys the entry, so the caller's pointer is invalid afterwards.
  openEntries.erase(found);
}

// A short read here, as in every walk over the entries, is reported only
// through the result.
bool ArchiveReader::ExtractEntryChunks(platform::File* destination, const std::string& name) {
  const ChunkWalk walk =
      WalkChunkList(list, Hashing::Off, maxChunk, [&](const ChunkDescriptor& chunk, uint32_t index) {
        // Returning false here ends the walk as Stopped before any buffer is sized past the end of
        // the file.
        if (chunk.packedSize > fileSize - chunk.offset) return false;
        packedBuffer.resize(chunk.packedSize);
        // Unscrambling continues from the state the walk left at the chunk's data.
        if (chunk.packedSize > 0 && list.Read(packedBuffer.data(), chunk.packedSize, Hashing::Off,
                                              Unscrambling::Unscramble) != chunk.packedSize) {
          return false;
        }
        plainBuffer.resize(chunk.plainSize);  // no need to clear: the inflater fills it or fails
        if (!inflater.InflateChunk(packedBuffer.data(), packedBuffer.size(), plainBuffer.data(),
                                   plainBuffer.size())) {
          DebugLogTo(logSink, "Entry %s: chunk %u does not decompress\n", name.c_str(), index);
          return false;
        }
        // A zero-size chunk writes nothing.
        if (chunk.plainSize > 0 &&
            destination->Write(plainBuffer.data(), chunk.plainSize) != chunk.plainSize) {
          DebugLogTo(logSink, "Entry %s: write failed\n", name.c_str());
          // This separates a destination failure from a fault in the archive, for
          // LastExtractionWriteFailed.
          extractionWriteFailed = true;
          return false;
        }
        return true;
      });
  // Only OverLimit is logged here; NoCount and Truncated show only in the result.
  if (walk.end == ChunkWalkEnd::OverLimit) {
    DebugLogTo(logSink, "Entry %s has a chunk above the size limit\n", name.c_str());
  }
  return walk.end == ChunkWalkEnd::Complete;
}

bool ArchiveReader::SeekToEntryChunks(const std::string& name) {
  for (const DirectoryRecord& record : directory) {
    if (record.name == name) {
      // The record's offset and state reach the chunk list without reading the entries before it.
      if (!file.Seek(record.chunkListOffset, platform::SeekFrom::Begin)) return false;
      list.state = record.chunkListState;
      return true;
    }
  }
  return ScanToEntry(name);
}

bool ArchiveReader::ExtractEntry(const WideString& destination, const std::string& name) {
  // The flag is reset first, so it describes only this call.
  extractionWriteFailed = false;
  if (!isOpen || mode != Mode::Reading || !SeekToEntryChunks(name)) return false;
  platform::File output;
  if (!output.Open(destination, platform::OpenMode::StreamWrite)) {
    DebugLogTo(logSink, "Couldn't create file %s!\n", WideToUtf8(destination).c_str());
    extractionWriteFailed = true;
    return false;
  }
  const bool written = ExtractEntryChunks(&output, name);
  // The file is closed before the delete below.
  output.Close();
  // The buffers can be as large as maxChunk allows; do not keep them.
  packedBuffer = std::vector<uint8_t>();
  plainBuffer = std::vector<uint8_t>();
  if (!written) {
    // A partially written file is removed, so a failed extraction leaves no output behind.
    platform::DeleteFileAt(destination);
    return false;
  }
  return true;
}
