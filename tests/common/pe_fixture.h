#pragma once
// PE images for tests, built field by field: a DOS header, the NT headers
// with a standard optional header (224 bytes for i386, 240 for AMD64), the
// section table, and each section's raw data at FileAlignment 0x200.
#include <cstdint>
#include <string>
#include <vector>

namespace pefixture {

constexpr uint16_t MachineTypeI386 = 0x014C;
constexpr uint16_t MachineTypeAmd64 = 0x8664;
constexpr uint32_t NtOffset = 0x80;  // e_lfanew
constexpr uint32_t FileAlignment = 0x200;
constexpr uint32_t SectionAlignment = 0x1000;
constexpr uint32_t SizeOfHeaders = 0x400;  // unless the section table needs more

struct Section {
  std::string name;      // at most 8 characters
  uint32_t rawSize = 0;  // a multiple of FileAlignment; 0 for uninitialised data
};

// The sections of a typical small image.
std::vector<Section> DefaultSections();

// A well-formed image for `machine`. Section data bytes are a pattern that
// never contains "ABD2".
std::string MakeImage(uint16_t machine, const std::vector<Section>& sections = DefaultSections());

// Offsets inside an image made by MakeImage.
uint32_t OptionalHeaderSize(uint16_t machine);
uint32_t SectionTableOffset(uint16_t machine);
uint32_t SectionHeaderOffset(uint16_t machine, uint32_t index);
uint32_t CertificateEntryOffset(uint16_t machine);  // data directory 4

// Little-endian field access.
uint32_t Get16(const std::string& image, uint32_t offset);
uint32_t Get32(const std::string& image, uint32_t offset);
void Put16(std::string* image, uint32_t offset, uint32_t value);
void Put32(std::string* image, uint32_t offset, uint32_t value);

// End of the last section's raw data, as the header says.
uint32_t LastSectionEnd(const std::string& image, uint16_t machine);

// Appends a stand-in certificate table of `size` bytes behind the file's end
// (after padding to 8 bytes, as signing tools do) and points data directory
// 4 at it.
void AppendCertificateTable(std::string* image, uint16_t machine, uint32_t size);

}  // namespace pefixture
