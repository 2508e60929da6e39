#include "container/attachment_chain.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstring>
#include <limits>

#include "container/byte_cursor.h"
#include "container/little_endian.h"
#include "support/debug_log.h"

AttachmentTrailer DecodeAttachmentTrailer(const uint8_t bytes[AttachmentTrailerSize]) {
  ByteCursor fields(bytes, AttachmentTrailerSize);
  AttachmentTrailer trailer;
  fields.Copy(trailer.digest, sizeof trailer.digest);
  trailer.length = fields.U32();
  fields.Copy(trailer.tag, sizeof trailer.tag);
  fields.Copy(trailer.magic, sizeof trailer.magic);
  return trailer;
}

void EncodeAttachmentTrailer(const AttachmentTrailer& trailer,
                             uint8_t bytes[AttachmentTrailerSize]) {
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
  for (size_t i = 0; i < size; ++i) data[i] ^= key;
}

struct AttachmentDigest::State {
  CryptoPP::Weak::MD5 md5;
};

AttachmentDigest::AttachmentDigest() : state_(new State) {}
AttachmentDigest::~AttachmentDigest() = default;

void AttachmentDigest::Update(const uint8_t* data, size_t size) { state_->md5.Update(data, size); }

void AttachmentDigest::Final(uint8_t digest[AttachmentDigestSize]) { state_->md5.Final(digest); }

bool ReadAttachmentTrailer(platform::File& file, int64_t position, AttachmentTrailer* trailer) {
  uint8_t bytes[AttachmentTrailerSize];
  if (!file.Seek(position, platform::SeekFrom::Begin) ||
      file.Read(bytes, sizeof bytes) != sizeof bytes) {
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

bool FindAttachment(platform::File& file, int64_t areaEnd, const std::string& tag,
                    bool logEachTrailer, AttachmentMatch* match) {
  // Positions are signed 32-bit quantities: an area ending beyond 2 GiB is
  // out of reach, and a step below 0 ends the walk. The arithmetic is done
  // in 64 bits so that no step can overflow.
  int64_t position = areaEnd - static_cast<int64_t>(AttachmentTrailerSize);
  if (areaEnd > std::numeric_limits<int32_t>::max()) position = -1;
  for (;;) {
    if (position < 0) {
      DebugLog("Not found!\n");
      return false;
    }
    AttachmentTrailer trailer;
    if (!ReadAttachmentTrailer(file, position, &trailer)) {
      DebugLog("Header read fail\n");
      return false;
    }
    if (!HasAttachmentMagic(trailer)) {
      DebugLog("Not found!\n");  // walked past the first record
      return false;
    }
    if (logEachTrailer) {
      char name[AttachmentTagLength + 1] = {};
      std::memcpy(name, trailer.tag, AttachmentTagLength);
      DebugLog("Found attachment: %s\n", name);
    }
    if (std::memcmp(trailer.tag, tag.data(), AttachmentTagLength) == 0) {
      const int64_t start = position - static_cast<int64_t>(trailer.length);
      if (start < 0) {
        DebugLog("Invalid pos\n");
        return false;
      }
      match->trailer = trailer;
      match->payloadOffset = static_cast<int32_t>(start);
      return true;
    }
    // Every step moves back by at least the trailer's size.
    position -= static_cast<int64_t>(trailer.length) + static_cast<int64_t>(AttachmentTrailerSize);
  }
}

bool ReadAttachmentPayload(platform::File& file, const AttachmentMatch& match, uint8_t key,
                           uint8_t* buffer, size_t bufferSize,
                           const std::function<bool(const uint8_t* data, size_t size)>& deliver,
                           const std::function<void(uint32_t done)>& beforeChunk,
                           uint8_t digest[AttachmentDigestSize]) {
  if (!file.Seek(match.payloadOffset, platform::SeekFrom::Begin)) {
    DebugLog("read fail\n");
    return false;
  }
  AttachmentDigest md5;
  const uint32_t total = match.trailer.length;
  uint32_t remaining = total;
  while (remaining != 0) {
    if (beforeChunk) beforeChunk(total - remaining);
    const size_t chunk = remaining < bufferSize ? remaining : bufferSize;
    if (file.Read(buffer, chunk) != chunk) {
      DebugLog("read fail\n");
      return false;
    }
    ScrambleAttachmentBytes(buffer, chunk, key);
    md5.Update(buffer, chunk);
    if (!deliver(buffer, chunk)) return false;
    remaining -= static_cast<uint32_t>(chunk);
  }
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
