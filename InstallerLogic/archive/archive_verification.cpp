// Verification of an inner archive when it is opened: the signature block
// (whose key comes in a key record signed by the root key) or, for an
// unsigned archive, the SHA-1 digest of the unscrambled entry list. The same
// walk over the entries fills the reader's entry directory.
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "archive/archive_reader.h"
#include "archive/archive_signature_check.h"
#include "container/byte_cursor.h"
#include "signature/public_key_record.h"
#include "support/debug_log.h"

namespace {

constexpr size_t JunkPieceSize = 8192;

// Where the fields of a signature block lie.
struct SignatureBlockLayout {
  const uint8_t* signature = nullptr;  // field 3, the archive's signature
  int32_t signatureLength = 0;
  const uint8_t* record = nullptr;  // field 4, the key record
  int32_t recordLength = 0;
};

// The block holds four length-prefixed fields, each length at least 0, that
// fill it exactly.
bool ParseSignatureBlock(const std::vector<uint8_t>& block, SignatureBlockLayout* layout) {
  ByteCursor fields(block.data(), block.size());
  const uint8_t* field[ArchiveSignatureBlockFields] = {};
  int32_t length[ArchiveSignatureBlockFields] = {};
  for (int i = 0; i < ArchiveSignatureBlockFields; ++i) {
    length[i] = fields.I32();
    if (length[i] < 0) fields.Reject();
    field[i] = fields.Bytes(uint32_t(length[i]));
  }
  if (!fields.Ok() || fields.Remaining() != 0) return false;
  layout->signature = field[ArchiveSignatureField];
  layout->signatureLength = length[ArchiveSignatureField];
  layout->record = field[ArchiveKeyRecordField];
  layout->recordLength = length[ArchiveKeyRecordField];
  return true;
}

}  // namespace

bool ArchiveReader::ScanEntry(const std::string& name, bool skip) {
  DirectoryRecord record;
  record.name = name;
  uint32_t chunkCount = 0;
  if (!ReadU32(&chunkCount, true, false)) return false;
  for (uint32_t i = 0; i < chunkCount; ++i) {
    ChunkDescriptor chunk;
    if (!ReadU32(&chunk.packedSize, true, false) || !ReadU32(&chunk.plainSize, true, false)) {
      return false;
    }
    if (!ChunkWithinBounds(chunk.packedSize, chunk.plainSize)) return false;
    chunk.offset = file.Tell();
    chunk.state = unscrambleState;
    if (chunk.offset < 0) return false;
    if (!ConsumeScrambledBytes(chunk.packedSize, true, skip)) return false;
    record.totalSize += chunk.plainSize;
    record.chunks.push_back(chunk);
  }
  directory.push_back(std::move(record));
  return true;
}

