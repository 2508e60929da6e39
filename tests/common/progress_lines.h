#pragma once
// The progress the stub reports, as the lines its progress sink writes to the
// debugger channel ("Progress %d%%").
#include <cstdint>
#include <string>
#include <vector>

// The bytes ExtractAttachment copies per chunk; it reports progress before
// each chunk.
constexpr uint32_t ExtractionChunkSize = 1u << 20;

// The "Progress" lines among `lines`, in order.
std::vector<std::string> ProgressLinesOf(const std::vector<std::string>& lines);

// The line the sink writes for `percent`.
std::string ProgressLine(int percent);

// What extracting an attachment of `total` bytes reports: before chunk k,
// base + ⌊k · 1 MiB · scale ÷ total⌋; nothing for an empty attachment.
std::vector<std::string> ExpectedExtractionProgress(uint32_t total, int scale, int base);
