#pragma once
// The inner "QZBUNDLE" archive: a 25-byte plain header, then named entries
// cut into zlib-compressed chunks, every byte scrambled with the archive key,
// then (stored plain) an optional signature block, its length, the tag
// "QZSG" and the SHA-1 digest of the unscrambled entry list.
//
// Header (plain):
//   0   8 bytes   magic "QZBUNDLE"
//   8   32 bits   version 0x000A0D21
//   12  1 byte    format byte 1
//   13  3 × 32 bits  values (stored, not interpreted)
// Entry record (scrambled): nameLength (1 to 255; anything else ends the
// list, 0 is the end marker), name, chunkCount, then per chunk packedSize,
// plainSize and packedSize bytes of one zlib stream.
// Tail (plain), counted from the end of the file:
//   size − 28 − L  L bytes  signature block (signed archives only)
//   size − 28      32 bits  L (signed archives only)
//   size − 24      4 bytes  "QZSG" (signed archives only)
//   size − 20      20 bytes SHA-1 digest
// Signature block: four fields, each a signed 32-bit length (at least 0) and
// that many bytes: a PKCS #1 v1.5 SHA-1 signature, its key record, the
// RSA-PSS SHA-256 signature the stub checks, and its key record. The fields
// fill the block exactly.
#include <cstddef>
#include <cstdint>

constexpr char ArchiveMagic[8] = {'Q', 'Z', 'B', 'U', 'N', 'D', 'L', 'E'};
constexpr uint32_t ArchiveHeaderSize = 25;
constexpr uint32_t ArchiveVersion = 0x000A0D21;
constexpr uint8_t ArchiveFormatByte = 1;
constexpr uint32_t ArchiveHeaderValueCount = 3;

constexpr char ArchiveSignatureMagic[4] = {'Q', 'Z', 'S', 'G'};
constexpr size_t ArchiveDigestSize = 20;  // SHA-1
// The plain bytes behind a signed archive's signature block: L, "QZSG", digest.
constexpr size_t ArchiveSignedTailSize = 4 + sizeof ArchiveSignatureMagic + ArchiveDigestSize;
constexpr int32_t MaxArchiveSignatureBlock = 0x2000;  // 8,192
constexpr int ArchiveSignatureFieldCount = 4;
constexpr int ArchiveSignatureField = 2;  // the field the stub checks (third)
constexpr int ArchiveKeyRecordField = 3;  // the key record of that signature (fourth)

// Limits the stub's reader holds archives to, and the writer with it.
constexpr uint32_t MaxArchiveEntries = 256;
constexpr uint32_t MaxArchiveNameLength = 255;
constexpr uint32_t DefaultArchiveMaxChunk = 0x200000;  // the reader's default, 2,097,152
constexpr uint32_t StubArchiveMaxChunk = 26214400;     // what the stub sets, 25 MiB
constexpr uint32_t MaxOpenArchiveEntries = 32;

// The goal a reader expects until it is told another one.
constexpr const char* DefaultArchiveGoal = "AVSG";
// The goal a signed archive's key record must carry for the stub to accept it.
constexpr const char* InstallArchiveGoal = "IBND";
// The entry that holds the install script.
constexpr const char* InstallScriptEntry = "install_script";
