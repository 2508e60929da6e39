// The PE fields read here (little-endian; N is e_lfanew):
//   0      DOS signature "MZ" (16 bits)
//   0x3C   e_lfanew (32 bits)
//   N      NT signature "PE\0\0"
//   N+4    Machine: 0x014C i386, 0x8664 AMD64
//   N+6    NumberOfSections (S)
//   N+20   SizeOfOptionalHeader; the section table starts at N+24+that
//   N+80   SizeOfImage          N+88  CheckSum
//   N+152 (i386) / N+168 (AMD64)  certificate table entry: offset, size
//   section header, 40 bytes: Name at +0, SizeOfRawData at +16,
//   PointerToRawData at +20
// Every offset is checked against the file size in 64-bit arithmetic before
// it is read.
#include "container/pe_image.h"

#include <cstdio>
#include <cstring>

#include "container/little_endian.h"

namespace {

constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kNtSignature = 0x00004550;
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint32_t kLfanewOffset = 0x3C;
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kFileHeaderEnd = 24;  // NT signature + file header, from N
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kMinimumCertificateSize = 256;  // the table must be larger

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
  if (size < kDosHeaderSize || ReadLe16(data) != kDosSignature) return false;
  const uint32_t nt = ReadLe32(data + kLfanewOffset);
  if (static_cast<uint64_t>(nt) + kFileHeaderEnd > size) return false;
  if (ReadLe32(data + nt) != kNtSignature) return false;
  headers->ntOffset = nt;
  headers->machine = ReadLe16(data + nt + 4);
  headers->sectionCount = ReadLe16(data + nt + 6);
  headers->sectionTable = static_cast<uint64_t>(nt) + kFileHeaderEnd + ReadLe16(data + nt + 20);
  return true;
}

// The section header `index` of the table, or null when it lies outside the file.
const uint8_t* SectionHeader(const uint8_t* data, uint64_t size, const MappedHeaders& headers,
                             uint32_t index) {
  const uint64_t offset = headers.sectionTable + static_cast<uint64_t>(index) * kSectionHeaderSize;
  if (offset + kSectionHeaderSize > size) return nullptr;
  return data + offset;
}

}  // namespace

int32_t ImageDataEnd(platform::File& stream) {
  if (!stream.IsOpen()) return -1;
  const int64_t fileSize = stream.Size();
  if (fileSize < 0) return FailImageDataEnd("Error reading file");
  const uint64_t size = static_cast<uint64_t>(fileSize);

  uint8_t dos[kDosHeaderSize] = {};
  const size_t dosBytes = size < kDosHeaderSize ? static_cast<size_t>(size) : kDosHeaderSize;
  if (!ReadAt(stream, 0, dos, dosBytes)) return FailImageDataEnd("Error reading file");
  if (dosBytes < 2 || ReadLe16(dos) != kDosSignature) return FailImageDataEnd("Invalid DOS Sig");
  if (dosBytes < kDosHeaderSize) return FailImageDataEnd("Invalid NT header offset");

  // NT signature and file header. A signature that lies inside the file is
  // checked (and named) before the file header behind it must fit.
  const uint32_t nt = ReadLe32(dos + kLfanewOffset);
  if (static_cast<uint64_t>(nt) + 4 > size) return FailImageDataEnd("Invalid NT header offset");
  uint8_t ntHeaders[kFileHeaderEnd] = {};
  const size_t ntBytes =
      size - nt < kFileHeaderEnd ? static_cast<size_t>(size - nt) : size_t{kFileHeaderEnd};
  if (!ReadAt(stream, nt, ntHeaders, ntBytes)) return FailImageDataEnd("Error reading file");
  if (ReadLe32(ntHeaders) != kNtSignature) return FailImageDataEnd("Invalid NT Sig");
  if (ntBytes < kFileHeaderEnd) return FailImageDataEnd("Invalid NT header offset");

  // The last section header.
  const uint16_t sectionCount = ReadLe16(ntHeaders + 6);
  const uint64_t lastHeader = static_cast<uint64_t>(nt) + kFileHeaderEnd + ReadLe16(ntHeaders + 20) +
                              (static_cast<uint64_t>(sectionCount) - 1) * kSectionHeaderSize;
  if (sectionCount == 0 || lastHeader + kSectionHeaderSize > size) {
    return FailImageDataEnd("Invalid section table");
  }
  uint8_t section[kSectionHeaderSize];
  if (!ReadAt(stream, lastHeader, section, sizeof section)) {
    return FailImageDataEnd("Error reading file");
  }
  const uint32_t end = ReadLe32(section + 16) + ReadLe32(section + 20);  // wraps as 32-bit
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
  if (static_cast<uint64_t>(headers.ntOffset) + 248 +
          static_cast<uint64_t>(kSectionHeaderSize) * headers.sectionCount > size) {
    return 0;
  }
  uint32_t certificateSize;
  if (headers.machine == kMachineI386) {
    certificateSize = ReadLe32(data + headers.ntOffset + 156);
  } else if (headers.machine == kMachineAmd64) {
    certificateSize = ReadLe32(data + headers.ntOffset + 172);
  } else {
    return 0;
  }
  if (certificateSize <= kMinimumCertificateSize || headers.sectionCount == 0) return 0;

  const uint8_t* last = SectionHeader(data, size, headers, headers.sectionCount - 1u);
  if (last == nullptr) return 0;
  const uint64_t end = static_cast<uint64_t>(ReadLe32(last + 20)) + ReadLe32(last + 16);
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
  if (count == 0 || count > 15) return false;
  const bool i386 = headers.machine == kMachineI386;
  if (!i386 && headers.machine != kMachineAmd64) return false;

  const uint8_t* first = SectionHeader(data, size, headers, 0);
  const uint8_t* last = SectionHeader(data, size, headers, count - 1u);
  if (first == nullptr || last == nullptr) return false;

  const uint32_t n = headers.ntOffset;
  // H: the last section header's offset from the standard header sizes
  // (224- or 240-byte optional header); F: the first section's raw data.
  const uint64_t h = static_cast<uint64_t>(n) + (i386 ? 248 : 264) +
                     static_cast<uint64_t>(kSectionHeaderSize) * (count - 1u);
  const uint64_t f = ReadLe32(first + 20);
  char name[9] = {};
  std::memcpy(name, last, 8);
  const bool bundleSection = std::strcmp(name, ".QZBNDL") == 0;
  const uint64_t skipFrom = bundleSection ? h : h + kSectionHeaderSize;
  // Ranges are 32-bit and the headers lie in front of the first section's data.
  if (skipFrom > f || f > 0xFFFFFFFF) return false;

  ranges->push_back({n + 6, 2});                    // NumberOfSections
  ranges->push_back({n + 80, 4});                   // SizeOfImage
  ranges->push_back({n + 88, 4});                   // CheckSum
  ranges->push_back({n + (i386 ? 152u : 168u), 8});  // certificate table entry
  ranges->push_back({static_cast<uint32_t>(skipFrom), static_cast<uint32_t>(f - skipFrom)});
  return true;
}
