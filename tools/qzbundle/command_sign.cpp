// qzbundle sign --keys DIR FILE: appends an "_SG2" image signature record to
// a setup program, signed the plain way over everything in front of it.
#include <cstdio>

#include "commands.h"
#include "image_signing.h"
#include "key_directory.h"

int RunSignCommand(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "--keys" || args[2].rfind("--", 0) == 0) {
    return CommandUsageError("sign", "expected --keys DIR FILE");
  }
  const std::string& keyDir = args[1];
  const std::string& path = args[2];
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
