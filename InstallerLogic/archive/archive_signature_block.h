#pragma once
// The plain end of an inner archive: the SHA-1 digest and, for a signed
// archive, the signature block's length, the tag "QZSG" and the block with
// its four length-prefixed fields (format/archive_format.h). Read alike by
// the archive's verification and by qzbundle's listing.
#include <cstdint>

#include "support/byte_cursor.h"
#include "format/archive_format.h"
#include "platform/platform.h"

struct ArchiveTail {
  uint8_t digest[ArchiveDigestSize] = {};
  bool signatureTag = false;  // "QZSG" in front of the digest
  int32_t blockLength = 0;    // L, when signatureTag
  int64_t blockStart = 0;     // size − 28 − L, when signatureTag

  // L within 0 to 8,192, and the block behind the header.
  bool BlockInRange() const {
    return blockLength >= 0 && blockLength <= MaxArchiveSignatureBlock &&
           blockStart >= int64_t(ArchiveHeaderSize);
  }
};

// Reads the last 28 bytes of an archive of `size` bytes (fewer for a shorter
// file). False when the file holds less than the digest and the tag, or does
// not deliver its bytes.
bool ReadArchiveTail(platform::File& file, int64_t size, ArchiveTail* tail);

// The fields of a signature block, in order, as far as they could be read.
struct SignatureBlockFields {
  int32_t length[ArchiveSignatureFieldCount] = {};
  const uint8_t* field[ArchiveSignatureFieldCount] = {};  // null where it does not fit
  int lengthsRead = 0;                                    // fields whose length could be read
  bool wellFormed = false;  // four fields of lengths >= 0 that fill the block exactly
};

// Decodes the block's fields; the result points into the block's bytes.
SignatureBlockFields DecodeSignatureBlock(ByteCursor block);
