#include "archive/archive_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <cryptopp/sha.h>

#include "container/byte_cursor.h"
#include "archive/archive_signature_check.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

constexpr size_t ScratchSize = 64 * 1024;

// Index of the chunk whose plain bytes hold `offset`, or -1.
int64_t FindChunk(const ArchiveEntry& entry, uint64_t offset) {
  auto after = std::upper_bound(entry.chunkStart.begin(), entry.chunkStart.end(), offset);
  if (after == entry.chunkStart.begin()) return -1;
  const size_t index = size_t(after - entry.chunkStart.begin()) - 1;
  if (offset - entry.chunkStart[index] >= entry.chunks[index].plainSize) return -1;
  return int64_t(index);
}

const CachedChunk* FindCached(const ArchiveEntry& entry, size_t index) {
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
  entry->totalSize = start;
}

// Decompresses one zlib stream into exactly `plain->size()` bytes.
bool Decompress(const std::vector<uint8_t>& packed, std::vector<uint8_t>* plain) {
  uLongf plainLength = uLongf(plain->size());
  const int status = uncompress(plain->data(), &plainLength, packed.data(), uLong(packed.size()));
  return status == Z_OK && plainLength == plain->size();
}

}  // namespace

ArchiveReader::ArchiveReader(const ArchiveKeys& keys)
    : archiveKey(keys.archiveKey),
      keyTables(CutArchiveKey(reinterpret_cast<const uint8_t*>(archiveKey.data()),
                              static_cast<uint32_t>(archiveKey.size()))),
      sha1(std::make_unique<CryptoPP::SHA1>()),
      rootKeyDer(keys.rootKeyDer) {
  SetGoal(DefaultArchiveGoal);
}

ArchiveReader::~ArchiveReader() { Close(); }

void ArchiveReader::SetGoal(const std::string& newGoal) {
  for (size_t i = 0; i < 4; ++i) goal[i] = i < newGoal.size() ? newGoal[i] : 0;
  goal[4] = 0;
}

void ArchiveReader::SetMaxChunk(uint32_t newMaxChunk) { maxChunk = newMaxChunk; }

void ArchiveReader::SetSignatureRequired(bool required) { signatureRequired = required; }

uint64_t ArchiveReader::MaxPackedSize() const {
  // zlib's bound wraps around in a 32-bit uLong for sizes near 4 GiB; any
  // 32-bit packed size is allowed then.
  if (maxChunk > 0xF0000000u) return 0xFFFFFFFFu;
  return uint64_t(compressBound(uLong(maxChunk)));
}

bool ArchiveReader::ChunkWithinBounds(uint32_t packedSize, uint32_t plainSize) const {
  return plainSize <= maxChunk && packedSize <= MaxPackedSize();
}

bool ArchiveReader::OpenArchive(const WideString& archivePath, bool skipVerification) {
  Close();
  unscrambleState = UnscrambleState();

  if (!file.Open(archivePath, platform::OpenMode::StreamRead)) {
    DebugLog("Couldn't open file %s!\n", WideToUtf8(archivePath).c_str());
    return false;
  }

  uint8_t header[ArchiveHeaderSize];
  if (file.Read(header, sizeof header) != sizeof header) {
    file.Close();
    return false;
  }
  ByteCursor fields(header);
  const uint8_t* magic = fields.Bytes(sizeof ArchiveMagic);
  const uint32_t version = fields.U32();
  const uint8_t format = fields.U8();
  for (uint32_t& value : headerValues) value = fields.U32();
  if (std::memcmp(magic, ArchiveMagic, sizeof ArchiveMagic) != 0 || version != ArchiveVersion ||
      format != ArchiveFormatByte) {
    file.Close();
    return false;
  }
  formatByte = format;
  fileSize = file.Size();
  if (fileSize < ArchiveHeaderSize) {
    file.Close();
    return false;
  }

  sha1->Restart();

  if (skipVerification || VerifyArchive()) {
    path = archivePath;
    isOpen = true;
    mode = 1;
    Rewind();
    return true;
  }
  DebugLog("Invalid SHA1 encountered!\n");
  Close();
  return false;
}

