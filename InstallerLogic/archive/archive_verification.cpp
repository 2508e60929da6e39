// Verification of an inner archive when it is opened: the signature block
// (whose key comes in a key record signed by the root key) or, for an
// unsigned archive, the SHA-1 digest of the unscrambled entry list. The same
// walk over the entries fills the reader's entry directory.
//
// The signed path covers every stored byte from offset 0 to the signature
// block, in file order: the header by an explicit Put, the entry list through
// the hashed reads, and whatever lies behind the list as "junk".
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "archive/archive_reader.h"
#include "archive/archive_signature_block.h"
#include "archive/archive_signature_check.h"
#include "support/byte_cursor.h"
#include "signature/public_key_record.h"
#include "support/debug_log.h"

namespace {

constexpr size_t JunkPieceSize = 8192;

}  // namespace

bool ArchiveReader::ReadSignatureBlock(const ArchiveTail& tail, SignatureBlockFields* block) {
  if (!tail.BlockInRange()) return false;
  FileRegion region;
  if (!region.Read(file, uint64_t(fileSize), uint64_t(tail.blockStart), size_t(tail.blockLength)) ||
      region.Size() != size_t(tail.blockLength)) {
    return false;
  }
  signatureBlock = region.Bytes();
  *block = DecodeSignatureBlock(ByteCursor(signatureBlock.data(), signatureBlock.size()));
  return block->wellFormed;
}

bool ArchiveReader::StartSignatureCheck(const SignatureBlockFields& block) {
  std::unique_ptr<CryptoPP::RSAFunction> key =
      OpenPublicKeyRecord(block.field[ArchiveKeyRecordField], block.length[ArchiveKeyRecordField], goal,
                          false, rootKeyDer, logSink);
  if (key) {
    try {
      SetVerifier(std::make_unique<ArchiveSignatureCheck>(std::move(key)));
    } catch (...) {
      SetVerifier(nullptr);
    }
  }
  if (verifier) return true;
  DebugLogTo(logSink, "Invalid public key inside bundle");
  return false;
}

bool ArchiveReader::FeedArchiveHeader() {
  uint8_t header[ArchiveHeaderSize];
  if (!file.Seek(0, platform::SeekFrom::Begin) || file.Read(header, sizeof header) != sizeof header) {
    return false;
  }
  if (verifier) verifier->filter.Put(header, sizeof header);
  return true;
}

bool ArchiveReader::ScanEntry(const std::string& name, Unscrambling data) {
  DirectoryRecord record;
  record.name = name;
  record.chunkListOffset = file.Tell();
  record.chunkListState = list.state;
  if (record.chunkListOffset < 0) return false;
  const ChunkWalk walk =
      WalkChunkList(list, Hashing::On, maxChunk, [&](const ChunkDescriptor& chunk, uint32_t) {
        if (!list.Pass(chunk.packedSize, Hashing::On, data)) return false;
        record.totalSize += chunk.plainSize;
        return true;
      });
  if (walk.end != ChunkWalkEnd::Complete) return false;
  record.chunkCount = walk.chunkCount;
  directory.push_back(std::move(record));
  return true;
}

bool ArchiveReader::WalkEntriesForVerification() {
  for (;;) {
    std::string name;
    uint32_t nameLength = 0;
    // A short read, the end marker or a length above 255 ends the walk.
    if (ReadEntryName(list, Hashing::On, &name, &nameLength) != EntryNameRead::Name) return true;
    if (directory.size() >= MaxArchiveEntries) {
      DebugLogTo(logSink, "Bundle holds more than %u entries\n", unsigned(MaxArchiveEntries));
      return false;
    }
    // Signed: the chunks' data goes into the signature as stored, and only
    // the unscrambling state is kept in step.
    if (!ScanEntry(name, verifier ? Unscrambling::Skip : Unscrambling::Unscramble)) {
      DebugLogTo(logSink, "Reading file for checksum failed!\n");
      return false;
    }
  }
}

bool ArchiveReader::FeedBytesBeforeBlock(int64_t blockStart) {
  const int64_t position = file.Tell();
  if (position < 0) {
    DebugLogTo(logSink, "Junk read fail");
    return false;
  }
  int64_t remaining = blockStart - position;
  uint8_t piece[JunkPieceSize];
  while (remaining > 0) {
    DebugLogTo(logSink, "Junk len %d", int(remaining));
    const size_t count = size_t(std::min<int64_t>(remaining, int64_t(JunkPieceSize)));
    if (file.Read(piece, count) != count) {
      DebugLogTo(logSink, "Junk read fail");
      return false;
    }
    verifier->filter.Put(piece, count);
    remaining -= int64_t(count);
  }
  DebugLogTo(logSink, "Junk read done");
  return true;
}

bool ArchiveReader::DigestMatches(const uint8_t (&storedDigest)[ArchiveDigestSize]) {
  uint8_t computed[ArchiveDigestSize];
  sha1->Final(computed);
  if (std::memcmp(computed, storedDigest, ArchiveDigestSize) == 0) return true;
  DebugLogTo(logSink, "Digest compare fail\n");
  for (size_t i = 0; i < ArchiveDigestSize; ++i) {
    DebugLogTo(logSink, "%02d: read %02X calc %02X\n", int(i), storedDigest[i], computed[i]);
  }
  return false;
}

bool ArchiveReader::VerifyArchive() {
  DebugLogTo(logSink, "Validating checksum");
  ArchiveTail tail;
  if (!ReadArchiveTail(file, fileSize, &tail)) return false;

  bool result = true;
  SignatureBlockFields block;
  signatureBlock.clear();
  if (!tail.signatureTag) {
    if (signatureRequired) {
      DebugLogTo(logSink, "Bundle is not digitally signed.");
      return false;
    }
    DebugLogTo(logSink, "Warning: Bundle is not digitally signed.");
  } else {
    DebugLogTo(logSink, "Going to read signature");
    if (!ReadSignatureBlock(tail, &block)) return false;
    // A refused key record leaves no verifier: the walk below then hashes the
    // entry list, and the archive fails after all.
    result = StartSignatureCheck(block);
    if (!FeedArchiveHeader()) {
      SetVerifier(nullptr);
      return false;
    }
  }

  DebugLogTo(logSink, "Going to read checksum");
  RewindStream();
  try {
    if (!WalkEntriesForVerification()) {
      SetVerifier(nullptr);
      return false;
    }
    DebugLogTo(logSink, "Iterate done");
    if (verifier) {
      // Whatever lies between the entry list and the signature block is
      // signed too.
      if (!FeedBytesBeforeBlock(tail.blockStart)) {
        SetVerifier(nullptr);
        return false;
      }
      verifier->filter.Put(block.field[ArchiveSignatureField], size_t(block.length[ArchiveSignatureField]));
      verifier->filter.MessageEnd();  // throws when the signature does not hold
      result = true;
    }
  } catch (const std::exception& error) {
    DebugLogTo(logSink, "Exception in validate sign: %s", error.what());
    result = false;
  } catch (...) {
    DebugLogTo(logSink, "Exception in validate sign");
    result = false;
  }

  const bool signatureChecked = verifier != nullptr;
  SetVerifier(nullptr);
  if (!result) {
    DebugLogTo(logSink, "Digital signature is invalid!");
    if (!signatureRequired) result = true;
  }
  // The digest counts only where no signature was checked.
  if (!signatureChecked && !DigestMatches(tail.digest)) return false;
  RewindStream();
  return result;
}
