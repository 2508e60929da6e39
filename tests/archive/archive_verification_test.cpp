// Verification of inner archives when they are opened: which archives are
// accepted, and the log lines that tell why one is refused.
#include <gtest/gtest.h>

#include <cryptopp/filters.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/archive_fixture.h"
#include "common/test_files.h"
#include "archive/archive_reader.h"
#include "public_key_record_writer.h"
#include "support/debug_log.h"

namespace {

using Lines = std::vector<std::string>;

// Log lines are compared exactly, trailing newline included, so these must match the reader's text
// character for character; only some of the reader's messages end in a newline.
const std::string Validating = "Validating checksum";
const std::string ReadSignature = "Going to read signature";
const std::string ReadChecksum = "Going to read checksum";
const std::string IterateDone = "Iterate done";
const std::string JunkDone = "Junk read done";
const std::string Invalid = "Digital signature is invalid!";
const std::string InvalidSha1 = "Invalid SHA1 encountered!\n";

// Built from Crypto++'s own exception message, so the expected line follows whatever text the
// library gives that failure.
std::string SignatureFailure() {
  return "Exception in validate sign: " +
         std::string(CryptoPP::SignatureVerificationFilter::SignatureVerificationFailed().what());
}

// Defaults used by Open when a test passes none: goal "IBND", the maximum chunk size and a
// required signature.
struct Settings {
  std::string goal = "IBND";
  uint32_t maxChunk = 26214400;
  bool signatureRequired = true;
};

// What one open produced: whether OpenArchive succeeded, every debug log line it wrote, and how
// many entries the directory held afterwards.
struct Outcome {
  bool opened = false;
  Lines lines;
  size_t directorySize = 0;
};

// Writes the archive to a fresh temporary file named "ibnd", applies every setting, then opens it
// with the development keys. The log is captured only around OpenArchive, so setup writes nothing
// to the lines. The directory is read after the capture ends, including when the open failed.
Outcome Open(const std::string& archive, const Settings& settings = Settings()) {
  TempDir dir;
  const WideString path = dir.Write("ibnd", archive);
  ArchiveReader reader(DevArchiveKeys());
  reader.SetGoal(settings.goal);
  reader.SetMaxChunk(settings.maxChunk);
  reader.SetSignatureRequired(settings.signatureRequired);
  Outcome outcome;
  {
    DebugLogCapture capture;
    outcome.opened = reader.OpenArchive(path, false);
    outcome.lines = capture.Lines();
  }
  outcome.directorySize = reader.Directory().size();
  return outcome;
}

// Little-endian 32-bit read. Each char goes through uint8_t first so a byte such as 0xF0 is not
// sign-extended. Example: bytes 10 00 00 00 give 16.
uint32_t Le32At(const std::string& bytes, size_t offset) {
  return uint32_t(uint8_t(bytes[offset])) | uint32_t(uint8_t(bytes[offset + 1])) << 8 |
         uint32_t(uint8_t(bytes[offset + 2])) << 16 | uint32_t(uint8_t(bytes[offset + 3])) << 24;
}

// A signed archive made by the writer, with the offsets the tests change.
struct WrittenArchive {
  // The signed archive as the writer made it.
  std::string bytes;
  std::string unsignedBytes;  // the same entries, unsigned
  // Middle of the first chunk of data.bin, so flipping it changes entry data and not a size or
  // name; stays 0 if the unsigned archive fails to open.
  int64_t dataOffset = 0;     // inside the first chunk's data
  // Offset where the signature block begins.
  size_t blockStart = 0;
  size_t blockLength = 0;
};

// Built once on first use and kept in a never-freed static, so every test shares the same bytes.
// The unsigned copy is opened with signatures not required only to locate data.bin's first chunk.
// The block's length sits in the four bytes at size - 28, and the block ends right before them: a
// 9,000-byte file whose length field reads 600 has its block at 8,372 to 8,971.
const WrittenArchive& Written() {
  static WrittenArchive* written = nullptr;
  if (written) return *written;
  written = new WrittenArchive;
  TempDir dir;
  const std::vector<TestEntry> entries = {{"install_script", "all\tdata.bin\r\n"},
                                          {"data.bin", std::string(5000, 'd') + "tail"}};
  ArchiveWriteOptions options;
  written->bytes = ReadWholeFile(WriteTestArchive(dir, "signed", entries, options));
  options.sign = false;
  const WideString unsignedPath = WriteTestArchive(dir, "unsigned", entries, options);
  written->unsignedBytes = ReadWholeFile(unsignedPath);
  ArchiveReader reader(DevArchiveKeys());
  reader.SetSignatureRequired(false);
  if (reader.OpenArchive(unsignedPath, true)) {
    ArchiveEntry* entry = reader.FindEntry("data.bin");
    if (entry && !entry->chunks.empty()) {
      written->dataOffset = entry->chunks[0].offset + entry->chunks[0].packedSize / 2;
    }
  }
  const std::string& bytes = written->bytes;
  written->blockLength = Le32At(bytes, bytes.size() - 28);
  written->blockStart = bytes.size() - 28 - written->blockLength;
  return *written;
}

// The lines that list a stored digest against the computed one.
Lines DigestCompareLines(const std::string& stored, const std::string& computed) {
  // A header line, then one line per byte of a 20-byte SHA-1: index in two decimal digits, both
  // bytes in two uppercase hex digits, e.g. "03: read 1A calc 1B\n". Both strings must hold at
  // least 20 bytes.
  Lines lines = {"Digest compare fail\n"};
  for (int i = 0; i < 20; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%02d: read %02X calc %02X\n", i, uint8_t(stored[size_t(i)]),
                  uint8_t(computed[size_t(i)]));
    lines.push_back(line);
  }
  return lines;
}

