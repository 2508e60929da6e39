#include "signature/image_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/attachment_fixture.h"
#include "common/pe_fixture.h"
#include "common/signed_image_fixture.h"
#include "common/test_files.h"
#include "signature/hex_decode.h"
#include "support/debug_log.h"

namespace {

using pefixture::Get32;
using pefixture::Put32;

constexpr const char NotValid[] = "Signature not valid: ";

struct Outcome {
  bool valid = false;
  int tries = 0;             // reads of "_SG2": 1 for the plain way alone, 2 with the retry
  std::string notValidLine;  // the "Signature not valid: " line, if any
  std::vector<std::string> lines;
};

Outcome ValidateFile(const WideString& path, bool excludeHeaders = false) {
  DebugLogCapture capture;
  Outcome outcome;
  outcome.valid = ValidateImage(path, excludeHeaders);
  outcome.lines = capture.Lines();
  for (const std::string& line : outcome.lines) {
    if (line.rfind("Going to extract file: _SG2", 0) == 0) ++outcome.tries;
    if (line.rfind(NotValid, 0) == 0) {
      EXPECT_TRUE(outcome.notValidLine.empty()) << "two lines: " << line;
      outcome.notValidLine = line;
    }
  }
  return outcome;
}

Outcome Validate(const std::string& bytes, bool excludeHeaders = false) {
  TempDir dir;
  const WideString path = dir.Write("installer.exe", bytes);
  return ValidateFile(path, excludeHeaders);
}

uint32_t NtOffset(const std::string& image) { return Get32(image, 0x3C); }
uint32_t FirstSectionData(const std::string& image) {
  const uint32_t n = NtOffset(image);
  return Get32(image, n + 24 + pefixture::Get16(image, n + 20) + 20);
}

// ---------------------------------------------------------------- HexDecode

TEST(HexDecode, DigitsCaseOtherCharactersAndEnds) {
  struct Case {
    const char* name;
    std::string text;
    size_t count;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"lower and upper case", "0aFf9B", 3, {0x0A, 0xFF, 0x9B}},
      {"non-hex characters are zero nibbles", "zg1x-7", 3, {0x00, 0x10, 0x07}},
      {"a last odd digit is not asked for", "12345", 2, {0x12, 0x34}},
      {"NUL as high digit ends; the rest is zero", std::string("ab\0cdef", 7), 3, {0xAB, 0, 0}},
      {"NUL as low digit keeps the high half", std::string("abc\0ef", 6), 3, {0xAB, 0xC0, 0}},
      {"nothing to decode", "", 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> output(c.count + 1, 0xEE);  // one guard byte behind
    HexDecode(output.data(), c.text.c_str(), c.count);
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + c.count), c.expected) << c.name;
    EXPECT_EQ(output[c.count], 0xEE) << c.name << ": wrote past the count";
  }
}

// ---------------------------------------------------------------- ways and changes

struct ChangeCase {
  const char* name;
  SigningWay way;
  std::function<void(SignedImage*)> change;
  bool valid;
  int tries;
  bool notValidLine;
};

void NoChange(SignedImage*) {}
void CertificateSigning(SignedImage* image) { SignWithCertificate(&image->bytes); }
void NewCheckSum(SignedImage* image) { Put32(&image->bytes, NtOffset(image->bytes) + 88, 0x12345678); }
void NewSizeOfImage(SignedImage* image) { Put32(&image->bytes, NtOffset(image->bytes) + 80, 0x00100000); }
void SectionDataByte(SignedImage* image) { image->bytes[FirstSectionData(image->bytes) + 10] ^= 1; }
void BundleSignatureByte(SignedImage* image) {  // inside "_SG1", in front of "_SG2"
  image->bytes[image->signedEnd - 40] ^= 1;
}
void LoadByte(SignedImage* image) { image->bytes[image->bytes.size() - 100] ^= 1; }

