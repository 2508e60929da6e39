// qzbundle stamp --keys DIR STUB --out OUT: writes the key directory's public
// keys into a copy of a released (or any) Stub.exe.
#include <cstdio>

#include "commands.h"
#include "key_directory.h"
#include "key_stamping.h"

int RunStampCommand(const std::vector<std::string>& args) {
  if (args.size() != 5 || args[0] != "--keys" || args[3] != "--out" || args[2].rfind("--", 0) == 0) {
    return CommandUsageError("stamp", "expected --keys DIR STUB --out OUT");
  }
  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(args[1], false, &keys, &error)) return CommandFailed("stamp", error);
  if (!StampStubKeys(args[2], keys, args[4], &error)) return CommandFailed("stamp", error);
  std::printf("stamped the keys of %s into %s\n", args[1].c_str(), args[4].c_str());
  return 0;
}
