#pragma once
// The plain header at the start of an inner archive (its layout is in
// format/archive_format.h): magic, version, format byte and three stored
// values. Decoded alike by the archive reader and by qzbundle's listing.
#include <cstdint>

#include "format/archive_format.h"

struct ArchiveHeader {
  char magic[sizeof ArchiveMagic] = {};
  uint32_t version = 0;
  uint8_t formatByte = 0;
  uint32_t values[ArchiveHeaderValueCount] = {};  // stored, not interpreted
};

// Byte layout of the header.
ArchiveHeader DecodeArchiveHeader(const uint8_t bytes[ArchiveHeaderSize]);

// True for the magic "QZBUNDLE", the version and the format byte the reader
// knows.
bool IsKnownArchiveHeader(const ArchiveHeader& header);
