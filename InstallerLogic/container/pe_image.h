#pragma once
// Layout questions about a PE image file (the running installer, or an
// extracted setup program): where its section data ends, how many bytes of
// certificate table follow it, and which header fields the image signature
// leaves out. Only the header fields named in pe_image.cpp are read.
#include <cstdint>
#include <vector>

#include "support/byte_cursor.h"
#include "platform/platform.h"

// A span of a file: `length` bytes from `offset`.
struct ByteRange {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// The headers every reader of an image starts from (the fields are listed
// in format/image_section_format.h).
struct PeHeaders {
  uint32_t ntOffset = 0;  // N, from e_lfanew
  uint16_t machine = 0;
  uint16_t sectionCount = 0;
  uint16_t optionalHeaderSize = 0;
  uint64_t sectionTable = 0;  // N + 24 + SizeOfOptionalHeader
};

enum class PeHeadersRead { Ok, NoDosSignature, NoNtSignature };

// Reads the DOS signature, e_lfanew, the NT signature and the file header
// from an image's bytes. NoDosSignature: the file is shorter than a DOS
// header or does not start with "MZ"; NoNtSignature: the file header does
// not fit behind e_lfanew or does not start with "PE\0\0".
PeHeadersRead ReadPeHeaders(ByteCursor image, PeHeaders* headers);

// Section header `index` of the table, as a cursor of its own; a failed
// one when it lies outside the image.
ByteCursor SectionHeaderCursor(ByteCursor image, const PeHeaders& headers, uint32_t index);

// End of the last section's raw data (PointerToRawData + SizeOfRawData of the
// last section header, masked with 0x7FFFFFFF), or -1. `stream` is the file
// opened for reading (OpenMode::StreamRead); a closed one gives -1 silently.
// Failures print one of "Error reading file", "Invalid DOS Sig",
// "Invalid NT Sig", "Invalid NT header offset" or "Invalid section table" to
// standard output (no line end). Reads only the headers. The position is left
// where the last read left it.
int32_t ImageDataEnd(platform::File& stream);

// Bytes behind the last section's raw data when the image carries a
// certificate table (a table larger than 256 bytes), else 0. `fileSize` 0
// means: take the file's size. Every failure gives 0, silently.
uint32_t CertificateTailSize(platform::File& file, uint32_t fileSize);

// Appends the five ranges the image signature skips, in this order:
// NumberOfSections, SizeOfImage, CheckSum, the certificate table entry, and
// the header space behind the section table (including the last section's
// header when that section is ".QZBNDL"). False, with nothing appended, for
// a file that is not an i386 or AMD64 image with at most 15 sections.
bool SignatureExcludedRanges(platform::File& file, std::vector<ByteRange>* ranges);
