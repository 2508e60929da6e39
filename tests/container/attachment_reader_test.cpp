// The three attachment readers over chains written by the bundling tool's
// writer: the search's edge cases, with the exact debug lines.
#include <gtest/gtest.h>

#include "common/attachment_fixture.h"
#include "common/pe_fixture.h"
#include "common/progress_lines.h"
#include "common/test_files.h"
#include "container/attachment_reader.h"
#include "launcher/progress_report.h"
#include "platform/platform.h"
#include "support/debug_log.h"

namespace {

using Lines = std::vector<std::string>;

// 40 bytes in front of the first record: never a trailer.
const std::string Prefix(40, 'x');

// Each test gets its own temporary directory and a capture of the debug log. The capture keeps
// every line since it was made or last cleared, so a test clears it before each reader call whose
// lines it compares.
class AttachmentReaderTest : public testing::Test {
 protected:
  // The same out.bin for every call within a test, so a later extraction overwrites an earlier
  // one; gtest builds a new fixture, and so a new directory, for each test.
  WideString Destination() const { return dir.File("out.bin"); }

  TempDir dir;
  DebugLogCapture log;
};

// The chain is walked from the file's end, so LOAD's trailer is met first and its 2,500,000-byte
// payload is stepped over to reach TYPE. ExtractAttachment and ReadAttachment log each trailer
// they pass. ReadAttachmentEx logs only the start and the result, and reports the payload offset,
// here 40, right behind the prefix.
TEST_F(AttachmentReaderTest, TagFoundAfterSteppingOverALargeRecord) {
  const std::string load = PatternBytes(2500000);
  const std::string chain = AttachmentRecord("TYPE", "gui") + AttachmentRecord("LOAD", load);
  const WideString plain = dir.Write("plain.bin", Prefix + chain);

  // With false the file is read as a plain chain; with true it is parsed as a PE image first, so a
  // plain file fails (see NotAnImage). 50 and 0 are the progress scale and base, and a 3-byte
  // payload is one chunk, so only 0% is reported.
  EXPECT_TRUE(ExtractAttachment(plain, "TYPE", Destination(), false, 50, 0, ReportProgress));
  EXPECT_EQ(ReadWholeFile(Destination()), "gui");
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: TYPE\n", "Found attachment: LOAD\n",
                                "Found attachment: TYPE\n", "Progress 0%", "Extracted\n"}));

  log.Clear();
  // -1 marks an offset that was never written: a miss leaves it as it was, so the test can tell a
  // found record from a missing one.
  int32_t offset = -1;
  EXPECT_EQ(ReadAttachmentEx(plain, "TYPE", &offset), "gui");
  EXPECT_EQ(offset, static_cast<int32_t>(Prefix.size()));
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: TYPE\n", "Extracted\n"}));

  log.Clear();
  // ReadAttachment takes no destination or progress: it finds the chain through the image's
  // headers and logs the same walk as ExtractAttachment, without progress lines.
  const WideString image = dir.Write("image.exe", ImageWithBundle(pefixture::MachineTypeI386, chain));
  EXPECT_EQ(ReadAttachment(image, "TYPE"), "gui");
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: TYPE\n", "Found attachment: LOAD\n",
                                "Found attachment: TYPE\n", "Extracted\n"}));

  log.Clear();
  // The 2,500,000-byte payload spans three 1 MiB chunks. The comparison uses == inside
  // EXPECT_TRUE, so a mismatch is not printed as two multi-megabyte strings.
  EXPECT_TRUE(ExtractAttachment(image, "LOAD", Destination(), true, 50, 0, ReportProgress));
  EXPECT_TRUE(ReadWholeFile(Destination()) == load);
}

