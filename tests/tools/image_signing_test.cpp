// qzbundle's image signing: seal (installers), sign (setup programs) and the
// verification report, read back by the stub's own ValidateImage and
// readers, natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "chain_inspection.h"
#include "common/archive_fixture.h"
#include "common/attachment_fixture.h"
#include "common/pe_fixture.h"
#include "common/signed_image_fixture.h"
#include "common/test_files.h"
#include "container/attachment_reader.h"
#include "image_signing.h"
#include "image_verification_report.h"
#include "installer_sealing.h"
#include "platform/platform.h"
#include "signature/hex_decode.h"
#include "signature/image_validation.h"
#include "keys/key_constants.h"
#include "support/debug_log.h"

namespace {

// Runs ValidateImage and counts its reads of "_SG2" (2: the plain way failed
// and the header-neutral way was tried).
struct Validation {
  bool valid = false;
  int tries = 0;
};
// Captures the debug log around one ValidateImage call; rfind at position 0 is a prefix test, so
// only lines that start with the extraction message are counted.
Validation Validate(const WideString& path) {
  DebugLogCapture capture;
  Validation result;
  result.valid = ValidateImage(path, false);
  for (const std::string& line : capture.Lines()) {
    if (line.rfind("Going to extract file: _SG2", 0) == 0) ++result.tries;
  }
  return result;
}

// Sorted so that listings taken before and after a failed operation compare equal whatever order
// the platform returns entries in.
std::vector<std::string> DirectoryNames(const WideString& dir) {
  std::vector<platform::DirectoryEntry> entries;
  EXPECT_TRUE(platform::ListDirectory(dir, &entries));
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : entries) names.push_back(Narrow(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

// The development keys without their private halves, as verify gets them.
KeyDirectory PublicDevKeys() {
  KeyDirectory keys = DevKeys();
  keys.imagePrivateDer.clear();
  keys.rootPrivateDer.clear();
  keys.archiveSignerPrivateDer.clear();
  keys.imageSigningKey.reset();
  keys.archiveSigningKey.reset();
  return keys;
}

// Keeps the text of each failed check in report order; an empty result means the whole
// verification passed.
std::vector<std::string> FailedChecks(const std::string& path) {
  std::vector<std::string> failed;
  for (const VerificationCheck& check : VerifyImageFile(path, PublicDevKeys())) {
    if (!check.passed) failed.push_back(check.text);
  }
  return failed;
}

class ImageSigningTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return Narrow(dir.File(name)); }

  // Seals stub.exe with setup.exe into `out`.
  bool Seal(const std::string& out, bool headerNeutral, std::string* error, const std::string& type = "gui") {
    SealRequest request;
    request.stubPath = PathOf("stub.exe");
    request.loadPath = PathOf("setup.exe");
    request.runType = type;
    request.outPath = PathOf(out);
    request.signingWay = headerNeutral ? SignedBytesWay::HeaderNeutral : SignedBytesWay::Plain;
    return SealInstaller(request, DevKeys(), nullptr, error);
  }

  // A setup program as verify wants it inside an installer: `body`, a
  // signed inner archive as "IBND", and its own "_SG2" signature.
  std::string MakeSetupProgram(const std::string& body) {
    ArchiveFields fields;
    fields.Entry("install_script", "setup.exe\n", 64);
    fields.EndMarker();
    // The signed archive goes after body as an IBND record; AppendImageSignature then adds the
    // program's own _SG2 in place, and the returned bytes are what a test writes as setup.exe.
    const std::string program = body + AttachmentRecord("IBND", fields.Signed());
    const std::string path = Narrow(dir.Write("setup-unsigned.exe", program));
    std::string error;
    EXPECT_TRUE(AppendImageSignature(path, DevKeys(), &error)) << error;
    return ReadWholeFile(Wide(path));
  }

  TempDir dir;
};

// ---------------------------------------------------------------- seal

TEST_F(ImageSigningTest, SealedInstallerLayoutAndSignatures) {
  dir.Write("stub.exe", pefixture::MakeImage(pefixture::MachineTypeI386));
  // 3 MiB + 17 bytes spans several of the 1 MiB copy pieces seen in SealReportsCopyProgress, plus
  // a short last piece.
  const std::string setup = MakeSetupProgram(PatternBytes(3 * 1024 * 1024 + 17));  // several copy pieces
  dir.Write("setup.exe", setup);

  for (bool headerNeutral : {false, true}) {
    SCOPED_TRACE(headerNeutral ? "header-neutral" : "plain");
    const std::string out = headerNeutral ? "neutral.exe" : "plain.exe";
    std::string error;
    ASSERT_TRUE(Seal(out, headerNeutral, &error)) << error;
    const WideString path = dir.File(out);
    const std::string bytes = ReadWholeFile(path);

    // The records, from the start of the section: _SG1, _SG2, TYPE, LOAD,
    // filling .QZBNDL to its end.
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::OpenMode::SharedRead));
    // The listing walks the chain back from the end of the file, so index 0 is the last record
    // written (LOAD) and index 3 is the first (_SG1).
    const ChainListing listing = ListAttachmentChain(file, bytes.size(), AttachmentKey);
    file.Close();
    ASSERT_EQ(listing.records.size(), 4u) << listing.end;
    EXPECT_EQ(listing.records[3].tag, "_SG1");
    EXPECT_EQ(listing.records[2].tag, "_SG2");
    EXPECT_EQ(listing.records[1].tag, "TYPE");
    EXPECT_EQ(listing.records[0].tag, "LOAD");
    // Both signature records carry 1035-byte payloads.
    EXPECT_EQ(listing.records[2].length, 1035u);
    EXPECT_EQ(listing.records[3].length, 1035u);
    // The fixture image gains its bundle section as the fifth header, at index 4.
    const uint32_t sectionHeader = pefixture::SectionHeaderOffset(pefixture::MachineTypeI386, 4);
    EXPECT_EQ(bytes.compare(sectionHeader, 8, std::string(".QZBNDL\0", 8)), 0);
    // _SG1's payload starts exactly at the section's raw data, so the section holds nothing before
    // the first record.
    EXPECT_EQ(pefixture::Get32(bytes, sectionHeader + 20), listing.records[3].payloadOffset);

