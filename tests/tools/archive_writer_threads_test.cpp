// The archive writer compresses chunks on several threads and writes them in
// order: the archive's bytes, its summary, the progress it reports and the
// error it stops with are the same for any thread count as for one thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_writer.h"
#include "common/archive_fixture.h"
#include "common/test_files.h"

namespace {

// Bytes that compress a little but not to nothing, different per seed.
std::string Content(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 3;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = char((x >> 24) & 0x3F);
  }
  return bytes;
}

struct Written {
  bool ok = false;
  std::string error;
  std::string bytes;
  std::vector<ArchiveEntrySummary> summary;
  std::vector<uint64_t> progress;
};

Written Write(const TempDir& dir, const std::vector<ArchiveInput>& inputs, bool sign, unsigned threads) {
  ArchiveWriteOptions options;
  options.sign = sign;
  options.chunkSize = 1000;
  options.compressionThreads = threads;
  Written written;
  options.progress = [&written](uint64_t bytes) { written.progress.push_back(bytes); };
  const WideString out = dir.File("archive-" + std::to_string(threads));
  written.ok = WriteArchive(Narrow(out), inputs, DevKeys(), options, &written.summary, &written.error);
  if (written.ok) written.bytes = ReadWholeFile(out);
  return written;
}

class ArchiveWriterThreads : public testing::Test {
 protected:
  void SetUp() override {
    // Entries of no chunk, a part of one, exactly one, and many, in an
    // order that mixes small and large.
    const size_t sizes[] = {0, 1, 999, 1000, 1001, 25000, 0, 7777, 64000, 3};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      const WideString path = dir.Write("input" + std::to_string(i), Content(sizes[i], uint32_t(i)));
      inputs.push_back({"entry\\" + std::to_string(i), Narrow(path)});
    }
  }
  TempDir dir;
  std::vector<ArchiveInput> inputs;
};

TEST_F(ArchiveWriterThreads, AnyThreadCountWritesTheSameArchive) {
  const Written one = Write(dir, inputs, false, 1);
  ASSERT_TRUE(one.ok) << one.error;
  for (const unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Written many = Write(dir, inputs, false, threads);
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_TRUE(one.bytes == many.bytes) << "the archives differ";
    EXPECT_EQ(one.progress, many.progress);
    ASSERT_EQ(one.summary.size(), many.summary.size());
    for (size_t i = 0; i < one.summary.size(); ++i) {
      EXPECT_EQ(one.summary[i].name, many.summary[i].name);
      EXPECT_EQ(one.summary[i].size, many.summary[i].size);
      EXPECT_EQ(one.summary[i].chunks, many.summary[i].chunks);
      EXPECT_EQ(one.summary[i].storedSize, many.summary[i].storedSize);
    }
  }
}

// A signed archive's signatures are randomised; everything the signature
// block covers is the same, and the archive verifies and reads back.
TEST_F(ArchiveWriterThreads, SignedArchiveMatchesUpToItsSignatureBlock) {
  const Written one = Write(dir, inputs, true, 1);
  const Written many = Write(dir, inputs, true, 4);
  ASSERT_TRUE(one.ok) << one.error;
  ASSERT_TRUE(many.ok) << many.error;
  ASSERT_EQ(one.bytes.size(), many.bytes.size());
  const std::string& bytes = many.bytes;
  const size_t lengthAt = bytes.size() - 28;
  const uint32_t blockLength =
      uint32_t(uint8_t(bytes[lengthAt])) | uint32_t(uint8_t(bytes[lengthAt + 1])) << 8 |
      uint32_t(uint8_t(bytes[lengthAt + 2])) << 16 | uint32_t(uint8_t(bytes[lengthAt + 3])) << 24;
  ASSERT_LT(blockLength, lengthAt);
  const size_t blockStart = lengthAt - blockLength;
  EXPECT_TRUE(one.bytes.substr(0, blockStart) == many.bytes.substr(0, blockStart));

  const WideString path = dir.File("archive-4");
  ArchiveReader reader(DevArchiveKeys());
  reader.SetGoal("IBND");
  ASSERT_TRUE(reader.OpenArchive(path, false));
  for (size_t i = 0; i < inputs.size(); ++i) {
    const WideString out = dir.File("out" + std::to_string(i));
    ASSERT_TRUE(reader.ExtractEntry(out, inputs[i].name));
    EXPECT_TRUE(ReadWholeFile(out) == ReadWholeFile(Wide(inputs[i].path))) << inputs[i].name;
  }
}

// An input that cannot be read stops the write with the same error whatever
// the thread count, and leaves no archive behind.
TEST_F(ArchiveWriterThreads, MissingInputFailsTheSameWay) {
  inputs[7].path += ".missing";
  const Written one = Write(dir, inputs, false, 1);
  const Written many = Write(dir, inputs, false, 4);
  EXPECT_FALSE(one.ok);
  EXPECT_FALSE(many.ok);
  EXPECT_NE(one.error.find(".missing"), std::string::npos) << one.error;
  EXPECT_EQ(one.error, many.error);
  EXPECT_FALSE(FileExists(dir.File("archive-4")));
}

}  // namespace
