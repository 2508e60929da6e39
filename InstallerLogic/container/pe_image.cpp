// The layout questions about a PE image; the fields read are listed in
// format/image_section_format.h. Every offset is checked against the file
// size in 64-bit arithmetic before it is read.
#include "container/pe_image.h"

#include <cstdio>
#include <cstring>

#include "support/byte_cursor.h"
#include "format/image_section_format.h"

namespace {

// Common failure exit of ImageDataEnd: the message goes to standard output without a line end, and
// the result is the -1 failure value.
int32_t FailImageDataEnd(const char* message) {
  std::fputs(message, stdout);
  return -1;
}

}  // namespace

// Fields are read first and Ok() is checked once afterwards. On a DOS failure `headers` is left
// untouched; on an NT failure it has already been filled.
PeHeadersRead ReadPeHeaders(ByteCursor image, PeHeaders* headers) {
  const uint16_t dosSignature = image.U16();
  const uint32_t nt = image.U32At(LfanewOffset);
  if (!image.Ok() || dosSignature != DosSignature) return PeHeadersRead::NoDosSignature;
  image.Seek(nt);
  // Sub confines the file-header reads to the 24 bytes behind N, so a short file fails the NT
  // check rather than reading beyond it.
  ByteCursor fileHeader = image.Sub(FileHeaderEnd);
  const uint32_t ntSignature = fileHeader.U32();
  headers->ntOffset = nt;
  headers->machine = fileHeader.U16At(MachineOffset);
  headers->sectionCount = fileHeader.U16At(SectionCountOffset);
  headers->optionalHeaderSize = fileHeader.U16At(OptionalHeaderSizeOffset);
  // Computed in 64 bits so it cannot wrap. For example, N 128 with a 224-byte optional header
  // gives 128 + 24 + 224 = 376.
  headers->sectionTable = static_cast<uint64_t>(nt) + FileHeaderEnd + headers->optionalHeaderSize;
  if (!fileHeader.Ok() || ntSignature != NtSignature) return PeHeadersRead::NoNtSignature;
  return PeHeadersRead::Ok;
}

// For example, index 2 of a table at 376 starts at 376 + 2 × 40 = 456. Callers check the returned
// cursor's Ok() after reading from it.
ByteCursor SectionHeaderCursor(ByteCursor image, const PeHeaders& headers, uint32_t index) {
  image.Seek(headers.sectionTable + static_cast<uint64_t>(index) * SectionHeaderSize);
  return image.Sub(SectionHeaderSize);
}

int32_t ImageDataEnd(platform::File& stream) {
  if (!stream.IsOpen()) return -1;
  const int64_t fileSize = stream.Size();
  if (fileSize < 0) return FailImageDataEnd("Error reading file");
  const uint64_t size = static_cast<uint64_t>(fileSize);

  FileRegion dos;
  if (!dos.Read(stream, size, 0, DosHeaderSize)) return FailImageDataEnd("Error reading file");
  ByteCursor dosHeader = dos.Cursor();
  if (dosHeader.U16() != DosSignature || !dosHeader.Ok()) return FailImageDataEnd("Invalid DOS Sig");
  const uint32_t nt = dosHeader.U32At(LfanewOffset);
  if (!dosHeader.Ok()) return FailImageDataEnd("Invalid NT header offset");

  // NT signature and file header. A signature that lies inside the file is
  // checked (and named) before the file header behind it must fit.
  FileRegion ntRegion;
  if (!ntRegion.Read(stream, size, nt, FileHeaderEnd)) return FailImageDataEnd("Error reading file");
  ByteCursor ntHeaders = ntRegion.Cursor();
  const uint32_t ntSignature = ntHeaders.U32();
  if (!ntHeaders.Ok()) return FailImageDataEnd("Invalid NT header offset");
  if (ntSignature != NtSignature) return FailImageDataEnd("Invalid NT Sig");
  const uint16_t sectionCount = ntHeaders.U16At(SectionCountOffset);
  const uint16_t optionalHeaderSize = ntHeaders.U16At(OptionalHeaderSizeOffset);
  // Seeking to the end of the 24-byte region confirms the whole file header fitted before its
  // counts are trusted.
  ntHeaders.Seek(FileHeaderEnd);
  if (!ntHeaders.Ok()) return FailImageDataEnd("Invalid NT header offset");

  // The last section header.
  if (sectionCount == 0) return FailImageDataEnd("Invalid section table");
  // 64-bit, so it cannot wrap. For example, N 128, optional header 224 and 5 sections put the last
  // header at 128 + 24 + 224 + 4 × 40 = 536.
  const uint64_t lastHeader = static_cast<uint64_t>(nt) + FileHeaderEnd + optionalHeaderSize +
                              (static_cast<uint64_t>(sectionCount) - 1) * SectionHeaderSize;
  FileRegion sectionRegion;
  if (!sectionRegion.Read(stream, size, lastHeader, SectionHeaderSize)) {
    return FailImageDataEnd("Error reading file");
  }
  ByteCursor section = sectionRegion.Cursor();
  const uint32_t rawSize = section.U32At(SectionRawSizeOffset);
  const uint32_t rawPointer = section.U32At(SectionRawPointerOffset);
  section.Seek(SectionHeaderSize);
  if (!section.Ok()) return FailImageDataEnd("Invalid section table");
  const uint32_t end = rawSize + rawPointer;  // wraps as 32-bit
  // For example, pointer 0x400 plus size 0x1200 gives 0x1600. Masking clears the top bit, so the
  // result is never negative and -1 stays distinct as the failure value.
  return static_cast<int32_t>(end & 0x7FFFFFFF);
}

