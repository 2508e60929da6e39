/*
 * Builds test archives in two ways: through the bundling tool's WriteArchive with each content
 * staged as a file, or by appending raw fields to ArchiveFields::list and finishing it with a
 * header, the list scrambled by the development archive key, and a trailer. Each path takes its
 * keys from DevKeys, which loads them on first use.
 */
#include "common/archive_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "keys/key_constants.h"

std::string DevKeyDirectoryPath() { return SourceTreePath("keys/dev"); }

const KeyDirectory& DevKeys() {
  // Loaded on the first call only; a failed load is reported once and the incomplete directory is
  // still kept, so later calls neither retry nor report again.
  static std::unique_ptr<KeyDirectory> keys;
  if (!keys) {
    auto loaded = std::make_unique<KeyDirectory>();
    std::string error;
    if (!LoadKeyDirectory(DevKeyDirectoryPath(), PrivateKeys::Required, loaded.get(), &error)) {
      ADD_FAILURE() << "development keys: " << error;
    } else if (loaded->archiveKey.size() != ArchiveKeyLength ||
               std::memcmp(loaded->archiveKey.data(), ArchiveKey, ArchiveKeyLength) != 0) {
      ADD_FAILURE() << "the stub was not built with the development archive key";
    }
    keys = std::move(loaded);
  }
  return *keys;
}

ArchiveKeys DevArchiveKeys() { return ArchiveKeys{DevKeys().archiveKey, DevKeys().rootPublicDer}; }

// Lowest byte first: 0x01020304 gives the bytes 04 03 02 01.
std::string Le32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(char((value >> shift) & 0xFF));
  return bytes;
}

WideString WriteTestArchive(const TempDir& dir, const std::string& fileName,
                            const std::vector<TestEntry>& entries, const ArchiveWriteOptions& options) {
  std::vector<ArchiveInput> inputs;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Staged as input0, input1 and so on; the archive names each entry by its entry name, not by
    // this file name.
    const WideString input = dir.Write("input" + std::to_string(i), entries[i].content);
    inputs.push_back({entries[i].name, Narrow(input)});
  }
  const WideString archive = dir.File(fileName);
  std::string error;
  EXPECT_TRUE(WriteArchive(Narrow(archive), inputs, DevKeys(), options, nullptr, &error)) << error;
  return archive;
}

void ArchiveFields::U32(uint32_t value) { list += Le32(value); }

void ArchiveFields::Bytes(const std::string& bytes) { list += bytes; }

void ArchiveFields::Chunk(const std::string& plain) {
  // Sized by compressBound so that compress has room, then shrunk to the stream's real length,
  // which is the packedSize written.
  std::string packed(compressBound(uLong(plain.size())), '\0');
  uLongf packedSize = uLongf(packed.size());
  EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                           reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size())));
  packed.resize(packedSize);
  U32(uint32_t(packed.size()));
  U32(uint32_t(plain.size()));
  Bytes(packed);
}

void ArchiveFields::Entry(const std::string& name, const std::string& content, uint32_t chunkSize) {
  U32(uint32_t(name.size()));
  Bytes(name);
  // Rounded up: 10 bytes in chunks of 4 give 3 chunks of 4, 4 and 2 bytes; empty content gives 0
  // chunks.
  U32(uint32_t((content.size() + chunkSize - 1) / chunkSize));
  for (size_t at = 0; at < content.size(); at += chunkSize) Chunk(content.substr(at, chunkSize));
}

std::string ArchiveFields::Stored(const std::string& junk) const {
  return MakeArchiveHeader() + ScrambleEntryList(list, DevKeys().archiveKey) + junk;
}

std::string ArchiveFields::Unsigned() const { return Stored() + MakeArchiveTrailer("", Sha1Digest(list)); }

std::string ArchiveFields::Signed(const std::string& junk) const {
  // The signature covers the stored bytes, junk included, while the trailer's digest covers only
  // the unscrambled list.
  const std::string stored = Stored(junk);
  std::string block;
  std::string error;
  EXPECT_TRUE(MakeArchiveSignatureBlock(stored, DevKeys().archiveSignerPrivateDer,
                                        DevKeys().archiveSignerRecord, &block, &error))
      << error;
  return stored + MakeArchiveTrailer(block, Sha1Digest(list));
}
