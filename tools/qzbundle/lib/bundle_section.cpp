/*
 * Makes or enlarges a last section named BundleSectionName in a PE image held in memory, so that
 * records written right after the image become that section's raw data. GrowBundleSection first
 * validates the headers with ReadLayout and cuts off a trailing COFF symbol table, refusing any
 * other trailing bytes. It then either extends an existing bundle section that ends the section
 * data, or writes a new section header into free header space. A new section's data starts
 * page-aligned after all section data, and its address follows every section in memory. It sets
 * the section's sizes and SizeOfImage but adds none of the section's bytes. HasBundleSection only
 * compares the last section header's name.
 */
#include "bundle_section.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/byte_cursor.h"
#include "support/little_endian.h"
#include "container/pe_image.h"

namespace {

// Fields written at offsets that ReadLayout has checked against the image's size.
void Put16(std::string* data, uint64_t offset, uint32_t value) {
  StoreLe16(reinterpret_cast<uint8_t*>(&(*data)[0]) + offset, static_cast<uint16_t>(value));
}
void Put32(std::string* data, uint64_t offset, uint32_t value) {
  StoreLe32(reinterpret_cast<uint8_t*>(&(*data)[0]) + offset, value);
}

// The x86 page: the unit in which a loader maps a section from the file.
constexpr uint32_t BundlePageSize = 0x1000;

// The value is rounded up to a multiple of `alignment`; for example, AlignUp(0x1234, 0x1000) =
// 0x2000, and a value already aligned stays the same. `alignment` must be nonzero.
uint64_t AlignUp(uint64_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Zero is excluded explicitly, because 0 & (0 - 1) is also 0.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The range is half-open, [from, to), and needs from <= to <= data.size().
bool IsAllZero(const std::string& data, uint64_t from, uint64_t to) {
  return std::all_of(data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(to), [](char c) { return c == 0; });
}

// Header facts of the image, every offset checked against its size.
struct Layout {
  uint32_t nt = 0;
  uint64_t optional = 0;      // optional header
  uint64_t sectionTable = 0;  // first section header
  uint32_t sectionCount = 0;
  // These come from the optional header; ReadLayout refuses alignments that are not powers of two.
  uint32_t fileAlignment = 0, sectionAlignment = 0, sizeOfHeaders = 0, sizeOfImage = 0;
  uint64_t rawEnd = 0;      // end of the last byte of section data
  uint64_t firstRaw = 0;    // start of the first byte of section data
  uint64_t virtualEnd = 0;  // end of the last section in memory
};

// Index sectionCount gives the slot right after the last header, where a new section header goes.
uint64_t SectionHeaderAt(const Layout& layout, uint32_t index) {
  return layout.sectionTable + static_cast<uint64_t>(index) * SectionHeaderSize;
}

bool ReadLayout(const std::string& image, Layout* layout, std::string* error) {
  const ByteCursor imageBytes(image);
  PeHeaders pe;
  switch (ReadPeHeaders(imageBytes, &pe)) {
    case PeHeadersRead::NoDosSignature:
      *error = "not a PE image (no MZ signature)";
      return false;
    case PeHeadersRead::NoNtSignature:
      *error = "not a PE image (no PE signature at e_lfanew)";
      return false;
    case PeHeadersRead::Ok:
      break;
  }
  layout->nt = pe.ntOffset;
  // The machine chooses between the PE32 and PE32+ magic and certificate-entry offsets; any
  // machine other than these two is refused.
  const bool i386 = pe.machine == MachineI386;
  if (!i386 && pe.machine != MachineAmd64) {
    *error = "machine is neither i386 nor AMD64";
    return false;
  }
  layout->sectionCount = pe.sectionCount;
  const uint32_t optionalSize = pe.optionalHeaderSize;
  layout->optional = static_cast<uint64_t>(layout->nt) + FileHeaderEnd;
  ByteCursor headers = imageBytes;
  headers.Seek(layout->optional);
  // Up to the end of the certificate table entry (data directory 4).
  const uint32_t certificateEntry =
      (i386 ? CertificateEntryOffsetI386 : CertificateEntryOffsetAmd64) - FileHeaderEnd;
  const uint32_t magic = i386 ? OptionalHeaderMagicI386 : OptionalHeaderMagicAmd64;
  // Reads are confined to the declared SizeOfOptionalHeader. Seeking past the end of the
  // certificate entry and then testing Ok() requires the declared header to reach that far.
  ByteCursor optional = headers.Sub(optionalSize);
  const uint16_t optionalMagic = optional.U16();
  optional.Seek(certificateEntry + CertificateEntrySize);
  if (!optional.Ok() || optionalMagic != magic) {
    *error = "the optional header is missing, truncated or does not match the machine";
    return false;
  }
  // A nonzero address or size in the certificate entry means the image is signed, and it is
  // refused.
  if (optional.U32At(certificateEntry) != 0 || optional.U32At(certificateEntry + 4) != 0) {
    *error = "the image carries a certificate table; add attachments before signing";
    return false;
  }
  layout->sectionAlignment = optional.U32At(SectionAlignmentOffset);
  layout->fileAlignment = optional.U32At(FileAlignmentOffset);
  layout->sizeOfImage = optional.U32At(OptionalSizeOfImageOffset);
  layout->sizeOfHeaders = optional.U32At(SizeOfHeadersOffset);
  if (!IsPowerOfTwo(layout->fileAlignment) || !IsPowerOfTwo(layout->sectionAlignment)) {
    *error = "FileAlignment or SectionAlignment is not a power of two";
    return false;
  }
  layout->sectionTable = pe.sectionTable;
  // The cursor covers sectionCount headers; each Sub in the loop takes the next one.
  ByteCursor table = headers.Sub(static_cast<uint64_t>(layout->sectionCount) * SectionHeaderSize);
  if (layout->sectionCount == 0 || !table.Ok()) {
    *error = "the section table is empty or lies outside the file";
    return false;
  }
  // rawEnd and firstRaw start at SizeOfHeaders, and virtualEnd starts at SizeOfImage, so a new
  // section never lands inside the headers or below the declared image size. The first section
  // that has raw data replaces the firstRaw seed.
  layout->rawEnd = layout->sizeOfHeaders;
  layout->firstRaw = layout->sizeOfHeaders;
  bool anyRaw = false;
  layout->virtualEnd = layout->sizeOfImage;
  for (uint32_t i = 0; i < layout->sectionCount; ++i) {
    ByteCursor section = table.Sub(SectionHeaderSize);
    const uint32_t virtualSize = section.U32At(SectionVirtualSizeOffset);
    const uint32_t virtualAddress = section.U32At(SectionVirtualAddressOffset);
    const uint32_t rawSize = section.U32At(SectionRawSizeOffset);
    const uint32_t rawPointer = section.U32At(SectionRawPointerOffset);
    // The extent in memory uses the larger of VirtualSize and SizeOfRawData: a section at 0x3000
    // with VirtualSize 0x800 and raw size 0x1000 ends at 0x4000. Sections without raw data still
    // count here.
    layout->virtualEnd = std::max<uint64_t>(
        layout->virtualEnd, static_cast<uint64_t>(virtualAddress) + std::max(virtualSize, rawSize));
    if (rawSize == 0) continue;
    const uint64_t rawEnd = static_cast<uint64_t>(rawPointer) + rawSize;
    if (rawEnd > image.size()) {
      *error = "section " + std::to_string(i + 1) + " has raw data beyond the end of the file";
      return false;
    }
    layout->rawEnd = std::max(layout->rawEnd, rawEnd);
    layout->firstRaw = anyRaw ? std::min<uint64_t>(layout->firstRaw, rawPointer) : rawPointer;
    anyRaw = true;
  }
  return true;
}

// Drops what lies behind the section data when it is a COFF symbol table
// (symbols, then a string table whose first 32 bits give its size), clearing
// PointerToSymbolTable and NumberOfSymbols. Refuses anything else there.
bool DropCoffSymbolTable(std::string* image, const Layout& layout, std::string* error) {
  const uint64_t size = image->size();
  ByteCursor fields(*image);
  const uint32_t symbolTable = fields.U32At(static_cast<uint64_t>(layout.nt) + SymbolTableOffset);
  const uint32_t symbolCount = fields.U32At(static_cast<uint64_t>(layout.nt) + SymbolCountOffset);
  // Bytes behind the section data are accepted only as a symbol table that starts at or after
  // rawEnd with zeros in between. It must end exactly at the end of the file, either after its
  // CoffSymbolSize-byte symbols or after a string table whose size field counts itself.
  if (size > layout.rawEnd) {
    bool isSymbolTable = false;
    if (symbolTable >= layout.rawEnd && symbolTable <= size) {
      const uint64_t symbolsEnd =
          static_cast<uint64_t>(symbolTable) + static_cast<uint64_t>(CoffSymbolSize) * symbolCount;
      ByteCursor strings(*image);
      // A read beyond the end makes strings.Ok() false, so a table with no strings is matched only
      // by symbolsEnd == size. The 64-bit sum cannot overflow for any 32-bit count.
      const uint32_t stringsSize = strings.U32At(symbolsEnd);
      const bool endsWithStrings = strings.Ok() && symbolsEnd + stringsSize == size;
      isSymbolTable =
          (symbolsEnd == size || endsWithStrings) && IsAllZero(*image, layout.rawEnd, symbolTable);
    }
    if (!isSymbolTable) {
      *error = std::to_string(size - layout.rawEnd) +
               " bytes behind the last section are not a COFF symbol table (an overlay?); "
               "refusing to move them";
      return false;
    }
    // Truncating to rawEnd also drops the zero gap in front of the table.
    image->resize(layout.rawEnd);
  }
  // The pointer is cleared whenever it points at or past rawEnd, even when no bytes followed; a
  // symbol table inside the section data is kept.
  if (symbolTable != 0 && symbolTable >= layout.rawEnd) {
    Put32(image, layout.nt + SymbolTableOffset, 0);
    Put32(image, layout.nt + SymbolCountOffset, 0);
  }
  return true;
}

}  // namespace

// Only the headers are read, with no ReadLayout validation. The result is false for a non-PE image
// or for one with no sections.
bool HasBundleSection(const std::string& image) {
  const ByteCursor imageBytes(image);
  PeHeaders pe;
  if (ReadPeHeaders(imageBytes, &pe) != PeHeadersRead::Ok || pe.sectionCount == 0) return false;
  ByteCursor lastHeader = SectionHeaderCursor(imageBytes, pe, pe.sectionCount - 1u);
  const uint8_t* name = lastHeader.Bytes(SectionNameSize);
  return name != nullptr && std::memcmp(name, BundleSectionName, SectionNameSize) == 0;
}

bool GrowBundleSection(std::string* image, uint64_t growth, std::string* error) {
  Layout layout;
  // The truncation must come before the steps below, which rely on the image ending at rawEnd: the
  // extend check and the padding up to rawPointer.
  if (!ReadLayout(*image, &layout, error)) return false;
  if (!DropCoffSymbolTable(image, layout, error)) return false;

  ByteCursor lastHeader(*image);
  lastHeader.Seek(SectionHeaderAt(layout, layout.sectionCount - 1));
  lastHeader = lastHeader.Sub(SectionHeaderSize);  // checked by ReadLayout
  // Only the last header is looked at; a bundle-named section elsewhere in the table is not
  // extended, and a new one is added.
  const bool extend = std::memcmp(lastHeader.Bytes(SectionNameSize), BundleSectionName, SectionNameSize) == 0;
  uint64_t header, virtualAddress, rawPointer, sectionSize;
  if (extend) {
    header = SectionHeaderAt(layout, layout.sectionCount - 1);
    virtualAddress = lastHeader.U32At(SectionVirtualAddressOffset);
    rawPointer = lastHeader.U32At(SectionRawPointerOffset);
    const uint64_t rawSize = lastHeader.U32At(SectionRawSizeOffset);
    // The existing bundle's data must end where all section data ends, so bytes written after the
    // image extend it directly. For example, pointer 0x6000 with size 0x200 needs rawEnd 0x6200.
    if (rawPointer + rawSize != layout.rawEnd) {
      *error = "the existing .QZBNDL section does not end the section data";
      return false;
    }
    // The sizes are not rounded to FileAlignment: 0x200 + 0x1C gives 0x21C.
    sectionSize = rawSize + growth;
  } else {
    if (layout.sectionCount + 1 > MaxImageSections) {
      *error = "the image would have " + std::to_string(layout.sectionCount + 1) +
               " sections; an installer image may have at most " + std::to_string(MaxImageSections);
      return false;
    }
    header = SectionHeaderAt(layout, layout.sectionCount);
    // The new header must end within SizeOfHeaders and before the first section data, and it must
    // be all zeros now, so no header byte in use is overwritten.
    const uint64_t headerEnd = header + SectionHeaderSize;
    if (headerEnd > layout.sizeOfHeaders || headerEnd > layout.firstRaw ||
        !IsAllZero(*image, header, headerEnd)) {
      *error = "no room in the headers for one more section header";
      return false;
    }
    // For example, a virtualEnd of 0x5400 with SectionAlignment 0x1000 gives an address of 0x6000.
    virtualAddress = AlignUp(layout.virtualEnd, layout.sectionAlignment);
    // The section's data starts on a page boundary of the file as well, so
    // that a loader can map it from the file instead of copying it in at
    // start (Wine reads a section whose data is not page-aligned into
    // memory: the whole bundle, before the first instruction runs).
    rawPointer = AlignUp(layout.rawEnd, std::max(layout.fileAlignment, BundlePageSize));
    sectionSize = growth;
  }
  // The raw end is held to INT32_MAX, the same limit the attachment writer uses. The virtual end
  // must fit in SizeOfImage's 32 bits.
  if (rawPointer + sectionSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
      virtualAddress + sectionSize > std::numeric_limits<uint32_t>::max()) {
    *error = "the bundle section would end beyond 2 GiB, where no reader finds it";
    return false;
  }

  // For a new section, only the name, address, raw pointer and characteristics are written; its
  // other fields stay zero from the checked-empty slot. NumberOfSections is raised by one, and
  // zeros pad the image to rawPointer.
  if (!extend) {
    std::memcpy(&(*image)[header], BundleSectionName, SectionNameSize);
    Put32(image, header + SectionVirtualAddressOffset, static_cast<uint32_t>(virtualAddress));
    Put32(image, header + SectionRawPointerOffset, static_cast<uint32_t>(rawPointer));
    Put32(image, header + SectionCharacteristicsOffset, BundleSectionCharacteristics);
    Put16(image, layout.nt + SectionCountOffset, layout.sectionCount + 1);
    image->resize(rawPointer, '\0');  // padding up to the aligned raw data
  }
  // Both sizes become sectionSize. SizeOfImage becomes the section's end without alignment, so
  // 0x6000 + 0x21C gives 0x621C. The `growth` bytes themselves must be written by the caller right
  // after the returned image.
  Put32(image, header + SectionVirtualSizeOffset, static_cast<uint32_t>(sectionSize));
  Put32(image, header + SectionRawSizeOffset, static_cast<uint32_t>(sectionSize));
  Put32(image, layout.optional + OptionalSizeOfImageOffset,
        static_cast<uint32_t>(virtualAddress + sectionSize));
  return true;
}
