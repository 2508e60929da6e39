// Writes a small well-formed i386 PE image to the file named first: the
// outer image that native end-to-end tests seal installers onto when no
// cross-built Stub.exe is there. stub-run reads only an installer's headers
// and its bundle section, never its code, so the native install flow needs
// nothing more than this.
#include <cstdio>
#include <string>

#include "common/pe_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stand_in_stub OUT\n");
    return 1;
  }
  const std::string image = pefixture::MakeImage(pefixture::MachineTypeI386);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
