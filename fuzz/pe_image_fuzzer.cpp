// The PE layout questions on any file: where the section data ends, how long
// the certificate tail is, and which header ranges the image signature
// skips. None may read outside the file, and every answer must describe the
// file it came from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "container/pe_image.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {
std::string imagePath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  imagePath = fuzz::ScratchDirectory() + "/image.exe";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile(imagePath, data, size);
  platform::File file;
  if (!file.Open(fuzz::Wide(imagePath), platform::OpenMode::StreamRead)) std::abort();

  const int32_t end = ImageDataEnd(file);
  if (end < -1) std::abort();

  for (uint32_t given : {uint32_t{0}, static_cast<uint32_t>(size)}) {
    const uint32_t tail = CertificateTailSize(file, given);
    if (tail > size) {
      std::fprintf(stderr, "certificate tail %u of a %zu-byte file\n", tail, size);
      std::abort();
    }
  }

  std::vector<ByteRange> ranges;
  if (SignatureExcludedRanges(file, &ranges)) {
    if (ranges.size() != 5) std::abort();
    // The header-neutral hash walks the ranges in order from the file's start.
    uint64_t position = 0;
    for (const ByteRange& range : ranges) {
      if (range.offset < position) {
        std::fprintf(stderr, "range at %u behind %llu\n", range.offset,
                     static_cast<unsigned long long>(position));
        std::abort();
      }
      position = uint64_t{range.offset} + range.length;
    }
  } else if (!ranges.empty()) {
    std::abort();
  }
  fuzz::ClearDebugLog();
  return 0;
}