TEST(ValidateImage, SigningWaysAndChanges) {
  const ChangeCase cases[] = {
      {"plain, unchanged", SigningWay::Plain, NoChange, true, 1, false},
      {"header-neutral, unchanged", SigningWay::HeaderNeutral, NoChange, true, 2, false},
      {"header-neutral, then signed with a certificate", SigningWay::HeaderNeutral, CertificateSigning, true,
       2, false},
      {"plain, then signed with a certificate", SigningWay::Plain, CertificateSigning, false, 2, true},
      {"plain, CheckSum changed", SigningWay::Plain, NewCheckSum, false, 2, true},
      {"header-neutral, CheckSum changed", SigningWay::HeaderNeutral, NewCheckSum, true, 2, false},
      {"header-neutral, SizeOfImage changed", SigningWay::HeaderNeutral, NewSizeOfImage, true, 2, false},
      {"plain, section byte changed", SigningWay::Plain, SectionDataByte, false, 2, true},
      {"header-neutral, section byte changed", SigningWay::HeaderNeutral, SectionDataByte, false, 2, true},
      {"plain, byte in front of _SG2 changed", SigningWay::Plain, BundleSignatureByte, false, 2, true},
      {"plain, byte behind _SG2 changed (not signed)", SigningWay::Plain, LoadByte, true, 1, false},
  };
  const SignedImage plain = MakeSignedImage(SigningWay::Plain);
  const SignedImage neutral = MakeSignedImage(SigningWay::HeaderNeutral);
  for (const ChangeCase& c : cases) {
    SignedImage image = c.way == SigningWay::Plain ? plain : neutral;
    c.change(&image);
    const Outcome outcome = Validate(image.bytes);
    EXPECT_EQ(outcome.valid, c.valid) << c.name;
    EXPECT_EQ(outcome.tries, c.tries) << c.name;
    if (c.notValidLine) {
      // The signature library's own text follows the prefix.
      EXPECT_GT(outcome.notValidLine.size(), sizeof NotValid) << c.name;
    } else {
      EXPECT_EQ(outcome.notValidLine, "") << c.name;
    }
  }
}

TEST(ValidateImage, PlainWayLogsNothingOfItsOwn) {
  const Outcome outcome = Validate(MakeSignedImage(SigningWay::Plain).bytes);
  EXPECT_TRUE(outcome.valid);
  // Only the attachment reader's lines.
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{"Going to extract file: _SG2\n", "Extracted\n"}));
}

TEST(ValidateImage, ChangedCheckSumBreaksOnlyThePlainWay) {
  SignedImage image = MakeSignedImage(SigningWay::HeaderNeutral);
  NewCheckSum(&image);
  const Outcome direct = Validate(image.bytes, /*excludeHeaders=*/true);
  EXPECT_TRUE(direct.valid);
  EXPECT_EQ(direct.tries, 1);

  // The same signature fed through the plain way alone would have to match
  // the changed field; the plain-signed image shows it does not.
  SignedImage plain = MakeSignedImage(SigningWay::Plain);
  EXPECT_TRUE(Validate(plain.bytes).valid);
  NewCheckSum(&plain);
  EXPECT_FALSE(Validate(plain.bytes).valid);
}

// ---------------------------------------------------------------- the record's text

