/*
 * Builds minimal PE images byte by byte and gives tests the offset arithmetic and little-endian
 * accessors to read or patch them afterwards. MakeImage writes all headers into a zero-filled
 * buffer of SizeOfHeaders bytes, then appends each section's raw data behind it, so a section's
 * PointerToRawData is simply the buffer length at that moment. The offset helpers work out the
 * same layout from the machine type alone, so they match only images that MakeImage made.
 * LastSectionEnd and AppendCertificateTable read or extend such an image after it is built.
 */
#include "common/pe_fixture.h"

#include <algorithm>

namespace pefixture {

std::vector<Section> DefaultSections() {
  return {{".text", 0x600}, {".rdata", 0x200}, {".bss", 0}, {".reloc", 0x200}};
}

// Both layouts carry 16 data directories; any machine other than AMD64 gets the PE32 size.
uint32_t OptionalHeaderSize(uint16_t machine) { return machine == MachineTypeAmd64 ? 240 : 224; }

// The 24 bytes are the PE signature (4) and the file header (20): for i386 the table starts at
// 0x80 + 24 + 224 = 0x178.
uint32_t SectionTableOffset(uint16_t machine) { return NtOffset + 24 + OptionalHeaderSize(machine); }

uint32_t SectionHeaderOffset(uint16_t machine, uint32_t index) {
  return SectionTableOffset(machine) + 40 * index;
}

// Data directory 4 lies 128 bytes into a PE32 optional header and 144 into a PE32+ one, plus the
// 24 bytes before it: 0x80 + 152 = 0x118 for i386.
uint32_t CertificateEntryOffset(uint16_t machine) {
  return NtOffset + (machine == MachineTypeAmd64 ? 168 : 152);
}

// Each byte is cast to uint8_t before shifting so a char above 0x7F is not sign-extended; there is
// no bounds check, so offset + 1 must lie inside the image.
uint32_t Get16(const std::string& image, uint32_t offset) {
  return static_cast<uint8_t>(image[offset]) | (static_cast<uint8_t>(image[offset + 1]) << 8);
}

uint32_t Get32(const std::string& image, uint32_t offset) {
  return Get16(image, offset) | (Get16(image, offset + 2) << 16);
}

void Put16(std::string* image, uint32_t offset, uint32_t value) {
  (*image)[offset] = static_cast<char>(value & 0xFF);
  (*image)[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string* image, uint32_t offset, uint32_t value) {
  Put16(image, offset, value & 0xFFFF);
  Put16(image, offset + 2, value >> 16);
}

std::string MakeImage(uint16_t machine, const std::vector<Section>& sections) {
  const bool amd64 = machine == MachineTypeAmd64;
  // SizeOfHeaders: 0x400, or more when the section table needs it.
  const uint32_t tableEnd = SectionTableOffset(machine) + 40 * static_cast<uint32_t>(sections.size());
  // Rounds the table end up to FileAlignment: the i386 table at 0x178 with four sections ends at
  // 0x218, below 0x400, so 0x400 is kept.
  const uint32_t sizeOfHeaders =
      std::max(SizeOfHeaders, (tableEnd + FileAlignment - 1) / FileAlignment * FileAlignment);
  // Every header field not written below stays zero.
  std::string image(sizeOfHeaders, '\0');
  const uint32_t n = NtOffset;
  const uint32_t opt = n + 24;

  // DOS header.
  Put16(&image, 0, 0x5A4D);  // e_magic "MZ"
  Put32(&image, 0x3C, n);    // e_lfanew

  // NT signature and file header.
  Put32(&image, n, 0x00004550);                                  // "PE\0\0"
  Put16(&image, n + 4, machine);                                 // Machine
  Put16(&image, n + 6, static_cast<uint32_t>(sections.size()));  // NumberOfSections
  Put32(&image, n + 8, 0x5F000000);                              // TimeDateStamp
  Put32(&image, n + 12, 0);                                      // PointerToSymbolTable
  Put32(&image, n + 16, 0);                                      // NumberOfSymbols
  Put16(&image, n + 20, OptionalHeaderSize(machine));            // SizeOfOptionalHeader
  Put16(&image, n + 22, amd64 ? 0x0022 : 0x0102);                // Characteristics

  // Optional header (the fields both layouts share sit at the same offsets
  // up to SizeOfImage, SizeOfHeaders and CheckSum).
  Put16(&image, opt + 0, amd64 ? 0x20B : 0x10B);  // Magic: PE32+ / PE32
  Put32(&image, opt + 16, 0x1000);                // AddressOfEntryPoint
  Put32(&image, opt + 32, SectionAlignment);      // SectionAlignment
  Put32(&image, opt + 36, FileAlignment);         // FileAlignment
  Put16(&image, opt + 40, 6);                     // MajorOperatingSystemVersion
  Put16(&image, opt + 48, 6);                     // MajorSubsystemVersion
  Put32(&image, opt + 60, sizeOfHeaders);         // SizeOfHeaders
  Put32(&image, opt + 64, 0);                     // CheckSum
  Put16(&image, opt + 68, 2);                     // Subsystem: Windows GUI
  // The field lies 16 bytes further in PE32+, whose stack and heap size fields are 8 bytes wide.
  Put32(&image, opt + (amd64 ? 108 : 92), 16);    // NumberOfRvaAndSizes

  // Section table and section data.
  uint32_t virtualAddress = SectionAlignment;
  for (size_t i = 0; i < sections.size(); ++i) {
    const uint32_t header = SectionHeaderOffset(machine, static_cast<uint32_t>(i));
    const Section& section = sections[i];
    // The name overwrites zero bytes, so a name shorter than 8 stays null-padded.
    image.replace(header, section.name.size(), section.name);  // Name
    // Each section maps at least 0x100 bytes, so a section with rawSize 0 still gets a non-empty
    // virtual size.
    const uint32_t virtualSize = std::max<uint32_t>(section.rawSize, 0x100);
    Put32(&image, header + 8, virtualSize);       // VirtualSize
    Put32(&image, header + 12, virtualAddress);   // VirtualAddress
    Put32(&image, header + 16, section.rawSize);  // SizeOfRawData
    // With the default sections .text starts at 0x400, .rdata at 0xA00, .bss gets 0 and .reloc
    // starts at 0xC00.
    Put32(&image, header + 20, section.rawSize ? static_cast<uint32_t>(image.size()) : 0);
    Put32(&image, header + 36, section.rawSize ? 0x40000040 : 0xC0000080);  // Characteristics
    for (uint32_t b = 0; b < section.rawSize; ++b) {
      image.push_back(static_cast<char>(0x90 + (b % 7)));  // never spells "ABD2"
    }
    // Each default section rounds up to 0x1000, giving addresses 0x1000 to 0x4000 and a
    // SizeOfImage of 0x5000.
    virtualAddress += (virtualSize + SectionAlignment - 1) / SectionAlignment * SectionAlignment;
  }
  Put32(&image, opt + 56, virtualAddress);  // SizeOfImage
  return image;
}

uint32_t LastSectionEnd(const std::string& image, uint16_t machine) {
  // Precondition: the image has at least one section.
  const uint32_t count = Get16(image, NtOffset + 6);
  const uint32_t header = SectionHeaderOffset(machine, count - 1);
  // For the default image the .reloc header gives 0x200 + 0xC00 = 0xE00.
  return Get32(image, header + 16) + Get32(image, header + 20);
}

void AppendCertificateTable(std::string* image, uint16_t machine, uint32_t size) {
  // An image of 0xE01 bytes is padded to 0xE08, and the table starts there.
  image->resize((image->size() + 7) / 8 * 8, '\0');
  const uint32_t offset = static_cast<uint32_t>(image->size());
  std::string table(size, '\x5C');
  Put32(&table, 0, size);    // WIN_CERTIFICATE dwLength
  Put16(&table, 4, 0x0200);  // wRevision
  Put16(&table, 6, 0x0002);  // wCertificateType: PKCS#7 signed data
  *image += table;
  // The certificate entry holds a file offset, not a virtual address, followed by the table's
  // total size.
  Put32(image, CertificateEntryOffset(machine), offset);
  Put32(image, CertificateEntryOffset(machine) + 4, size);
}

}  // namespace pefixture
