// The attachment readers on tests/data/attachment-chain.bin, a chain whose
// bytes were worked out without the bundling tool (tests/data/make_golden.py):
// the trailers, offsets, digests and payloads listed in tests/data/README.md.
// A fault made alike in the tool's writer and the stub's readers passes the
// round trips of the other tests, but not these.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bundle_section.h"
#include "common/pe_fixture.h"
#include "common/test_files.h"
#include "container/attachment_chain.h"
#include "container/attachment_reader.h"
#include "platform/platform.h"
#include "support/debug_log.h"

namespace {

const char GoldenChainFile[] = "attachment-chain.bin";
// SetUp refuses a data file of any other size, so a changed file fails once there, not in every
// offset below.
constexpr size_t GoldenChainSize = 464;
constexpr int64_t GoldenFirstRecord = 56;  // the bytes in front of it are no trailer

// The "LOAD" payload: every byte value once, then a line of text.
std::string LoadPayload() {
  std::string payload;
  for (int b = 0; b < 256; ++b) payload.push_back(char(b));
  // 256 bytes plus a 31-byte line of text: the 287 bytes of the LOAD record.
  return payload + "stand-in for the setup program\n";
}

// Lower-case hex, two digits per byte, for comparing stored digests with the listed strings. two
// holds the two digits plus the terminator snprintf writes.
std::string Hex(const uint8_t* bytes, size_t size) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

// What each trailer should hold. payloadOffset is where the payload begins, and its 28-byte
// trailer follows at payloadOffset + length.
struct ExpectedRecord {
  std::string tag;
  int64_t payloadOffset;
  uint32_t length;
  std::string md5;
};

// Nearest the end first, as the chain is walked.
const std::vector<ExpectedRecord> GoldenRecords = {
    {"TYPE", 430, 6, "73be252ca82217b1458a25e6b4e99f15"},
    {"LOAD", 115, 287, "3483fc2d373ce97aced96a979c97be42"},
    {"EMPT", 87, 0, "d41d8cd98f00b204e9800998ecf8427e"},
    {"TYPE", 56, 3, "c00425797de3c98e7b32e814b54a6ec5"},
};

class GoldenAttachmentChain : public testing::Test {
 protected:
  // Reads the chain from the test data directory and checks its size. It then copies the chain
  // into a temporary directory, where the readers open it.
  void SetUp() override {
    chain_ = ReadTestData(GoldenChainFile);
    ASSERT_EQ(chain_.size(), GoldenChainSize);
    path_ = dir_.File(GoldenChainFile);
    WriteFileBytes(path_, chain_);
  }

  std::string chain_;
  TempDir dir_;
  WideString path_;
};

// Records come nearest the end first. The walk ends where a trailer before the first record would
// lie, 56 − 28 = 28, and finds no magic there. Offsets chain: TYPE at 56 with 3 bytes has its
// trailer at 59–86, so EMPT's empty payload starts at 87 and LOAD's at 87 + 28 = 115.
TEST_F(GoldenAttachmentChain, WalkFindsEveryTrailerField) {
  platform::File file;
  ASSERT_TRUE(file.Open(path_, platform::OpenMode::StreamRead));
  std::vector<AttachmentRecord> records;
  const ChainWalkEnd end =
      WalkAttachmentChain(file, int64_t(GoldenChainSize), [&](const AttachmentRecord& record) {
        records.push_back(record);
        return true;
      });
  EXPECT_EQ(end.reason, ChainEnd::NoMagic);
  EXPECT_EQ(end.position, GoldenFirstRecord - 28);
  ASSERT_EQ(records.size(), GoldenRecords.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + " from the end, " + GoldenRecords[i].tag);
    const AttachmentTrailer& trailer = records[i].trailer;
    EXPECT_EQ(std::string(trailer.tag, 4), GoldenRecords[i].tag);
    EXPECT_EQ(std::string(trailer.magic, 4), "ABD2");
    EXPECT_EQ(trailer.length, GoldenRecords[i].length);
    EXPECT_EQ(records[i].payloadOffset, GoldenRecords[i].payloadOffset);
    EXPECT_EQ(records[i].trailerOffset, GoldenRecords[i].payloadOffset + GoldenRecords[i].length);
    EXPECT_EQ(Hex(trailer.digest, sizeof trailer.digest), GoldenRecords[i].md5);
  }
}

