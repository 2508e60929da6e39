// POSIX process entry (POSIX only). It only forwards the stub's own path and
// its arguments; without arguments the list holds the program's own path, as
// on Windows.
#include <vector>

#include "launcher/stub_main.h"
#include "platform/platform.h"

int main() {
  std::vector<WideString> args = platform::CommandLineArguments();
  if (!args.empty()) args.erase(args.begin());
  const WideString modulePath = platform::ModulePath();
  if (args.empty()) args.push_back(modulePath);
  return StubMain(modulePath, args);
}
