/*
 * Builds attachment records with the stub's AttachmentKey, patches their 28-byte trailers, places
 * chains in PE images and makes filler bytes.
 */
#include "common/attachment_fixture.h"

#include <gtest/gtest.h>

#include "attachment_writer.h"
#include "bundle_section.h"
#include "common/pe_fixture.h"
#include "keys/key_constants.h"

std::string AttachmentRecord(const std::string& tag, const std::string& content) {
  return MakeAttachmentRecord({tag, content}, AttachmentKey);
}

void SetRecordLength(std::string* record, uint32_t length) {
  // The length sits 12 bytes before the record's end, 16 bytes into the trailer.
  pefixture::Put32(record, static_cast<uint32_t>(record->size()) - 12, length);
}

// Flips the lowest bit of the trailer's first byte.
void BreakRecordDigest(std::string* record) { (*record)[record->size() - 28] ^= 0x01; }

std::string ImageWithBundle(uint16_t machine, const std::string& chain) {
  std::string image = pefixture::MakeImage(machine);
  std::string error;
  // The section grows by the chain's length before the chain is appended, so the chain takes the
  // image's last bytes.
  EXPECT_TRUE(GrowBundleSection(&image, chain.size(), &error)) << error;
  return image + chain;
}

std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}
