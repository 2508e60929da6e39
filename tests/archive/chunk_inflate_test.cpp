#include "archive/chunk_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that do not compress: a fixed pseudo-random sequence.
Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = uint8_t(x >> 24);
  }
  return bytes;
}

// Text with repeats near and far, so that matches of every distance occur.
Bytes Text(size_t size) {
  static const char* const Words[] = {"install ", "archive ", "chunk ",   "entry\r\n", "setup.exe ",
                                      "the ",     "of ",      "payload ", "key ",      "data\\bin\\"};
  Bytes bytes;
  uint32_t x = 99;
  while (bytes.size() < size) {
    x = x * 1103515245u + 12345u;
    const std::string word = Words[(x >> 16) % 10];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(size);
  return bytes;
}

// A mix of the kinds above, with a long zero run: several deflate blocks.
Bytes Mixed(size_t size) {
  Bytes bytes = Text(size / 2);
  const Bytes noise = Noise(size / 4, 3);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  bytes.resize(size, 0);
  return bytes;
}

Bytes Compress(const Bytes& plain, int level) {
  uLongf packedSize = compressBound(uLong(plain.size()));
  Bytes packed(packedSize);
  EXPECT_EQ(Z_OK, compress2(packed.data(), &packedSize, plain.data(), uLong(plain.size()), level));
  packed.resize(packedSize);
  return packed;
}

// The reference: zlib's uncompress into `plainSize` bytes, and the result
// required to be that long. True and the bytes when the chunk is accepted.
bool ReferenceInflate(const Bytes& packed, size_t plainSize, Bytes* plain) {
  plain->assign(plainSize, 0);
  uLongf plainLength = uLongf(plainSize);
  const int status = uncompress(plain->data(), &plainLength, packed.data(), uLong(packed.size()));
  return status == Z_OK && plainLength == plainSize;
}

struct Case {
  std::string what;
  Bytes packed;
  size_t plainSize;
  bool sound;  // as the writer made it: must be accepted
};

// The two zlib header bytes with one field set to `value` and FCHECK made
// right again, so that only that field is wrong (or unusual).
Bytes WithHeaderField(Bytes packed, int shift, int width, int value) {
  const int mask = ((1 << width) - 1) << shift;
  int header = (packed[0] << 8 | packed[1]) & ~0x1f;
  header = (header & ~mask) | (value << shift);
  header |= (31 - header % 31) % 31;
  packed[0] = uint8_t(header >> 8);
  packed[1] = uint8_t(header);
  return packed;
}

void SetAdler(Bytes* packed, uint32_t adler) {
  const size_t at = packed->size() - 4;
  for (int i = 0; i < 4; ++i) (*packed)[at + i] = uint8_t(adler >> (24 - 8 * i));
}

// A sound stream of `plain` and every malformed variant of it.
void AddVariants(const std::string& name, const Bytes& plain, const Bytes& packed, std::vector<Case>* cases) {
  const size_t size = plain.size();
  const size_t length = packed.size();
  auto add = [&](const std::string& what, Bytes bytes, size_t plainSize) {
    cases->push_back({name + ": " + what, std::move(bytes), plainSize, false});
  };
  cases->push_back({name + ": sound", packed, size, true});
  add("plain size + 1", packed, size + 1);
  if (size > 0) add("plain size - 1", packed, size - 1);
  if (size > 1) add("plain size - 2", packed, size - 2);
  add("plain size 0", packed, 0);

  auto flipped = [&](size_t at, int bit) {
    Bytes bytes = packed;
    bytes[at] ^= uint8_t(1 << bit);
    return bytes;
  };
  for (size_t at : {size_t(0), size_t(1), length - 4, length - 3, length - 2, length - 1}) {
    for (int bit = 0; bit < 8; ++bit) {
      add("bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped", flipped(at, bit),
          size);
    }
  }
  // The deflate data: its first byte (block header), the middle and its last
  // byte (end of the final block).
  for (size_t at : {size_t(2), length / 2, length - 5}) {
    for (int bit = 0; bit < 8; ++bit) {
      add("body bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped", flipped(at, bit),
          size);
    }
  }

  add("FDICT set", WithHeaderField(packed, 5, 1, 1), size);
  for (int level = 0; level < 4; ++level) {
    add("FLEVEL " + std::to_string(level), WithHeaderField(packed, 6, 2, level), size);
  }
  for (int window = 0; window < 16; ++window) {
    add("CINFO " + std::to_string(window), WithHeaderField(packed, 12, 4, window), size);
  }
  for (int method = 0; method < 16; ++method) {
    add("CM " + std::to_string(method), WithHeaderField(packed, 8, 4, method), size);
  }

  for (size_t keep : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), length / 2, length - 5,
                      length - 4, length - 3, length - 1}) {
    if (keep < length)
      add("cut to " + std::to_string(keep) + " bytes", Bytes(packed.begin(), packed.begin() + keep), size);
  }

  Bytes longer = packed;
  longer.push_back(0);
  add("one zero byte appended", longer, size);
  longer = packed;
  for (uint8_t byte : Noise(4, 9)) longer.push_back(byte);
  add("four bytes appended", longer, size);
  longer = packed;
  longer.insert(longer.end(), packed.begin(), packed.end());
  add("the stream twice", longer, size);
  add("the stream twice, twice the size", longer, 2 * size);

  const uint32_t adler = uint32_t(adler32(adler32(0, nullptr, 0), plain.data(), uInt(size)));
  Bytes wrong = packed;
  SetAdler(&wrong, adler + 1);
  add("Adler-32 + 1", wrong, size);
  SetAdler(&wrong, adler ^ 0xffffffffu);
  add("Adler-32 inverted", wrong, size);
  SetAdler(&wrong, 1);  // the Adler-32 of nothing
  add("Adler-32 of nothing", wrong, size);
}

