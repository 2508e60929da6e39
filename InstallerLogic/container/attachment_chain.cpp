#include "container/attachment_chain.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "support/byte_cursor.h"
#include "support/little_endian.h"
#include "support/background_worker.h"
#include "support/debug_log.h"

namespace {

// Below this buffer size a second thread costs more than it saves.
constexpr size_t MinimumOverlapPiece = 64 * 1024;

}  // namespace

AttachmentTrailer DecodeAttachmentTrailer(const uint8_t bytes[AttachmentTrailerSize]) {
  ByteCursor fields(bytes, AttachmentTrailerSize);
  AttachmentTrailer trailer;
  fields.Copy(trailer.digest, sizeof trailer.digest);
  trailer.length = fields.U32();
  fields.Copy(trailer.tag, sizeof trailer.tag);
  fields.Copy(trailer.magic, sizeof trailer.magic);
  return trailer;
}

void EncodeAttachmentTrailer(const AttachmentTrailer& trailer, uint8_t bytes[AttachmentTrailerSize]) {
  uint8_t* out = bytes;
  std::memcpy(out, trailer.digest, sizeof trailer.digest);
  out += sizeof trailer.digest;
  StoreLe32(out, trailer.length);
  out += 4;
  std::memcpy(out, trailer.tag, sizeof trailer.tag);
  out += sizeof trailer.tag;
  std::memcpy(out, trailer.magic, sizeof trailer.magic);
}

bool HasAttachmentMagic(const AttachmentTrailer& trailer) {
  return std::memcmp(trailer.magic, AttachmentMagic, sizeof AttachmentMagic) == 0;
}

void ScrambleAttachmentBytes(uint8_t* data, size_t size, uint8_t key) {
  // Eight bytes per step: memcpy in and out of a word makes no assumption
  // about alignment or aliasing and compiles to plain loads and stores (two
  // 32-bit ones on the 32-bit build). The last size % 8 bytes one by one.
  const uint64_t wideKey = 0x0101010101010101ull * key;
  size_t i = 0;
  for (; size - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    word ^= wideKey;
    std::memcpy(data + i, &word, sizeof word);
  }
  for (; i < size; ++i) data[i] ^= key;
}

struct AttachmentDigest::State {
  CryptoPP::Weak::MD5 md5;
};

AttachmentDigest::AttachmentDigest() : state(new State) {}
AttachmentDigest::~AttachmentDigest() = default;

void AttachmentDigest::Update(const uint8_t* data, size_t size) { state->md5.Update(data, size); }

void AttachmentDigest::Final(uint8_t digest[AttachmentDigestSize]) { state->md5.Final(digest); }

bool ReadAttachmentTrailer(platform::File& file, int64_t position, AttachmentTrailer* trailer) {
  uint8_t bytes[AttachmentTrailerSize];
  if (!file.Seek(position, platform::SeekFrom::Begin) || file.Read(bytes, sizeof bytes) != sizeof bytes) {
    return false;
  }
  *trailer = DecodeAttachmentTrailer(bytes);
  return true;
}

bool CheckAttachmentTag(const std::string& tag) {
  if (tag.size() == AttachmentTagLength) return true;
  DebugLog("Invalid type to extract: %s\n", tag.c_str());
  return false;
}

ChainWalkEnd WalkAttachmentChain(platform::File& file, int64_t areaEnd,
                                 const std::function<bool(const AttachmentRecord& record)>& visit) {
  if (areaEnd < 0 || areaEnd > std::numeric_limits<int32_t>::max()) {
    return {ChainEnd::OutOfReach, areaEnd};
  }
  // 64-bit arithmetic: no step can overflow.
  int64_t position = areaEnd - static_cast<int64_t>(AttachmentTrailerSize);
  for (;;) {
    if (position < 0) return {ChainEnd::StartOfFile, position};
    AttachmentRecord record;
    if (!ReadAttachmentTrailer(file, position, &record.trailer)) {
      return {ChainEnd::TrailerUnreadable, position};
    }
    if (!HasAttachmentMagic(record.trailer)) return {ChainEnd::NoMagic, position};
    record.trailerOffset = position;
    record.payloadOffset = position - static_cast<int64_t>(record.trailer.length);
    if (!visit(record)) return {ChainEnd::Stopped, position};
    position = record.payloadOffset - static_cast<int64_t>(AttachmentTrailerSize);
  }
}