    EXPECT_EQ(ReadAttachment(path, "TYPE"), "gui");
    const WideString extracted = dir.File("extracted.exe");
    ASSERT_TRUE(ExtractAttachment(path, "LOAD", extracted, true, 50, 0, nullptr));
    EXPECT_TRUE(ReadWholeFile(extracted) == setup);

    // Each signature is the one over its own prefix, put together here from
    // the known layout (PKCS #1 v1.5 signatures are deterministic).
    const SigningWay way = headerNeutral ? SigningWay::HeaderNeutral : SigningWay::Plain;
    for (int record : {2, 3}) {
      SCOPED_TRACE(listing.records[record].tag);
      int32_t signedEnd = -1;
      const std::string text = ReadAttachmentEx(path, listing.records[record].tag, &signedEnd);
      // Each record's signed end is its own payload offset, so _SG1 covers everything before the
      // section data and _SG2 also covers all of _SG1's record.
      ASSERT_EQ(signedEnd, listing.records[record].payloadOffset);
      const std::string expected =
          SignWithDevImageKey(SignedMessage(bytes, static_cast<uint32_t>(signedEnd), way));
      EXPECT_EQ(text, SignRecordText(HexText(expected))) << listing.records[record].tag;
    }

    const Validation validation = Validate(path);
    EXPECT_TRUE(validation.valid);
    EXPECT_EQ(validation.tries, headerNeutral ? 2 : 1);
    EXPECT_EQ(FailedChecks(Narrow(path)), std::vector<std::string>{});

    // Signed with a certificate afterwards: only the header-neutral one holds.
    std::string certified = bytes;
    SignWithCertificate(&certified);
    const std::string certifiedPath = Narrow(dir.Write("certified-" + out, certified));
    EXPECT_EQ(Validate(Wide(certifiedPath)).valid, headerNeutral);
    EXPECT_EQ(FailedChecks(certifiedPath).empty(), headerNeutral);
  }
}

