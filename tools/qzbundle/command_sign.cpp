// qzbundle sign --keys DIR FILE: appends an "_SG2" image signature record to
// a setup program, signed the plain way over everything in front of it.
#include <cstdio>

#include "commands.h"
#include "image_signing.h"
#include "key_directory.h"

namespace {

int RunSign(const CommandArguments& arguments) {
  const std::string keyDir = arguments.Value("--keys");
  const std::string& path = arguments.operands[0];
  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(keyDir, PrivateKeys::Required, &keys, &error)) return CommandFailed("sign", error);
  if (keys.imagePrivateDer.empty()) {
    return CommandFailed("sign", keyDir + ": the private image key (image.der) is missing");
  }
  if (!AppendImageSignature(path, keys, &error)) return CommandFailed("sign", error);
  std::printf("signed %s: appended %s\n", path.c_str(), ImageSignatureTag);
  return 0;
}

}  // namespace

const CommandSpec SignCommand = {
    "sign",
    {KeyDirectoryOption(OptionNeed::Required, "the key directory (its image.der signs)")},
    "FILE",
    1,
    1,
    "expected one FILE",
    "append an _SG2 image signature over FILE's bytes (for a setup program)",
    RunSign};
