/*
 * Reads one tagged attachment out of a container file, either streaming it into a destination file
 * or collecting it into a string. Each public reader opens the container and works out where its
 * attachment area ends: ImageDataEnd, the file size, or the file size less the certificate tail.
 * FindAttachment then locates the matching record, and ReadAttachmentPayload feeds the unscrambled
 * payload in chunks to a sink callback while filling a digest. The digest is compared with the
 * trailer's only after the whole payload has been read. A mismatch therefore drops content already
 * gathered, or deletes the file already written.
 */
#include "container/attachment_reader.h"

#include <vector>

#include "container/attachment_chain.h"
#include "container/pe_image.h"
#include "platform/platform.h"
#include "keys/key_constants.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

constexpr size_t ExtractChunkSize = 0x100000;  // 1 MiB, one heap buffer per extraction
constexpr size_t MemoryChunkSize = 0x2000;     // 8 KiB, on the stack

// Shared open step, so every reader logs the same line for a container it cannot open; the caller
// picks the open mode.
bool OpenContainer(platform::File& file, const WideString& path, platform::OpenMode mode) {
  if (file.Open(path, mode)) return true;
  DebugLog("Could not open container: %s\n", WideToUtf8(path).c_str());
  return false;
}

// The common tail of the two memory readers: the tag's check is done, the
// area's end is known. Reads the payload into a string.
std::string ReadMatchedIntoMemory(platform::File& file, const AttachmentMatch& match) {
  const uint32_t length = match.trailer.length;
  // The limit is checked before reserve, so a trailer claiming a huge length never causes that
  // allocation. An over-limit attachment returns the same empty string as any other failure.
  if (length > MaxMemoryAttachmentLength) {
    DebugLog("Attachment too large to read into memory: %u\n", length);
    return std::string();
  }
  std::string content;
  content.reserve(length);
  uint8_t buffer[MemoryChunkSize];
  uint8_t digest[AttachmentDigestSize];
  // The sink always accepts, so a false result can only come from ReadAttachmentPayload itself; no
  // progress callback is given.
  const bool read = ReadAttachmentPayload(
      file, match, AttachmentKey, buffer, sizeof buffer,
      [&content](const uint8_t* data, size_t size) {
        content.append(reinterpret_cast<const char*>(data), size);
        return true;
      },
      nullptr, digest);
  // The container is closed before the digest comparison, so both memory readers return with it
  // closed whichever way the check goes.
  file.Close();
  // The content is gathered before its digest is known; on a mismatch it is dropped whole, so
  // callers never see a partial or unverified payload.
  if (!read || !CheckAttachmentDigest(match.trailer, digest)) return std::string();
  return content;
}

}  // namespace

bool ExtractAttachment(const WideString& container, const std::string& tag, const WideString& destination,
                       bool useImageEnd, int progressScale, int progressBase, ProgressSink progress,
                       bool* writeFailed) {
  // Set only by the write sink. It is copied to *writeFailed only when the copy fails, so a
  // read-side failure leaves the answer false.
  bool outputFailed = false;
  if (writeFailed != nullptr) *writeFailed = false;
  platform::File input;
  if (!OpenContainer(input, container, platform::OpenMode::StreamRead)) return false;
  platform::File output;
  // The destination is opened only after the container opened, so an unopenable container never
  // creates or truncates it.
  if (!output.Open(destination, platform::OpenMode::StreamWrite)) {
    DebugLog("Could not open destination: %s\n", WideToUtf8(destination).c_str());
    if (writeFailed != nullptr) *writeFailed = true;
    return false;  // nothing to delete
  }
  // From here on every failure closes both files and deletes the destination.
  auto fail = [&]() {
    input.Close();
    output.Close();
    platform::DeleteFileAt(destination);
    return false;
  };

  // The tag is checked after both opens, so a bad tag still goes through fail() and removes the
  // just-created destination.
  if (!CheckAttachmentTag(tag)) return fail();
  DebugLog("Going to extract file: %s\n", tag.c_str());
  // ImageDataEnd's -1 on a malformed image is passed to FindAttachment unchanged.
  const int64_t areaEnd = useImageEnd ? ImageDataEnd(input) : input.Size();
  AttachmentMatch match;
  if (!FindAttachment(input, areaEnd, tag, TrailerLogging::EachTrailer, &match)) return fail();

  const uint32_t total = match.trailer.length;
  std::vector<uint8_t> buffer(ExtractChunkSize);
  uint8_t digest[AttachmentDigestSize];
  const bool copied = ReadAttachmentPayload(
      input, match, AttachmentKey, buffer.data(), buffer.size(),
      [&output, &outputFailed](const uint8_t* data, size_t size) {
        if (output.Write(data, size) == size) return true;
        DebugLog("write fail\n");
        outputFailed = true;
        return false;
      },
      [&](uint32_t done) {
        // Computed in double so done × scale cannot overflow 32 bits. For example, 524,288 of
        // 2,097,152 bytes with scale 100 gives 25, reported as offset 25 from progressBase.
        const double value = static_cast<double>(done) * progressScale / total;
        if (progress != nullptr) progress(progressBase, static_cast<int>(value));
      },
      digest);
  if (!copied) {
    if (writeFailed != nullptr) *writeFailed = outputFailed;
    return fail();
  }
  // Frees the 1 MiB buffer and closes both files as soon as the copy ends, before the digest
  // decides whether the destination is kept or deleted.
  buffer = std::vector<uint8_t>();
  input.Close();
  output.Close();
  if (!CheckAttachmentDigest(match.trailer, digest)) return fail();
  return true;
}

// The area ends at the last section's raw data, so bytes appended behind it are outside the
// search.
std::string ReadAttachment(const WideString& container, const std::string& tag) {
  platform::File file;
  if (!OpenContainer(file, container, platform::OpenMode::StreamRead)) return std::string();
  if (!CheckAttachmentTag(tag)) return std::string();
  DebugLog("Going to extract file: %s\n", tag.c_str());
  const int64_t areaEnd = ImageDataEnd(file);
  AttachmentMatch match;
  if (!FindAttachment(file, areaEnd, tag, TrailerLogging::EachTrailer, &match)) return std::string();
  return ReadMatchedIntoMemory(file, match);
}

std::string ReadAttachmentEx(const WideString& container, const std::string& tag, int32_t* payloadOffset) {
  platform::File file;
  if (!OpenContainer(file, container, platform::OpenMode::SharedRead)) return std::string();
  if (!CheckAttachmentTag(tag)) return std::string();
  DebugLog("Going to extract file: %s\n", tag.c_str());
  // The area ends where a certificate table (if any) begins. A size that a
  // 32-bit size query cannot express leaves the area out of reach.
  const int64_t fileSize = file.Size();
  int64_t areaEnd = fileSize;
  // A zero size makes CertificateTailSize query the size itself. For example, a 10,000-byte file
  // whose last section ends at 8,000 and that carries a certificate table gives a tail of 2,000,
  // so the search area ends at 8,000.
  if (fileSize >= 0 && fileSize < 0xFFFFFFFF) {
    areaEnd -= CertificateTailSize(file, static_cast<uint32_t>(fileSize));
  }
  AttachmentMatch match;
  if (!FindAttachment(file, areaEnd, tag, TrailerLogging::Silent, &match)) return std::string();
  // Written as soon as the tag matches, before the payload and digest are checked, so it can be
  // set even when an empty string is then returned.
  if (payloadOffset != nullptr) *payloadOffset = match.payloadOffset;
  return ReadMatchedIntoMemory(file, match);
}
