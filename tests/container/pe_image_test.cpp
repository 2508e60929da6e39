// The PE layout reader: good i386 and AMD64 images built field by field, and
// one broken copy per check.
#include <gtest/gtest.h>

#include <functional>

#include "common/pe_fixture.h"
#include "common/test_files.h"
#include "container/pe_image.h"
#include "platform/platform.h"

namespace {

using namespace pefixture;

// What the three layout functions make of one file. ranges is filled only by a successful
// SignatureExcludedRanges, and BrokenCopies expects it empty otherwise.
struct ImageResults {
  int32_t dataEnd = 0;
  std::string dataEndOutput;  // what ImageDataEnd printed
  uint32_t certificateTail = 0;
  bool rangesOk = false;
  std::vector<ByteRange> ranges;
};

// Runs ImageDataEnd on a stream-mode handle with stdout captured, since it prints its failures
// there. The other two functions run on a shared-read handle, opened after the scope has closed
// the stream.
ImageResults ReadImage(const std::string& bytes) {
  TempDir dir;
  const WideString path = dir.Write("image.exe", bytes);
  ImageResults results;
  {
    platform::File stream;
    EXPECT_TRUE(stream.Open(path, platform::OpenMode::StreamRead));
    testing::internal::CaptureStdout();
    results.dataEnd = ImageDataEnd(stream);
    results.dataEndOutput = testing::internal::GetCapturedStdout();
  }
  platform::File handle;
  EXPECT_TRUE(handle.Open(path, platform::OpenMode::SharedRead));
  results.certificateTail = CertificateTailSize(handle, 0);
  results.rangesOk = SignatureExcludedRanges(handle, &results.ranges);
  return results;
}

class PeImageTest : public testing::TestWithParam<uint16_t> {
 protected:
  uint16_t Machine() const { return GetParam(); }
  bool Amd64() const { return Machine() == MachineTypeAmd64; }
};

TEST_P(PeImageTest, GoodImage) {
  const std::string image = MakeImage(Machine());
  const ImageResults r = ReadImage(image);
  EXPECT_EQ(r.dataEnd, static_cast<int32_t>(image.size()));
  // 0x400 bytes of headers, then the sections' raw data, which ends the file.
  EXPECT_EQ(r.dataEnd, 0x400 + 0x600 + 0x200 + 0x200);
  EXPECT_EQ(r.dataEndOutput, "");
  EXPECT_EQ(r.certificateTail, 0u);
  ASSERT_TRUE(r.rangesOk);
  const uint32_t n = NtOffset;
  const uint32_t lastHeader = n + (Amd64() ? 264 : 248) + 40 * 3;  // H, from the standard sizes
  // From the PE layout: n + 6 is the file header's section count, and n + 80 and n + 88 are
  // SizeOfImage and CheckSum in the optional header. n + 152 or n + 168 is the certificate-table
  // directory entry, 16 bytes later in PE32+. The fifth range is header space behind the section
  // headers, up to SizeOfHeaders.
  ASSERT_EQ(r.ranges.size(), 5u);
  EXPECT_EQ(r.ranges[0].offset, n + 6);
  EXPECT_EQ(r.ranges[0].length, 2u);
  EXPECT_EQ(r.ranges[1].offset, n + 80);
  EXPECT_EQ(r.ranges[1].length, 4u);
  EXPECT_EQ(r.ranges[2].offset, n + 88);
  EXPECT_EQ(r.ranges[2].length, 4u);
  EXPECT_EQ(r.ranges[3].offset, n + (Amd64() ? 168u : 152u));
  EXPECT_EQ(r.ranges[3].length, 8u);
  // The last section is not .QZBNDL: only the padding behind its header.
  EXPECT_EQ(r.ranges[4].offset, lastHeader + 40);
  EXPECT_EQ(r.ranges[4].length, SizeOfHeaders - lastHeader - 40);
}

// When the last section is the bundle section, its own header is excluded too: the range starts at
// that header, H + 40 × 2 for the third of three.
TEST_P(PeImageTest, BundleSectionHeaderIsExcluded) {
  const std::string image = MakeImage(Machine(), {{".text", 0x200}, {".data", 0x200}, {".QZBNDL", 0x400}});
  const ImageResults r = ReadImage(image);
  ASSERT_TRUE(r.rangesOk);
  ASSERT_EQ(r.ranges.size(), 5u);
  const uint32_t lastHeader = NtOffset + (Amd64() ? 264 : 248) + 40 * 2;
  EXPECT_EQ(r.ranges[4].offset, lastHeader);
  EXPECT_EQ(r.ranges[4].length, SizeOfHeaders - lastHeader);
}

// Certificate tables of 256 bytes are not counted as a tail, and 257 bytes and above are. A
// counted tail covers every byte appended behind the sections' end, including the five padding
// bytes. The data end stays at the sections' end either way.
TEST_P(PeImageTest, CertificateTail) {
  struct Case {
    const char* name;
    uint32_t certificateSize;
    bool counted;
  } cases[] = {{"256 bytes: not counted", 256, false},
               {"257 bytes: counted", 257, true},
               {"0xA00 bytes: counted", 0xA00, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = MakeImage(Machine());
    const uint32_t end = static_cast<uint32_t>(image.size());
    image.append(5, '\0');  // an end not on 8 bytes: the table is padded
    AppendCertificateTable(&image, Machine(), c.certificateSize);
    const ImageResults r = ReadImage(image);
    EXPECT_EQ(r.certificateTail, c.counted ? image.size() - end : 0u);
    EXPECT_EQ(r.dataEnd, static_cast<int32_t>(end));
  }
}

// One broken copy per check, with what each operation makes of it.
constexpr int32_t GoodEnd = -2;  // ImageDataEnd as for the unbroken image
// One corruption of an image with a certificate table, and what each function should return.
// dataEnd GoodEnd is compared with the image's size before the table was appended.
struct Breakage {
  const char* name;
  std::function<void(std::string* image)> breakImage;
  int32_t dataEnd;
  const char* output;  // ImageDataEnd's message
  bool rangesOk;
};

TEST_P(PeImageTest, BrokenCopies) {
  // 0x3C holds e_lfanew, the NT headers' offset. The three e_lfanew cases bound the 4-byte
  // signature: size + 8 is outside, size − 2 leaves 2 of its bytes outside, and size − 8 fits it
  // but not the 20-byte file header. NtOffset + 4, + 6 and + 20 are the machine, the section count
  // and the optional header's size, so 0xFFF0 there pushes the section table past the end.
  const Breakage breakages[] = {
      {"DOS signature", [](std::string* i) { (*i)[0] = 'X'; }, -1, "Invalid DOS Sig", false},
      {"NT signature", [](std::string* i) { (*i)[NtOffset + 1] = 'Q'; }, -1, "Invalid NT Sig", false},
      {"e_lfanew past the end", [](std::string* i) { Put32(i, 0x3C, static_cast<uint32_t>(i->size()) + 8); },
       -1, "Invalid NT header offset", false},
      {"NT signature runs past the end",
       [](std::string* i) { Put32(i, 0x3C, static_cast<uint32_t>(i->size()) - 2); }, -1,
       "Invalid NT header offset", false},
      // The signature lies inside the file: it is checked before the file
      // header behind it, which does not fit.
      {"NT signature wrong, file header cut",
       [](std::string* i) { Put32(i, 0x3C, static_cast<uint32_t>(i->size()) - 8); }, -1, "Invalid NT Sig",
       false},
      {"NT signature right, file header cut",
       [](std::string* i) {
         Put32(i, 0x3C, static_cast<uint32_t>(i->size()) - 8);
         Put32(i, static_cast<uint32_t>(i->size()) - 8, 0x00004550);
       },
       -1, "Invalid NT header offset", false},
      {"e_lfanew near 4 GiB", [](std::string* i) { Put32(i, 0x3C, 0xFFFFFFF0); }, -1,
       "Invalid NT header offset", false},
      {"section table past the end", [](std::string* i) { Put16(i, NtOffset + 20, 0xFFF0); }, -1,
       "Invalid section table", false},
      {"no sections", [](std::string* i) { Put16(i, NtOffset + 6, 0); }, -1, "Invalid section table", false},
      {"machine ARM64", [](std::string* i) { Put16(i, NtOffset + 4, 0xAA64); }, GoodEnd, "", false},
  };
  // Any broken check makes the tail 0 and the ranges fail. That holds even for ARM64, where
  // ImageDataEnd still returns the good end silently.
  for (const Breakage& b : breakages) {
    SCOPED_TRACE(b.name);
    std::string image = MakeImage(Machine());
    const int32_t goodEnd = static_cast<int32_t>(image.size());
    AppendCertificateTable(&image, Machine(), 0x300);
    b.breakImage(&image);
    const ImageResults r = ReadImage(image);
    EXPECT_EQ(r.dataEnd, b.dataEnd == GoodEnd ? goodEnd : b.dataEnd);
    EXPECT_EQ(r.dataEndOutput, b.output);
    EXPECT_EQ(r.certificateTail, 0u);
    EXPECT_EQ(r.rangesOk, b.rangesOk);
    EXPECT_TRUE(r.ranges.empty());
  }
}

// Sixteen sections make only the signature ranges fail; the data end and the certificate tail are
// still read.
TEST_P(PeImageTest, AtMostFifteenSectionsForTheSignatureRanges) {
  for (int count : {15, 16}) {
    SCOPED_TRACE(std::to_string(count) + " sections");
    std::vector<Section> sections;
    for (int i = 0; i < count; ++i) sections.push_back({".s" + std::to_string(i), 0x200});
    std::string image = MakeImage(Machine(), sections);
    const uint32_t end = static_cast<uint32_t>(image.size());
    AppendCertificateTable(&image, Machine(), 0x300);
    const ImageResults r = ReadImage(image);
    EXPECT_EQ(r.dataEnd, static_cast<int32_t>(end));
    EXPECT_EQ(r.certificateTail, image.size() - end);
    EXPECT_EQ(r.rangesOk, count == 15);
    EXPECT_EQ(r.ranges.size(), count == 15 ? 5u : 0u);
  }
}

// Below 2 bytes the MZ check fails. Up to 63 bytes, the 4-byte e_lfanew at 0x3C, which ends at 64,
// does not fit, so the NT header offset is invalid.
TEST(PeImage, TinyAndEmptyFiles) {
  for (const std::string& bytes :
       {std::string(), std::string("M"), std::string("MZ"), std::string("MZ") + std::string(61, '\0')}) {
    SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
    const ImageResults r = ReadImage(bytes);
    EXPECT_EQ(r.dataEnd, -1);
    EXPECT_EQ(r.dataEndOutput, bytes.size() < 2 ? "Invalid DOS Sig" : "Invalid NT header offset");
    EXPECT_EQ(r.certificateTail, 0u);
    EXPECT_FALSE(r.rangesOk);
  }
}

// A File never opened makes each function fail without printing anything.
TEST(PeImage, ClosedStreamGivesMinusOneSilently) {
  platform::File closed;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ImageDataEnd(closed), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(CertificateTailSize(closed, 0), 0u);
  std::vector<ByteRange> ranges;
  EXPECT_FALSE(SignatureExcludedRanges(closed, &ranges));
}

// SizeOfRawData sits at +16 and PointerToRawData at +20 in a section header. With 0x80000000 as
// the size, pointer + size loses its top bit to the 31-bit mask and comes out as the pointer
// alone.
TEST(PeImage, ImageDataEndIsMaskedTo31Bits) {
  std::string image = MakeImage(MachineTypeI386);
  const uint32_t lastHeader = SectionHeaderOffset(MachineTypeI386, 3);
  Put32(&image, lastHeader + 16, 0x80000000);  // SizeOfRawData with the top bit set
  const ImageResults r = ReadImage(image);
  EXPECT_EQ(r.dataEnd, static_cast<int32_t>(Get32(image, lastHeader + 20)));
}

// Names the instances I386 and Amd64 in test output.
INSTANTIATE_TEST_SUITE_P(Machines, PeImageTest, testing::Values(MachineTypeI386, MachineTypeAmd64),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                           return info.param == MachineTypeI386 ? std::string("I386") : std::string("Amd64");
                         });

}  // namespace
