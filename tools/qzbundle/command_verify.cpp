// qzbundle verify --keys DIR FILE: checks an installer or a setup program as
// the stub will, one line per check; exit code 0 only when all hold. Needs
// only the public files of the key directory.
#include <cstdio>

#include "archive_inspect.h"
#include "commands.h"
#include "image_verification_report.h"
#include "key_directory.h"

int RunVerifyCommand(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "--keys" || args[2].rfind("--", 0) == 0) {
    return CommandUsageError("verify", "expected --keys DIR FILE");
  }
  const std::string& path = args[2];
  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(args[1], PrivateKeys::NotNeeded, &keys, &error)) return CommandFailed("verify", error);

  std::vector<VerificationCheck> checks;
  if (IsArchiveFile(path)) {
    // Inner archives have checks of their own (signature block, key record).
    checks = VerifyArchiveFile(path, keys);
  } else {
    checks = VerifyImageFile(path, keys);
  }

  for (const VerificationCheck& check : checks) {
    std::printf("%-4s  %s\n", check.passed ? "ok" : "FAIL", check.text.c_str());
  }
  const bool passed = AllChecksPassed(checks);
  std::printf("%s: %s\n", path.c_str(), passed ? "verified" : "NOT verified");
  return passed ? 0 : 1;
}