bool FindAttachment(platform::File& file, int64_t areaEnd, const std::string& tag, TrailerLogging logging,
                    AttachmentMatch* match) {
  bool found = false;
  AttachmentRecord matched;
  const ChainWalkEnd end = WalkAttachmentChain(file, areaEnd, [&](const AttachmentRecord& record) {
    if (logging == TrailerLogging::EachTrailer) {
      char name[AttachmentTagLength + 1] = {};
      std::memcpy(name, record.trailer.tag, AttachmentTagLength);
      DebugLog("Found attachment: %s\n", name);
    }
    if (std::memcmp(record.trailer.tag, tag.data(), AttachmentTagLength) != 0) return true;
    found = true;
    matched = record;
    return false;
  });
  if (!found) {
    DebugLog(end.reason == ChainEnd::TrailerUnreadable ? "Header read fail\n" : "Not found!\n");
    return false;
  }
  if (matched.payloadOffset < 0) {
    DebugLog("Invalid pos\n");
    return false;
  }
  match->trailer = matched.trailer;
  match->payloadOffset = static_cast<int32_t>(matched.payloadOffset);
  return true;
}

bool ReadAttachmentPayload(platform::File& file, const AttachmentMatch& match, uint8_t key, uint8_t* buffer,
                           size_t bufferSize,
                           const std::function<bool(const uint8_t* data, size_t size)>& deliver,
                           const std::function<void(uint32_t done)>& beforeChunk,
                           uint8_t digest[AttachmentDigestSize]) {
  if (!file.Seek(match.payloadOffset, platform::SeekFrom::Begin)) {
    DebugLog("read fail\n");
    return false;
  }
  AttachmentDigest md5;
  const uint32_t total = match.trailer.length;
  // An attachment larger than the buffer is read into it and into a second
  // buffer of the same size by turns, and MD5, the slowest pass, runs on a
  // second thread over one while this one reads, unscrambles and delivers
  // into the other. The pieces stay as large as the buffer, so progress is
  // reported as before. The hasher is declared after md5 and the second
  // buffer: on an early return it finishes the piece in hand before they go.
  const bool overlap = total > bufferSize && bufferSize >= MinimumOverlapPiece;
  std::vector<uint8_t> second(overlap ? bufferSize : 0);
  uint8_t* const buffers[2] = {buffer, overlap ? second.data() : buffer};
  std::optional<BackgroundWorker> hasher;
  if (overlap) hasher.emplace();
  uint32_t remaining = total;
  for (size_t index = 0; remaining != 0; ++index) {
    if (beforeChunk) beforeChunk(total - remaining);
    uint8_t* data = buffers[index % 2];
    const size_t chunk = remaining < bufferSize ? remaining : bufferSize;
    if (file.Read(data, chunk) != chunk) {
      DebugLog("read fail\n");
      return false;
    }
    ScrambleAttachmentBytes(data, chunk, key);
    // Waits for the previous piece's hash: the next read reuses its buffer.
    if (overlap) {
      hasher->Run([&md5, data, chunk] { md5.Update(data, chunk); });
    } else {
      md5.Update(data, chunk);
    }
    if (!deliver(data, chunk)) return false;
    remaining -= static_cast<uint32_t>(chunk);
  }
  if (hasher) hasher->Wait();
  md5.Final(digest);
  return true;
}

bool CheckAttachmentDigest(const AttachmentTrailer& trailer, const uint8_t digest[AttachmentDigestSize]) {
  if (std::memcmp(trailer.digest, digest, AttachmentDigestSize) == 0) {
    DebugLog("Extracted\n");
    return true;
  }
  DebugLog("hash fail\n");
  return false;
}
