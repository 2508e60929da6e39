// The layout questions about a PE image; the fields read are listed in
// format/image_section_format.h. Every offset is checked against the file
// size in 64-bit arithmetic before it is read.
#include "container/pe_image.h"

#include <cstdio>
#include <cstring>

#include "container/little_endian.h"
#include "format/image_section_format.h"

namespace {

// Reads `size` bytes at `offset`; false on a short read.
bool ReadAt(platform::File& file, uint64_t offset, void* buffer, size_t size) {
  return file.Seek(static_cast<int64_t>(offset), platform::SeekFrom::Begin) &&
         file.Read(buffer, size) == size;
}

int32_t FailImageDataEnd(const char* message) {
  std::fputs(message, stdout);
  return -1;
}

// The header facts of a mapped image that the two mapping readers share.
struct MappedHeaders {
  uint32_t ntOffset = 0;  // N
  uint16_t machine = 0;
  uint16_t sectionCount = 0;
  uint64_t sectionTable = 0;  // file offset of the first section header
};

// The checks both mapping readers make: DOS signature, e_lfanew inside the
// file, NT signature, and the file header inside the file.
bool ReadMappedHeaders(const uint8_t* data, uint64_t size, MappedHeaders* headers) {
  if (size < DosHeaderSize || ReadLe16(data) != DosSignature) return false;
  const uint32_t nt = ReadLe32(data + LfanewOffset);
  if (static_cast<uint64_t>(nt) + FileHeaderEnd > size) return false;
  if (ReadLe32(data + nt) != NtSignature) return false;
  headers->ntOffset = nt;
  headers->machine = ReadLe16(data + nt + MachineOffset);
  headers->sectionCount = ReadLe16(data + nt + SectionCountOffset);
  headers->sectionTable = static_cast<uint64_t>(nt) + FileHeaderEnd + ReadLe16(data + nt + OptionalHeaderSizeOffset);
  return true;
}

// The section header `index` of the table, or null when it lies outside the file.
const uint8_t* SectionHeader(const uint8_t* data, uint64_t size, const MappedHeaders& headers,
                             uint32_t index) {
  const uint64_t offset = headers.sectionTable + static_cast<uint64_t>(index) * SectionHeaderSize;
  if (offset + SectionHeaderSize > size) return nullptr;
  return data + offset;
}

}  // namespace

int32_t ImageDataEnd(platform::File& stream) {
  if (!stream.IsOpen()) return -1;
  const int64_t fileSize = stream.Size();
  if (fileSize < 0) return FailImageDataEnd("Error reading file");
  const uint64_t size = static_cast<uint64_t>(fileSize);

  uint8_t dos[DosHeaderSize] = {};
  const size_t dosBytes = size < DosHeaderSize ? static_cast<size_t>(size) : DosHeaderSize;
  if (!ReadAt(stream, 0, dos, dosBytes)) return FailImageDataEnd("Error reading file");
  if (dosBytes < 2 || ReadLe16(dos) != DosSignature) return FailImageDataEnd("Invalid DOS Sig");
  if (dosBytes < DosHeaderSize) return FailImageDataEnd("Invalid NT header offset");

  // NT signature and file header. A signature that lies inside the file is
  // checked (and named) before the file header behind it must fit.
  const uint32_t nt = ReadLe32(dos + LfanewOffset);
  if (static_cast<uint64_t>(nt) + 4 > size) return FailImageDataEnd("Invalid NT header offset");
  uint8_t ntHeaders[FileHeaderEnd] = {};
  const size_t ntBytes =
      size - nt < FileHeaderEnd ? static_cast<size_t>(size - nt) : size_t{FileHeaderEnd};
  if (!ReadAt(stream, nt, ntHeaders, ntBytes)) return FailImageDataEnd("Error reading file");
  if (ReadLe32(ntHeaders) != NtSignature) return FailImageDataEnd("Invalid NT Sig");
  if (ntBytes < FileHeaderEnd) return FailImageDataEnd("Invalid NT header offset");

  // The last section header.
  const uint16_t sectionCount = ReadLe16(ntHeaders + SectionCountOffset);
  const uint64_t lastHeader = static_cast<uint64_t>(nt) + FileHeaderEnd + ReadLe16(ntHeaders + OptionalHeaderSizeOffset) +
                              (static_cast<uint64_t>(sectionCount) - 1) * SectionHeaderSize;
  if (sectionCount == 0 || lastHeader + SectionHeaderSize > size) {
    return FailImageDataEnd("Invalid section table");
  }
  uint8_t section[SectionHeaderSize];
  if (!ReadAt(stream, lastHeader, section, sizeof section)) {
    return FailImageDataEnd("Error reading file");
  }
  const uint32_t end = ReadLe32(section + SectionRawSizeOffset) + ReadLe32(section + SectionRawPointerOffset);  // wraps as 32-bit
  return static_cast<int32_t>(end & 0x7FFFFFFF);
}