TEST_F(ImageSigningTest, SealFailuresLeaveNothingBehind) {
  // Each case gets its own TempDir so that the listings only see that case's files; installer.exe
  // exists beforehand, to show that the output is neither replaced nor joined by a temporary file.
  const std::string stub = pefixture::MakeImage(pefixture::MachineTypeI386);
  std::string certified = stub;
  pefixture::AppendCertificateTable(&certified, pefixture::MachineTypeI386, 0x400);
  struct Case {
    const char* name;
    std::string stub;  // empty: no stub file
    bool setupExists;
    std::string type;
  } cases[] = {
      {"stub carries a certificate table", certified, true, "gui"},
      {"stub is not a PE image", "MZ but nothing else", true, "gui"},
      {"stub is missing", "", true, "gui"},
      {"setup program is missing", stub, false, "gui"},
      {"run type is empty", stub, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> inputs;
    SealRequest request;
    request.stubPath = Narrow(dir.File("stub.exe"));
    request.loadPath = Narrow(dir.File("setup.exe"));
    request.outPath = Narrow(dir.File("installer.exe"));
    request.runType = c.type;
    // An empty stub string leaves stub.exe unwritten, which makes the missing-stub case.
    if (!c.stub.empty()) dir.Write("stub.exe", c.stub);
    if (c.setupExists) dir.Write("setup.exe", PatternBytes(5000));
    dir.Write("installer.exe", "the previous installer");
    const std::vector<std::string> before = DirectoryNames(dir.Path());

    std::string error;
    EXPECT_FALSE(SealInstaller(request, DevKeys(), nullptr, &error)) << c.name;
    EXPECT_NE(error, "") << c.name;
    EXPECT_EQ(DirectoryNames(dir.Path()), before) << c.name;
    EXPECT_EQ(ReadWholeFile(dir.File("installer.exe")), "the previous installer") << c.name;
  }
}

TEST_F(ImageSigningTest, SealRefusesAnAlreadySealedStub) {
  dir.Write("stub.exe", pefixture::MakeImage(pefixture::MachineTypeI386));
  dir.Write("setup.exe", "setup");
  std::string error;
  // Sealing an installer a second time must fail because it already has the bundle section; the
  // error names .QZBNDL and no output file appears.
  ASSERT_TRUE(Seal("installer.exe", false, &error)) << error;
  SealRequest again;
  again.stubPath = PathOf("installer.exe");
  again.loadPath = PathOf("setup.exe");
  again.runType = "gui";
  again.outPath = PathOf("twice.exe");
  EXPECT_FALSE(SealInstaller(again, DevKeys(), nullptr, &error));
  EXPECT_NE(error.find(".QZBNDL"), std::string::npos) << error;
  EXPECT_FALSE(FileExists(dir.File("twice.exe")));
}

TEST_F(ImageSigningTest, SealReportsCopyProgress) {
  dir.Write("stub.exe", pefixture::MakeImage(pefixture::MachineTypeI386));
  dir.Write("setup.exe", PatternBytes(2 * 1024 * 1024 + 1));
  SealRequest request;
  request.stubPath = PathOf("stub.exe");
  request.loadPath = PathOf("setup.exe");
  request.runType = "silent";
  request.outPath = PathOf("installer.exe");
  std::vector<uint64_t> reports;
  std::string error;
  ASSERT_TRUE(SealInstaller(
      request, DevKeys(),
      [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, 2u * 1024 * 1024 + 1);
        reports.push_back(done);
      },
      &error))
      << error;
  // One report before copying starts, one after each full 1 MiB piece and one for the last byte,
  // with the setup program's size as the total each time: 2 MiB + 1 gives 0, 1048576, 2097152,
  // 2097153.
  EXPECT_EQ(reports, (std::vector<uint64_t>{0, 1024 * 1024, 2 * 1024 * 1024, 2 * 1024 * 1024 + 1}));
}

// ---------------------------------------------------------------- sign

