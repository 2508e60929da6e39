#pragma once
// Inner archives for tests: the development key directory, archives written
// by the bundling tool's writer, and archives assembled field by field when a
// test needs one the writer refuses to make.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_writer.h"
#include "common/test_files.h"
#include "key_directory.h"

// The source tree's keys/dev directory, as a path this platform opens
// (a Z: drive path under Wine).
std::string DevKeyDirectoryPath();

// The development keys, private ones included; loaded once. The stub's
// archive and root keys are built from the same directory.
const KeyDirectory& DevKeys();

// The archive keys the stub reads with, taken from the development keys
// (the same material the test binaries' key constants are built from).
ArchiveKeys DevArchiveKeys();

struct TestEntry {
  std::string name;
  std::string content;
};

// Writes each entry's content to a file in `dir` and the archive made from
// them with WriteArchive to `dir`/`fileName`; returns the archive's path.
WideString WriteTestArchive(const TempDir& dir, const std::string& fileName,
                            const std::vector<TestEntry>& entries, const ArchiveWriteOptions& options);

// An archive assembled field by field: `list` holds the unscrambled entry
// list (offset 25 onwards); the finishing calls scramble it with the
// development archive key.
struct ArchiveFields {
  std::string list;

  void U32(uint32_t value);
  void Bytes(const std::string& bytes);
  // One chunk: packedSize, plainSize, data (compressed `plain`).
  void Chunk(const std::string& plain);
  // nameLength, name, chunkCount and the chunks of `content`.
  void Entry(const std::string& name, const std::string& content, uint32_t chunkSize);
  void EndMarker() { U32(0); }

  // Header, scrambled list and the digest of the list.
  std::string Unsigned() const;
  // Header, scrambled list, `junk`, then a signature block made with the
  // development signer over everything in front of it, L, "QZSG", digest.
  std::string Signed(const std::string& junk = "") const;
  // The stored bytes in front of the signature block.
  std::string Stored(const std::string& junk = "") const;
};

// Little-endian 32-bit value as 4 bytes.
std::string Le32(uint32_t value);
