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
#include "signature/signature_record.h"
#include "support/text_conversion.h"

namespace {

constexpr size_t CopyChunkSize = 1024 * 1024;

std::string Describe(const AttachmentRecordInfo& record) {
  return record.tag + " (" + std::to_string(record.length) + " bytes at offset " +
         std::to_string(record.payloadOffset) + ")";
}

// The record nearest the area's end with `tag`, as the stub's readers find it.
const AttachmentRecordInfo* FindRecord(const ChainListing& listing, const std::string& tag) {
  for (const AttachmentRecordInfo& record : listing.records) {
    if (record.tag == tag) return &record;
  }
  return nullptr;
}

// Reads the payload of a record whose digest was found good, unscrambled,
// handing it to `deliver` piece by piece. True when all of it was delivered.
bool ReadRecordPayload(platform::File& file, const AttachmentRecordInfo& record, uint8_t key,
                       const std::function<bool(const uint8_t* data, size_t size)>& deliver) {
  if (record.payloadOffset < 0) return false;
  AttachmentMatch match;
  match.payloadOffset = static_cast<int32_t>(record.payloadOffset);
  match.trailer.length = record.length;
  std::vector<uint8_t> buffer(CopyChunkSize);
  uint8_t digest[AttachmentDigestSize];
  return ReadAttachmentPayload(file, match, key, buffer.data(), buffer.size(), deliver, nullptr,
                               digest);
}

// The unscrambled payload of a record whose digest was found good.
bool ReadRecordText(platform::File& file, const AttachmentRecordInfo& record, uint8_t key,
                    std::string* content) {
  if (record.length > MaxMemoryAttachmentLength) return false;
  content->clear();
  return ReadRecordPayload(file, record, key, [content](const uint8_t* data, size_t size) {
    content->append(reinterpret_cast<const char*>(data), size);
    return true;
  });
}

// A file in the temporary directory, deleted when the object goes away.
struct ScratchFile {
  explicit ScratchFile(const std::string& name) {
    std::error_code ignored;
    path = TemporaryPathBeside(std::filesystem::temp_directory_path(ignored) / ("qzbundle-verify-" + name));
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::filesystem::path path;
};

// Copies a record's unscrambled payload into a new file.
bool CopyRecordPayload(platform::File& file, const AttachmentRecordInfo& record, uint8_t key,
                       const std::filesystem::path& destination) {
  platform::File out;
  if (!out.Open(Utf8ToWide(destination.u8string()), platform::OpenMode::StreamWrite)) return false;
  return ReadRecordPayload(file, record, key, [&out](const uint8_t* data, size_t size) {
    return out.Write(data, size) == size;
  });
}

// The signature bytes of a signature record, decoded as the stub decodes
// them.
std::string DecodeSignatureRecord(const std::string& text) {
  const std::vector<uint8_t> signature = DecodeSignatureHex(ReadSignatureMember(text));
  return std::string(signature.begin(), signature.end());
}

VerificationCheck CheckSignatureRecord(platform::File& file, const AttachmentRecordInfo* record,
                                       const std::string& tag, uint8_t attachmentKey,
                                       const CryptoPP::RSA::PublicKey& imageKey) {
  const std::string title = "image signature " + tag;
  if (record == nullptr) return {false, title + ": no such record"};
  if (!record->digestGood) return {false, title + ": not checked, the record's digest is bad"};
  std::string text;
  if (!ReadRecordText(file, *record, attachmentKey, &text)) {
    return {false, title + ": the record cannot be read"};
  }
  std::fflush(stdout);  // the JSON reader writes its complaints there
  const std::string signature = DecodeSignatureRecord(text);
  std::fflush(stdout);
  if (signature.empty()) return {false, title + ": the record holds no \"sign\" text"};

  const uint32_t signedEnd = static_cast<uint32_t>(record->payloadOffset);
  std::string plainError, neutralError;
  if (CheckImageSignature(file, signedEnd, SignedBytesWay::Plain, imageKey, signature, &plainError)) {
    return {true, title + ": holds the plain way over " + std::to_string(signedEnd) + " bytes"};
  }
  if (CheckImageSignature(file, signedEnd, SignedBytesWay::HeaderNeutral, imageKey, signature,
                          &neutralError)) {
    return {true, title + ": holds the header-neutral way over " + std::to_string(signedEnd) +
                      " bytes (plain way: " + plainError + ")"};
  }
  return {false, title + ": does not hold (plain way: " + plainError +
                     "; header-neutral way: " + neutralError + ")"};
}

std::vector<VerificationCheck> VerifyImage(const std::string& path, const KeyDirectory& keys,
                                           int depth);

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
  ScratchFile scratch(setupProgram ? "setup.exe" : "ibnd");
  if (!CopyRecordPayload(file, *record, keys.attachmentKey, scratch.path)) {
    checks->push_back({false, tag + ": cannot copy its payload to " + scratch.path.u8string()});
    return;
  }
  const std::vector<VerificationCheck> nested = setupProgram
                                                    ? VerifyImage(scratch.path.u8string(), keys, depth + 1)
                                                    : VerifyArchiveFile(scratch.path.u8string(), keys);
  for (const VerificationCheck& check : nested) checks->push_back({check.passed, tag + ": " + check.text});
}

std::vector<VerificationCheck> VerifyImage(const std::string& path, const KeyDirectory& keys,
                                           int depth) {
  std::vector<VerificationCheck> checks;
  CryptoPP::RSA::PublicKey imageKey;
  try {
    imageKey = DecodeRsaPublicKey(keys.imagePublicDer, "image.pub.der");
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
                                   std::to_string(record->length) +
                                   " reaches before the start of the file"});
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
                          (imageEnd == areaEnd ? ", where the attachment area ends"
                                               : ", not where the attachment area ends (" +
                                                     std::to_string(areaEnd) + ")")});
  }

  if (const AttachmentRecordInfo* bundleRecord = FindRecord(listing, BundleSignatureTag)) {
    checks.push_back(CheckSignatureRecord(file, bundleRecord, BundleSignatureTag,
                                          keys.attachmentKey, imageKey));
  }
  checks.push_back(CheckSignatureRecord(file, FindRecord(listing, ImageSignatureTag),
                                        ImageSignatureTag, keys.attachmentKey, imageKey));

  // What the stub goes on to run: an installer's setup program, and a setup
  // program's inner archive. An installer inside an installer is not looked
  // into further.
  if (depth < 2) {
    VerifyNestedPayload(file, listing, installer ? SetupProgramTag : InnerArchiveTag, keys, depth,
                        &checks);
  }
  return checks;
}

}  // namespace

std::vector<VerificationCheck> VerifyImageFile(const std::string& path, const KeyDirectory& keys) {
  return VerifyImage(path, keys, 0);
}

bool AllChecksPassed(const std::vector<VerificationCheck>& checks) {
  if (checks.empty()) return false;
  for (const VerificationCheck& check : checks) {
    if (!check.passed) return false;
  }
  return true;
}
