// The verification walk of a forged archive (the genuine key record,
// signatures of zeros, a flood of empty chunks of 8 bytes each) runs before
// the signature is known to be bad, so it may keep nothing per chunk: its
// peak memory is the same for 50,000 chunks as for 400,000, and its time
// stays within a bound.
//
// This test program counts the bytes allocated through operator new (the
// replacement operators below), which every container of the reader uses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "archive/archive_reader.h"
#include "common/archive_fixture.h"
#include "common/test_files.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

// In front of every block: its size, padded to keep the block aligned.
struct alignas(std::max_align_t) BlockHeader {
  size_t size;
};

void* CountedAllocate(size_t size) {
  void* block = std::malloc(sizeof(BlockHeader) + size);
  if (block == nullptr) throw std::bad_alloc();
  static_cast<BlockHeader*>(block)->size = size;
  const size_t now = liveBytes.fetch_add(size) + size;
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<BlockHeader*>(block) + 1;
}

void CountedFree(void* pointer) noexcept {
  if (pointer == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(pointer) - 1;
  liveBytes.fetch_sub(header->size);
  std::free(header);
}

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* pointer) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer) noexcept { CountedFree(pointer); }
void operator delete(void* pointer, size_t) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer, size_t) noexcept { CountedFree(pointer); }

namespace {

std::string Field(const std::string& bytes) { return Le32(uint32_t(bytes.size())) + bytes; }

// One entry "install_script" of `chunkCount` chunks with packedSize and
// plainSize 0, then a signature block with the development key record (so
// that the walk runs with a verifier, as for a real signed archive) and
// signatures of zeros.
std::string ForgedChunkFlood(uint32_t chunkCount) {
  ArchiveFields fields;
  fields.U32(14);
  fields.Bytes("install_script");
  fields.U32(chunkCount);
  fields.list.append(size_t(chunkCount) * 8, '\0');
  fields.EndMarker();
  const std::string zeros(256, '\0');
  const std::string& record = DevKeys().archiveSignerRecord;
  const std::string block = Field(zeros) + Field(record) + Field(zeros) + Field(record);
  return fields.Stored() + MakeArchiveTrailer(block, std::string(20, '\0'));
}

struct WalkCost {
  bool opened = true;
  size_t peakBytes = 0;  // above what was allocated before OpenArchive
  double seconds = 0;
};

WalkCost OpenForged(uint32_t chunkCount) {
  TempDir dir;
  const WideString path = dir.Write("ibnd", ForgedChunkFlood(chunkCount));
  ArchiveReader reader(DevArchiveKeys());
  reader.SetGoal(InstallArchiveGoal);
  reader.SetMaxChunk(StubArchiveMaxChunk);

  WalkCost cost;
  const size_t before = liveBytes.load();
  peakBytes.store(before);
  const auto start = std::chrono::steady_clock::now();
  cost.opened = reader.OpenArchive(path, false);
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.peakBytes = peakBytes.load() - before;
  return cost;
}

TEST(ArchiveWalkMemory, ForgedChunkFloodKeepsNothingPerChunk) {
  const WalkCost small = OpenForged(50000);   // 400 KB of chunk records
  const WalkCost large = OpenForged(400000);  // 3.2 MB of chunk records
  EXPECT_FALSE(small.opened);
  EXPECT_FALSE(large.opened);
  std::printf(
      "peak above the start while opening: %zu bytes for 50,000 chunks, %zu bytes for 400,000 "
      "chunks (%.2f s)\n",
      small.peakBytes, large.peakBytes, large.seconds);
  // Kept per chunk, a 40-byte descriptor alone would be 16 MB for 400,000.
  EXPECT_LT(large.peakBytes, size_t(1) << 20);
  EXPECT_LT(large.peakBytes, small.peakBytes + 64 * 1024) << "the walk's memory grows with the chunk count";
  EXPECT_LT(large.seconds, 60.0);
}

// What the directory keeps is enough to open every entry of a genuine
// archive of many chunks, through the directory, and to read it whole.
TEST(ArchiveWalkMemory, EntriesOfManyChunksAreReadThroughTheDirectory) {
  ArchiveFields fields;
  std::string content;
  for (int i = 0; i < 3000; ++i) content += std::to_string(i) + ",";
  fields.Entry("install_script", "dep-gui,a,a\n", 4);
  fields.Entry("many", content, 7);
  fields.EndMarker();
  TempDir dir;
  dir.Write("ibnd", fields.Signed());
  ArchiveReader reader(DevArchiveKeys());
  reader.SetGoal(InstallArchiveGoal);
  ASSERT_TRUE(reader.OpenArchive(dir.File("ibnd"), false));
  ASSERT_EQ(2u, reader.Directory().size());
  EXPECT_EQ((content.size() + 6) / 7, reader.Directory()[1].chunkCount);
  EXPECT_EQ(content.size(), reader.Directory()[1].totalSize);

  ASSERT_EQ("install_script", reader.NextEntryName().value_or(""));
  ArchiveEntry* entry = reader.FindEntry("many");
  ASSERT_NE(nullptr, entry);
  std::string read(content.size(), '\0');
  EXPECT_EQ(content.size(), reader.ReadEntry(entry, &read[0], 1, read.size()));
  EXPECT_EQ(content, read);
  // Opening through the directory left the scan where it was: behind the
  // first entry's name.
  reader.CloseEntry(entry);
  EXPECT_TRUE(reader.SkipEntry());
  EXPECT_EQ("many", reader.NextEntryName().value_or(""));
}

}  // namespace
