#include "installer_sealing.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "attachment_writer.h"
#include "bundle_section.h"
#include "container/attachment_chain.h"
#include "file_io.h"
#include "format/attachment_format.h"
#include "image_signing.h"
#include "platform/platform.h"
#include "rsa_keys.h"
#include "support/text_conversion.h"

namespace fs = std::filesystem;

namespace {

// Removes the temporary file unless it was handed over.
struct TemporaryFile {
  fs::path path;
  bool keep = false;
  ~TemporaryFile() {
    std::error_code ignored;
    if (!keep && !path.empty()) fs::remove(path, ignored);
  }
};

// Signs the first `signedEnd` bytes written so far to `path`.
bool SignWrittenBytes(const fs::path& path, uint32_t signedEnd, SignedBytesWay way,
                      const CryptoPP::RSA::PrivateKey& key, std::string* signature, std::string* error) {
  platform::File file;
  if (!file.Open(Utf8ToWide(path.u8string()), platform::OpenMode::SharedRead)) {
    *error = path.u8string() + ": cannot open the temporary file for reading";
    return false;
  }
  return SignImageBytes(file, signedEnd, way, key, signature, error);
}

bool WriteFailed(const SealRequest& request, std::string* error) {
  *error = request.outPath + ": write error (disk full?)";
  return false;
}

// What sealing writes, worked out before anything is written.
struct SealPlan {
  std::string image;  // the stub, its bundle section grown by all four records
  uint64_t signatureRecordSize = 0;
  uint64_t loadSize = 0;
  uint64_t bundleSignedEnd = 0;  // where the "_SG1" payload starts
  uint64_t imageSignedEnd = 0;   // where the "_SG2" payload starts
  uint64_t finishedSize = 0;
};

// Grow: reads the stub and grows its bundle section by all four records
// first, since the signatures cover the headers, which must already describe
// the finished file.
// `load` is opened on the setup program.
bool PlanSeal(const SealRequest& request, const CryptoPP::RSA::PrivateKey& key, std::ifstream* load,
              SealPlan* plan, std::string* error) {
  if (!ReadFileBytes(request.stubPath, &plan->image, error)) return false;
  if (HasBundleSection(plan->image)) {
    *error = request.stubPath + ": already has a bundle section (.QZBNDL); seal a fresh stub";
    return false;
  }
  load->open(fs::u8path(request.loadPath), std::ios::binary);
  std::error_code sizeError;
  const uint64_t loadSize = fs::file_size(fs::u8path(request.loadPath), sizeError);
  if (!*load || sizeError) {
    *error = request.loadPath + ": cannot open for reading";
    return false;
  }
  plan->loadSize = loadSize;
  plan->signatureRecordSize = ImageSignatureTextLength(key) + AttachmentTrailerSize;
  const uint64_t typeRecordSize = request.runType.size() + AttachmentTrailerSize;
  const uint64_t loadRecordSize = loadSize + AttachmentTrailerSize;
  if (!GrowBundleSection(&plan->image, 2 * plan->signatureRecordSize + typeRecordSize + loadRecordSize,
                         error)) {
    *error = request.stubPath + ": " + *error;
    return false;
  }
  plan->bundleSignedEnd = plan->image.size();
  plan->imageSignedEnd = plan->bundleSignedEnd + plan->signatureRecordSize;
  plan->finishedSize = plan->imageSignedEnd + plan->signatureRecordSize + typeRecordSize + loadRecordSize;
  return true;
}

// Sign: writes the grown stub, then "_SG1" and "_SG2", each signed over all
// that was written in front of it. `*imageSignature` receives the "_SG2"
// signature.
bool WriteSignedImage(std::ofstream& out, const fs::path& temporaryPath, const SealPlan& plan,
                      const SealRequest& request, const KeyDirectory& keys,
                      const CryptoPP::RSA::PrivateKey& key, std::string* imageSignature, std::string* error) {
  const struct {
    const char* tag;
    uint64_t signedEnd;
  } records[] = {{BundleSignatureTag, plan.bundleSignedEnd}, {ImageSignatureTag, plan.imageSignedEnd}};
  out.write(plan.image.data(), static_cast<std::streamsize>(plan.image.size()));
  for (const auto& record : records) {
    out.flush();
    if (!out) return WriteFailed(request, error);
    if (!SignWrittenBytes(temporaryPath, static_cast<uint32_t>(record.signedEnd), request.signingWay, key,
                          imageSignature, error)) {
      return false;
    }
    WriteAttachmentRecord(out, {record.tag, MakeImageSignatureText(*imageSignature)}, keys.attachmentKey);
  }
  return true;
}

// Append: the run mode and the setup program, copied in pieces.
bool AppendPayloadRecords(std::ofstream& out, std::ifstream& load, const SealPlan& plan,
                          const SealRequest& request, const KeyDirectory& keys,
                          const std::function<void(uint64_t done, uint64_t total)>& progress,
                          std::string* error) {
  WriteAttachmentRecord(out, {RunModeTag, request.runType}, keys.attachmentKey);
  if (!WriteStreamedAttachmentRecord(out, load, plan.loadSize, SetupProgramTag, keys.attachmentKey, progress,
                                     error)) {
    *error = request.loadPath + ": " + *error;
    return false;
  }
  load.close();
  out.close();
  if (!out) return WriteFailed(request, error);
  return true;
}

// Verify: the finished file must have its planned size and verify as the
// stub will check it.
bool VerifySealedFile(const fs::path& temporaryPath, const SealPlan& plan, const SealRequest& request,
                      const CryptoPP::RSA::PrivateKey& key, const std::string& imageSignature,
                      std::string* error) {
  platform::File written;
  if (!written.Open(Utf8ToWide(temporaryPath.u8string()), platform::OpenMode::SharedRead) ||
      written.Size() != static_cast<int64_t>(plan.finishedSize)) {
    *error = request.outPath + ": the temporary file does not have the expected size";
    return false;
  }
  std::string checkError;
  if (!CheckImageSignature(written, static_cast<uint32_t>(plan.imageSignedEnd), request.signingWay,
                           CryptoPP::RSA::PublicKey(key), imageSignature, &checkError)) {
    *error = request.outPath + ": the finished installer does not verify: " + checkError;
    return false;
  }
  return true;
}

// Puts the finished file in place, a program like the stub it came from.
bool MoveIntoPlace(TemporaryFile* temporary, const SealRequest& request, std::string* error) {
  std::error_code ignored;
  const fs::file_status stubStatus = fs::status(fs::u8path(request.stubPath), ignored);
  if (fs::exists(stubStatus)) {
    fs::permissions(temporary->path, stubStatus.permissions(), fs::perm_options::replace, ignored);
  }
  std::error_code renameError;
  fs::rename(temporary->path, fs::u8path(request.outPath), renameError);
  if (renameError) {
    *error = request.outPath + ": cannot replace: " + renameError.message();
    return false;
  }
  temporary->keep = true;
  return true;
}

}  // namespace

bool SealInstaller(const SealRequest& request, const KeyDirectory& keys,
                   const std::function<void(uint64_t done, uint64_t total)>& progress, std::string* error) {
  CryptoPP::RSA::PrivateKey key;
  try {
    key = DecodeRsaPrivateKey(keys.imagePrivateDer, "image.der");
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  if (request.runType.empty()) {
    *error = "the run type is empty; the stub would refuse to start";
    return false;
  }

  SealPlan plan;
  std::ifstream load;
  if (!PlanSeal(request, key, &load, &plan, error)) return false;

  TemporaryFile temporary;
  temporary.path = TemporaryPathBeside(fs::u8path(request.outPath));
  std::ofstream out(temporary.path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = request.outPath + ": cannot create a temporary file beside it";
    return false;
  }
  std::string imageSignature;
  return WriteSignedImage(out, temporary.path, plan, request, keys, key, &imageSignature, error) &&
         AppendPayloadRecords(out, load, plan, request, keys, progress, error) &&
         VerifySealedFile(temporary.path, plan, request, key, imageSignature, error) &&
         MoveIntoPlace(&temporary, request, error);
}
