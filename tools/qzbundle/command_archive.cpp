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

// This name is used in every usage and failure message the command reports.
const char* const CommandName = "archive";

// Only 1 to 10 decimal digits are accepted, so strtoull cannot overflow: 9,999,999,999 fits easily
// in 64 bits. Signs, blanks, 0 and values above StubArchiveMaxChunk are all refused, and on
// refusal *chunkSize is left unchanged.
bool ParseChunkSize(const std::string& text, uint32_t* chunkSize) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) {
    return false;
  }
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value == 0 || value > StubArchiveMaxChunk) return false;
  *chunkSize = uint32_t(value);
  return true;
}

// The chunk option and the NAME=PATH operands are parsed before the keys are loaded, so usage
// errors are reported without touching the key directory.
int RunArchive(const CommandArguments& arguments) {
  ArchiveWriteOptions options;
  options.sign = !arguments.Has("--unsigned");
  // When --chunk is absent, the chunk size stays at the ArchiveWriteOptions default.
  if (arguments.Has("--chunk") && !ParseChunkSize(arguments.Value("--chunk"), &options.chunkSize)) {
    return CommandUsageError(CommandName,
                             "--chunk takes a byte count from 1 to " + std::to_string(StubArchiveMaxChunk));
  }
  std::vector<ArchiveInput> inputs;
  for (const std::string& operand : arguments.operands) {
    // NAME=PATH: the name ends at the first '='.
    const size_t equals = operand.find('=');
    // An operand with no '=', an empty name or an empty path is refused. "a=b=c" gives the name
    // "a" and the path "b=c".
    if (equals == std::string::npos || equals == 0 || equals + 1 == operand.size()) {
      return CommandUsageError(CommandName, "expected NAME=PATH, not \"" + operand + "\"");
    }
    inputs.push_back({operand.substr(0, equals), operand.substr(equals + 1)});
  }

  KeyDirectory keys;
  std::string error;
  // With --unsigned, the private signing keys do not have to be present in the key directory.
  if (!LoadKeyDirectory(arguments.Value("--keys"),
                        options.sign ? PrivateKeys::Required : PrivateKeys::NotNeeded, &keys, &error)) {
    return CommandFailed(CommandName, error);
  }
  const std::string outPath = arguments.Value("--out");
  std::vector<ArchiveEntrySummary> summary;
  if (!WriteArchive(outPath, inputs, keys, options, &summary, &error)) {
    return CommandFailed(CommandName, error);
  }
  for (const ArchiveEntrySummary& entry : summary) {
    std::printf("  %s: %llu bytes in %u chunk%s\n", entry.name.c_str(),
                static_cast<unsigned long long>(entry.size), entry.chunks, entry.chunks == 1 ? "" : "s");
  }
  // With one entry the message reads "1 entry", otherwise "N entries"; the per-chunk line before
  // it is pluralized in the same way.
  std::printf("wrote %s archive %s with %zu entr%s\n", options.sign ? "signed" : "unsigned", outPath.c_str(),
              summary.size(), summary.size() == 1 ? "y" : "ies");
  return 0;
}

}  // namespace

const CommandSpec ArchiveCommand = {
    "archive",
    {KeyDirectoryOption(OptionNeed::Required, "the key directory (archive.key; signing: archive-signer.*)"),
     {"--out", "FILE", OptionNeed::Required, "the archive to write"},
     {"--unsigned", nullptr, OptionNeed::Optional, "no signature block, only the digest"},
     {"--chunk", "BYTES", OptionNeed::Optional, "the chunk size entries are cut into (default 1 MiB)"}},
    "NAME=PATH...",
    1,
    ManyOperands,
    "no entries given",
    "write an inner archive (install_script and payload entries)",
    RunArchive};
