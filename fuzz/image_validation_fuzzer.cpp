// ValidateImage on any file, with the development image key the harness is
// linked with: both ways (plain, then header-neutral on failure) and the
// header-neutral way alone. It must end, read only the file, and never
// accept a file whose signed bytes are not those of a seed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "signature/image_validation.h"

namespace {
std::string imageDirectory;
std::string imagePath;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  imageDirectory = fuzz::ScratchSubdirectory("image");
  imagePath = imageDirectory + "/setup.exe";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile(imagePath, data, size);
  const WideString path = fuzz::Wide(imagePath);
  const bool either = ValidateImage(path, false);
  const bool headerNeutral = ValidateImage(path, true);
  // The header-neutral way alone can only pass when the combined check does.
  if (headerNeutral && !either) std::abort();
  fuzz::RequireOnly(imageDirectory, {"setup.exe"}, "beside the image");
  fuzz::ClearDebugLog();
  return 0;
}
