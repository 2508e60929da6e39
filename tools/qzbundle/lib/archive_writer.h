#pragma once
// Writes inner "QZBUNDLE" archives, the format the installer's archive reader
// opens (format/archive_format.h): the plain header with three values 0; the
// entry list scrambled with archive.key; for a signed archive the signature
// block (both signatures by archive-signer.der over the stored bytes in front
// of the block, each followed by archive-signer.rec), its length and "QZSG";
// always the SHA-1 digest of the unscrambled entry list.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "key_directory.h"

// The chunk size the writer cuts entries into unless told otherwise. The
// largest it accepts is the largest the installer reads, StubArchiveMaxChunk.
constexpr uint32_t DefaultArchiveChunkSize = 1u << 20;  // 1 MiB

struct ArchiveInput {
  std::string name;  // as stored; may contain backslashes
  std::string path;  // UTF-8 path of the file whose content it gets
};

struct ArchiveWriteOptions {
  bool sign = true;
  uint32_t chunkSize = DefaultArchiveChunkSize;
  // Threads that compress chunks; 0: one per core. The archive's bytes are
  // the same whatever the count.
  unsigned compressionThreads = 0;
  // Called after each chunk with the count of input bytes it took.
  std::function<void(uint64_t inputBytes)> progress;
};

// What was written for one entry.
struct ArchiveEntrySummary {
  std::string name;
  uint64_t size = 0;
  uint32_t chunks = 0;
  uint64_t storedSize = 0;  // bytes of the entry record in the archive
};

// Writes the archive to a temporary file beside `outPath` and renames it into
// place once complete; input files are streamed chunk by chunk. Signing needs
// `keys.archiveSignerPrivateDer` and `keys.archiveSignerRecord`; every archive
// needs `keys.archiveKey`. False with `*error` set on failure (nothing is left
// behind then).
bool WriteArchive(const std::string& outPath, const std::vector<ArchiveInput>& inputs,
                  const KeyDirectory& keys, const ArchiveWriteOptions& options,
                  std::vector<ArchiveEntrySummary>* summary, std::string* error);

// Building blocks, shared with tests that assemble archives field by field.

// The 25 plain header bytes.
std::string MakeArchiveHeader();

// Scrambles (or unscrambles) bytes of the entry list that start at offset 25.
std::string ScrambleEntryList(const std::string& bytes, const std::string& archiveKey);

// The signature block over `storedBytes` (the archive's bytes in front of
// the block, exactly as stored). False with `*error` when the key does not
// decode or signing fails.
bool MakeArchiveSignatureBlock(const std::string& storedBytes, const std::string& signerPrivateDer,
                               const std::string& signerRecord, std::string* block, std::string* error);

// What follows the signature block's position: for a non-empty `block` the
// block, its length and "QZSG"; then the 20-byte `digest`.
std::string MakeArchiveTrailer(const std::string& block, const std::string& digest);

// SHA-1 of `bytes`, 20 bytes.
std::string Sha1Digest(const std::string& bytes);