TEST_F(ImageSigningTest, SignedSetupProgramVerifiesInsideAndOutsideTheInstaller) {
  ArchiveFields archive;
  archive.Entry("install_script", "setup.exe\n", 64);
  archive.EndMarker();
  const std::string inner = archive.Signed();
  const std::string program = PatternBytes(70000) + AttachmentRecord("IBND", inner);
  const std::string setupPath = Narrow(dir.Write("setup.exe", program));
  std::string error;
  ASSERT_TRUE(AppendImageSignature(setupPath, DevKeys(), &error)) << error;

  const std::string signedProgram = ReadWholeFile(Wide(setupPath));
  // Signing only appends: the unsigned program stays an exact prefix of the result.
  EXPECT_EQ(signedProgram.substr(0, program.size()), program);
  int32_t signedEnd = -1;
  const std::string text = ReadAttachmentEx(Wide(setupPath), "_SG2", &signedEnd);
  // signedEnd equals the unsigned length, so the signature covers the whole program, its IBND
  // record included.
  EXPECT_EQ(signedEnd, static_cast<int32_t>(program.size()));
  EXPECT_EQ(text, SignRecordText(HexText(SignWithDevImageKey(program))));
  // The added _SG2 record takes 1035 payload bytes plus 28, as in the sealed installer.
  EXPECT_EQ(signedProgram.size(), program.size() + 1035 + 28);
  const Validation direct = Validate(Wide(setupPath));
  EXPECT_TRUE(direct.valid);
  EXPECT_EQ(direct.tries, 1);
  EXPECT_EQ(ReadAttachmentEx(Wide(setupPath), "IBND", nullptr), inner);
  EXPECT_EQ(FailedChecks(setupPath), std::vector<std::string>{});

  // As the install worker sees it: extracted from a sealed installer.
  dir.Write("stub.exe", pefixture::MakeImage(pefixture::MachineTypeI386));
  // Sealed header-neutral, then LOAD is extracted back out, and the extracted copy's own _SG2 must
  // validate again.
  ASSERT_TRUE(Seal("installer.exe", true, &error)) << error;
  const WideString extracted = dir.File("extracted-setup.exe");
  ASSERT_TRUE(ExtractAttachment(dir.File("installer.exe"), "LOAD", extracted, true, 50, 0, nullptr));
  EXPECT_TRUE(Validate(extracted).valid);
}

TEST_F(ImageSigningTest, SignRefusesACertificateSignedFile) {
  std::string image = pefixture::MakeImage(pefixture::MachineTypeI386);
  pefixture::AppendCertificateTable(&image, pefixture::MachineTypeI386, 0x400);
  const std::string path = Narrow(dir.Write("setup.exe", image));
  std::string error;
  EXPECT_FALSE(AppendImageSignature(path, DevKeys(), &error));
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  // A refused signing leaves the file unchanged and puts nothing else into the directory.
  EXPECT_TRUE(ReadWholeFile(Wide(path)) == image);
  EXPECT_EQ(DirectoryNames(dir.Path()), std::vector<std::string>{"setup.exe"});
}

// ---------------------------------------------------------------- verify

