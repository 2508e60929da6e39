// stub-run (POSIX only): runs the stub's whole logic natively, with the
// installer named first taken as the stub's own image and the rest as its
// arguments, and exits with the stub's exit code. For tests, benchmarks and
// vendors who check an installer's behaviour in a Linux CI job:
//   stub-run INSTALLER [ARGS...]
#include <cstdio>
#include <vector>

#include "launcher/stub_main.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stub-run INSTALLER [ARGS...]\n");
    return 1;
  }
  // The stub's own path is absolute, as the setup program (started in the
  // work directory) receives it.
  const WideString installer = platform::ExistingFullPath(Utf8ToWide(argv[1]));
  if (installer.empty()) {
    std::fprintf(stderr, "stub-run: %s: no such file\n", argv[1]);
    return 1;
  }
  std::vector<WideString> args;
  for (int i = 2; i < argc; ++i) args.push_back(Utf8ToWide(argv[i]));
  // As on Windows: without arguments the list holds the stub's own path.
  if (args.empty()) args.push_back(installer);
  return StubMain(installer, args);
}
