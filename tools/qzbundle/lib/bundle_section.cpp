#include "bundle_section.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "container/little_endian.h"
#include "file_io.h"

namespace {

// Field access at offsets the caller has checked against the image's size.
const uint8_t* At(const std::string& data, uint64_t offset) {
  return reinterpret_cast<const uint8_t*>(data.data()) + offset;
}
uint8_t* At(std::string* data, uint64_t offset) {
  return reinterpret_cast<uint8_t*>(&(*data)[0]) + offset;
}
uint32_t Get16(const std::string& data, uint64_t offset) { return ReadLe16(At(data, offset)); }
uint32_t Get32(const std::string& data, uint64_t offset) { return ReadLe32(At(data, offset)); }
void Put16(std::string* data, uint64_t offset, uint32_t value) {
  WriteLe16(At(data, offset), static_cast<uint16_t>(value));
}
void Put32(std::string* data, uint64_t offset, uint32_t value) { WriteLe32(At(data, offset), value); }

uint64_t AlignUp(uint64_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Header facts of the image, every offset checked against its size.
struct Layout {
  uint32_t nt = 0;
  uint64_t optional = 0;      // optional header
  uint64_t sectionTable = 0;  // first section header
  uint32_t sectionCount = 0;
  uint32_t fileAlignment = 0, sectionAlignment = 0, sizeOfHeaders = 0, sizeOfImage = 0;
  uint64_t rawEnd = 0;        // end of the last byte of section data
  uint64_t firstRaw = 0;      // start of the first byte of section data
  uint64_t virtualEnd = 0;    // end of the last section in memory
};

uint64_t SectionHeaderAt(const Layout& layout, uint32_t index) {
  return layout.sectionTable + static_cast<uint64_t>(index) * SectionHeaderSize;
}

bool ReadLayout(const std::string& image, Layout* layout, std::string* error) {
  const uint64_t size = image.size();
  if (size < DosHeaderSize || Get16(image, 0) != DosSignature) {
    *error = "not a PE image (no MZ signature)";
    return false;
  }
  layout->nt = Get32(image, LfanewOffset);
  if (static_cast<uint64_t>(layout->nt) + FileHeaderEnd > size ||
      Get32(image, layout->nt) != NtSignature) {
    *error = "not a PE image (no PE signature at e_lfanew)";
    return false;
  }
  const uint32_t machine = Get16(image, layout->nt + MachineOffset);
  const bool i386 = machine == MachineI386;
  if (!i386 && machine != MachineAmd64) {
    *error = "machine is neither i386 nor AMD64";
    return false;
  }
  layout->sectionCount = Get16(image, layout->nt + SectionCountOffset);
  const uint32_t optionalSize = Get16(image, layout->nt + OptionalHeaderSizeOffset);
  layout->optional = static_cast<uint64_t>(layout->nt) + FileHeaderEnd;
  // Up to the end of the certificate table entry (data directory 4).
  const uint32_t certificateEntry =
      (i386 ? CertificateEntryOffsetI386 : CertificateEntryOffsetAmd64) - FileHeaderEnd;
  const uint32_t needed = certificateEntry + CertificateEntrySize;
  const uint32_t magic = i386 ? OptionalHeaderMagicI386 : OptionalHeaderMagicAmd64;
  if (optionalSize < needed || layout->optional + optionalSize > size ||
      Get16(image, layout->optional) != magic) {
    *error = "the optional header is missing, truncated or does not match the machine";
    return false;
  }
  if (Get32(image, layout->optional + certificateEntry) != 0 ||
      Get32(image, layout->optional + certificateEntry + 4) != 0) {
    *error = "the image carries a certificate table; add attachments before signing";
    return false;
  }
  layout->sectionAlignment = Get32(image, layout->optional + SectionAlignmentOffset);
  layout->fileAlignment = Get32(image, layout->optional + FileAlignmentOffset);
  layout->sizeOfImage = Get32(image, layout->optional + OptionalSizeOfImageOffset);
  layout->sizeOfHeaders = Get32(image, layout->optional + SizeOfHeadersOffset);
  if (!IsPowerOfTwo(layout->fileAlignment) || !IsPowerOfTwo(layout->sectionAlignment)) {
    *error = "FileAlignment or SectionAlignment is not a power of two";
    return false;
  }
  layout->sectionTable = layout->optional + optionalSize;
  if (layout->sectionCount == 0 ||
      SectionHeaderAt(*layout, layout->sectionCount) > size) {
    *error = "the section table is empty or lies outside the file";
    return false;
  }
  layout->rawEnd = layout->sizeOfHeaders;
  layout->firstRaw = layout->sizeOfHeaders;
  bool anyRaw = false;
  layout->virtualEnd = layout->sizeOfImage;
  for (uint32_t i = 0; i < layout->sectionCount; ++i) {
    const uint64_t header = SectionHeaderAt(*layout, i);
    const uint32_t virtualSize = Get32(image, header + SectionVirtualSizeOffset);
    const uint32_t virtualAddress = Get32(image, header + SectionVirtualAddressOffset);
    const uint32_t rawSize = Get32(image, header + SectionRawSizeOffset);
    const uint32_t rawPointer = Get32(image, header + SectionRawPointerOffset);
    layout->virtualEnd = std::max<uint64_t>(
        layout->virtualEnd, static_cast<uint64_t>(virtualAddress) + std::max(virtualSize, rawSize));
    if (rawSize == 0) continue;
    const uint64_t rawEnd = static_cast<uint64_t>(rawPointer) + rawSize;
    if (rawEnd > size) {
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
  const uint32_t symbolTable = Get32(*image, layout.nt + SymbolTableOffset);
  const uint32_t symbolCount = Get32(*image, layout.nt + SymbolCountOffset);
  if (size > layout.rawEnd) {
    bool isSymbolTable = false;
    if (symbolTable >= layout.rawEnd && symbolTable <= size) {
      const uint64_t symbolsEnd =
          static_cast<uint64_t>(symbolTable) + static_cast<uint64_t>(CoffSymbolSize) * symbolCount;
      const bool endsWithStrings =
          symbolsEnd + 4 <= size && symbolsEnd + Get32(*image, symbolsEnd) == size;
      const bool paddingIsZero =
          std::all_of(image->begin() + static_cast<std::ptrdiff_t>(layout.rawEnd),
                      image->begin() + static_cast<std::ptrdiff_t>(symbolTable),
                      [](char c) { return c == 0; });
      isSymbolTable = (symbolsEnd == size || endsWithStrings) && paddingIsZero;
    }
    if (!isSymbolTable) {
      *error = std::to_string(size - layout.rawEnd) +
               " bytes behind the last section are not a COFF symbol table (an overlay?); "
               "refusing to move them";
      return false;
    }
    image->resize(layout.rawEnd);
  }
  if (symbolTable != 0 && symbolTable >= layout.rawEnd) {
    Put32(image, layout.nt + SymbolTableOffset, 0);
    Put32(image, layout.nt + SymbolCountOffset, 0);
  }
  return true;
}

}  // namespace

bool GrowBundleSection(std::string* image, uint64_t growth, std::string* error) {
  Layout layout;
  if (!ReadLayout(*image, &layout, error)) return false;
  if (!DropCoffSymbolTable(image, layout, error)) return false;

  const uint64_t lastHeader = SectionHeaderAt(layout, layout.sectionCount - 1);
  const bool extend =
      std::memcmp(image->data() + lastHeader, BundleSectionName, SectionNameSize) == 0;
  uint64_t header, virtualAddress, rawPointer, sectionSize;
  if (extend) {
    header = lastHeader;
    virtualAddress = Get32(*image, header + SectionVirtualAddressOffset);
    rawPointer = Get32(*image, header + SectionRawPointerOffset);
    const uint64_t rawSize = Get32(*image, header + SectionRawSizeOffset);
    if (rawPointer + rawSize != layout.rawEnd) {
      *error = "the existing .QZBNDL section does not end the section data";
      return false;
    }
    sectionSize = rawSize + growth;
  } else {
    if (layout.sectionCount + 1 > MaxImageSections) {
      *error = "the image would have " + std::to_string(layout.sectionCount + 1) +
               " sections; an installer image may have at most " +
               std::to_string(MaxImageSections);
      return false;
    }
    header = SectionHeaderAt(layout, layout.sectionCount);
    const uint64_t headerEnd = header + SectionHeaderSize;
    if (headerEnd > layout.sizeOfHeaders || headerEnd > layout.firstRaw ||
        !std::all_of(image->begin() + static_cast<std::ptrdiff_t>(header),
                     image->begin() + static_cast<std::ptrdiff_t>(headerEnd),
                     [](char c) { return c == 0; })) {
      *error = "no room in the headers for one more section header";
      return false;
    }
    virtualAddress = AlignUp(layout.virtualEnd, layout.sectionAlignment);
    rawPointer = AlignUp(layout.rawEnd, layout.fileAlignment);
    sectionSize = growth;
  }
  if (rawPointer + sectionSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
      virtualAddress + sectionSize > std::numeric_limits<uint32_t>::max()) {
    *error = "the bundle section would end beyond 2 GiB, where no reader finds it";
    return false;
  }

  if (!extend) {
    std::memcpy(&(*image)[header], BundleSectionName, SectionNameSize);
    Put32(image, header + SectionVirtualAddressOffset, static_cast<uint32_t>(virtualAddress));
    Put32(image, header + SectionRawPointerOffset, static_cast<uint32_t>(rawPointer));
    Put32(image, header + SectionCharacteristicsOffset, BundleSectionCharacteristics);
    Put16(image, layout.nt + SectionCountOffset, layout.sectionCount + 1);
    image->resize(rawPointer, '\0');  // padding up to the aligned raw data
  }
  Put32(image, header + SectionVirtualSizeOffset, static_cast<uint32_t>(sectionSize));
  Put32(image, header + SectionRawSizeOffset, static_cast<uint32_t>(sectionSize));
  Put32(image, layout.optional + OptionalSizeOfImageOffset,
        static_cast<uint32_t>(virtualAddress + sectionSize));
  return true;
}

bool AppendAttachmentsToSection(const std::string& path,
                                const std::vector<Attachment>& attachments, uint8_t key,
                                std::string* error) {
  std::string image;
  if (!ReadFileBytes(path, &image, error)) return false;
  uint64_t growth = 0;
  for (const Attachment& attachment : attachments) growth += AttachmentRecordSize(attachment);
  if (!GrowBundleSection(&image, growth, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return ReplaceFile(
      path,
      [&](std::ostream& out, std::string*) {
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        for (const Attachment& attachment : attachments) WriteAttachmentRecord(out, attachment, key);
        return true;
      },
      false, error);
}
