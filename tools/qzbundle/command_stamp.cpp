// qzbundle stamp --keys DIR STUB --out OUT: writes the key directory's public
// keys into a copy of a released (or any) Stub.exe.
#include <cstdio>

#include "commands.h"
#include "key_directory.h"
#include "key_stamping.h"

namespace {

int RunStamp(const CommandArguments& arguments) {
  const std::string keyDir = arguments.Value("--keys");
  const std::string outPath = arguments.Value("--out");
  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(keyDir, PrivateKeys::NotNeeded, &keys, &error)) return CommandFailed("stamp", error);
  if (!StampStubKeys(arguments.operands[0], keys, outPath, &error)) return CommandFailed("stamp", error);
  std::printf("stamped the keys of %s into %s\n", keyDir.c_str(), outPath.c_str());
  return 0;
}

}  // namespace

const CommandSpec StampCommand = {
    "stamp",
    {KeyDirectoryOption(OptionNeed::Required, "the key directory whose public keys the stub will trust"),
     {"--out", "OUT", OptionNeed::Required, "the stamped stub to write"}},
    "STUB",
    1,
    1,
    "expected one STUB",
    "write the key directory's public keys into a copy of a released stub (before it is sealed)",
    RunStamp};