void ArchiveReader::Close() {
  openEntries.clear();
  directory.clear();
  verifier.reset();
  signatureBlock.clear();
  packedBuffer = std::vector<uint8_t>();
  plainBuffer = std::vector<uint8_t>();
  scratch = std::vector<uint8_t>();
  file.Close();
  path.clear();
  isOpen = false;
  mode = 0;
}

void ArchiveReader::RewindStream() {
  file.Seek(ArchiveHeaderSize, platform::SeekFrom::Begin);
  unscrambleState = UnscrambleState();
}

bool ArchiveReader::Rewind() {
  if (!isOpen || mode != 1) return false;
  unscrambleState = UnscrambleState();
  return file.Seek(ArchiveHeaderSize, platform::SeekFrom::Begin);
}

size_t ArchiveReader::ReadHashed(void* buffer, size_t itemSize, size_t itemCount, bool hash,
                                 bool skip) {
  if (itemSize == 0 || itemCount == 0 || itemCount > SIZE_MAX / itemSize) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const size_t got = file.Read(bytes, itemSize * itemCount);
  if (hash && verifier) verifier->filter.Put(bytes, got);
  if (skip) {
    AdvanceUnscrambleState(keyTables, &unscrambleState, bytes, got);
  } else {
    ScrambleArchiveBytes(keyTables, &unscrambleState, bytes, got);
    if (hash) sha1->Update(bytes, got);
  }
  return got / itemSize;
}

bool ArchiveReader::ReadU32(uint32_t* value, bool hash, bool skip) {
  uint8_t bytes[4];
  if (ReadHashed(bytes, 4, 1, hash, skip) != 1) return false;
  *value = ByteCursor(bytes).U32();
  return true;
}

bool ArchiveReader::ConsumeScrambledBytes(uint64_t size, bool hash, bool skip) {
  if (scratch.size() < ScratchSize) scratch.resize(ScratchSize);
  while (size > 0) {
    const size_t piece = size_t(std::min<uint64_t>(size, ScratchSize));
    if (ReadHashed(scratch.data(), piece, 1, hash, skip) != 1) return false;
    size -= piece;
  }
  return true;
}

std::optional<std::string> ArchiveReader::NextEntryName() {
  if (!isOpen) return std::nullopt;
  uint32_t nameLength = 0;
  if (!ReadU32(&nameLength)) return std::nullopt;
  if (nameLength == 0 || nameLength > MaxArchiveNameLength) {
    Rewind();
    return std::nullopt;
  }
  std::string name(nameLength, '\0');
  if (ReadHashed(&name[0], nameLength, 1, false, false) != 1) return std::nullopt;
  return name;
}

bool ArchiveReader::SkipEntry() {
  if (!isOpen) return false;
  uint32_t chunkCount = 0;
  if (!ReadU32(&chunkCount)) return false;
  for (uint32_t i = 0; i < chunkCount; ++i) {
    uint32_t packedSize = 0;
    uint32_t plainSize = 0;
    if (!ReadU32(&packedSize) || !ReadU32(&plainSize)) return false;
    if (!ConsumeScrambledBytes(packedSize, false, true)) return false;
  }
  return true;
}

ArchiveEntry* ArchiveReader::RegisterEntry(std::unique_ptr<ArchiveEntry> entry) {
  IndexChunks(entry.get());
  openEntries.push_back(std::move(entry));
  return openEntries.back().get();
}