// A missing tag makes the walk pass every record down to the first. It ends when the next trailer
// position, 40 − 28 = 12, holds no trailer in the prefix bytes, and a failed extraction leaves no
// destination file.
TEST_F(AttachmentReaderTest, MissingTagWalksToTheFirstRecord) {
  const std::string chain = AttachmentRecord("TYPE", "gui") + AttachmentRecord("LOAD", "setup");
  const WideString plain = dir.Write("plain.bin", Prefix + chain);
  const WideString image = dir.Write("image.exe", ImageWithBundle(pefixture::MachineTypeAmd64, chain));
  const Lines walked{"Going to extract file: _SG2\n", "Found attachment: LOAD\n", "Found attachment: TYPE\n",
                     "Not found!\n"};

  EXPECT_FALSE(ExtractAttachment(plain, "_SG2", Destination(), false, 50, 0, ReportProgress));
  EXPECT_FALSE(FileExists(Destination()));
  EXPECT_EQ(log.Lines(), walked);

  log.Clear();
  EXPECT_EQ(ReadAttachment(image, "_SG2"), "");
  EXPECT_EQ(log.Lines(), walked);

  log.Clear();
  int32_t offset = -1;
  // Unlike the other two readers, ReadAttachmentEx logs no trailers on its way, and the offset
  // stays -1 when nothing matches.
  EXPECT_EQ(ReadAttachmentEx(plain, "_SG2", &offset), "");
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: _SG2\n", "Not found!\n"}));
}

TEST_F(AttachmentReaderTest, StepBelowTheFileStartEndsTheSearch) {
  // The first record starts at offset 0: the next step would go to -28.
  const WideString plain = dir.Write("plain.bin", AttachmentRecord("TYPE", "gui"));
  // After TYPE the walk stops as not found without reading before the file, and no progress is
  // reported.
  EXPECT_FALSE(ExtractAttachment(plain, "LOAD", Destination(), false, 50, 0, ReportProgress));
  EXPECT_EQ(log.Lines(),
            (Lines{"Going to extract file: LOAD\n", "Found attachment: TYPE\n", "Not found!\n"}));
  // A file shorter than a trailer: the first position is already below 0.
  log.Clear();
  const WideString tiny = dir.Write("tiny.bin", "ABD2");
  // A null offset pointer is accepted. The 4-byte file cannot hold a 28-byte trailer, so the first
  // position is 4 − 28 = −24.
  EXPECT_EQ(ReadAttachmentEx(tiny, "LOAD", nullptr), "");
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: LOAD\n", "Not found!\n"}));
}

// Tags must be exactly four characters. Each of the three readers checks that before any walk and
// logs one refusal line, so each loop turn expects three identical lines.
TEST_F(AttachmentReaderTest, TagsOfThreeAndFiveCharactersAreRefusedBeforeTheSearch) {
  const WideString plain = dir.Write("plain.bin", Prefix + AttachmentRecord("TYPE", "gui"));
  for (const std::string tag : {"TYP", "TYPES"}) {
    SCOPED_TRACE(tag);
    log.Clear();
    EXPECT_FALSE(ExtractAttachment(plain, tag, Destination(), false, 50, 0, ReportProgress));
    EXPECT_FALSE(FileExists(Destination()));  // opened, then deleted
    EXPECT_EQ(ReadAttachment(plain, tag), "");
    EXPECT_EQ(ReadAttachmentEx(plain, tag, nullptr), "");
    const std::string refused = "Invalid type to extract: " + tag + "\n";
    EXPECT_EQ(log.Lines(), (Lines{refused, refused, refused}));
  }
}

// A record of length 0 has its trailer right at its payload offset, 40. It is still matched: the
// destination is created empty, and ReadAttachmentEx returns an empty string with the offset set,
// which a miss would leave at -1.
TEST_F(AttachmentReaderTest, ZeroLengthRecord) {
  const WideString plain =
      dir.Write("plain.bin", Prefix + AttachmentRecord("EMPT", "") + AttachmentRecord("TYPE", "x"));
  EXPECT_TRUE(ExtractAttachment(plain, "EMPT", Destination(), false, 50, 0, ReportProgress));
  EXPECT_TRUE(FileExists(Destination()));
  EXPECT_EQ(ReadWholeFile(Destination()), "");
  // No progress is reported for no bytes.
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: EMPT\n", "Found attachment: TYPE\n",
                                "Found attachment: EMPT\n", "Extracted\n"}));
  log.Clear();
  int32_t offset = -1;
  EXPECT_EQ(ReadAttachmentEx(plain, "EMPT", &offset), "");
  EXPECT_EQ(offset, static_cast<int32_t>(Prefix.size()));
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: EMPT\n", "Extracted\n"}));
}