bool ArchiveReader::VerifyArchive() {
  DebugLog("Validating checksum");
  const int64_t size = fileSize;
  uint8_t storedDigest[ArchiveDigestSize];
  bool result = true;
  int64_t blockStart = 0;
  if (size < int64_t(ArchiveHeaderSize) || !file.Seek(size - int64_t(ArchiveDigestSize), platform::SeekFrom::Begin) ||
      file.Read(storedDigest, ArchiveDigestSize) != ArchiveDigestSize) {
    return false;
  }

  uint8_t tag[sizeof ArchiveSignatureMagic];
  const int64_t tagOffset = size - int64_t(ArchiveDigestSize + sizeof tag);
  if (!file.Seek(tagOffset, platform::SeekFrom::Begin) || file.Read(tag, sizeof tag) != sizeof tag) {
    return false;
  }

  std::vector<uint8_t> block;
  SignatureBlockLayout layout;
  if (std::memcmp(tag, ArchiveSignatureMagic, sizeof tag) != 0) {
    if (signatureRequired) {
      DebugLog("Bundle is not digitally signed.");
      return false;
    }
    DebugLog("Warning: Bundle is not digitally signed.");
  } else {
    DebugLog("Going to read signature");
    uint8_t lengthBytes[4];
    const int64_t lengthOffset = size - int64_t(ArchiveSignedTailSize);
    if (lengthOffset < 0 || !file.Seek(lengthOffset, platform::SeekFrom::Begin) ||
        file.Read(lengthBytes, 4) != 4) {
      return false;
    }
    const int32_t blockLength = ByteCursor(lengthBytes).I32();
    if (blockLength > MaxArchiveSignatureBlock || blockLength < 0) return false;
    blockStart = lengthOffset - blockLength;
    // The block cannot reach into the header.
    if (blockStart < int64_t(ArchiveHeaderSize)) return false;
    block.resize(size_t(blockLength));
    if (!file.Seek(blockStart, platform::SeekFrom::Begin) ||
        (blockLength > 0 && file.Read(block.data(), block.size()) != block.size())) {
      return false;
    }
    if (!ParseSignatureBlock(block, &layout)) return false;

    std::unique_ptr<CryptoPP::RSAFunction> key = OpenPublicKeyRecord(
        layout.record, layout.recordLength, goal, false, rootKeyDer);
    if (key) {
      try {
        verifier = std::make_unique<ArchiveSignatureCheck>(std::move(key));
      } catch (...) {
        verifier.reset();
      }
    }
    if (!verifier) {
      DebugLog("Invalid public key inside bundle");
      result = false;
    }
    uint8_t header[ArchiveHeaderSize];
    if (!file.Seek(0, platform::SeekFrom::Begin) || file.Read(header, ArchiveHeaderSize) != ArchiveHeaderSize) {
      verifier.reset();
      return false;
    }
    if (verifier) verifier->filter.Put(header, ArchiveHeaderSize);
  }

  DebugLog("Going to read checksum");
  signatureBlock = block;
  RewindStream();

  try {
    for (;;) {
      uint8_t lengthBytes[4];
      if (ReadHashed(lengthBytes, 4, 1, true, false) != 1) break;
      const uint32_t nameLength = ByteCursor(lengthBytes).U32();
      if (nameLength == 0 || nameLength > MaxArchiveNameLength) break;
      std::string name(nameLength, '\0');
      if (ReadHashed(&name[0], nameLength, 1, true, false) != 1) break;
      if (directory.size() >= MaxArchiveEntries) {
        DebugLog("Bundle holds more than %u entries\n", unsigned(MaxArchiveEntries));
        verifier.reset();
        return false;
      }
      if (!ScanEntry(name, verifier != nullptr)) {
        DebugLog("Reading file for checksum failed!\n");
        verifier.reset();
        return false;
      }
    }
    DebugLog("Iterate done");

    if (verifier) {
      // Whatever lies between the entry list and the signature block is
      // signed too.
      const int64_t position = file.Tell();
      if (position < 0) {
        DebugLog("Junk read fail");
        verifier.reset();
        return false;
      }
      int64_t remaining = blockStart - position;
      uint8_t piece[JunkPieceSize];
      while (remaining > 0) {
        DebugLog("Junk len %d", int(remaining));
        const size_t count = size_t(std::min<int64_t>(remaining, int64_t(JunkPieceSize)));
        if (file.Read(piece, count) != count) {
          DebugLog("Junk read fail");
          verifier.reset();
          return false;
        }
        verifier->filter.Put(piece, count);
        remaining -= int64_t(count);
      }
      DebugLog("Junk read done");
      verifier->filter.Put(layout.signature, size_t(layout.signatureLength));
      verifier->filter.MessageEnd();
      result = true;
    }
  } catch (const std::exception& error) {
    DebugLog("Exception in validate sign: %s", error.what());
    result = false;
  } catch (...) {
    DebugLog("Exception in validate sign");
    result = false;
  }

  const bool hadVerifier = verifier != nullptr;
  verifier.reset();
  if (!result) {
    DebugLog("Digital signature is invalid!");
    if (!signatureRequired) result = true;
  }
  if (hadVerifier) {
    RewindStream();
    return result;
  }

  uint8_t computed[ArchiveDigestSize];
  sha1->Final(computed);
  if (std::memcmp(computed, storedDigest, ArchiveDigestSize) == 0) {
    RewindStream();
    return result;
  }
  DebugLog("Digest compare fail\n");
  for (size_t i = 0; i < ArchiveDigestSize; ++i) {
    DebugLog("%02d: read %02X calc %02X\n", int(i), storedDigest[i], computed[i]);
  }
  return false;
}
