#pragma once
// The reader of the inner "QZBUNDLE" archive: a 25-byte plain header, then
// named entries cut into zlib-compressed chunks, every byte scrambled with the
// archive key, then (stored plain) an optional signature block, its length,
// the tag "QZSG" and the SHA-1 digest of the unscrambled entry list.
//
// Opening checks the header and verifies the archive (see
// archive/archive_verification.cpp), which also fills the entry directory.
// Entries are then found by name and read through a small cache of
// decompressed chunks, line by line or in blocks, or extracted into files.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_entry_list.h"
#include "archive/archive_scrambler.h"
#include "archive/chunk_inflate.h"
#include "format/archive_format.h"
#include "format/key_record_format.h"
#include "platform/platform.h"
#include "platform/wide_string.h"
#include "support/debug_log.h"

namespace CryptoPP {
class SHA1;
}

struct CachedChunk {
  size_t index = 0;  // chunk number within its entry
  std::vector<uint8_t> data;
};

// An entry opened by FindEntry. Owned by the reader; released by CloseEntry
// or Close.
struct ArchiveEntry {
  uint64_t totalSize = 0;
  uint64_t offset = 0;  // current read offset within the content
  std::vector<ChunkDescriptor> chunks;
  std::vector<uint64_t> chunkStart;  // content offset of each chunk's first byte
  std::deque<CachedChunk> cache;     // oldest first
  // The shared scan position when FindEntry began; CloseEntry returns there.
  int64_t resumeOffset = 0;
  UnscrambleState resumeState;
};

// One entry as the verification walk found it: where its chunk list starts
// (at its chunkCount) and the unscrambling state there. FindEntry and
// ExtractEntry walk the list again from there; nothing is kept per chunk, so the walk's memory does
// not grow with the chunk count of an archive whose signature is not yet
// checked.
struct DirectoryRecord {
  std::string name;
  uint64_t totalSize = 0;
  uint32_t chunkCount = 0;
  int64_t chunkListOffset = 0;
  UnscrambleState chunkListState;
};

struct ArchiveSignatureCheck;  // the signature verifier while VerifyArchive runs
struct ArchiveTail;
struct SignatureBlockFields;

// The keys an archive is read with: the scrambling key material (5,000
// bytes) and the DER public root key that signs key records. The stub passes
// its built-in keys; the bundling tool passes those of a key directory.
struct ArchiveKeys {
  std::string archiveKey;
  std::string rootKeyDer;
};

class ArchiveReader {
 public:
  // Decompressed chunks kept per open entry.
  static constexpr size_t ChunkCacheCapacity = 10;

  explicit ArchiveReader(const ArchiveKeys& keys);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Settings, used before opening. The goal is the purpose code the key
  // record of a signed archive must carry (four characters; "AVSG" until set).
  void SetGoal(const std::string& goal);
  void SetMaxChunk(uint32_t maxChunk);
  // Whether an archive without a valid signature is refused (true until set).
  void SetSignatureRequired(bool required);
  // Where the reader's log lines go besides the debug log (none until set),
  // for a caller that reports why an archive was refused.
  void SetLogSink(LogSink sink);

  // Opens and (unless `skipVerification`) verifies the archive at `path`.
  // On success the reader is open for reading and rewound.
  bool OpenArchive(const WideString& path, bool skipVerification);
  bool IsOpen() const { return isOpen; }

  // Back to the first entry record. False unless open for reading.
  bool Rewind();
  // The next entry's name, or nothing at the end of the list (which rewinds).
  std::optional<std::string> NextEntryName();
  // Reads past the current entry's chunks. True when everything was read.
  bool SkipEntry();

  // Opens an entry by name: through the directory, else by scanning the
  // archive. Null when the name is absent (or 32 entries are open already).
  ArchiveEntry* FindEntry(const std::string& name);
  // Reads up to `itemCount` items of `itemSize` bytes from the entry's
  // current offset; returns the count of whole items delivered.
  size_t ReadEntry(ArchiveEntry* entry, void* buffer, size_t itemSize, size_t itemCount);
  // Reads one line: carriage returns dropped, the line feed kept, at most
  // capacity - 1 bytes, zero-terminated. Null at the end of the entry.
  char* ReadEntryLine(ArchiveEntry* entry, char* buffer, size_t capacity);
  // Releases the entry and returns the scan position to where its search began.
  void CloseEntry(ArchiveEntry* entry);

  // Writes the named entry's content into a new file at `destination`. On
  // any failure the destination is deleted and false returned.
  bool ExtractEntry(const WideString& destination, const std::string& name);
  // True when the last ExtractEntry failed because its destination could not
  // be created or written (a full disk, say), not because of the archive.
  bool LastExtractionWriteFailed() const { return extractionWriteFailed; }

