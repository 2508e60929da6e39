/*
 * Decodes the fixed-size plain header field by field in stored order (magic, version, format byte,
 * then the stored values), and accepts it only when the magic, the version and the format byte all
 * equal the constants in format/archive_format.h.
 */
#include "archive/archive_header.h"

#include <cstring>

#include "support/byte_cursor.h"

ArchiveHeader DecodeArchiveHeader(const uint8_t bytes[ArchiveHeaderSize]) {
  ByteCursor fields(bytes, ArchiveHeaderSize);
  ArchiveHeader header;
  std::memcpy(header.magic, fields.Bytes(sizeof header.magic), sizeof header.magic);
  header.version = fields.U32();
  header.formatByte = fields.U8();
  for (uint32_t& value : header.values) value = fields.U32();
  return header;
}

bool IsKnownArchiveHeader(const ArchiveHeader& header) {
  return std::memcmp(header.magic, ArchiveMagic, sizeof ArchiveMagic) == 0 &&
         header.version == ArchiveVersion && header.formatByte == ArchiveFormatByte;
}
