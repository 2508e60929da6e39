#pragma once
// The attachment chain: records of (scrambled payload, 28-byte trailer)
// written one after another into an area, read backwards from the area's end
// (the layout is in format/attachment_format.h). A payload byte is scrambled
// by XOR with one key byte (AttachmentKey in the stub). Positions follow
// signed 32-bit rules: the area must lie within the first 2 GiB of the file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "format/attachment_format.h"
#include "platform/platform.h"

struct AttachmentTrailer {
  uint8_t digest[AttachmentDigestSize] = {};
  uint32_t length = 0;
  char tag[AttachmentTagLength] = {};
  char magic[sizeof AttachmentMagic] = {};
};

// Byte layout of a trailer.
AttachmentTrailer DecodeAttachmentTrailer(const uint8_t bytes[AttachmentTrailerSize]);
void EncodeAttachmentTrailer(const AttachmentTrailer& trailer, uint8_t bytes[AttachmentTrailerSize]);
bool HasAttachmentMagic(const AttachmentTrailer& trailer);

// XOR every byte with `key`; scrambling and unscrambling are the same.
void ScrambleAttachmentBytes(uint8_t* data, size_t size, uint8_t key);

// MD5 of bytes fed in pieces (the digest of a trailer).
class AttachmentDigest {
 public:
  AttachmentDigest();
  ~AttachmentDigest();
  AttachmentDigest(const AttachmentDigest&) = delete;
  AttachmentDigest& operator=(const AttachmentDigest&) = delete;
  void Update(const uint8_t* data, size_t size);
  // Writes the digest and starts over.
  void Final(uint8_t digest[AttachmentDigestSize]);

 private:
  struct State;
  std::unique_ptr<State> state;
};

// The result of a successful search.
struct AttachmentMatch {
  AttachmentTrailer trailer;
  int32_t payloadOffset = 0;  // S, where the scrambled payload starts
};

// Reads and decodes the 28 bytes at `position`; false on a short read.
bool ReadAttachmentTrailer(platform::File& file, int64_t position, AttachmentTrailer* trailer);

// Refuses a tag that is not exactly four characters, logging
// "Invalid type to extract: %s\n".
bool CheckAttachmentTag(const std::string& tag);

// One record of a chain as the walk back finds it.
struct AttachmentRecord {
  AttachmentTrailer trailer;
  int64_t trailerOffset = 0;
  int64_t payloadOffset = 0;  // negative when the length reaches before the file's start
};

// Why a walk over a chain ended.
enum class ChainEnd {
  Stopped,            // the visitor asked to stop
  OutOfReach,         // the area does not end within 0 to 2 GiB
  StartOfFile,        // the next trailer would start before the file
  TrailerUnreadable,  // a short read where a trailer should be
  NoMagic,            // 28 bytes without "ABD2": the walk is past the first record
};

struct ChainWalkEnd {
  ChainEnd reason = ChainEnd::Stopped;
  int64_t position = 0;  // where the walk stopped looking for a trailer
};

// Walks the chain back from `areaEnd`, calling `visit` with each record,
// nearest the end first, until it returns false or the chain ends. Positions
// are signed 32-bit quantities: an area ending beyond 2 GiB is out of reach,
// and a step below 0 ends the walk. Each step moves back by at least a
// trailer's size, whatever the lengths say. Reads trailers only.
ChainWalkEnd WalkAttachmentChain(platform::File& file, int64_t areaEnd,
                                 const std::function<bool(const AttachmentRecord& record)>& visit);

// Whether the search logs every trailer it reads.
enum class TrailerLogging { Silent, EachTrailer };

// Walks the chain back from `areaEnd` to the record nearest the end whose tag
// equals `tag` (four characters, already checked). Logs "Found attachment: %s\n"
// for every trailer read with TrailerLogging::EachTrailer. Failures log one of
// "Not found!\n", "Header read fail\n", "Invalid pos\n" and return false.
bool FindAttachment(platform::File& file, int64_t areaEnd, const std::string& tag, TrailerLogging logging,
                    AttachmentMatch* match);

// Reads the matched payload from its start in chunks of at most `bufferSize`
// bytes into `buffer`, unscrambles each with `key` (the stub's readers pass
// AttachmentKey), adds it to the
// MD5 and hands it to `deliver` (which returns false to stop; it logs its own
// failure). `beforeChunk`, when given, is called with the count of bytes done
// before each chunk. A short read logs "read fail\n". True when all L bytes
// were delivered; `digest` then holds their MD5.
bool ReadAttachmentPayload(platform::File& file, const AttachmentMatch& match, uint8_t key, uint8_t* buffer,
                           size_t bufferSize,
                           const std::function<bool(const uint8_t* data, size_t size)>& deliver,
                           const std::function<void(uint32_t done)>& beforeChunk,
                           uint8_t digest[AttachmentDigestSize]);

// Compares a computed digest with the trailer's: logs "Extracted\n" when
// they are equal, "hash fail\n" otherwise.
bool CheckAttachmentDigest(const AttachmentTrailer& trailer, const uint8_t digest[AttachmentDigestSize]);
