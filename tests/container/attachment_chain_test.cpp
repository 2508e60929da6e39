// Scrambling attachment bytes, which works eight bytes at a time: the same
// bytes as an XOR of each byte, for every size and every start alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "container/attachment_chain.h"

namespace {

TEST(AttachmentChain, ScrambleMatchesAByteByByteXorAtEverySizeAndAlignment) {
  const size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4099};
  const uint8_t keys[] = {0x00, 0x01, 0x5A, 0x80, 0xFF};
  std::vector<uint8_t> original(4099 + 8 + 8);
  uint32_t x = 12345;
  for (uint8_t& byte : original) {
    x = x * 1103515245u + 12345u;
    byte = uint8_t(x >> 24);
  }
  for (const uint8_t key : keys) {
    for (const size_t size : sizes) {
      for (size_t start = 0; start < 8; ++start) {
        SCOPED_TRACE("key " + std::to_string(key) + ", size " + std::to_string(size) + ", start " +
                     std::to_string(start));
        std::vector<uint8_t> expected = original;
        for (size_t i = start; i < start + size; ++i) expected[i] ^= key;
        std::vector<uint8_t> actual = original;
        ScrambleAttachmentBytes(actual.data() + start, size, key);
        // The bytes around the range are untouched too.
        ASSERT_EQ(expected, actual);
      }
    }
  }
}

}  // namespace
