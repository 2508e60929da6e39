#pragma once
// The installer image: a PE file whose last section, named ".QZBNDL", holds
// the attachment chain, optionally followed by an Authenticode certificate
// table. The PE fields the stub and qzbundle read (little-endian; N is
// e_lfanew):
//   0      DOS signature "MZ" (16 bits)
//   0x3C   e_lfanew (32 bits)
//   N      NT signature "PE\0\0"
//   N+4    Machine: 0x014C i386, 0x8664 AMD64
//   N+6    NumberOfSections (S)
//   N+12   PointerToSymbolTable     N+16  NumberOfSymbols
//   N+20   SizeOfOptionalHeader; the section table starts at N+24+that
//   N+24   optional header: magic, then (from its start) SectionAlignment at
//          +32, FileAlignment at +36, SizeOfImage at +56, SizeOfHeaders at +60
//   N+80   SizeOfImage          N+88  CheckSum
//   N+152 (i386) / N+168 (AMD64)  certificate table entry: offset, size
//   section header, 40 bytes: Name at +0, VirtualSize at +8, VirtualAddress
//   at +12, SizeOfRawData at +16, PointerToRawData at +20, Characteristics
//   at +36
#include <cstdint>

constexpr uint16_t DosSignature = 0x5A4D;  // "MZ"
constexpr uint32_t DosHeaderSize = 64;
constexpr uint32_t LfanewOffset = 0x3C;
constexpr uint32_t NtSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t MachineAmd64 = 0x8664;
constexpr uint16_t OptionalHeaderMagicI386 = 0x10B;
constexpr uint16_t OptionalHeaderMagicAmd64 = 0x20B;

// Offsets from N, the NT signature.
constexpr uint32_t MachineOffset = 4;
constexpr uint32_t SectionCountOffset = 6;
constexpr uint32_t SymbolTableOffset = 12;
constexpr uint32_t SymbolCountOffset = 16;
constexpr uint32_t OptionalHeaderSizeOffset = 20;
constexpr uint32_t FileHeaderEnd = 24;  // NT signature and file header
constexpr uint32_t SizeOfImageOffset = 80;
constexpr uint32_t CheckSumOffset = 88;
constexpr uint32_t CertificateEntryOffsetI386 = 152;
constexpr uint32_t CertificateEntryOffsetAmd64 = 168;
constexpr uint32_t CertificateEntrySize = 8;  // offset and size
// The headers up to the section table with the standard optional header
// sizes (224 bytes for i386, 240 for AMD64).
constexpr uint32_t StandardHeadersEndI386 = 248;
constexpr uint32_t StandardHeadersEndAmd64 = 264;

// Offsets within the optional header.
constexpr uint32_t SectionAlignmentOffset = 32;
constexpr uint32_t FileAlignmentOffset = 36;
constexpr uint32_t OptionalSizeOfImageOffset = 56;
constexpr uint32_t SizeOfHeadersOffset = 60;

// A section header and the offsets of its fields.
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t SectionNameSize = 8;
constexpr uint32_t SectionVirtualSizeOffset = 8;
constexpr uint32_t SectionVirtualAddressOffset = 12;
constexpr uint32_t SectionRawSizeOffset = 16;
constexpr uint32_t SectionRawPointerOffset = 20;
constexpr uint32_t SectionCharacteristicsOffset = 36;

// A COFF symbol table record.
constexpr uint32_t CoffSymbolSize = 18;

// A certificate table counts only when it is larger than this.
constexpr uint32_t MinimumCertificateTableSize = 256;

// The bundle section: named ".QZBNDL", initialised data, readable and writable.
constexpr char BundleSectionName[SectionNameSize] = {'.', 'Q', 'Z', 'B', 'N', 'D', 'L', 0};
constexpr uint32_t BundleSectionCharacteristics = 0xC0000040;
// The image signature check reads at most this many section headers.
constexpr uint32_t MaxImageSections = 15;
