#pragma once
// Lists the attachment records of a chain, walking back from an area's end
// the way the stub's readers do, and checks every record's digest.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct AttachmentRecordInfo {
  std::string tag;  // the four tag bytes as stored
  uint32_t length = 0;
  int64_t payloadOffset = 0;  // -1 when the length reaches before the file's start
  int64_t trailerOffset = 0;
  bool digestGood = false;
};

struct ChainListing {
  std::vector<AttachmentRecordInfo> records;  // nearest the end first
  std::string end;                            // why the walk stopped
};

// Walks back from `areaEnd` over every record, reading each payload with
// `key` to check its digest.
ChainListing ListAttachmentChain(platform::File& file, int64_t areaEnd, uint8_t key);

// The record nearest the area's end with `tag`, as the stub's readers find it.
const AttachmentRecordInfo* FindRecord(const ChainListing& listing, const std::string& tag);

// Reads the payload of a record whose digest was found good, unscrambled,
// handing it to `deliver` piece by piece. True when all of it was delivered.
bool ReadRecordPayload(platform::File& file, const AttachmentRecordInfo& record, uint8_t key,
                       const std::function<bool(const uint8_t* data, size_t size)>& deliver);

// The unscrambled payload of a record (at most MaxMemoryAttachmentLength).
bool ReadRecordText(platform::File& file, const AttachmentRecordInfo& record, uint8_t key,
                    std::string* content);

// Copies a record's unscrambled payload into a new file.
bool CopyRecordPayload(platform::File& file, const AttachmentRecordInfo& record, uint8_t key,
                       const std::filesystem::path& destination);