// The digest is compared after the payload has been read, so the 0% progress line comes before the
// failure. No destination remains after the failed check.
TEST_F(AttachmentReaderTest, WrongDigestLeavesNoDestination) {
  std::string record = AttachmentRecord("LOAD", "setup program");
  BreakRecordDigest(&record);
  const WideString plain = dir.Write("plain.bin", Prefix + record);
  EXPECT_FALSE(ExtractAttachment(plain, "LOAD", Destination(), false, 50, 0, ReportProgress));
  EXPECT_FALSE(FileExists(Destination()));
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: LOAD\n", "Found attachment: LOAD\n", "Progress 0%",
                                "hash fail\n"}));
  log.Clear();
  int32_t offset = -1;
  EXPECT_EQ(ReadAttachmentEx(plain, "LOAD", &offset), "");
  EXPECT_EQ(offset, static_cast<int32_t>(Prefix.size()));  // stored before the digest check
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: LOAD\n", "hash fail\n"}));
}

// The trailer sits at 40 + 5 = 45. A stored length of 46 would put the payload at 45 − 46 = −1,
// before the file, which the reader refuses as an invalid position rather than a miss.
TEST_F(AttachmentReaderTest, LengthBeyondTheTrailersOwnPositionIsAnInvalidPosition) {
  std::string record = AttachmentRecord("LOAD", "setup");
  SetRecordLength(&record, static_cast<uint32_t>(Prefix.size() + 6));
  const WideString plain = dir.Write("plain.bin", Prefix + record);
  EXPECT_FALSE(ExtractAttachment(plain, "LOAD", Destination(), false, 50, 0, ReportProgress));
  EXPECT_FALSE(FileExists(Destination()));
  EXPECT_EQ(log.Lines(),
            (Lines{"Going to extract file: LOAD\n", "Found attachment: LOAD\n", "Invalid pos\n"}));
  // A length with the top bit set is no step forwards.
  SetRecordLength(&record, 0xFFFFFFF0u);
  const WideString huge = dir.Write("huge.bin", Prefix + record);
  log.Clear();
  // A matching record with this length is refused the same way. A search for another tag treats
  // the unusable step as the end of the chain and reports not found instead.
  EXPECT_EQ(ReadAttachmentEx(huge, "LOAD", nullptr), "");
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: LOAD\n", "Invalid pos\n"}));
  log.Clear();
  EXPECT_EQ(ReadAttachmentEx(huge, "TYPE", nullptr), "");
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: TYPE\n", "Not found!\n"}));
}

// A signed image: the certificate table appended behind the bundle does not hide the chain from
// ReadAttachmentEx or ReadAttachment, for both machine types.
TEST_F(AttachmentReaderTest, SignedImageIsReadByReadAttachmentEx) {
  const std::string sg2 = "{\"sign\":\"00ff\"}";
  const std::string chain = AttachmentRecord("_SG1", PatternBytes(1035)) + AttachmentRecord("_SG2", sg2) +
                            AttachmentRecord("TYPE", "silent");
  for (uint16_t machine : {pefixture::MachineTypeI386, pefixture::MachineTypeAmd64}) {
    std::string image = ImageWithBundle(machine, chain);
    // Taken before the certificate table is appended, while the chain still ends the file.
    const uint32_t bundleStart = static_cast<uint32_t>(image.size() - chain.size());
    pefixture::AppendCertificateTable(&image, machine, 0xA00);
    const WideString path = dir.Write("signed.exe", image);
    log.Clear();
    int32_t offset = -1;
    EXPECT_EQ(ReadAttachmentEx(path, "_SG2", &offset), sg2);
    // The _SG2 payload starts behind _SG1's 1035 payload bytes and its 28-byte trailer.
    EXPECT_EQ(offset, static_cast<int32_t>(bundleStart + 1035 + 28));
    EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: _SG2\n", "Extracted\n"}));
    EXPECT_EQ(ReadAttachment(path, "TYPE"), "silent");
  }
}