std::vector<Case> Corpus() {
  struct Plain {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Plain> plains = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"two bytes", {0, 0xff}},
      {"noise 1000", Noise(1000, 1)},
      {"text 20000", Text(20000)},
      {"zeros 70000", Bytes(70000, 0)},  // matches beyond the 32 KiB window
      {"mixed 1 MiB", Mixed(1 << 20)},
      {"noise 1 MiB", Noise(1 << 20, 2)},  // stored blocks at every level
  };
  std::vector<Case> cases;
  for (const Plain& plain : plains) {
    for (int level : {0, 1, 6, 9}) {
      AddVariants(plain.name + ", level " + std::to_string(level), plain.bytes, Compress(plain.bytes, level),
                  &cases);
    }
  }
  return cases;
}

TEST(ChunkInflate, DecidesAsUncompressWithTheLengthCheck) {
  const std::vector<Case> cases = Corpus();
  ChunkInflater inflater;  // one for every chunk, as in the reader
  size_t accepted = 0;
  size_t refused = 0;
  for (const Case& chunk : cases) {
    SCOPED_TRACE(chunk.what);
    Bytes expected;
    const bool reference = ReferenceInflate(chunk.packed, chunk.plainSize, &expected);
    // Filled with a byte the data does not start with, so that a chunk
    // accepted without writing its bytes shows.
    Bytes plain(chunk.plainSize, 0xa5);
    const bool inflated =
        inflater.InflateChunk(chunk.packed.data(), chunk.packed.size(), plain.data(), plain.size());
    ASSERT_EQ(reference, inflated);
    if (reference) {
      ASSERT_TRUE(plain == expected);
      ++accepted;
    } else {
      ++refused;
    }
    if (chunk.sound) {
      EXPECT_TRUE(reference) << "a sound stream must be accepted";
    }
  }
  // Both decisions occur, beyond the sound streams alone.
  EXPECT_GT(accepted, 32u * 3);
  EXPECT_GT(refused, cases.size() / 2);
  std::printf("%zu chunks: %zu accepted, %zu refused, the same decision and bytes as uncompress\n",
              cases.size(), accepted, refused);
}

// The plain size of zero takes uncompress's one-byte path: a stream of one
// byte is accepted (the byte dropped), a stream of two is not.
TEST(ChunkInflate, ZeroPlainSizeAcceptsWhatUncompressAccepts) {
  ChunkInflater inflater;
  const struct {
    const char* name;
    Bytes plain;
    bool accepted;
  } cases[] = {{"stream of nothing", {}, true},
               {"stream of one byte", {'a'}, true},
               {"stream of two bytes", {'a', 'b'}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = Compress(c.plain, 6);
    Bytes reference;
    EXPECT_EQ(c.accepted, ReferenceInflate(packed, 0, &reference));
    EXPECT_EQ(c.accepted, inflater.InflateChunk(packed.data(), packed.size(), nullptr, 0));
  }
}

}  // namespace