uint32_t CertificateTailSize(platform::File& file, uint32_t fileSize) {
  if (!file.IsOpen()) return 0;
  if (fileSize == 0) {
    const int64_t size = file.Size();
    if (size < 0 || size >= 0xFFFFFFFF) return 0;
    fileSize = static_cast<uint32_t>(size);
  }
  platform::MappedView view(file);
  if (!view.IsValid()) return 0;
  const uint8_t* data = view.Data();
  // Bounds for reading: the file size given, but never past the mapping.
  const uint64_t size = view.Size() < fileSize ? view.Size() : fileSize;

  MappedHeaders headers;
  if (!ReadMappedHeaders(data, size, &headers)) return 0;
  // The standard i386 headers plus S section headers must fit.
  if (static_cast<uint64_t>(headers.ntOffset) + StandardHeadersEndI386 +
          static_cast<uint64_t>(SectionHeaderSize) * headers.sectionCount > size) {
    return 0;
  }
  uint32_t certificateSize;
  if (headers.machine == MachineI386) {
    certificateSize = ReadLe32(data + headers.ntOffset + CertificateEntryOffsetI386 + 4);
  } else if (headers.machine == MachineAmd64) {
    certificateSize = ReadLe32(data + headers.ntOffset + CertificateEntryOffsetAmd64 + 4);
  } else {
    return 0;
  }
  if (certificateSize <= MinimumCertificateTableSize || headers.sectionCount == 0) return 0;

  const uint8_t* last = SectionHeader(data, size, headers, headers.sectionCount - 1u);
  if (last == nullptr) return 0;
  const uint64_t end = static_cast<uint64_t>(ReadLe32(last + SectionRawPointerOffset)) + ReadLe32(last + SectionRawSizeOffset);
  return end < fileSize ? static_cast<uint32_t>(fileSize - end) : 0;
}

bool SignatureExcludedRanges(platform::File& file, std::vector<ByteRange>* ranges) {
  if (!file.IsOpen()) return false;
  platform::MappedView view(file);
  if (!view.IsValid()) return false;
  const uint8_t* data = view.Data();
  const uint64_t size = view.Size();

  MappedHeaders headers;
  if (!ReadMappedHeaders(data, size, &headers)) return false;
  const uint16_t count = headers.sectionCount;
  if (count == 0 || count > MaxImageSections) return false;
  const bool i386 = headers.machine == MachineI386;
  if (!i386 && headers.machine != MachineAmd64) return false;

  const uint8_t* first = SectionHeader(data, size, headers, 0);
  const uint8_t* last = SectionHeader(data, size, headers, count - 1u);
  if (first == nullptr || last == nullptr) return false;

  const uint32_t n = headers.ntOffset;
  // H: the last section header's offset from the standard header sizes
  // (224- or 240-byte optional header); F: the first section's raw data.
  const uint64_t h = static_cast<uint64_t>(n) + (i386 ? StandardHeadersEndI386 : StandardHeadersEndAmd64) +
                     static_cast<uint64_t>(SectionHeaderSize) * (count - 1u);
  const uint64_t f = ReadLe32(first + SectionRawPointerOffset);
  char name[SectionNameSize + 1] = {};
  std::memcpy(name, last, SectionNameSize);
  const bool bundleSection = std::strcmp(name, BundleSectionName) == 0;
  const uint64_t skipFrom = bundleSection ? h : h + SectionHeaderSize;
  // Ranges are 32-bit and the headers lie in front of the first section's data.
  if (skipFrom > f || f > 0xFFFFFFFF) return false;

  ranges->push_back({n + SectionCountOffset, 2});
  ranges->push_back({n + SizeOfImageOffset, 4});
  ranges->push_back({n + CheckSumOffset, 4});
  ranges->push_back({n + (i386 ? CertificateEntryOffsetI386 : CertificateEntryOffsetAmd64),
                     CertificateEntrySize});
  ranges->push_back({static_cast<uint32_t>(skipFrom), static_cast<uint32_t>(f - skipFrom)});
  return true;
}
