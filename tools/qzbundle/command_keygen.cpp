// qzbundle keygen DIR: a new key directory with fresh keys.
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "commands.h"
#include "key_generation.h"

int RunKeygenCommand(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    return CommandUsageError("keygen", "expected one directory");
  }
  KeyDirectory keys;
  try {
    keys = GenerateKeys(static_cast<int64_t>(std::time(nullptr)));
  } catch (const std::runtime_error& e) {
    return CommandFailed("keygen", e.what());
  }
  std::string error;
  if (!WriteKeyDirectory(args[0], keys, &error)) return CommandFailed("keygen", error);
  std::printf("wrote key directory %s (attachment key 0x%02x)\n", args[0].c_str(),
              keys.attachmentKey);
  return 0;
}
