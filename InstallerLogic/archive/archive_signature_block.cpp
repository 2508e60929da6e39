/*
 * Reads an archive's plain tail and splits a signature block into its length-prefixed fields.
 * ReadArchiveTail finds the block's place, and the caller passes those bytes to
 * DecodeSignatureBlock.
 */
#include "archive/archive_signature_block.h"

#include <cstring>

bool ReadArchiveTail(platform::File& file, int64_t size, ArchiveTail* tail) {
  const int64_t tagged = int64_t(sizeof ArchiveSignatureMagic + ArchiveDigestSize);
  if (size < tagged) return false;
  // A file shorter than the full tail yields only the tag and digest bytes, never a signature tag.
  const bool hasLength = size >= int64_t(ArchiveSignedTailSize);
  const size_t length = hasLength ? ArchiveSignedTailSize : size_t(tagged);
  FileRegion region;
  if (!region.Read(file, uint64_t(size), uint64_t(size) - length, length)) return false;
  ByteCursor fields = region.Cursor();
  const int32_t blockLength = hasLength ? fields.I32() : 0;
  const uint8_t* tag = fields.Bytes(sizeof ArchiveSignatureMagic);
  fields.Copy(tail->digest, sizeof tail->digest);
  if (!fields.Ok()) return false;
  tail->signatureTag =
      hasLength && std::memcmp(tag, ArchiveSignatureMagic, sizeof ArchiveSignatureMagic) == 0;
  tail->blockLength = tail->signatureTag ? blockLength : 0;
  // With a 28-byte tail, a 1,000-byte file with L = 200 gives 1000 − 28 − 200 = 772.
  tail->blockStart = tail->signatureTag ? size - int64_t(ArchiveSignedTailSize) - blockLength : 0;
  return true;
}

SignatureBlockFields DecodeSignatureBlock(ByteCursor block) {
  SignatureBlockFields result;
  for (int i = 0; i < ArchiveSignatureFieldCount; ++i) {
    const int32_t length = block.I32();
    if (!block.Ok()) return result;
    result.length[i] = length;
    result.lengthsRead = i + 1;
    // A negative length stops decoding; lengthsRead still counts it.
    if (length < 0) return result;
    result.field[i] = block.Bytes(uint32_t(length));
    if (result.field[i] == nullptr) return result;
  }
  // Leftover bytes after the last field make the block malformed.
  result.wellFormed = block.Remaining() == 0;
  return result;
}
