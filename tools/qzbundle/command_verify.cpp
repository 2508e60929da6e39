// qzbundle verify --keys DIR FILE: checks an installer or a setup program as
// the stub will, one line per check; exit code 0 only when all hold. Needs
// only the public files of the key directory.
#include <cstdio>

#include "archive_inspect.h"
#include "commands.h"
#include "image_verification_report.h"
#include "key_directory.h"
#include "verification_check.h"

namespace {

int RunVerify(const CommandArguments& arguments) {
  const std::string& path = arguments.operands[0];
  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(arguments.Value("--keys"), PrivateKeys::NotNeeded, &keys, &error)) {
    return CommandFailed("verify", error);
  }

  // Inner archives have checks of their own (signature block, key record).
  const std::vector<VerificationCheck> checks =
      IsArchiveFile(path) ? VerifyArchiveFile(path, keys) : VerifyImageFile(path, keys);
  for (const VerificationCheck& check : checks) {
    std::printf("%-4s  %s\n", check.passed ? "ok" : "FAIL", check.text.c_str());
  }
  const bool passed = AllChecksPassed(checks);
  std::printf("%s: %s\n", path.c_str(), passed ? "verified" : "NOT verified");
  return passed ? 0 : 1;
}

}  // namespace

const CommandSpec VerifyCommand = {
    "verify",
    {KeyDirectoryOption(OptionNeed::Required, "the key directory; its public files suffice")},
    "FILE",
    1,
    1,
    "expected one FILE",
    "check an installer or setup program as the stub would; exit 0 only when all holds",
    RunVerify};
