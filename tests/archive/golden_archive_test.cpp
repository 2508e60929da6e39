// The archive reader on tests/data/archive-signed.qzb and
// archive-unsigned.qzb, two archives whose bytes were worked out without
// the bundling tool (tests/data/make_golden.py): the same three entries, the
// entry list scrambled by the script's own keyed stream, and either a
// signature block made with the development archive signer (with the key
// record of tests/data/key-record.bin) or only the SHA-1 digest. The values
// are those listed in tests/data/README.md. A fault made alike in the
// tool's scrambler and the reader's passes the round trips of the other
// tests, but not these.
#include <gtest/gtest.h>

#include <cryptopp/filters.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "common/archive_fixture.h"
#include "common/test_files.h"
#include "format/archive_format.h"
#include "support/debug_log.h"

namespace {

using Lines = std::vector<std::string>;

const char GoldenSignedFile[] = "archive-signed.qzb";
const char GoldenUnsignedFile[] = "archive-unsigned.qzb";
constexpr size_t GoldenSignedSize = 7908;
constexpr size_t GoldenUnsignedSize = 6240;
// Both archives share their first 6,220 bytes: header and entry list.
constexpr size_t GoldenBlockStart = 6220;
constexpr size_t GoldenBlockLength = 1660;
constexpr uint32_t GoldenPkcs1Length = 256, GoldenRecordLength = 566, GoldenPssLength = 256;

const std::string GoldenScript =
    "# golden archive\r\ndep-gui-silent,bin\\app.bin,app.bin\r\ndep-gui,empty.txt,empty.txt\n";

// The content of "bin\app.bin": the low byte of each step of a 32-bit
// xorshift (13, 17, 5) from 0x2545F491, 6,000 bytes.
std::string AppContent() {
  uint32_t x = 0x2545F491;
  std::string bytes;
  for (int i = 0; i < 6000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes.push_back(char(x & 0xFF));
  }
  return bytes;
}

struct ExpectedChunk {
  int64_t offset;
  uint32_t packedSize;
  uint32_t plainSize;
};

struct ExpectedEntry {
  std::string name;
  std::string content;
  std::vector<ExpectedChunk> chunks;
};

const std::vector<ExpectedEntry>& Entries() {
  static const std::vector<ExpectedEntry> entries = {
      {"install_script", GoldenScript, {{55, 68, 82}}},
      {"bin\\app.bin", AppContent(), {{150, 2059, 2048}, {2217, 2059, 2048}, {4284, 1915, 1904}}},
      {"empty.txt", "", {}},
  };
  return entries;
}

std::string SignatureFailure() {
  return "Exception in validate sign: " +
         std::string(CryptoPP::SignatureVerificationFilter::SignatureVerificationFailed().what());
}

// A reader set up as the install worker sets it up, or with the signature
// optional.
struct GoldenReader {
  explicit GoldenReader(bool signatureRequired) : reader(DevArchiveKeys()) {
    reader.SetGoal(InstallArchiveGoal);
    reader.SetMaxChunk(StubArchiveMaxChunk);
    reader.SetSignatureRequired(signatureRequired);
  }

  bool Open(const std::string& bytes) {
    path = dir.File("ibnd");
    WriteFileBytes(path, bytes);
    DebugLogCapture capture;
    const bool opened = reader.OpenArchive(path, false);
    lines = capture.Lines();
    return opened;
  }