ArchiveEntry* ArchiveReader::FindEntry(const std::string& name) {
  if (!isOpen || mode != 1) return nullptr;
  if (openEntries.size() >= MaxOpenArchiveEntries) {
    DebugLog("Too many open entries, %s not opened\n", name.c_str());
    return nullptr;
  }
  auto entry = std::make_unique<ArchiveEntry>();
  entry->resumeOffset = file.Tell();
  entry->resumeState = unscrambleState;
  if (entry->resumeOffset < 0) return nullptr;

  for (const DirectoryRecord& record : directory) {
    if (record.name == name) {
      entry->chunks = record.chunks;
      return RegisterEntry(std::move(entry));
    }
  }
  if (name.empty() || !Rewind()) return nullptr;

  for (;;) {
    std::optional<std::string> next = NextEntryName();
    if (!next) return nullptr;
    if (*next == name) break;
    if (!SkipEntry()) return nullptr;
  }

  uint32_t chunkCount = 0;
  if (!ReadU32(&chunkCount)) return nullptr;
  for (uint32_t i = 0; i < chunkCount; ++i) {
    ChunkDescriptor chunk;
    if (!ReadU32(&chunk.packedSize) || !ReadU32(&chunk.plainSize)) break;
    if (!ChunkWithinBounds(chunk.packedSize, chunk.plainSize)) {
      DebugLog("Entry %s has a chunk above the size limit\n", name.c_str());
      return nullptr;
    }
    chunk.offset = file.Tell();
    chunk.state = unscrambleState;
    if (chunk.offset < 0) break;
    entry->chunks.push_back(chunk);
    if (!ConsumeScrambledBytes(chunk.packedSize, false, true)) break;
  }
  return RegisterEntry(std::move(entry));
}

int ArchiveReader::LoadChunk(const ChunkDescriptor& chunk, std::vector<uint8_t>* plain) {
  if (!ChunkWithinBounds(chunk.packedSize, chunk.plainSize)) return 2;
  // A chunk that would end behind the end of the file is a short read; no
  // buffer is sized for it.
  if (chunk.offset < 0 || chunk.offset > fileSize || chunk.packedSize > fileSize - chunk.offset) {
    return 1;
  }
  if (!file.Seek(chunk.offset, platform::SeekFrom::Begin)) return 1;
  unscrambleState = chunk.state;
  packedBuffer.resize(chunk.packedSize);
  if (chunk.packedSize > 0 &&
      ReadHashed(packedBuffer.data(), chunk.packedSize, 1, false, false) != 1) {
    return 1;
  }
  plain->assign(chunk.plainSize, 0);
  return Decompress(packedBuffer, plain) ? 0 : 2;
}

size_t ArchiveReader::ReadEntry(ArchiveEntry* entry, void* buffer, size_t itemSize,
                                size_t itemCount) {
  if (entry == nullptr || buffer == nullptr || itemSize == 0 || itemCount == 0) return 0;
  const uint64_t remaining = entry->offset < entry->totalSize ? entry->totalSize - entry->offset : 0;
  uint64_t wanted = remaining;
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
      DebugLog("?!");
      return 0;
    }
    const size_t index = size_t(found);
    const CachedChunk* cached = FindCached(*entry, index);
    if (cached == nullptr) {
      while (entry->cache.size() >= ChunkCacheCapacity) entry->cache.pop_front();
      CachedChunk loaded;
      loaded.index = index;
      const int failure = LoadChunk(entry->chunks[index], &loaded.data);
      if (failure == 1) {
        DebugLog("?!!");
        return 0;
      }
      if (failure != 0) {
        DebugLog("?!!!");
        return 0;
      }
      entry->cache.push_back(std::move(loaded));
      cached = &entry->cache.back();
    }
    const uint64_t within = offset - entry->chunkStart[index];
    const uint64_t count = std::min<uint64_t>(cached->data.size() - within, wanted - delivered);
    std::memcpy(out + delivered, cached->data.data() + within, size_t(count));
    delivered += count;
    offset += count;
  }
  entry->offset = offset;
  return size_t(wanted / itemSize);
}

