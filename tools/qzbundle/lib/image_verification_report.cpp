#include "image_verification_report.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "archive_inspect.h"
#include "chain_inspection.h"
#include "file_io.h"
#include "container/attachment_chain.h"
#include "container/attachment_reader.h"
#include "container/pe_image.h"
#include "image_signing.h"
#include "platform/platform.h"
#include "rsa_keys.h"
#include "signature/image_signature_check.h"
#include "signature/signature_record.h"
#include "support/text_conversion.h"

namespace {

std::string Describe(const AttachmentRecordInfo& record) {
  return record.tag + " (" + std::to_string(record.length) + " bytes at offset " +
         std::to_string(record.payloadOffset) + ")";
}

// Checks a signature record as the stub checks "_SG2": the plain way, then
// the header-neutral way, with the key directory's image key.
VerificationCheck CheckSignatureRecord(platform::File& file, const AttachmentRecordInfo* record,
                                       const std::string& tag, uint8_t attachmentKey,
                                       const std::string& imageKeyDer) {
  const std::string title = "image signature " + tag;
  if (record == nullptr) return {false, title + ": no such record"};
  if (!record->digestGood) return {false, title + ": not checked, the record's digest is bad"};
  std::string text;
  if (!ReadRecordText(file, *record, attachmentKey, &text)) {
    return {false, title + ": the record cannot be read"};
  }
  SignatureInput input;
  input.file = &file;
  input.signedEnd = static_cast<uint32_t>(record->payloadOffset);
  std::fflush(stdout);  // the JSON reader writes its complaints there
  input.signature = DecodeSignatureHex(ReadSignatureMember(text));
  std::fflush(stdout);
  if (input.signature.empty()) return {false, title + ": the record holds no \"sign\" text"};

  // Both ways read the same record.
  const ImageSignatureResult result =
      CheckImageSignature(imageKeyDer, SignatureWays::PlainThenHeaderNeutral, [&input](SignatureInput* next) {
        *next = input;
        return true;
      });
  const std::string over = " over " + std::to_string(input.signedEnd) + " bytes";
  if (result.plain.outcome == SignatureWayOutcome::Holds) {
    return {true, title + ": holds the plain way" + over};
  }
  const std::string plainError = DescribeSignatureWayFailure(result.plain, input.signedEnd);
  if (result.headerNeutral.outcome == SignatureWayOutcome::Holds) {
    return {true, title + ": holds the header-neutral way" + over + " (plain way: " + plainError + ")"};
  }
  return {false, title + ": does not hold (plain way: " + plainError + "; header-neutral way: " +
                     DescribeSignatureWayFailure(result.headerNeutral, input.signedEnd) + ")"};
}

std::vector<VerificationCheck> VerifyImage(const std::string& path, const KeyDirectory& keys, int depth);

// Verifies the payload of `tag` as the stub will use it once extracted: the
// setup program inside an installer ("LOAD") or the inner archive of a
// setup program ("IBND"). Its checks are added with the tag in front.
void VerifyNestedPayload(platform::File& file, const ChainListing& listing, const std::string& tag,
                         const KeyDirectory& keys, int depth, std::vector<VerificationCheck>* checks) {
  const AttachmentRecordInfo* record = FindRecord(listing, tag);
  if (record == nullptr) {
    checks->push_back({false, "attachment " + tag + ": missing"});
    return;
  }
  if (!record->digestGood || record->payloadOffset < 0) return;  // reported already
  const bool setupProgram = tag == SetupProgramTag;
  const TemporaryFile copy = TemporaryFile::InTemporaryDirectory(setupProgram ? "setup.exe" : "ibnd");
  if (!CopyRecordPayload(file, *record, keys.attachmentKey, copy.Path())) {
    checks->push_back({false, tag + ": cannot copy its payload to " + copy.Utf8Path()});
    return;
  }
  const std::vector<VerificationCheck> nested =
      setupProgram ? VerifyImage(copy.Utf8Path(), keys, depth + 1) : VerifyArchiveFile(copy.Utf8Path(), keys);
  for (const VerificationCheck& check : nested) checks->push_back({check.passed, tag + ": " + check.text});
}

std::vector<VerificationCheck> VerifyImage(const std::string& path, const KeyDirectory& keys, int depth) {
  std::vector<VerificationCheck> checks;
  try {
    DecodeRsaPublicKey(keys.imagePublicDer, "image.pub.der");  // refused here with the file's name
  } catch (const std::exception& e) {
    checks.push_back({false, e.what()});
    return checks;
  }
  platform::File file;
  if (!file.Open(Utf8ToWide(path), platform::OpenMode::SharedRead)) {
    checks.push_back({false, path + ": cannot open for reading"});
    return checks;
  }
  const int64_t size = file.Size();
  if (size < 0 || size >= 0x7FFFFFFF) {
    checks.push_back({false, path + ": the stub reads files of up to 2 GiB only"});
    return checks;
  }

  // The area the signature reader searches: up to a certificate table, if any.
  const uint32_t certificateTail = CertificateTailSize(file, static_cast<uint32_t>(size));
  const int64_t areaEnd = size - certificateTail;
  const ChainListing listing = ListAttachmentChain(file, areaEnd, keys.attachmentKey);
  if (listing.records.empty()) {
    checks.push_back({false, "attachments: none found (" + listing.end + ")"});
  }
  for (auto record = listing.records.rbegin(); record != listing.records.rend(); ++record) {
    if (record->payloadOffset < 0) {
      checks.push_back({false, "attachment " + record->tag + ": its length " +
                                   std::to_string(record->length) + " reaches before the start of the file"});
    } else {
      checks.push_back({record->digestGood, "attachment " + Describe(*record) + ": digest " +
                                                (record->digestGood ? "good" : "BAD")});
    }
  }

  // An installer: the stub reads "TYPE" and "LOAD" from the end of the image
  // data, which must be the end of the same chain.
  const bool installer = FindRecord(listing, RunModeTag) != nullptr;
  if (installer) {
    std::fflush(stdout);
    const int32_t imageEnd = ImageDataEnd(file);  // prints its complaint to standard output
    std::fflush(stdout);
    if (imageEnd < 0) std::printf("\n");
    checks.push_back({imageEnd == areaEnd,
                      "bundle section: the image data ends at " + std::to_string(imageEnd) +
                          (imageEnd == areaEnd
                               ? ", where the attachment area ends"
                               : ", not where the attachment area ends (" + std::to_string(areaEnd) + ")")});
  }

  if (const AttachmentRecordInfo* bundleRecord = FindRecord(listing, BundleSignatureTag)) {
    checks.push_back(CheckSignatureRecord(file, bundleRecord, BundleSignatureTag, keys.attachmentKey,
                                          keys.imagePublicDer));
  }
  checks.push_back(CheckSignatureRecord(file, FindRecord(listing, ImageSignatureTag), ImageSignatureTag,
                                        keys.attachmentKey, keys.imagePublicDer));

  // What the stub goes on to run: an installer's setup program, and a setup
  // program's inner archive. An installer inside an installer is not looked
  // into further.
  if (depth < 2) {
    VerifyNestedPayload(file, listing, installer ? SetupProgramTag : InnerArchiveTag, keys, depth, &checks);
  }
  return checks;
}

}  // namespace

std::vector<VerificationCheck> VerifyImageFile(const std::string& path, const KeyDirectory& keys) {
  return VerifyImage(path, keys, 0);
}
