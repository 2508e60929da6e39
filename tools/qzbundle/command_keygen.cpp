// qzbundle keygen DIR: a new key directory with fresh keys.
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "commands.h"
#include "key_generation.h"

namespace {

int RunKeygen(const CommandArguments& arguments) {
  const std::string& dir = arguments.operands[0];
  KeyDirectory keys;
  try {
    // The current time in seconds goes to `GenerateKeys`. A `runtime_error` it throws becomes exit
    // code 1 through `CommandFailed`, and nothing is written.
    keys = GenerateKeys(static_cast<int64_t>(std::time(nullptr)));
  } catch (const std::runtime_error& e) {
    return CommandFailed("keygen", e.what());
  }
  std::string error;
  // Reached only with a complete set of keys. Any failure while writing the directory also ends in
  // exit code 1.
  if (!WriteKeyDirectory(dir, keys, &error)) return CommandFailed("keygen", error);
  std::printf("wrote key directory %s (attachment key 0x%02x)\n", dir.c_str(), keys.attachmentKey);
  return 0;
}

}  // namespace

const CommandSpec KeygenCommand = {"keygen",
                                   {},
                                   "DIR",
                                   1,
                                   1,
                                   "expected one directory",
                                   "write a new key directory (DIR must not exist or be empty)",
                                   RunKeygen};