  TempDir dir;
  WideString path;
  ArchiveReader reader;
  Lines lines;
};

void ExpectGoldenEntries(ArchiveReader& reader, const TempDir& dir) {
  EXPECT_EQ(reader.FormatByte(), 1);
  EXPECT_EQ(reader.HeaderValues()[0], 0x01020304u);
  EXPECT_EQ(reader.HeaderValues()[1], 7u);
  EXPECT_EQ(reader.HeaderValues()[2], 0xFFFFFFFFu);

  const std::vector<DirectoryRecord>& directory = reader.Directory();
  ASSERT_EQ(directory.size(), Entries().size());
  for (size_t i = 0; i < directory.size(); ++i) {
    const ExpectedEntry& expected = Entries()[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(directory[i].name, expected.name);
    EXPECT_EQ(directory[i].totalSize, expected.content.size());
    EXPECT_EQ(directory[i].chunkCount, expected.chunks.size());

    ArchiveEntry* entry = reader.FindEntry(expected.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->totalSize, expected.content.size());
    ASSERT_EQ(entry->chunks.size(), expected.chunks.size());
    for (size_t c = 0; c < entry->chunks.size(); ++c) {
      SCOPED_TRACE("chunk " + std::to_string(c));
      EXPECT_EQ(entry->chunks[c].offset, expected.chunks[c].offset);
      EXPECT_EQ(entry->chunks[c].packedSize, expected.chunks[c].packedSize);
      EXPECT_EQ(entry->chunks[c].plainSize, expected.chunks[c].plainSize);
    }
    std::string content(expected.content.size() + 1, '\0');
    EXPECT_EQ(reader.ReadEntry(entry, &content[0], 1, content.size()), expected.content.size());
    content.resize(expected.content.size());
    EXPECT_TRUE(content == expected.content);
    reader.CloseEntry(entry);

    const WideString destination = dir.File("entry.out");
    EXPECT_TRUE(reader.ExtractEntry(destination, expected.name));
    EXPECT_TRUE(ReadWholeFile(destination) == expected.content);
  }

  ArchiveEntry* script = reader.FindEntry(InstallScriptEntry);
  ASSERT_NE(script, nullptr);
  Lines lines;
  char line[2048];
  while (reader.ReadEntryLine(script, line, sizeof line) != nullptr) lines.push_back(line);
  reader.CloseEntry(script);
  EXPECT_EQ(lines, (Lines{"# golden archive\n", "dep-gui-silent,bin\\app.bin,app.bin\n",
                          "dep-gui,empty.txt,empty.txt\n"}));
  EXPECT_EQ(reader.FindEntry("absent"), nullptr);
}

class GoldenArchive : public testing::Test {
 protected:
  void SetUp() override {
    signed_ = ReadTestData(GoldenSignedFile);
    unsigned_ = ReadTestData(GoldenUnsignedFile);
    ASSERT_EQ(signed_.size(), GoldenSignedSize);
    ASSERT_EQ(unsigned_.size(), GoldenUnsignedSize);
  }
  std::string signed_;
  std::string unsigned_;
};

TEST_F(GoldenArchive, SignedArchiveOpensWithTheSignatureRequired) {
  GoldenReader golden(true);
  ASSERT_TRUE(golden.Open(signed_)) << testing::PrintToString(golden.lines);
  EXPECT_EQ(golden.lines, (Lines{"Validating checksum", "Going to read signature", "Going to read checksum",
                                 "Iterate done", "Junk read done"}));
  const std::vector<uint8_t>& block = golden.reader.SignatureBlock();
  ASSERT_EQ(block.size(), GoldenBlockLength);
  EXPECT_TRUE(std::string(block.begin(), block.end()) == signed_.substr(GoldenBlockStart, GoldenBlockLength));
  EXPECT_EQ(signed_.substr(GoldenSignedSize - 24, 4), "QZSG");
  // Fields 2 and 4 are the key record of tests/data/key-record.bin.
  const std::string record = ReadTestData("key-record.bin");
  EXPECT_TRUE(signed_.substr(GoldenBlockStart + 8 + GoldenPkcs1Length, GoldenRecordLength) == record);
  EXPECT_TRUE(signed_.substr(GoldenBlockStart + 16 + GoldenPkcs1Length + GoldenRecordLength + GoldenPssLength,
                             GoldenRecordLength) == record);
  ExpectGoldenEntries(golden.reader, golden.dir);
}

TEST_F(GoldenArchive, UnsignedArchiveOpensByItsDigestOnly) {
  EXPECT_TRUE(unsigned_.substr(0, GoldenBlockStart) == signed_.substr(0, GoldenBlockStart));
  GoldenReader required(true);
  EXPECT_FALSE(required.Open(unsigned_));
  EXPECT_EQ(required.lines,
            (Lines{"Validating checksum", "Bundle is not digitally signed.", "Invalid SHA1 encountered!\n"}));

  GoldenReader optional(false);
  ASSERT_TRUE(optional.Open(unsigned_)) << testing::PrintToString(optional.lines);
  EXPECT_EQ(optional.lines, (Lines{"Validating checksum", "Warning: Bundle is not digitally signed.",
                                   "Going to read checksum", "Iterate done"}));
  ExpectGoldenEntries(optional.reader, optional.dir);
}

struct ChangedByte {
  const char* name;
  size_t offset;
  uint8_t flip;  // 0x02 keeps the low bit, so the scrambled stream stays in step
  bool opens;
  std::string line;  // a line the log must hold ("" for none in particular)
};

void ExpectChangedBytes(const std::string& archive, bool signatureRequired,
                        const std::vector<ChangedByte>& cases) {
  for (const ChangedByte& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = archive;
    ASSERT_LT(c.offset, changed.size());
    changed[c.offset] = char(uint8_t(changed[c.offset]) ^ c.flip);
    GoldenReader golden(signatureRequired);
    EXPECT_EQ(golden.Open(changed), c.opens) << testing::PrintToString(golden.lines);
    if (!c.line.empty()) {
      EXPECT_NE(std::find(golden.lines.begin(), golden.lines.end(), c.line), golden.lines.end())
          << testing::PrintToString(golden.lines);
    }
  }
}

TEST_F(GoldenArchive, OneChangedByteOfTheSignedArchiveIsRefused) {
  const size_t pss = GoldenBlockStart + 12 + GoldenPkcs1Length + GoldenRecordLength;
  const size_t keyRecord = pss + GoldenPssLength + 4;
  ExpectChangedBytes(
      signed_, true,
      {
          {"magic", 0, 0x02, false, ""},
          {"header value", 13, 0x02, false, SignatureFailure()},
          {"entry name", 29, 0x02, false, SignatureFailure()},
          {"first chunk's data", 55 + 30, 0x02, false, SignatureFailure()},
          {"last chunk's data", 4284 + 1900, 0x02, false, SignatureFailure()},
          {"end marker", 6216, 0x02, false, ""},
          {"archive signature", pss + 10, 0x02, false, SignatureFailure()},
          {"key record's key", keyRecord + 12 + 100, 0x02, false, "Public key sign is not valid"},
          {"tag QZSG", GoldenSignedSize - 24, 0x02, false, "Bundle is not digitally signed."},
          // What the stub does not examine: the first signature, its key
          // record and, in a signed archive, the digest.
          {"PKCS #1 signature", GoldenBlockStart + 4 + 10, 0x02, true, ""},
          {"its key record", GoldenBlockStart + 8 + GoldenPkcs1Length + 100, 0x02, true, ""},
          {"digest", GoldenSignedSize - 1, 0x02, true, ""},
      });
}

TEST_F(GoldenArchive, OneChangedByteOfTheUnsignedArchiveIsRefused) {
  ExpectChangedBytes(unsigned_, false,
                     {
                         {"entry name", 29, 0x02, false, "Digest compare fail\n"},
                         {"middle chunk's data", 2217 + 1000, 0x02, false, "Digest compare fail\n"},
                         {"digest", GoldenUnsignedSize - 20, 0x02, false, "Digest compare fail\n"},
                         // The digest covers the entry list only.
                         {"header value", 13, 0x02, true, ""},
                     });
}

}  // namespace
