// Files written by qzbundle's attachment writers (plain and into the .QZBNDL
// section) read back by the stub's readers, natively and under Wine.
#include <gtest/gtest.h>

#include "attachment_writer.h"
#include "bundle_section.h"
#include "common/attachment_fixture.h"
#include "common/pe_fixture.h"
#include "common/test_files.h"
#include "container/attachment_reader.h"
#include "container/pe_image.h"
#include "file_io.h"
#include "keys/key_constants.h"

namespace {

using namespace pefixture;

// Fixture that gives each test its own temporary directory; the parameterised section tests derive
// from it so they get one too.
class AttachRoundTripTest : public testing::Test {
 protected:
  TempDir dir;
};

// The four tagged records every round trip writes, ending in a 1,300,000-byte LOAD; the reads
// below use the in-memory readers only for payloads no longer than MaxMemoryAttachmentLength.
const std::vector<Attachment> Bundle = {{"_SG1", PatternBytes(1035)},
                                        {"_SG2", "{\"sign\":\"\"}"},
                                        {"TYPE", "gui"},
                                        {"LOAD", PatternBytes(1300000)}};

// The records to append, their payloads held in memory.
std::vector<AttachmentSource> FromMemory(const std::vector<Attachment>& attachments) {
  // Each Attachment converts to an AttachmentSource through the vector's range constructor, so
  // this list feeds AppendAttachments just as the file-backed AttachmentFile list does further
  // down.
  return {attachments.begin(), attachments.end()};
}

// EndOfFile placement on a file that is not a PE image: the original 17 bytes must stay as the
// prefix, and every record must read back by extraction to a file and, where small enough, through
// ReadAttachmentEx.
TEST_F(AttachRoundTripTest, PlainFile) {
  const std::string path = Narrow(dir.Write("setup.exe", "the setup program"));
  std::string error;
  ASSERT_TRUE(AppendAttachments(path, FromMemory(Bundle), AttachmentKey, AttachmentPlace::EndOfFile, &error))
      << error;
  const std::string written = ReadWholeFile(Wide(path));
  EXPECT_EQ(written.substr(0, 17), "the setup program");
  for (const Attachment& attachment : Bundle) {
    SCOPED_TRACE(attachment.tag);
    const WideString out = dir.File("out");
    // Every record is extracted to the same output path, so each iteration overwrites the previous
    // record's file before comparing it.
    EXPECT_TRUE(ExtractAttachment(Wide(path), attachment.tag, out, false, 25, 50, nullptr));
    EXPECT_TRUE(ReadWholeFile(out) == attachment.content);
    if (attachment.content.size() <= MaxMemoryAttachmentLength) {
      EXPECT_EQ(ReadAttachmentEx(Wide(path), attachment.tag, nullptr), attachment.content);
    }
  }
  // Appending again adds a later record, which wins.
  ASSERT_TRUE(AppendAttachments(path, {Attachment{"TYPE", "silent"}}, AttachmentKey,
                                AttachmentPlace::EndOfFile, &error));
  // Two TYPE records now exist; the lookup must return "silent", the one appended last, and not
  // the earlier "gui".
  EXPECT_EQ(ReadAttachmentEx(Wide(path), "TYPE", nullptr), "silent");
}

// Runs every TEST_P below once per machine type given at the instantiation, I386 and Amd64, each
// with the fixture's temporary directory.
class SectionRoundTripTest : public AttachRoundTripTest, public testing::WithParamInterface<uint16_t> {};

TEST_P(SectionRoundTripTest, CreateThenExtend) {
  const uint16_t machine = GetParam();
  // The untouched fixture image is kept so that header fields and the data prefix can be compared
  // after the write.
  const std::string original = MakeImage(machine);
  const std::string path = Narrow(dir.Write("stub.exe", original));
  std::string error;
  ASSERT_TRUE(
      AppendAttachments(path, FromMemory(Bundle), AttachmentKey, AttachmentPlace::BundleSection, &error))
      << error;

  std::string image = ReadWholeFile(Wide(path));
  // The 16-bit field 6 bytes past NtOffset is the section count; appending into BundleSection must
  // add exactly one header, and the new one is the last, at index count - 1.
  const uint32_t count = Get16(image, NtOffset + 6);
  ASSERT_EQ(count, Get16(original, NtOffset + 6) + 1);
  const uint32_t header = SectionHeaderOffset(machine, count - 1);
  uint64_t area = 0;
  // Each record costs its payload plus 28 bytes, so here area = (1035+28) + (11+28) + (3+28) +
  // (1300000+28) = 1301161, and both the virtual and the raw size must equal it with no rounding.
  for (const Attachment& attachment : Bundle) area += attachment.content.size() + 28;
  EXPECT_EQ(image.substr(header, 8), std::string(".QZBNDL\0", 8));
  EXPECT_EQ(Get32(image, header + 8), area);                                  // VirtualSize
  // The new section starts in memory where the old image ended: its VirtualAddress equals the
  // original SizeOfImage.
  EXPECT_EQ(Get32(image, header + 12), Get32(original, NtOffset + 24 + 56));  // VirtualAddress
  EXPECT_EQ(Get32(image, header + 16), area);                                 // SizeOfRawData
  // PointerToRawData: the first page boundary at or after the old data, so
  // that a loader can map the section from the file; zeros up to it. The
  // fixture's data ends off a page boundary, else this would prove nothing.
  ASSERT_NE(original.size() % 0x1000, 0u);
  const uint32_t rawPointer = Get32(image, header + 20);
  EXPECT_EQ(rawPointer % 0x1000, 0u);
  EXPECT_GT(rawPointer, original.size());
  // Together with the two checks above this pins rawPointer to the smallest multiple of 0x1000
  // above the old size; for example an original of 0x1234 bytes gives 0x2000, with 0xDCC zero
  // bytes in between.
  EXPECT_LT(rawPointer - original.size(), 0x1000u);
  EXPECT_EQ(image.substr(original.size(), rawPointer - original.size()),
            std::string(rawPointer - original.size(), '\0'));
  EXPECT_EQ(Get32(image, header + 36), 0xC0000040u);                              // Characteristics
  // SizeOfImage grows to the end of the new section in memory, VirtualAddress + area, and the file
  // ends right after the records with no trailing padding.
  EXPECT_EQ(Get32(image, NtOffset + 24 + 56), Get32(image, header + 12) + area);  // SizeOfImage
  EXPECT_EQ(image.size(), rawPointer + area);
  // Nothing else in front of the new header changed.
  std::string expected = original;
  // Only the section count and SizeOfImage may differ in the bytes before the new header; a change
  // to any other field there, or to an earlier section header, fails the comparison.
  Put16(&expected, NtOffset + 6, count);
  Put32(&expected, NtOffset + 24 + 56, Get32(image, NtOffset + 24 + 56));
  EXPECT_EQ(image.substr(0, header), expected.substr(0, header));

  // Each record is read back by extraction to a file and, for payloads small enough to hold in
  // memory, through both ReadAttachment and ReadAttachmentEx.
  for (const Attachment& attachment : Bundle) {
    SCOPED_TRACE(attachment.tag);
    const WideString out = dir.File("out");
    EXPECT_TRUE(ExtractAttachment(Wide(path), attachment.tag, out, true, 50, 0, nullptr));
    EXPECT_TRUE(ReadWholeFile(out) == attachment.content);
    if (attachment.content.size() <= MaxMemoryAttachmentLength) {
      EXPECT_EQ(ReadAttachment(Wide(path), attachment.tag), attachment.content);
      EXPECT_EQ(ReadAttachmentEx(Wide(path), attachment.tag, nullptr), attachment.content);
    }
  }
  // The signature leaves out the bundle section's header.
  {
    platform::File file;
    ASSERT_TRUE(file.Open(Wide(path), platform::OpenMode::SharedRead));
    std::vector<ByteRange> ranges;
    // The fifth excluded range must run from the bundle section's header to SizeOfHeaders, so the
    // size fields that the extension below rewrites lie outside the signed bytes.
    ASSERT_TRUE(SignatureExcludedRanges(file, &ranges));
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(ranges[4].offset, header);
    EXPECT_EQ(ranges[4].length, SizeOfHeaders - header);
  }

  // Extending: the same section grows, the older records stay readable.
  ASSERT_TRUE(AppendAttachments(path, {Attachment{"TYPE", "silent"}}, AttachmentKey,
                                AttachmentPlace::BundleSection, &error))
      << error;
  // After the extension no header is added, and the section's raw size, its virtual size and
  // SizeOfImage all grow by the new record: 6 bytes of "silent" plus 28.
  image = ReadWholeFile(Wide(path));
  EXPECT_EQ(Get16(image, NtOffset + 6), count);
  EXPECT_EQ(Get32(image, header + 16), area + 6 + 28);
  EXPECT_EQ(Get32(image, header + 8), area + 6 + 28);
  EXPECT_EQ(Get32(image, NtOffset + 24 + 56), Get32(image, header + 12) + area + 6 + 28);
  EXPECT_EQ(ReadAttachment(Wide(path), "TYPE"), "silent");
  // A record from the first write still reads back after the section has grown.
  EXPECT_EQ(ReadAttachment(Wide(path), "_SG2"), Bundle[1].content);
}

TEST_P(SectionRoundTripTest, CoffSymbolTableIsDropped) {
  const uint16_t machine = GetParam();
  std::string image = MakeImage(machine);
  // The symbol table is appended at the image's old end; symbols keeps that offset for the header
  // field and for the checks below.
  const uint32_t symbols = static_cast<uint32_t>(image.size());
  image += std::string(2 * 18, 's');                  // two symbol records
  // The string table opens with its own 4-byte length: 4 + 10 bytes for ".eh_frame" and its
  // terminator = 14 = 0x0e; the two 18-byte symbol records come before it.
  image += std::string("\x0e\0\0\0.eh_frame\0", 14);  // string table, size 14
  Put32(&image, NtOffset + 12, symbols);              // PointerToSymbolTable
  Put32(&image, NtOffset + 16, 2);                    // NumberOfSymbols
  std::string error;
  std::string grown = image;
  // GrowBundleSection works on a copy in memory, so image keeps the input bytes.
  ASSERT_TRUE(GrowBundleSection(&grown, 100, &error)) << error;
  EXPECT_EQ(Get32(grown, NtOffset + 12), 0u);
  // Both symbol-table fields are cleared, so the header no longer points at the table, whose bytes
  // are replaced below.
  EXPECT_EQ(Get32(grown, NtOffset + 16), 0u);
  // The new section's data starts at the first page boundary after the old
  // section data; the table's bytes are gone, zeros stand in their place.
  const uint32_t header = SectionHeaderOffset(machine, Get16(grown, NtOffset + 6) - 1);
  const uint32_t rawPointer = Get32(grown, header + 20);
  EXPECT_EQ(rawPointer % 0x1000, 0u);
  EXPECT_LT(rawPointer - symbols, 0x1000u);
  // The grown buffer ends exactly at the new section's raw data pointer: the section's data itself
  // is not part of the returned buffer.
  EXPECT_EQ(grown.size(), rawPointer);
  // Every byte from the table's old offset up to the page boundary is zero, so the 36 bytes of
  // symbols and the 14 bytes of strings are gone.
  EXPECT_EQ(grown.substr(symbols), std::string(rawPointer - symbols, '\0'));
}

// Each refused image must leave the file byte-identical and give an error containing the listed
// phrase.
TEST_P(SectionRoundTripTest, RefusedImagesStayUnchanged) {
  const uint16_t machine = GetParam();
  std::string signedImage = MakeImage(machine);
  // A stub that carries a certificate table is refused with an error that names it.
  AppendCertificateTable(&signedImage, machine, 0x300);
  // Trailing bytes after the image that are not a COFF symbol table are refused, unlike the symbol
  // table that the previous test drops.
  std::string overlay = MakeImage(machine) + "overlay data";
  std::string crowded = MakeImage(machine);
  // A nonzero byte in the header slot right after the fixture's last section header marks that
  // slot as used, leaving nowhere for the bundle section's header.
  crowded[SectionHeaderOffset(machine, 4)] = 1;  // something uses the next header's place
  std::vector<Section> fifteen;
  // An image that already holds fifteen sections is refused, and the error mentions the limit of
  // 15.
  for (int i = 0; i < 15; ++i) fifteen.push_back({".s" + std::to_string(i), 0x200});
  // An MZ signature followed only by zeros is not accepted as a PE image.
  std::string notPe = "MZ" + std::string(200, '\0');
  struct Case {
    const char* name;
    std::string image;
    const char* error;
  } cases[] = {
      {"signed", signedImage, "certificate table"},
      {"overlay", overlay, "not a COFF symbol table"},
      {"no room", crowded, "no room in the headers for one more section header"},
      {"fifteen sections", MakeImage(machine, fifteen), "at most 15"},
      {"not PE", notPe, "not a PE image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same stub.exe, so each starts from its own bytes.
    const std::string path = Narrow(dir.Write("stub.exe", c.image));
    std::string error;
    EXPECT_FALSE(AppendAttachments(path, {Attachment{"TYPE", "gui"}}, AttachmentKey,
                                   AttachmentPlace::BundleSection, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(ReadWholeFile(Wide(path)), c.image);
  }
}

// Names the instances I386 and Amd64 instead of the default numeric suffixes.
INSTANTIATE_TEST_SUITE_P(Machines, SectionRoundTripTest, testing::Values(MachineTypeI386, MachineTypeAmd64),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                           return info.param == MachineTypeI386 ? std::string("I386") : std::string("Amd64");
                         });

// ReplaceFile writes through a fill callback; when the callback returns false, its error text must
// come back unchanged, the target must keep its old bytes and the partial output must not remain
// as a temporary file.
TEST_F(AttachRoundTripTest, NothingIsLeftBehindOnFailure) {
  const std::string path = Narrow(dir.Write("setup.exe", "before"));
  std::string error;
  EXPECT_FALSE(ReplaceFile(
      path,
      [](std::ostream& out, std::string* fillError) {
        out << "half of it";
        *fillError = "gave up";
        return false;
      },
      FileAccess::KeepTarget, &error));
  EXPECT_EQ(error, "gave up");
  EXPECT_EQ(ReadWholeFile(Wide(path)), "before");
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir.Path(), &entries));
  // A single entry in the directory means the half-written output was removed.
  ASSERT_EQ(entries.size(), 1u);  // no temporary file beside it
  EXPECT_EQ(Narrow(entries[0].name), "setup.exe");
  // A missing source file fails before anything is written.
  EXPECT_FALSE(AppendAttachments(path + ".missing", FromMemory(Bundle), AttachmentKey,
                                 AttachmentPlace::EndOfFile, &error));
  EXPECT_FALSE(FileExists(Wide(path + ".missing")));
}

// LoadAttachmentArgument takes TAG=PATH and reads the file into memory; a three-character or
// five-character tag, a missing '=' and an unreadable file are all refused.
TEST_F(AttachRoundTripTest, AttachmentArguments) {
  const std::string payload = Narrow(dir.Write("payload.bin", "payload"));
  Attachment attachment;
  std::string error;
  EXPECT_TRUE(LoadAttachmentArgument("LOAD=" + payload, &attachment, &error)) << error;
  EXPECT_EQ(attachment.tag, "LOAD");
  EXPECT_EQ(attachment.content, "payload");
  EXPECT_FALSE(LoadAttachmentArgument("LOA=" + payload, &attachment, &error));
  EXPECT_FALSE(LoadAttachmentArgument("LOADS=" + payload, &attachment, &error));
  EXPECT_FALSE(LoadAttachmentArgument(payload, &attachment, &error));
  EXPECT_FALSE(LoadAttachmentArgument("LOAD=" + payload + ".missing", &attachment, &error));
}

// Attachments given as files (what "qzbundle attach" does) are streamed into
// their records: the same bytes as records written from memory, plainly and
// into the section; a file that changes size between loading and writing
// fails without touching the target.
TEST_F(AttachRoundTripTest, StreamedFilesWriteTheSameRecordsAsMemory) {
  // Each payload is written to TAG.bin and loaded as an AttachmentFile, which must report the tag
  // and the size seen at load time.
  std::vector<AttachmentFile> files;
  for (const Attachment& attachment : Bundle) {
    SCOPED_TRACE(attachment.tag);
    AttachmentFile file;
    std::string error;
    const std::string payload = Narrow(dir.Write(attachment.tag + ".bin", attachment.content));
    ASSERT_TRUE(LoadAttachmentFileArgument(attachment.tag + "=" + payload, &file, &error)) << error;
    EXPECT_EQ(file.tag, attachment.tag);
    EXPECT_EQ(file.size, attachment.content.size());
    files.push_back(file);
  }
  std::string error;
  const std::string fromMemory = Narrow(dir.Write("memory.exe", "the setup program"));
  const std::string fromFiles = Narrow(dir.Write("files.exe", "the setup program"));
  ASSERT_TRUE(
      AppendAttachments(fromMemory, FromMemory(Bundle), AttachmentKey, AttachmentPlace::EndOfFile, &error))
      << error;
  ASSERT_TRUE(AppendAttachments(fromFiles, {files.begin(), files.end()}, AttachmentKey,
                                AttachmentPlace::EndOfFile, &error))
      << error;
  // Streaming from files and writing from memory must give byte-identical output, both at the end
  // of a plain file and inside a fresh section.
  EXPECT_TRUE(ReadWholeFile(Wide(fromMemory)) == ReadWholeFile(Wide(fromFiles)));

  const std::string sectionFromMemory = Narrow(dir.Write("memory-stub.exe", MakeImage(MachineTypeI386)));
  const std::string sectionFromFiles = Narrow(dir.Write("files-stub.exe", MakeImage(MachineTypeI386)));
  ASSERT_TRUE(AppendAttachments(sectionFromMemory, FromMemory(Bundle), AttachmentKey,
                                AttachmentPlace::BundleSection, &error))
      << error;
  ASSERT_TRUE(AppendAttachments(sectionFromFiles, {files.begin(), files.end()}, AttachmentKey,
                                AttachmentPlace::BundleSection, &error))
      << error;
  EXPECT_TRUE(ReadWholeFile(Wide(sectionFromMemory)) == ReadWholeFile(Wide(sectionFromFiles)));

  // TYPE.bin grows from 3 bytes to 6 after its size was recorded; the append must fail, name the
  // file in its error and leave fromFiles as it was, still equal to fromMemory.
  dir.Write("TYPE.bin", "silent");  // was "gui" when loaded
  EXPECT_FALSE(AppendAttachments(fromFiles, {files.begin(), files.end()}, AttachmentKey,
                                 AttachmentPlace::EndOfFile, &error));
  EXPECT_NE(error.find("TYPE.bin"), std::string::npos) << error;
  EXPECT_TRUE(ReadWholeFile(Wide(fromMemory)) == ReadWholeFile(Wide(fromFiles)));  // unchanged
}

// The file variant records tag, path and size (7 for "payload"); a missing file's error has the
// exact form "<path>: cannot open for reading", and a directory is refused as well.
TEST_F(AttachRoundTripTest, AttachmentFileArguments) {
  const std::string payload = Narrow(dir.Write("payload.bin", "payload"));
  AttachmentFile file;
  std::string error;
  EXPECT_TRUE(LoadAttachmentFileArgument("LOAD=" + payload, &file, &error)) << error;
  EXPECT_EQ(file.tag, "LOAD");
  EXPECT_EQ(file.path, payload);
  EXPECT_EQ(file.size, 7u);
  EXPECT_FALSE(LoadAttachmentFileArgument("LOA=" + payload, &file, &error));
  EXPECT_FALSE(LoadAttachmentFileArgument("LOADS=" + payload, &file, &error));
  EXPECT_FALSE(LoadAttachmentFileArgument(payload, &file, &error));
  EXPECT_FALSE(LoadAttachmentFileArgument("LOAD=" + payload + ".missing", &file, &error));
  EXPECT_EQ(error, payload + ".missing: cannot open for reading");
  EXPECT_FALSE(LoadAttachmentFileArgument("LOAD=" + Narrow(dir.Path()), &file, &error));
}

}  // namespace
