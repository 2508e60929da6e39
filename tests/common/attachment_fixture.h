#pragma once
// Attachment chains for tests: records made by the bundling tool's writer
// with the stub's own AttachmentKey, and trailer patches that break them.
#include <cstdint>
#include <string>

// One record: the scrambled payload and its trailer.
std::string AttachmentRecord(const std::string& tag, const std::string& content);

// Trailer patches (the trailer is the record's last 28 bytes).
void SetRecordLength(std::string* record, uint32_t length);
void BreakRecordDigest(std::string* record);

// A PE image of `machine` whose last section, .QZBNDL, holds `chain`.
std::string ImageWithBundle(uint16_t machine, const std::string& chain);

// `size` bytes of a pattern that is not the same under scrambling.
std::string PatternBytes(size_t size);

// `size` bytes that do not compress (a linear congruential sequence from
// `seed`), so that an archive entry of them is as large as its content.
std::string NoiseBytes(size_t size, uint32_t seed);