// Takes the string by value and XORs one byte, by default flipping bit 2, so the shared archive
// stays intact.
std::string Flipped(std::string bytes, size_t offset, uint8_t mask = 0x04) {
  bytes[offset] = char(uint8_t(bytes[offset]) ^ mask);
  return bytes;
}

TEST(ArchiveVerification, SignedArchiveIsAcceptedWithoutComparingTheDigest) {
  const WrittenArchive& written = Written();
  ASSERT_GT(written.dataOffset, 0);
  const Outcome good = Open(written.bytes);
  EXPECT_TRUE(good.opened);
  EXPECT_EQ((Lines{Validating, ReadSignature, ReadChecksum, IterateDone, JunkDone}), good.lines);
  EXPECT_EQ(2u, good.directorySize);

  // The digest is not what a signed archive stands on.
  const Outcome digestChanged = Open(Flipped(written.bytes, written.bytes.size() - 1));
  EXPECT_TRUE(digestChanged.opened);
}

TEST(ArchiveVerification, UnsignedArchive) {
  const WrittenArchive& written = Written();
  Settings required;
  const Outcome refused = Open(written.unsignedBytes, required);
  EXPECT_FALSE(refused.opened);
  // With a signature required, refusal comes right after validation starts: no checksum is read
  // and no walk happens.
  EXPECT_EQ((Lines{Validating, "Bundle is not digitally signed.", InvalidSha1}), refused.lines);

  Settings optional;
  optional.signatureRequired = false;
  const Outcome accepted = Open(written.unsignedBytes, optional);
  EXPECT_TRUE(accepted.opened);
  // When accepted unsigned, no signature is read and no junk line is logged, unlike the signed
  // path.
  EXPECT_EQ((Lines{Validating, "Warning: Bundle is not digitally signed.", ReadChecksum, IterateDone}),
            accepted.lines);
  EXPECT_EQ(2u, accepted.directorySize);
}

