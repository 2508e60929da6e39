#pragma once
// The bundle section of an installer image: the last PE section, ".QZBNDL",
// holds the attachment chain from its first byte to its end. Its raw size and
// virtual size are the exact length of the chain (not rounded), its
// characteristics 0xC0000040 (initialised data, read, write), and SizeOfImage
// ends exactly at its end. Bundles are signed after bundling, so an image
// that already carries a certificate table is refused.
#include <cstdint>
#include <string>

#include "format/image_section_format.h"

// True when `image` is a PE image whose last section is ".QZBNDL".
bool HasBundleSection(const std::string& image);

// Makes room for `growth` more bytes at the end of the bundle section of the
// i386 or AMD64 image held in `image`: creates the section (as the last one,
// its raw data aligned to FileAlignment) when the last section is not
// ".QZBNDL", else extends it. A COFF symbol table behind the last section (as
// MinGW leaves one) is dropped and PointerToSymbolTable/NumberOfSymbols are
// cleared; any other data behind the last section is refused. On success
// `image` ends where the new bytes belong and its headers count them already.
// False with *error (and `image` unspecified) otherwise.
bool GrowBundleSection(std::string* image, uint64_t growth, std::string* error);