TEST(ValidateImage, SignatureTextForms) {
  struct TextCase {
    const char* name;
    std::function<std::string(const std::string& hex)> makeText;
    bool valid;
    int tries;
    bool notValidLine;
  } cases[] = {
      {"upper case",
       [](std::string hex) {
         std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
         return SignRecordText(hex);
       },
       true, 1, false},
      {"mixed case",
       [](std::string hex) {
         for (size_t i = 0; i < hex.size(); i += 2) hex[i] = static_cast<char>(::toupper(hex[i]));
         return SignRecordText(hex);
       },
       true, 1, false},
      {"1,025 digits: the last is ignored", [](const std::string& hex) { return SignRecordText(hex + "7"); },
       true, 1, false},
      {"a non-hex character where the digit is 0",
       [](std::string hex) {
         const size_t zero = hex.find('0');
         if (zero != std::string::npos) hex[zero] = 'x';
         return SignRecordText(hex);
       },
       true, 1, false},
      {"a non-hex character where the digit is not 0",
       [](std::string hex) {
         // (The length probe is all zeros and stays as it is.)
         const size_t digit = hex.find_first_not_of('0');
         if (digit != std::string::npos) hex[digit] = 'x';
         return SignRecordText(hex);
       },
       false, 2, true},
      {"1,023 digits: one byte short",
       [](const std::string& hex) { return SignRecordText(hex.substr(0, hex.size() - 1)); }, false, 2, true},
      {"other members are ignored",
       [](const std::string& hex) { return "{\"a\":[1,2],\"sign\":\"" + hex + "\",\"z\":null}"; }, true, 1,
       false},
      {"no member \"sign\"", [](const std::string& hex) { return "{\"sigh\":\"" + hex + "\"}"; }, false, 1,
       false},
      {"\"sign\" is not a string", [](const std::string& hex) { return "{\"sign\":[\"" + hex + "\"]}"; },
       false, 1, false},
      {"\"sign\" is empty",
       [](const std::string& hex) { return "{\"sign\":\"\"}" + std::string(hex.size(), ' '); }, false, 1,
       false},
      {"not JSON", [](const std::string& hex) { return "sign=" + hex; }, false, 1, false},
      {"a JSON array", [](const std::string& hex) { return "[\"" + hex + "\"]"; }, false, 1, false},
  };
  const std::string base = pefixture::MakeImage(pefixture::MachineTypeI386);
  for (const TextCase& c : cases) {
    const SignedImage image = MakeSignedImage(SigningWay::Plain, c.makeText, base);
    const Outcome outcome = Validate(image.bytes);
    EXPECT_EQ(outcome.valid, c.valid) << c.name;
    EXPECT_EQ(outcome.tries, c.tries) << c.name;
    EXPECT_EQ(!outcome.notValidLine.empty(), c.notValidLine) << c.name;
  }
}

// ---------------------------------------------------------------- refusals

TEST(ValidateImage, NoSignatureRecord) {
  TempDir dir;
  const WideString path =
      dir.Write("unsigned.exe",
                ImageWithBundle(pefixture::MachineTypeI386, AttachmentRecord("TYPE", "gui") +
                                                                AttachmentRecord("LOAD", PatternBytes(300))));
  const Outcome outcome = ValidateFile(path);
  EXPECT_FALSE(outcome.valid);
  // The search for "_SG2" is all that happens: no retry, nothing else logged.
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{"Going to extract file: _SG2\n", "Not found!\n"}));

  const Outcome missing = ValidateFile(dir.File("absent.exe"));
  EXPECT_FALSE(missing.valid);
  EXPECT_EQ(missing.tries, 0);
}

// An image that is nothing but headers up to `end`, with one section,
// .QZBNDL, whose raw data starts at 0x1B0, and an "_SG2" record right behind
// it, signed the header-neutral way: signedEnd is `end`.
std::string HeadersOnlyImage(uint32_t end) {
  std::string image = pefixture::MakeImage(pefixture::MachineTypeI386, {{".QZBNDL", 0}});
  const uint32_t header = pefixture::SectionHeaderOffset(pefixture::MachineTypeI386, 0);
  Put32(&image, header + 20, 0x1B0);        // PointerToRawData
  Put32(&image, header + 16, end - 0x1B0);  // SizeOfRawData
  image.resize(end);
  const std::string signature = SignWithDevImageKey(WithoutRanges(image, HeaderNeutralRanges(image)));
  return image + AttachmentRecord("_SG2", SignRecordText(HexText(signature)));
}

TEST(ValidateImage, HeaderNeutralWayNeedsAtLeast512SignedBytes) {
  const Outcome at512 = Validate(HeadersOnlyImage(512));
  EXPECT_TRUE(at512.valid);
  EXPECT_EQ(at512.tries, 2);

  // The same construction one byte shorter would verify as well; it is
  // refused before the file is read, and silently.
  const Outcome at511 = Validate(HeadersOnlyImage(511));
  EXPECT_FALSE(at511.valid);
  EXPECT_EQ(at511.tries, 2);
  EXPECT_EQ(at511.notValidLine, "");
  const Outcome direct511 = Validate(HeadersOnlyImage(511), /*excludeHeaders=*/true);
  EXPECT_FALSE(direct511.valid);
  EXPECT_EQ(direct511.lines, (std::vector<std::string>{"Going to extract file: _SG2\n", "Extracted\n"}));
}