uint32_t CertificateTailSize(platform::File& file, uint32_t fileSize) {
  if (!file.IsOpen()) return 0;
  // Zero means the size is taken from the file. A failed query, or a size that does not fit the
  // 32-bit parameter, gives 0.
  if (fileSize == 0) {
    const int64_t size = file.Size();
    if (size < 0 || size >= 0xFFFFFFFF) return 0;
    fileSize = static_cast<uint32_t>(size);
  }
  platform::MappedView view(file);
  if (!view.IsValid()) return 0;
  // Bounds for reading: the file size given, but never past the mapping.
  const ByteCursor image(view.Data(), view.Size() < fileSize ? view.Size() : fileSize);

  PeHeaders headers;
  if (ReadPeHeaders(image, &headers) != PeHeadersRead::Ok) return 0;
  // The standard i386 headers plus S section headers must fit.
  ByteCursor fields = image;
  // For example, N 128 with 5 sections needs 128 + 248 + 200 = 576 bytes. A shorter image makes
  // the cursor fail, which the Ok() check below catches.
  fields.Seek(static_cast<uint64_t>(headers.ntOffset) + StandardHeadersEndI386 +
              static_cast<uint64_t>(SectionHeaderSize) * headers.sectionCount);
  uint32_t certificateEntry;
  if (headers.machine == MachineI386) {
    certificateEntry = CertificateEntryOffsetI386;
  } else if (headers.machine == MachineAmd64) {
    certificateEntry = CertificateEntryOffsetAmd64;
  } else {
    return 0;
  }
  // The entry's second field is the table's size.
  const uint32_t certificateSize =
      fields.U32At(static_cast<uint64_t>(headers.ntOffset) + certificateEntry + 4);
  // A zero section count is refused here because the count − 1 index below would otherwise wrap
  // around.
  if (!fields.Ok() || certificateSize <= MinimumCertificateTableSize || headers.sectionCount == 0) {
    return 0;
  }

  ByteCursor last = SectionHeaderCursor(image, headers, headers.sectionCount - 1u);
  // Summed in 64 bits. For example, a last section at 0x400 of 0x1200 bytes ends at 0x1600, so a
  // 0x1A00-byte file has a tail of 0x400.
  const uint64_t end =
      static_cast<uint64_t>(last.U32At(SectionRawPointerOffset)) + last.U32At(SectionRawSizeOffset);
  if (!last.Ok()) return 0;
  // A last section ending at or past the given size leaves no tail.
  return end < fileSize ? static_cast<uint32_t>(fileSize - end) : 0;
}

bool SignatureExcludedRanges(platform::File& file, std::vector<ByteRange>* ranges) {
  if (!file.IsOpen()) return false;
  platform::MappedView view(file);
  if (!view.IsValid()) return false;
  const ByteCursor image(view.Data(), view.Size());

  PeHeaders headers;
  if (ReadPeHeaders(image, &headers) != PeHeadersRead::Ok) return false;
  const uint16_t count = headers.sectionCount;
  if (count == 0 || count > MaxImageSections) return false;
  const bool i386 = headers.machine == MachineI386;
  if (!i386 && headers.machine != MachineAmd64) return false;

  ByteCursor first = SectionHeaderCursor(image, headers, 0);
  ByteCursor last = SectionHeaderCursor(image, headers, count - 1u);
  // The buffer is one byte longer than the name field and zeroed, so strcmp sees a terminated
  // string even for an 8-character name.
  char name[SectionNameSize + 1] = {};
  last.Copy(name, SectionNameSize);
  const uint64_t f = first.U32At(SectionRawPointerOffset);  // the first section's raw data
  // Both header cursors are read first, then checked together; an out-of-range header fails here.
  if (!first.Ok() || !last.Ok()) return false;

  const uint32_t n = headers.ntOffset;
  // H: the last section header's offset from the standard header sizes
  // (224- or 240-byte optional header).
  const uint64_t h = static_cast<uint64_t>(n) + (i386 ? StandardHeadersEndI386 : StandardHeadersEndAmd64) +
                     static_cast<uint64_t>(SectionHeaderSize) * (count - 1u);
  const bool bundleSection = std::strcmp(name, BundleSectionName) == 0;
  // Starting at h places the bundle section's own header inside the skipped span; otherwise the
  // span begins just past it. For example, h 456 and first data at 1024 give length 568 or 528.
  const uint64_t skipFrom = bundleSection ? h : h + SectionHeaderSize;
  // Ranges are 32-bit and the headers lie in front of the first section's data.
  if (skipFrom > f || f > 0xFFFFFFFF) return false;

  // Each n + offset fits 32 bits because every offset is below the standard header end, n < h ≤
  // skipFrom ≤ f, and f ≤ 0xFFFFFFFF was just checked.
  ranges->push_back({n + SectionCountOffset, 2});
  ranges->push_back({n + SizeOfImageOffset, 4});
  ranges->push_back({n + CheckSumOffset, 4});
  ranges->push_back(
      {n + (i386 ? CertificateEntryOffsetI386 : CertificateEntryOffsetAmd64), CertificateEntrySize});
  ranges->push_back({static_cast<uint32_t>(skipFrom), static_cast<uint32_t>(f - skipFrom)});
  return true;
}