// Walking from the end, the copy nearest the end is met first, so "silent" wins over the earlier
// "gui".
TEST_F(AttachmentReaderTest, LaterCopyOfATagWins) {
  const WideString plain =
      dir.Write("plain.bin", Prefix + AttachmentRecord("TYPE", "gui") + AttachmentRecord("TYPE", "silent"));
  EXPECT_EQ(ReadAttachmentEx(plain, "TYPE", nullptr), "silent");
}

// The in-memory bound is 1,048,576 bytes. A payload of exactly that size is returned, and one byte
// more is refused after the match, with the length in the log line.
TEST_F(AttachmentReaderTest, MemoryReadersRefuseAttachmentsAboveOneMebibyte) {
  const std::string limit = PatternBytes(MaxMemoryAttachmentLength);
  const std::string over = PatternBytes(MaxMemoryAttachmentLength + 1);
  const WideString plain =
      dir.Write("plain.bin", Prefix + AttachmentRecord("OVER", over) + AttachmentRecord("LIMT", limit));
  EXPECT_TRUE(ReadAttachmentEx(plain, "LIMT", nullptr) == limit);
  log.Clear();
  EXPECT_EQ(ReadAttachmentEx(plain, "OVER", nullptr), "");
  EXPECT_EQ(log.Lines(),
            (Lines{"Going to extract file: OVER\n", "Attachment too large to read into memory: 1048577\n"}));
  // The file reader has no such bound.
  EXPECT_TRUE(ExtractAttachment(plain, "OVER", Destination(), false, 50, 0, ReportProgress));
  EXPECT_TRUE(ReadWholeFile(Destination()) == over);
}

// ReadAttachment compares the bundle section's stated end with the file size before walking, so no
// trailer is logged.
TEST_F(AttachmentReaderTest, AreaEndBeyondTheFileIsAHeaderReadFailure) {
  std::string image = ImageWithBundle(pefixture::MachineTypeI386, AttachmentRecord("TYPE", "gui"));
  image.resize(image.size() - 100);  // the section's raw data now ends behind the file
  const WideString path = dir.Write("cut.exe", image);
  EXPECT_EQ(ReadAttachment(path, "TYPE"), "");
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: TYPE\n", "Header read fail\n"}));
}