  // Closes every open entry, frees the directory and closes the file.
  void Close();

  // The low-level read through which every scrambled byte passes: reads
  // `itemSize` * `itemCount` bytes at the current position. With
  // Hashing::On, the stored bytes go into the signature verifier (while one
  // exists) and the unscrambled ones into the SHA-1; with Unscrambling::Skip,
  // the bytes stay as stored and only the unscrambling state advances.
  // Returns whole items read.
  size_t ReadHashed(void* buffer, size_t itemSize, size_t itemCount, Hashing hashing,
                    Unscrambling unscrambling);

  // What verification found; for inspection and tests.
  const std::vector<DirectoryRecord>& Directory() const { return directory; }
  // Bytes of the scrambled entry list read from the file since opening.
  uint64_t ListBytesRead() const { return list.bytesRead; }
  uint8_t FormatByte() const { return formatByte; }
  const uint32_t* HeaderValues() const { return headerValues; }
  const std::vector<uint8_t>& SignatureBlock() const { return signatureBlock; }
  // The largest packed size a chunk may have with the current maxChunk.
  uint64_t MaxPackedSize() const { return MaxPackedChunkSize(maxChunk); }

 private:
  // Whether the reader is open for reading (the only mode it enters).
  enum class Mode { Closed, Reading };
  // How loading one chunk for ReadEntry ended.
  enum class ChunkLoad { Loaded, ShortRead, Undecodable };

  // Verification, in archive/archive_verification.cpp: the tail and the
  // signature block, the key record's verifier, the header, the entry walk,
  // the bytes between the entry list and the block, and the digest.
  bool VerifyArchive();
  bool ReadSignatureBlock(const ArchiveTail& tail, SignatureBlockFields* block);
  bool StartSignatureCheck(const SignatureBlockFields& block);
  bool FeedArchiveHeader();
  bool WalkEntriesForVerification();
  // Reads one entry's chunks (hashed) into a new directory record; the
  // chunks' data is passed over as stored when `data` is Unscrambling::Skip.
  bool ScanEntry(const std::string& name, Unscrambling data);
  bool FeedBytesBeforeBlock(int64_t blockStart);
  bool DigestMatches(const uint8_t (&storedDigest)[ArchiveDigestSize]);

  void RewindStream();  // seek to the first entry record, fresh state
  // Rewinds and walks the names up to `name`; the stream is then at the
  // entry's chunkCount. False when the list ends first.
  bool ScanToEntry(const std::string& name);
  // Puts the stream at the named entry's chunkCount: straight there when the
  // directory holds the entry (no byte in front of it is read again), else
  // by ScanToEntry. False when the entry cannot be reached.
  bool SeekToEntryChunks(const std::string& name);
  // Reads and decompresses one chunk at its descriptor into `plain`.
  ChunkLoad LoadChunk(const ChunkDescriptor& chunk, std::vector<uint8_t>* plain);
  bool ExtractEntryChunks(platform::File* destination, const std::string& name);
  bool ReadEntryByte(ArchiveEntry* entry, uint8_t* byte);
  ArchiveEntry* RegisterEntry(std::unique_ptr<ArchiveEntry> entry);
  // Walks the chunk list at the current position into the entry's
  // descriptors. False when it has no chunk count or a chunk above the limit.
  bool GatherChunks(ArchiveEntry* entry, const std::string& name);
  // Installs or removes the signature verifier that hashed reads feed.
  void SetVerifier(std::unique_ptr<ArchiveSignatureCheck> check);

  // The open archive.
  platform::File file;
  WideString path;
  int64_t fileSize = 0;
  bool isOpen = false;
  Mode mode = Mode::Closed;
  bool extractionWriteFailed = false;
  uint8_t formatByte = 0;
  uint32_t headerValues[ArchiveHeaderValueCount] = {};

  // The entry list as it is read: the file, the key tables cut from the
  // owned key copy, the unscrambling state, and the hashes of verification.
  std::string archiveKey;
  ScrambledStream list;

  uint32_t maxChunk = DefaultArchiveMaxChunk;
  std::vector<std::unique_ptr<ArchiveEntry>> openEntries;
  std::vector<DirectoryRecord> directory;
  std::vector<uint8_t> packedBuffer;  // one chunk's stored bytes
  std::vector<uint8_t> plainBuffer;   // one chunk's content while extracting
  ChunkInflater inflater;             // decompresses every chunk read

  // Verification.
  std::unique_ptr<CryptoPP::SHA1> sha1;
  char goal[KeyRecordGoalLength + 1] = {};  // DefaultArchiveGoal until set
  std::string rootKeyDer;
  bool signatureRequired = true;
  std::unique_ptr<ArchiveSignatureCheck> verifier;  // only during VerifyArchive
  std::vector<uint8_t> signatureBlock;
  LogSink logSink;
};
