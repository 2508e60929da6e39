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
#include <cstddef>
#include <cstdint>

constexpr char ArchiveMagic[8] = {'Q', 'Z', 'B', 'U', 'N', 'D', 'L', 'E'};
constexpr uint32_t ArchiveHeaderSize = 25;
constexpr uint32_t ArchiveVersion = 0x000A0D21;
constexpr uint8_t ArchiveFormatByte = 1;
constexpr char ArchiveSignatureMagic[4] = {'Q', 'Z', 'S', 'G'};
constexpr size_t ArchiveDigestSize = 20;  // SHA-1

// Limits the stub's reader holds archives to, and the writer with it.
constexpr uint32_t MaxArchiveEntries = 256;
constexpr uint32_t MaxArchiveNameLength = 255;
constexpr uint32_t DefaultArchiveMaxChunk = 0x200000;  // the reader's default, 2,097,152
constexpr uint32_t StubArchiveMaxChunk = 26214400;     // what the stub sets, 25 MiB
constexpr uint32_t MaxOpenArchiveEntries = 32;

// The goal a signed archive's key record must carry for the stub to accept it.
constexpr const char* InstallArchiveGoal = "IBND";
// The entry that holds the install script.
constexpr const char* InstallScriptEntry = "install_script";
