#pragma once
// Lists the attachment records of a chain, walking back from an area's end
// the way the stub's readers do, and checks every record's digest.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct AttachmentRecordInfo {
  std::string tag;            // the four tag bytes as stored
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
