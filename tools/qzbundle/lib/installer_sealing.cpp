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
#include "signature/image_signature_check.h"
#include "support/text_conversion.h"

namespace fs = std::filesystem;

namespace {

// What sealing writes, worked out before anything is written.
struct SealPlan {
  std::string image;  // the stub, its bundle section grown by all four records
  uint64_t signatureRecordSize = 0;
  uint64_t loadSize = 0;
  uint64_t bundleSignedEnd = 0;  // where the "_SG1" payload starts
  uint64_t imageSignedEnd = 0;   // where the "_SG2" payload starts
  uint64_t finishedSize = 0;
};

// One sealing under way: what was asked, with which keys, and the files it
// reads and writes. Each step below takes it whole.
struct SealJob {
  SealJob(const SealRequest& request, const KeyDirectory& keys, const CryptoPP::RSA::PrivateKey& imageKey,
          const std::function<void(uint64_t done, uint64_t total)>& progress)
      : request(request),
        keys(keys),
        imageKey(imageKey),
        progress(progress),
        temporary(TemporaryFile::Beside(fs::u8path(request.outPath))) {}

  const SealRequest& request;
  const KeyDirectory& keys;
  const CryptoPP::RSA::PrivateKey& imageKey;
  const std::function<void(uint64_t done, uint64_t total)>& progress;
  SealPlan plan;
  std::ifstream load;          // the setup program
  TemporaryFile temporary;     // the installer while it is written, beside `outPath`
  std::ofstream out;           // writes `temporary`
  std::string imageSignature;  // the "_SG2" signature, once written
};

bool WriteFailed(const SealJob& job, std::string* error) {
  *error = job.request.outPath + ": write error (disk full?)";
  return false;
}

// Grow: reads the stub and grows its bundle section by all four records
// first, since the signatures cover the headers, which must already describe
// the finished file. Opens the setup program.
bool PlanSeal(SealJob& job, std::string* error) {
  const SealRequest& request = job.request;
  SealPlan& plan = job.plan;
  if (!ReadFileBytes(request.stubPath, &plan.image, error)) return false;
  if (HasBundleSection(plan.image)) {
    *error = request.stubPath + ": already has a bundle section (.QZBNDL); seal a fresh stub";
    return false;
  }
  job.load.open(fs::u8path(request.loadPath), std::ios::binary);
  std::error_code sizeError;
  const uint64_t loadSize = fs::file_size(fs::u8path(request.loadPath), sizeError);
  if (!job.load || sizeError) {
    *error = request.loadPath + ": cannot open for reading";
    return false;
  }
  plan.loadSize = loadSize;
  plan.signatureRecordSize = ImageSignatureTextLength(job.imageKey) + AttachmentTrailerSize;
  const uint64_t typeRecordSize = request.runType.size() + AttachmentTrailerSize;
  const uint64_t loadRecordSize = loadSize + AttachmentTrailerSize;
  if (!GrowBundleSection(&plan.image, 2 * plan.signatureRecordSize + typeRecordSize + loadRecordSize,
                         error)) {
    *error = request.stubPath + ": " + *error;
    return false;
  }
  plan.bundleSignedEnd = plan.image.size();
  plan.imageSignedEnd = plan.bundleSignedEnd + plan.signatureRecordSize;
  plan.finishedSize = plan.imageSignedEnd + plan.signatureRecordSize + typeRecordSize + loadRecordSize;
  return true;
}

// Signs the first `signedEnd` bytes written so far into `*signature`.
bool SignWrittenBytes(const SealJob& job, uint64_t signedEnd, std::string* signature, std::string* error) {
  platform::File file;
  if (!file.Open(Utf8ToWide(job.temporary.Utf8Path()), platform::OpenMode::SharedRead)) {
    *error = job.temporary.Utf8Path() + ": cannot open the temporary file for reading";
    return false;
  }
  return SignImageBytes(file, static_cast<uint32_t>(signedEnd), job.request.signingWay, job.imageKey,
                        signature, error);
}

// Sign: writes the grown stub, then "_SG1" and "_SG2", each signed over all
// that was written in front of it. The "_SG2" signature stays in the job.
bool WriteSignedImage(SealJob& job, std::string* error) {
  const struct {
    const char* tag;
    uint64_t signedEnd;
  } records[] = {{BundleSignatureTag, job.plan.bundleSignedEnd},
                 {ImageSignatureTag, job.plan.imageSignedEnd}};
  job.out.write(job.plan.image.data(), static_cast<std::streamsize>(job.plan.image.size()));
  for (const auto& record : records) {
    job.out.flush();
    if (!job.out) return WriteFailed(job, error);
    if (!SignWrittenBytes(job, record.signedEnd, &job.imageSignature, error)) return false;
    WriteAttachmentRecord(job.out, {record.tag, MakeImageSignatureText(job.imageSignature)},
                          job.keys.attachmentKey);
  }
  return true;
}

// Append: the run mode and the setup program, copied in pieces.
bool AppendPayloadRecords(SealJob& job, std::string* error) {
  WriteAttachmentRecord(job.out, {RunModeTag, job.request.runType}, job.keys.attachmentKey);
  if (!WriteStreamedAttachmentRecord(job.out, job.load, job.plan.loadSize, SetupProgramTag,
                                     job.keys.attachmentKey, job.progress, error)) {
    *error = job.request.loadPath + ": " + *error;
    return false;
  }
  job.load.close();
  job.out.close();
  if (!job.out) return WriteFailed(job, error);
  return true;
}

// Verify: the finished file must have its planned size and verify as the
// stub will check it, the way it was signed.
bool VerifySealedFile(const SealJob& job, std::string* error) {
  platform::File written;
  if (!written.Open(Utf8ToWide(job.temporary.Utf8Path()), platform::OpenMode::SharedRead) ||
      written.Size() != static_cast<int64_t>(job.plan.finishedSize)) {
    *error = job.request.outPath + ": the temporary file does not have the expected size";
    return false;
  }
  SignatureInput input;
  input.file = &written;
  input.signedEnd = static_cast<uint32_t>(job.plan.imageSignedEnd);
  input.signature.assign(job.imageSignature.begin(), job.imageSignature.end());
  const bool headerNeutral = job.request.signingWay == SignedBytesWay::HeaderNeutral;
  const ImageSignatureResult result = CheckImageSignature(
      EncodeRsaPublicKey(CryptoPP::RSA::PublicKey(job.imageKey)),
      headerNeutral ? SignatureWays::HeaderNeutral : SignatureWays::Plain, [&input](SignatureInput* next) {
        *next = input;
        return true;
      });
  if (!result.Holds()) {
    *error =
        job.request.outPath + ": the finished installer does not verify: " +
        DescribeSignatureWayFailure(headerNeutral ? result.headerNeutral : result.plain, input.signedEnd);
    return false;
  }
  return true;
}

// Puts the finished file in place, a program like the stub it came from.
bool MoveIntoPlace(SealJob& job, std::string* error) {
  std::error_code ignored;
  const fs::file_status stubStatus = fs::status(fs::u8path(job.request.stubPath), ignored);
  if (fs::exists(stubStatus)) {
    fs::permissions(job.temporary.Path(), stubStatus.permissions(), fs::perm_options::replace, ignored);
  }
  std::error_code renameError;
  fs::rename(job.temporary.Path(), fs::u8path(job.request.outPath), renameError);
  if (renameError) {
    *error = job.request.outPath + ": cannot replace: " + renameError.message();
    return false;
  }
  job.temporary.Keep();
  return true;
}

}  // namespace

bool SealInstaller(const SealRequest& request, const KeyDirectory& keys,
                   const std::function<void(uint64_t done, uint64_t total)>& progress, std::string* error) {
  if (!keys.imageSigningKey) {
    *error = std::string(keyfile::ImagePrivateFile) + ": the private image key is missing";
    return false;
  }
  if (request.runType.empty()) {
    *error = "the run type is empty; the stub would refuse to start";
    return false;
  }

  SealJob job(request, keys, *keys.imageSigningKey, progress);
  if (!PlanSeal(job, error)) return false;
  job.out.open(job.temporary.Path(), std::ios::binary | std::ios::trunc);
  if (!job.out) {
    *error = request.outPath + ": cannot create a temporary file beside it";
    return false;
  }
  return WriteSignedImage(job, error) && AppendPayloadRecords(job, error) && VerifySealedFile(job, error) &&
         MoveIntoPlace(job, error);
}