// Each tag is read by all three readers. The two file readers work on the plain chain;
// ReadAttachment works on an image whose bundle section is grown by the chain's size, with the
// chain appended behind it. A null progress callback is passed and accepted.
TEST_F(GoldenAttachmentChain, ReadersDeliverThePlainPayloads) {
  struct Case {
    std::string tag;
    std::string content;  // the later "TYPE" serves the tag
    int32_t payloadOffset;
  };
  const std::vector<Case> cases = {
      {"TYPE", "silent", 430},
      {"LOAD", LoadPayload(), 115},
      {"EMPT", "", 87},
  };
  // The same chain as the bundle section of an image.
  std::string imageBytes = pefixture::MakeImage(pefixture::MachineTypeI386);
  std::string error;
  ASSERT_TRUE(GrowBundleSection(&imageBytes, chain_.size(), &error)) << error;
  const WideString image = dir_.File("image.exe");
  WriteFileBytes(image, imageBytes + chain_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const WideString destination = dir_.File("out.bin");
    DebugLogCapture log;
    EXPECT_TRUE(ExtractAttachment(path_, c.tag, destination, false, 25, 50, nullptr));
    EXPECT_EQ(log.Lines().back(), "Extracted\n");
    EXPECT_TRUE(ReadWholeFile(destination) == c.content);
    int32_t offset = -1;
    EXPECT_TRUE(ReadAttachmentEx(path_, c.tag, &offset) == c.content);
    EXPECT_EQ(offset, c.payloadOffset);
    EXPECT_TRUE(ReadAttachment(image, c.tag) == c.content);
  }
}

// All four trailers are logged, the later TYPE first, before the walk ends as not found.
TEST_F(GoldenAttachmentChain, MissingTagWalksPastTheFirstRecord) {
  DebugLogCapture log;
  EXPECT_FALSE(ExtractAttachment(path_, "_SG2", dir_.File("out.bin"), false, 25, 50, nullptr));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"Going to extract file: _SG2\n", "Found attachment: TYPE\n",
                                      "Found attachment: LOAD\n", "Found attachment: EMPT\n",
                                      "Found attachment: TYPE\n", "Not found!\n"}));
}

// The TYPE trailer starts at 436 with its 16-byte digest first, so 436 + 15 is the digest's last
// byte and 436 + 16 the length's first byte. EMPT has no payload, so 87 is its digest's first
// byte. A changed payload, digest or length all end in the digest check. Changing the file's last
// byte breaks the final magic, so no trailer is found at all.
TEST_F(GoldenAttachmentChain, OneChangedByteIsRefused) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t flip;
    std::string tag;
    std::string lastLine;
  };
  const std::vector<Case> cases = {
      {"LOAD payload byte", 115 + 200, 0x01, "LOAD", "hash fail\n"},
      {"TYPE payload byte", 430, 0x80, "TYPE", "hash fail\n"},
      {"TYPE digest byte", 436 + 15, 0x01, "TYPE", "hash fail\n"},
      {"TYPE length", 436 + 16, 0x01, "TYPE", "hash fail\n"},
      {"EMPT digest byte", 87, 0x10, "EMPT", "hash fail\n"},
      {"last magic", GoldenChainSize - 1, 0x01, "TYPE", "Not found!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = chain_;
    changed[c.offset] = char(uint8_t(changed[c.offset]) ^ c.flip);
    const WideString path = dir_.File("changed.bin");
    WriteFileBytes(path, changed);
    const WideString destination = dir_.File("out.bin");
    DebugLogCapture log;
    EXPECT_FALSE(ExtractAttachment(path, c.tag, destination, false, 25, 50, nullptr));
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back(), c.lastLine);
    EXPECT_FALSE(FileExists(destination));
    // ReadAttachmentEx refuses each changed file too.
    EXPECT_EQ(ReadAttachmentEx(path, c.tag, nullptr), "");
  }
}

}  // namespace
