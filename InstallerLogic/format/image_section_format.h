#pragma once
// The installer image: a PE file whose last section, named ".QZBNDL", holds
// the attachment chain, optionally followed by an Authenticode certificate
// table.
#include <cstdint>

constexpr char BundleSectionName[8] = {'.', 'Q', 'Z', 'B', 'N', 'D', 'L', 0};
// The image signature check reads at most this many section headers.
constexpr uint32_t MaxImageSections = 15;