bool ArchiveReader::ReadEntryByte(ArchiveEntry* entry, uint8_t* byte) {
  if (entry->offset >= entry->totalSize) return false;
  const int64_t found = FindChunk(*entry, entry->offset);
  if (found >= 0) {
    if (const CachedChunk* cached = FindCached(*entry, size_t(found))) {
      *byte = cached->data[size_t(entry->offset - entry->chunkStart[size_t(found)])];
      ++entry->offset;
      return true;
    }
  }
  return ReadEntry(entry, byte, 1, 1) == 1;
}

char* ArchiveReader::ReadEntryLine(ArchiveEntry* entry, char* buffer, size_t capacity) {
  if (entry == nullptr || buffer == nullptr || capacity == 0) return nullptr;
  size_t stored = 0;
  bool readAny = capacity == 1;  // nothing to read: an empty line
  while (stored + 1 < capacity) {
    uint8_t byte = 0;
    if (!ReadEntryByte(entry, &byte)) break;
    readAny = true;
    if (byte == '\r') continue;
    buffer[stored++] = char(byte);
    if (byte == '\n') break;
  }
  if (!readAny) return nullptr;
  buffer[stored] = 0;
  return buffer;
}

void ArchiveReader::CloseEntry(ArchiveEntry* entry) {
  auto found = std::find_if(openEntries.begin(), openEntries.end(),
                            [entry](const std::unique_ptr<ArchiveEntry>& open) {
                              return open.get() == entry;
                            });
  if (found == openEntries.end()) return;
  file.Seek(entry->resumeOffset, platform::SeekFrom::Begin);
  unscrambleState = entry->resumeState;
  openEntries.erase(found);
}

// A short read here, as in every walk over the entries, is reported only
// through the result.
bool ArchiveReader::ExtractEntryChunks(platform::File* destination, const std::string& name) {
  uint32_t chunkCount = 0;
  if (!ReadU32(&chunkCount)) return false;
  for (uint32_t i = 0; i < chunkCount; ++i) {
    uint32_t packedSize = 0;
    uint32_t plainSize = 0;
    if (!ReadU32(&packedSize) || !ReadU32(&plainSize)) return false;
    if (!ChunkWithinBounds(packedSize, plainSize)) {
      DebugLog("Entry %s has a chunk above the size limit\n", name.c_str());
      return false;
    }
    const int64_t position = file.Tell();
    if (position < 0 || packedSize > fileSize - position) return false;
    packedBuffer.resize(packedSize);
    if (packedSize > 0 && ReadHashed(packedBuffer.data(), packedSize, 1, false, false) != 1) {
      return false;
    }
    plainBuffer.assign(plainSize, 0);
    if (!Decompress(packedBuffer, &plainBuffer)) {
      DebugLog("Entry %s: chunk %u does not decompress\n", name.c_str(), i);
      return false;
    }
    if (plainSize > 0 && destination->Write(plainBuffer.data(), plainSize) != plainSize) {
      DebugLog("Entry %s: write failed\n", name.c_str());
      return false;
    }
  }
  return true;
}

bool ArchiveReader::ExtractEntry(const WideString& destination, const std::string& name) {
  if (!isOpen || mode != 1 || !Rewind()) return false;
  for (;;) {
    std::optional<std::string> next = NextEntryName();
    if (!next) return false;
    if (*next == name) break;
    if (!SkipEntry()) return false;
  }
  platform::File output;
  if (!output.Open(destination, platform::OpenMode::StreamWrite)) {
    DebugLog("Couldn't create file %s!\n", WideToUtf8(destination).c_str());
    return false;
  }
  const bool written = ExtractEntryChunks(&output, name);
  output.Close();
  // The buffers can be as large as maxChunk allows; do not keep them.
  packedBuffer = std::vector<uint8_t>();
  plainBuffer = std::vector<uint8_t>();
  if (!written) {
    platform::DeleteFileAt(destination);
    return false;
  }
  return true;
}