TEST(ArchiveVerification, UnsignedDigestMismatchListsBothDigests) {
  const WrittenArchive& written = Written();
  const std::string damaged = Flipped(written.unsignedBytes, size_t(written.dataOffset));
  // The stored digest is the file's last 20 bytes.
  const std::string stored = damaged.substr(damaged.size() - 20);
  const std::string computed =
      Sha1Digest(ScrambleEntryList(damaged.substr(25, damaged.size() - 45), DevKeys().archiveKey));
  Lines expected = {Validating, "Warning: Bundle is not digitally signed.", ReadChecksum, IterateDone};
  for (const std::string& line : DigestCompareLines(stored, computed)) expected.push_back(line);
  expected.push_back(InvalidSha1);
  Settings optional;
  optional.signatureRequired = false;
  const Outcome outcome = Open(damaged, optional);
  EXPECT_FALSE(outcome.opened);
  EXPECT_EQ(expected, outcome.lines);
}

TEST(ArchiveVerification, OneChangedStoredByteBreaksTheSignature) {
  const WrittenArchive& written = Written();
  // The signature (field 3) starts after the two first fields and its length.
  const size_t len1 = Le32At(written.bytes, written.blockStart);
  // The block is a series of fields, each a 32-bit length followed by its bytes.
  const size_t len2 = Le32At(written.bytes, written.blockStart + 4 + len1);
  // Skips field 1 and field 2 with their lengths plus field 3's length, then goes 100 bytes in:
  // with len1 10 and len2 20 this is blockStart + 138.
  const size_t signatureByte = written.blockStart + 8 + len1 + len2 + 4 + 100;
  struct Case {
    const char* what;
    size_t offset;
  } cases[] = {
      {"entry data", size_t(written.dataOffset)},
      {"header value", 17},
      {"signature", signatureByte},
  };
  // Every step of the walk still runs; the failure surfaces only at the end, after the junk is
  // read.
  const Lines refused = {Validating, ReadSignature,      ReadChecksum, IterateDone,
                         JunkDone,   SignatureFailure(), Invalid,      InvalidSha1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Open(Flipped(written.bytes, c.offset));
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(refused, outcome.lines);
  }

  // With the signature not required the same archive passes, after saying so.
  Settings optional;
  optional.signatureRequired = false;
  const Outcome passed = Open(Flipped(written.bytes, size_t(written.dataOffset)), optional);
  EXPECT_TRUE(passed.opened);
  // Same lines but without InvalidSha1, since the failure is only reported.
  EXPECT_EQ(
      (Lines{Validating, ReadSignature, ReadChecksum, IterateDone, JunkDone, SignatureFailure(), Invalid}),
      passed.lines);
}

TEST(ArchiveVerification, JunkBeforeTheBlockIsSignedInPieces) {
  ArchiveFields fields;
  fields.Entry("a", "content", 1000);
  fields.EndMarker();
  const std::string junk(10000, 'j');
  const std::string archive = fields.Signed(junk);
  const Outcome good = Open(archive);
  EXPECT_TRUE(good.opened);
  // The junk is logged in two pieces, 10,000 bytes and then 1,808, so the junk read spans 11,808
  // bytes here, more than the 10,000 'j' bytes added.
  EXPECT_EQ((Lines{Validating, ReadSignature, ReadChecksum, IterateDone, "Junk len 10000", "Junk len 1808",
                   JunkDone}),
            good.lines);

  // Assumes the junk follows the stored bytes directly; byte 5,000 lies in its first piece.
  const size_t junkByte = fields.Stored().size() + 5000;
  const Outcome damaged = Open(Flipped(archive, junkByte));
  EXPECT_FALSE(damaged.opened);
  EXPECT_EQ((Lines{Validating, ReadSignature, ReadChecksum, IterateDone, "Junk len 10000", "Junk len 1808",
                   JunkDone, SignatureFailure(), Invalid, InvalidSha1}),
            damaged.lines);
}