// ReadAttachment and ExtractAttachment with true both reject a plain file. The DOS check prints
// its message to stdout without a newline, hence the two joined messages, while the debug log only
// shows not found.
TEST_F(AttachmentReaderTest, NotAnImage) {
  const WideString plain = dir.Write("plain.bin", Prefix + AttachmentRecord("TYPE", "gui"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadAttachment(plain, "TYPE"), "");
  EXPECT_FALSE(ExtractAttachment(plain, "TYPE", Destination(), true, 50, 0, ReportProgress));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid DOS SigInvalid DOS Sig");
  EXPECT_FALSE(FileExists(Destination()));
  EXPECT_EQ(log.Lines(), (Lines{"Going to extract file: TYPE\n", "Not found!\n",
                                "Going to extract file: TYPE\n", "Not found!\n"}));
}

// Each reader names a container it cannot open in the log. An extraction whose destination lies in
// a directory that does not exist logs the destination instead.
TEST_F(AttachmentReaderTest, FilesThatCannotBeOpened) {
  const WideString missing = dir.File("missing.exe");
  const WideString plain = dir.Write("plain.bin", Prefix + AttachmentRecord("TYPE", "gui"));
  const WideString unwritable = dir.File("no-such-dir") + platform::PathSeparator() + u"out";
  EXPECT_FALSE(ExtractAttachment(missing, "TYPE", Destination(), false, 50, 0, ReportProgress));
  EXPECT_FALSE(FileExists(Destination()));
  EXPECT_EQ(ReadAttachment(missing, "TYPE"), "");
  EXPECT_EQ(ReadAttachmentEx(missing, "TYPE", nullptr), "");
  EXPECT_FALSE(ExtractAttachment(plain, "TYPE", unwritable, false, 50, 0, ReportProgress));
  const std::string notOpened = "Could not open container: " + Narrow(missing) + "\n";
  EXPECT_EQ(log.Lines(), (Lines{notOpened, notOpened, notOpened,
                                "Could not open destination: " + Narrow(unwritable) + "\n"}));
}

// Progress is reported before each 1 MiB chunk, as done × scale ÷ total,
// truncated: never the full scale itself. The setup program is extracted
// with scale 50 from 0, its archive with scale 25 from 50.
TEST_F(AttachmentReaderTest, ProgressBeforeEachChunk) {
  const uint32_t MiB = ExtractionChunkSize;
  // Sizes around one and several chunk boundaries. Exactly 1 MiB is one chunk and reports only its
  // base. 1 MiB and a byte is two chunks: 0% and 1048576 × 50 ÷ 1048577, truncated to 49%.
  struct Case {
    const char* name;
    uint32_t size;
    int scale, base;
  } cases[] = {
      {"under 1 MiB", 1000, 50, 0},
      {"1 MiB less a byte", MiB - 1, 50, 0},
      {"exactly 1 MiB", MiB, 50, 0},
      {"1 MiB and a byte", MiB + 1, 50, 0},
      {"3.5 MiB", 3 * MiB + MiB / 2, 50, 0},
      {"3.5 MiB, archive range", 3 * MiB + MiB / 2, 25, 50},
      {"7 MiB and 17 bytes", 7 * MiB + 17, 50, 0},
      {"7 MiB and 17 bytes, archive range", 7 * MiB + 17, 25, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = PatternBytes(c.size);
    const WideString plain = dir.Write("plain.bin", Prefix + AttachmentRecord("LOAD", payload));
    log.Clear();
    EXPECT_TRUE(ExtractAttachment(plain, "LOAD", Destination(), false, c.scale, c.base, ReportProgress));
    // The log's progress lines must equal the helper's list line for line, so both the number of
    // chunks and each percentage are checked. The success line must still come last.
    EXPECT_EQ(ProgressLinesOf(log.Lines()), ExpectedExtractionProgress(c.size, c.scale, c.base));
    EXPECT_EQ(log.Lines().back(), "Extracted\n");
    EXPECT_TRUE(ReadWholeFile(Destination()) == payload);
  }
  // The formula by hand for 3.5 MiB: k × 50 ÷ 3.5 and 50 + k × 25 ÷ 3.5.
  EXPECT_EQ(ExpectedExtractionProgress(3 * MiB + MiB / 2, 50, 0),
            (Lines{"Progress 0%", "Progress 14%", "Progress 28%", "Progress 42%"}));
  EXPECT_EQ(ExpectedExtractionProgress(3 * MiB + MiB / 2, 25, 50),
            (Lines{"Progress 50%", "Progress 57%", "Progress 64%", "Progress 71%"}));
}

// An attachment of several chunks is hashed on a second thread while the
// next chunk is read: a changed byte in any chunk, the first, one hashed
// while its successor is read, or the short last one, still fails the
// digest and leaves nothing behind.
TEST_F(AttachmentReaderTest, AChangedByteInAnyChunkOfALargeAttachmentFails) {
  const std::string payload = PatternBytes(3670016);  // 3.5 MiB: chunks of 1, 1, 1 and 0.5 MiB
  const std::string stored = Prefix + AttachmentRecord("LOAD", payload);
  // 0x40 is flipped in four payload bytes: the first; one 17 bytes into the second chunk; 2097151,
  // the second chunk's last byte; and 3670015, the last byte of the short final chunk.
  for (const size_t at : {size_t(0), size_t(1048576 + 17), size_t(2097151), size_t(3670015)}) {
    SCOPED_TRACE("payload byte " + std::to_string(at));
    std::string broken = stored;
    // The payload starts right behind the 40-byte prefix, so Prefix.size() + at addresses payload
    // byte at.
    broken[Prefix.size() + at] ^= 0x40;
    const WideString plain = dir.Write("broken.bin", broken);
    log.Clear();
    EXPECT_FALSE(ExtractAttachment(plain, "LOAD", Destination(), false, 50, 0, ReportProgress));
    EXPECT_FALSE(FileExists(Destination()));
    EXPECT_EQ(log.Lines().back(), "hash fail\n");
  }
}

}  // namespace