TEST(ValidateImage, HeaderNeutralWayRefusesWhatIsNotAnImage) {
  // A plain file with an "_SG2" record: no PE layout for the ranges.
  const std::string prefix = PatternBytes(4096);
  const std::string file =
      prefix + AttachmentRecord("_SG2", SignRecordText(HexText(SignWithDevImageKey(prefix))));
  EXPECT_TRUE(Validate(file).valid);  // the plain way needs no layout
  const Outcome direct = Validate(file, /*excludeHeaders=*/true);
  EXPECT_FALSE(direct.valid);
  EXPECT_EQ(direct.notValidLine, "");
}

// ---------------------------------------------------------------- headers far into the file

// `image` with 64 KiB of pattern inserted in front of its NT headers, so
// that the first gap between excluded ranges is longer than the read buffer.
std::string WithHeadersBeyond64KiB(std::string image) {
  constexpr uint32_t Shift = 0x10000;
  const uint32_t n = NtOffset(image);
  image.insert(0x40, PatternBytes(Shift));
  const uint32_t moved = n + Shift;
  Put32(&image, 0x3C, moved);                                             // e_lfanew
  Put32(&image, moved + 24 + 60, Get32(image, moved + 24 + 60) + Shift);  // SizeOfHeaders
  const uint32_t table = moved + 24 + pefixture::Get16(image, moved + 20);
  for (uint32_t i = 0; i < pefixture::Get16(image, moved + 6); ++i) {
    const uint32_t pointer = table + 40 * i + 20;  // PointerToRawData
    if (Get32(image, pointer) != 0) Put32(&image, pointer, Get32(image, pointer) + Shift);
  }
  return image;
}

TEST(ValidateImage, GapLongerThanTheReadBufferIsReadInPieces) {
  const std::string base = WithHeadersBeyond64KiB(pefixture::MakeImage(pefixture::MachineTypeI386));
  ASSERT_GT(HeaderNeutralRanges(base)[0].offset, 0x10000u);
  SignedImage image = MakeSignedImage(SigningWay::HeaderNeutral, SignRecordText, base);
  SignWithCertificate(&image.bytes);
  const Outcome good = Validate(image.bytes);
  EXPECT_TRUE(good.valid);
  EXPECT_EQ(good.tries, 2);

  image.bytes[0x9000] ^= 1;  // inside the long gap
  const Outcome broken = Validate(image.bytes);
  EXPECT_FALSE(broken.valid);
  EXPECT_NE(broken.notValidLine, "");
}

TEST(ValidateImage, RangesReachingPastTheSignedEndAreReported) {
  // The header space left out reaches behind the signed end: the bytes to
  // hash cannot be laid out, which counts as an unreadable file.
  SignedImage image = MakeSignedImage(SigningWay::HeaderNeutral);
  const std::vector<ByteRange> ranges = HeaderNeutralRanges(image.bytes);
  ASSERT_EQ(ranges.size(), 5u);
  Put32(&image.bytes, pefixture::SectionHeaderOffset(pefixture::MachineTypeI386, 0) + 20,
        image.signedEnd + 1);  // the first section's data "starts" behind signedEnd
  const Outcome outcome = Validate(image.bytes, /*excludeHeaders=*/true);
  EXPECT_FALSE(outcome.valid);
  EXPECT_EQ(outcome.notValidLine, std::string(NotValid) + "Unable to read PE file\n");
}

// ---------------------------------------------------------------- images signed outside

// Installers made and signed with a certificate by tests/scripts/seal_verify.sh
// (qzbundle seal with the development keys, then a real Authenticode signer).
TEST(ValidateImage, CertificateSignedInstallersFromTheScript) {
  const char* neutral = std::getenv("STUB_SIGNED_NEUTRAL_INSTALLER");
  const char* plain = std::getenv("STUB_SIGNED_PLAIN_INSTALLER");
  if (neutral == nullptr || plain == nullptr) {
    GTEST_SKIP() << "set by tests/scripts/seal_verify.sh";
  }
  const Outcome neutralOutcome = ValidateFile(Wide(neutral));
  EXPECT_TRUE(neutralOutcome.valid) << neutral;
  EXPECT_EQ(neutralOutcome.tries, 2);
  EXPECT_EQ(neutralOutcome.notValidLine, "");

  const Outcome plainOutcome = ValidateFile(Wide(plain));
  EXPECT_FALSE(plainOutcome.valid) << plain;
  EXPECT_NE(plainOutcome.notValidLine, "");
}

}  // namespace
