// The attachment chain readers on any container: the two memory readers for
// each tag the stub asks for and one of the wrong length, and
// ExtractAttachment into a scratch directory. A failed extraction leaves nothing; a
// successful one leaves exactly the attachment, which the memory reader
// returns too when the area ends at the same place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "container/attachment_reader.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

std::string containerDirectory;
std::string containerPath;
std::string destinationDirectory;

int32_t lastProgress = 0;
void RecordProgress(int32_t base, int32_t offset) {
  // Progress stays within the range the caller gave: base + [0, scale).
  if (offset < 0 || offset > 100 || base < 0) std::abort();
  lastProgress = base + offset;
}

std::string ReadWholeFile(const std::string& path) {
  std::string content;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    std::fclose(f);
  }
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  containerDirectory = fuzz::ScratchSubdirectory("container");
  containerPath = containerDirectory + "/installer.exe";
  destinationDirectory = fuzz::ScratchSubdirectory("extracted");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile(containerPath, data, size);
  const WideString container = fuzz::Wide(containerPath);

  for (const char* tag : {"TYPE", "_SG2", "LOAD", "IBND", "_SG1", "LOADX"}) {
    const std::string fromImageEnd = ReadAttachment(container, tag);
    int32_t payloadOffset = -7;
    const std::string fromFileEnd = ReadAttachmentEx(container, tag, &payloadOffset);
    if (!fromFileEnd.empty() && (payloadOffset < 0 || uint64_t(payloadOffset) + fromFileEnd.size() > size)) {
      std::abort();
    }

    // Extraction as the worker does it ("LOAD" from the image end, "IBND"
    // from the file end), and "TYPE" both ways to compare with the memory
    // reader.
    const std::string which = tag;
    for (bool useImageEnd : {true, false}) {
      if (which != "TYPE" && (which != "LOAD" || !useImageEnd) && (which != "IBND" || useImageEnd)) continue;
      const std::string destination = destinationDirectory + "/out.bin";
      const bool extracted =
          ExtractAttachment(container, tag, fuzz::Wide(destination), useImageEnd, 50, 25, RecordProgress);
      if (extracted) {
        const std::string written = ReadWholeFile(destination);
        if (written.size() > size) std::abort();
        if (useImageEnd && !fromImageEnd.empty() && written != fromImageEnd) {
          std::fprintf(stderr, "ExtractAttachment and ReadAttachment disagree on %s\n", tag);
          std::abort();
        }
        fuzz::RequireOnly(destinationDirectory, {"out.bin"}, "after a successful extraction");
        fuzz::EmptyDirectory(destinationDirectory);
      } else {
        fuzz::RequireOnly(destinationDirectory, {}, "after a failed extraction");
      }
    }
  }
  fuzz::RequireOnly(containerDirectory, {"installer.exe"}, "beside the container");
  fuzz::ClearDebugLog();
  return 0;
}