TEST_F(ImageSigningTest, VerifyReportsEachBrokenPart) {
  dir.Write("stub.exe", pefixture::MakeImage(pefixture::MachineTypeI386));
  const std::string setup = MakeSetupProgram(PatternBytes(10000));
  dir.Write("setup.exe", setup);
  // loadLength is the LOAD payload size; since LOAD is the last record, its payload starts at size
  // - 28 - loadLength.
  const uint32_t loadLength = static_cast<uint32_t>(setup.size());
  std::string error;
  ASSERT_TRUE(Seal("installer.exe", true, &error)) << error;
  const std::string good = ReadWholeFile(dir.File("installer.exe"));
  const uint32_t size = static_cast<uint32_t>(good.size());
  // The first section's raw data pointer; a byte there is covered by both image signatures but
  // belongs to no attachment.
  const uint32_t sectionData =
      pefixture::Get32(good, pefixture::SectionHeaderOffset(pefixture::MachineTypeI386, 0) + 20);

  // Offsets are traced back from the end of the file: size - 28 - loadLength is LOAD's payload
  // start; going back over TYPE's 28 bytes and its 3-byte "gui" reaches TYPE's payload start, and
  // 28 more lands on the first of the 28 bytes after _SG2's payload.
  struct Case {
    const char* name;
    uint32_t flipAt;
    std::vector<std::string> failedPrefixes;  // the failing lines, in order
  } cases[] = {
      {"a byte of LOAD", size - 28 - loadLength + 5000, {"attachment LOAD"}},
      {"a byte of section data", sectionData + 3, {"image signature _SG1", "image signature _SG2"}},
      {"the digest of _SG2",
       size - 28 - loadLength - 28 - 3 - 28,
       {"attachment _SG2", "image signature _SG2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string broken = good;
    // Flipping bit 0x20 changes exactly one byte; each case must fail exactly the listed checks,
    // each line matched by its prefix.
    broken[c.flipAt] ^= 0x20;
    const std::string path = Narrow(dir.Write("broken.exe", broken));
    const std::vector<std::string> failed = FailedChecks(path);
    ASSERT_EQ(failed.size(), c.failedPrefixes.size()) << c.name;
    for (size_t i = 0; i < failed.size(); ++i) {
      EXPECT_EQ(failed[i].rfind(c.failedPrefixes[i], 0), 0u) << c.name << ": " << failed[i];
    }
  }
  // No signature record at all.
  const std::string unsignedPath = Narrow(dir.Write("unsigned.exe", PatternBytes(3000)));
  const std::vector<std::string> failed = FailedChecks(unsignedPath);
  EXPECT_TRUE(std::any_of(failed.begin(), failed.end(),
                          [](const std::string& line) { return line.find("_SG2") != std::string::npos; }));
}

// verify follows the install: the setup program inside "LOAD" and its inner
// archive must hold up as well.
TEST_F(ImageSigningTest, VerifyLooksIntoTheSetupProgramAndItsArchive) {
  dir.Write("stub.exe", pefixture::MakeImage(pefixture::MachineTypeI386));
  ArchiveFields unsignedArchive;
  unsignedArchive.Entry("install_script", "x\n", 64);
  unsignedArchive.EndMarker();
  ArchiveFields noScript;
  noScript.Entry("readme.txt", "x\n", 64);
  noScript.EndMarker();
  struct Case {
    const char* name;
    std::string setupTail;       // what follows the program's bytes, before its own signature
    std::string expectedFailed;  // the one failing line's start
  } cases[] = {
      {"no inner archive", "", "LOAD: attachment IBND: missing"},
      {"unsigned inner archive", AttachmentRecord("IBND", unsignedArchive.Unsigned()),
       "LOAD: IBND: archive opens"},
      {"no install script", AttachmentRecord("IBND", noScript.Signed()),
       "LOAD: IBND: entry install_script: present"},
  };
  // Each case signs a 5000-byte program plus its tail, seals it header-neutral and must fail
  // exactly one check; the "LOAD: " prefix shows that the failure came from inside the setup
  // program.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Narrow(dir.Write("setup.exe", PatternBytes(5000) + c.setupTail));
    std::string error;
    ASSERT_TRUE(AppendImageSignature(path, DevKeys(), &error)) << error;
    ASSERT_TRUE(Seal("installer.exe", true, &error)) << error;
    const std::vector<std::string> failed = FailedChecks(PathOf("installer.exe"));
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_EQ(failed[0].rfind(c.expectedFailed, 0), 0u) << c.name << ": " << failed[0];
  }
}

// ---------------------------------------------------------------- the real stub

// The cross-built Stub.exe: named by STUB_EXE, or lying beside this test
// program (the Windows build puts both into bin/).
WideString RealStubPath() {
  // STUB_EXE wins; otherwise Stub.exe is looked for in the directory of the running test program,
  // and a module path without any separator gives an empty path, which skips the test.
  if (const char* named = std::getenv("STUB_EXE")) return Wide(named);
  const WideString self = platform::ModulePath();
  const size_t slash = self.find_last_of(u"/\\");
  if (slash == WideString::npos) return WideString();
  return self.substr(0, slash + 1) + u"Stub.exe";
}

// The same rules as for the fixture image, applied to the real stub: a header-neutral seal needs
// two reads of _SG2 and still validates after certificate signing, and a plain seal does not.
TEST_F(ImageSigningTest, SealedCopiesOfTheRealStubVerify) {
  const WideString stub = RealStubPath();
  if (stub.empty() || !FileExists(stub)) {
    GTEST_SKIP() << "no Stub.exe (set STUB_EXE, or build the windows preset)";
  }
  dir.Write("stub.exe", ReadWholeFile(stub));
  dir.Write("setup.exe", PatternBytes(300000));
  for (bool headerNeutral : {false, true}) {
    SCOPED_TRACE(headerNeutral ? "header-neutral" : "plain");
    const std::string out = headerNeutral ? "neutral.exe" : "plain.exe";
    std::string error;
    ASSERT_TRUE(Seal(out, headerNeutral, &error)) << error;
    const Validation validation = Validate(dir.File(out));
    EXPECT_TRUE(validation.valid);
    EXPECT_EQ(validation.tries, headerNeutral ? 2 : 1);
    std::string certified = ReadWholeFile(dir.File(out));
    SignWithCertificate(&certified);
    // dir.Write returns the path it wrote, which goes straight to Validate.
    EXPECT_EQ(Validate((dir.Write("certified-" + out, certified))).valid, headerNeutral);
  }
}

}  // namespace
