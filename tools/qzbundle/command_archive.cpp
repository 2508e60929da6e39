// qzbundle archive --keys DIR --out FILE [--unsigned] [--chunk BYTES] NAME=PATH...
// Writes an inner archive holding each PATH's content as the entry NAME, in
// the order given.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "commands.h"
#include "key_directory.h"

namespace {

bool ParseChunkSize(const std::string& text, uint32_t* chunkSize) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 10) {
    return false;
  }
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value == 0 || value > StubArchiveMaxChunk) return false;
  *chunkSize = uint32_t(value);
  return true;
}

}  // namespace

int RunArchiveCommand(const std::vector<std::string>& args) {
  const char* CommandName = "archive";
  std::string keyDir;
  std::string outPath;
  ArchiveWriteOptions options;
  std::vector<ArchiveInput> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--keys" && hasValue) {
      keyDir = args[++i];
    } else if (arg == "--out" && hasValue) {
      outPath = args[++i];
    } else if (arg == "--unsigned") {
      options.sign = false;
    } else if (arg == "--chunk" && hasValue) {
      if (!ParseChunkSize(args[++i], &options.chunkSize)) {
        return CommandUsageError(CommandName, "--chunk takes a byte count from 1 to " +
                                            std::to_string(StubArchiveMaxChunk));
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg.find('=') == std::string::npos) {
      return CommandUsageError(CommandName, "unknown or incomplete option " + arg);
    } else {
      // NAME=PATH: the name ends at the first '='.
      const size_t equals = arg.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == arg.size()) {
        return CommandUsageError(CommandName, "expected NAME=PATH, not \"" + arg + "\"");
      }
      inputs.push_back({arg.substr(0, equals), arg.substr(equals + 1)});
    }
  }
  if (keyDir.empty() || outPath.empty()) return CommandUsageError(CommandName, "--keys and --out are required");
  if (inputs.empty()) return CommandUsageError(CommandName, "no entries given");

  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(keyDir, options.sign ? PrivateKeys::Required : PrivateKeys::NotNeeded, &keys, &error)) return CommandFailed(CommandName, error);

  std::vector<ArchiveEntrySummary> summary;
  if (!WriteArchive(outPath, inputs, keys, options, &summary, &error)) {
    return CommandFailed(CommandName, error);
  }
  for (const ArchiveEntrySummary& entry : summary) {
    std::printf("  %s: %llu bytes in %u chunk%s\n", entry.name.c_str(),
                static_cast<unsigned long long>(entry.size), entry.chunks,
                entry.chunks == 1 ? "" : "s");
  }
  std::printf("wrote %s archive %s with %zu entr%s\n", options.sign ? "signed" : "unsigned",
              outPath.c_str(), summary.size(), summary.size() == 1 ? "y" : "ies");
  return 0;
}
