#pragma once
// The attachment chain, as the stub reads it and qzbundle writes it: records
// of (scrambled payload, 28-byte trailer) one after another, read backwards
// from the end of their area.
//
// Trailer (little-endian, stored plain):
//   0   16 bytes  digest  MD5 of the unscrambled payload
//   16  32 bits   length  payload length L
//   20  4 bytes   tag     the attachment's name
//   24  4 bytes   magic   "ABD2"
// Positions follow signed 32-bit rules: the area lies within the first 2 GiB.
#include <cstddef>
#include <cstdint>

constexpr size_t AttachmentTrailerSize = 28;
constexpr size_t AttachmentDigestSize = 16;
constexpr size_t AttachmentTagLength = 4;
constexpr char AttachmentMagic[4] = {'A', 'B', 'D', '2'};

// The tags of the records the stub and its setup program carry.
constexpr const char* RunModeTag = "TYPE";          // the run mode text
constexpr const char* SetupProgramTag = "LOAD";     // the real setup program
constexpr const char* BundleSignatureTag = "_SG1";  // signature of the bundle's own bytes
constexpr const char* ImageSignatureTag = "_SG2";   // the image signature record
constexpr const char* InnerArchiveTag = "IBND";     // the setup program's inner archive

// The memory readers refuse attachments longer than this (they are meant for
// a few kilobytes: the run mode, the signature record).
constexpr uint32_t MaxMemoryAttachmentLength = 1024 * 1024;