TEST(ArchiveVerification, MalformedSignatureBlocksAreRefusedSilently) {
  const WrittenArchive& written = Written();
  const std::string& good = written.bytes;
  const size_t start = written.blockStart;
  const size_t len1 = Le32At(good, start);
  const size_t len2 = Le32At(good, start + 4 + len1);
  // Offset of len3: the block start, both length fields and the bytes of fields 1 and 2.
  const size_t p = start + len1 + len2 + 8;
  const size_t len3 = Le32At(good, p);
  const size_t lengthField = good.size() - 28;
  // Copies the good archive and overwrites four bytes at the offset with a little-endian value.
  auto withValue = [&](size_t offset, uint32_t value) {
    std::string bytes = good;
    bytes.replace(offset, 4, Le32(value));
    return bytes;
  };
  struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"block of 8,193 bytes", withValue(lengthField, 8193)},
      {"negative block length", withValue(lengthField, 0xFFFFFFFF)},
      {"block reaching into the header", withValue(lengthField, uint32_t(good.size() - 40))},
      {"len1 negative", withValue(start, 0xFFFFFFFF)},
      {"len1 past the block", withValue(start, uint32_t(written.blockLength))},
      {"len2 one larger", withValue(start + 4 + len1, uint32_t(len2 + 1))},
      {"len3 negative", withValue(p, 0x80000000)},
      {"len3 past the block", withValue(p, uint32_t(written.blockLength))},
      {"len4 one smaller", withValue(p + 4 + len3, uint32_t(Le32At(good, p + 4 + len3) - 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Open(c.archive);
    EXPECT_FALSE(outcome.opened);
    // Each malformed block stops right after the signature is read, with no line naming the reason
    // and no checksum pass.
    EXPECT_EQ((Lines{Validating, ReadSignature, InvalidSha1}), outcome.lines);
  }
}

TEST(ArchiveVerification, KeyRecordMustCarryTheReadersGoal) {
  ArchiveFields fields;
  fields.Entry("install_script", "line\n", 1000);
  fields.EndMarker();
  const std::string stored = fields.Stored();
  const std::string record =
      MakePublicKeyRecord("AVSG", 0x7FFFFFF0, DevKeys().archiveSignerPublicDer, DevKeys().rootPrivateDer);
  std::string block, error;
  ASSERT_TRUE(MakeArchiveSignatureBlock(stored, DevKeys().archiveSignerPrivateDer, record, &block, &error))
      << error;
  // The trailer's digest is that of the unscrambled list, so it matches what the reader computes
  // here.
  const std::string archive = stored + MakeArchiveTrailer(block, Sha1Digest(fields.list));

  // Refused by a reader that wants "IBND"; the digest still matches, so no
  // digest lines follow.
  const Outcome refused = Open(archive);
  EXPECT_FALSE(refused.opened);
  // The goal check fails while the signature is read; the walk still runs and the refusal follows
  // it.
  EXPECT_EQ((Lines{Validating, ReadSignature, "Public key goal is AVSG, should be IBND\n",
                   "Invalid public key inside bundle", ReadChecksum, IterateDone, Invalid, InvalidSha1}),
            refused.lines);

  // Without a verifier the walk hashes the entry list as an unsigned
  // archive's, so a stored digest that differs is listed too.
  const std::string digest = Sha1Digest(fields.list);
  const std::string damagedDigest = Flipped(archive, archive.size() - 1);
  const Outcome digestDiffers = Open(damagedDigest);
  EXPECT_FALSE(digestDiffers.opened);
  Lines expected = {Validating,
                    ReadSignature,
                    "Public key goal is AVSG, should be IBND\n",
                    "Invalid public key inside bundle",
                    ReadChecksum,
                    IterateDone,
                    Invalid};
  for (const std::string& line :
       DigestCompareLines(damagedDigest.substr(damagedDigest.size() - 20), digest)) {
    expected.push_back(line);
  }
  expected.push_back(InvalidSha1);
  EXPECT_EQ(expected, digestDiffers.lines);

  // Accepted by one that wants "AVSG", the reader's goal when none is set.
  ArchiveReader reader(DevArchiveKeys());
  TempDir dir;
  dir.Write("ibnd", archive);
  // No SetGoal call, so the reader keeps its own default goal.
  EXPECT_TRUE(reader.OpenArchive(dir.File("ibnd"), false));
}

TEST(ArchiveVerification, ChunkSizesAreBoundedByMaxChunk) {
  // Sizes only: the walk refuses before it reads the data.
  auto withChunk = [](uint32_t packedSize, uint32_t plainSize) {
    ArchiveFields fields;
    // Hand-built entry: a one-byte name "a", a value of 1, then the packed and plain sizes. At
    // most 64 data bytes follow, enough for the 20-byte cases; oversized ones need no real data.
    fields.U32(1);
    fields.Bytes("a");
    fields.U32(1);
    fields.U32(packedSize);
    fields.U32(plainSize);
    fields.Bytes(std::string(packedSize < 64 ? packedSize : 64, 'z'));
    fields.EndMarker();
    return fields.Signed();
  };
  const uint32_t maxChunk = 26214400;
  // With maxChunk 26,214,400 the shifts give 6,400, 1,600 and 0, so the bound is 26,222,413 and
  // the case uses 26,222,414.
  const uint32_t packedBound = maxChunk + (maxChunk >> 12) + (maxChunk >> 14) + (maxChunk >> 25) + 13;
  struct Case {
    const char* what;
    uint32_t packedSize, plainSize;
    bool withinBounds;
  } cases[] = {
      {"plain size at maxChunk", 20, maxChunk, true},
      {"plain size one above", 20, maxChunk + 1, false},
      {"packed size one above the bound", packedBound + 1, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Open(withChunk(c.packedSize, c.plainSize));
    if (c.withinBounds) {
      // The data is never decompressed while verifying, so 20 bytes of
      // anything pass.
      EXPECT_TRUE(outcome.opened);
      EXPECT_EQ((Lines{Validating, ReadSignature, ReadChecksum, IterateDone, JunkDone}), outcome.lines);
    } else {
      EXPECT_FALSE(outcome.opened);
      // A size out of bounds fails the checksum read itself, so the walk never finishes and no
      // IterateDone is logged.
      EXPECT_EQ((Lines{Validating, ReadSignature, ReadChecksum, "Reading file for checksum failed!\n",
                       InvalidSha1}),
                outcome.lines);
    }
  }
}

TEST(ArchiveVerification, NameOf256BytesEndsTheListAndTheRestIsJunk) {
  ArchiveFields fields;
  fields.Entry("a", "first", 1000);
  const size_t listEnd = fields.list.size();
  fields.U32(256);
  fields.Bytes(std::string(256, 'n'));
  fields.Entry("b", "second", 1000);
  fields.EndMarker();
  const std::string archive = fields.Signed();
  // The walk reads the value 256 and stops; what follows it counts as junk.
  const size_t junk = fields.list.size() - listEnd - 4;
  const Outcome outcome = Open(archive);
  EXPECT_TRUE(outcome.opened);
  EXPECT_EQ((Lines{Validating, ReadSignature, ReadChecksum, IterateDone, "Junk len " + std::to_string(junk),
                   JunkDone}),
            outcome.lines);
  EXPECT_EQ(1u, outcome.directorySize);
}

TEST(ArchiveVerification, AtMost256Entries) {
  for (const uint32_t count : {256u, 257u}) {
    SCOPED_TRACE(count);
    ArchiveFields fields;
    for (uint32_t i = 0; i < count; ++i) fields.Entry("e" + std::to_string(i), "", 1000);
    fields.EndMarker();
    const Outcome outcome = Open(fields.Signed());
    // 256 entries open; 257 fail.
    EXPECT_EQ(count == 256, outcome.opened);
    if (count == 256) {
      EXPECT_EQ(256u, outcome.directorySize);
    } else {
      // The entry count is checked during the checksum walk and leaves the directory empty.
      EXPECT_EQ((Lines{Validating, ReadSignature, ReadChecksum, "Bundle holds more than 256 entries\n",
                       InvalidSha1}),
                outcome.lines);
      EXPECT_EQ(0u, outcome.directorySize);
    }
  }
}

}  // namespace
