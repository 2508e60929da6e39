#include "installer_sealing.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "attachment_writer.h"
#include "bundle_section.h"
#include "container/attachment_chain.h"
#include "container/byte_cursor.h"
#include "file_io.h"
#include "format/attachment_format.h"
#include "format/image_section_format.h"
#include "image_signing.h"
#include "platform/platform.h"
#include "rsa_keys.h"
#include "support/text_conversion.h"

namespace fs = std::filesystem;

namespace {


// True when the last section header of the image is named ".QZBNDL". Any
// header that lies outside the image counts as "no" (GrowBundleSection
// refuses such an image with its own message).
bool HasBundleSection(const std::string& image) {
  ByteCursor headers(image);
  const uint64_t nt = headers.U32At(LfanewOffset);
  const uint16_t sectionCount = headers.U16At(nt + SectionCountOffset);
  const uint16_t optionalSize = headers.U16At(nt + OptionalHeaderSizeOffset);
  headers.Seek(nt + FileHeaderEnd);
  if (!headers.Ok() || sectionCount == 0) return false;
  headers.Skip(optionalSize + (sectionCount - 1) * uint64_t(SectionHeaderSize));
  const uint8_t* lastHeader = headers.Bytes(SectionHeaderSize);
  return lastHeader != nullptr && std::memcmp(lastHeader, BundleSectionName, SectionNameSize) == 0;
}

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
                      const CryptoPP::RSA::PrivateKey& key, std::string* signature,
                      std::string* error) {
  platform::File file;
  if (!file.Open(Utf8ToWide(path.u8string()), platform::OpenMode::SharedRead)) {
    *error = path.u8string() + ": cannot open the temporary file for reading";
    return false;
  }
  return SignImageBytes(file, signedEnd, way, key, signature, error);
}

}  // namespace

bool SealInstaller(const SealRequest& request, const KeyDirectory& keys,
                   const std::function<void(uint64_t done, uint64_t total)>& progress,
                   std::string* error) {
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

  std::string image;
  if (!ReadFileBytes(request.stubPath, &image, error)) return false;
  if (HasBundleSection(image)) {
    *error = request.stubPath + ": already has a bundle section (.QZBNDL); seal a fresh stub";
    return false;
  }

  std::ifstream load(fs::u8path(request.loadPath), std::ios::binary);
  std::error_code sizeError;
  const uint64_t loadSize = fs::file_size(fs::u8path(request.loadPath), sizeError);
  if (!load || sizeError) {
    *error = request.loadPath + ": cannot open for reading";
    return false;
  }

  // Grow the section by all four records first: the signatures cover the
  // headers, which must already describe the finished file.
  const uint64_t signatureRecordSize = ImageSignatureTextLength(key) + AttachmentTrailerSize;
  const uint64_t typeRecordSize = request.runType.size() + AttachmentTrailerSize;
  const uint64_t loadRecordSize = loadSize + AttachmentTrailerSize;
  if (!GrowBundleSection(&image, 2 * signatureRecordSize + typeRecordSize + loadRecordSize,
                         error)) {
    *error = request.stubPath + ": " + *error;
    return false;
  }
  const uint64_t bundleSignedEnd = image.size();  // "_SG1" payload
  const uint64_t imageSignedEnd = bundleSignedEnd + signatureRecordSize;  // "_SG2" payload

  const fs::path target = fs::u8path(request.outPath);
  TemporaryFile temporary;
  temporary.path = TemporaryPathBeside(target);
  std::ofstream out(temporary.path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = request.outPath + ": cannot create a temporary file beside it";
    return false;
  }
  const auto writeFailed = [&]() {
    *error = request.outPath + ": write error (disk full?)";
    return false;
  };

  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.flush();
  if (!out) return writeFailed();
  std::string signature;
  if (!SignWrittenBytes(temporary.path, static_cast<uint32_t>(bundleSignedEnd),
                        request.signingWay, key, &signature, error)) {
    return false;
  }
  WriteAttachmentRecord(out, {BundleSignatureTag, MakeImageSignatureText(signature)},
                        keys.attachmentKey);
  out.flush();
  if (!out) return writeFailed();
  if (!SignWrittenBytes(temporary.path, static_cast<uint32_t>(imageSignedEnd),
                        request.signingWay, key, &signature, error)) {
    return false;
  }
  const std::string imageSignature = signature;
  WriteAttachmentRecord(out, {ImageSignatureTag, MakeImageSignatureText(signature)},
                        keys.attachmentKey);
  WriteAttachmentRecord(out, {RunModeTag, request.runType}, keys.attachmentKey);
  if (!WriteStreamedAttachmentRecord(out, load, loadSize, SetupProgramTag, keys.attachmentKey, progress, error)) {
    *error = request.loadPath + ": " + *error;
    return false;
  }
  load.close();
  out.close();
  if (!out) return writeFailed();

  // The finished file must verify as the stub will check it.
  {
    platform::File written;
    if (!written.Open(Utf8ToWide(temporary.path.u8string()), platform::OpenMode::SharedRead) ||
        written.Size() != static_cast<int64_t>(imageSignedEnd + signatureRecordSize +
                                               typeRecordSize + loadRecordSize)) {
      *error = request.outPath + ": the temporary file does not have the expected size";
      return false;
    }
    std::string checkError;
    if (!CheckImageSignature(written, static_cast<uint32_t>(imageSignedEnd), request.signingWay,
                             CryptoPP::RSA::PublicKey(key), imageSignature, &checkError)) {
      *error = request.outPath + ": the finished installer does not verify: " + checkError;
      return false;
    }
  }

  // The installer is a program like the stub it came from.
  std::error_code ignored;
  const fs::file_status stubStatus = fs::status(fs::u8path(request.stubPath), ignored);
  if (fs::exists(stubStatus)) {
    fs::permissions(temporary.path, stubStatus.permissions(), fs::perm_options::replace, ignored);
  }
  std::error_code renameError;
  fs::rename(temporary.path, target, renameError);
  if (renameError) {
    *error = request.outPath + ": cannot replace: " + renameError.message();
    return false;
  }
  temporary.keep = true;
  return true;
}
