// The install script as the worker processes it, up to (not including)
// starting the setup program: the text cut into pieces as ReadEntryLine
// hands them over, each cleaned, split and tested against every
// combination of run mode, architecture and Windows version; for the
// selected lines of one combination, the destination check, the parent
// directories and ExtractEntry into a scratch work directory. Whatever the
// script says, nothing may appear outside the work directory, and deleting
// the work directory must leave nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_writer.h"
#include "fuzz_support.h"
#include "key_directory.h"
#include "launcher/built_in_keys.h"
#include "install_script/install_script.h"
#include "launcher/install_worker.h"
#include "launcher/workspace.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

namespace {

constexpr size_t LineCapacity = 2048;  // the worker's line buffer

std::string installsDirectory;
std::unique_ptr<ArchiveReader> payload;

// The pieces ReadEntryLine would return for `text`: carriage returns
// dropped, a line feed ends a piece, at most LineCapacity - 1 bytes each.
std::vector<std::string> CutIntoPieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '\r') continue;
    piece += c;
    if (c == '\n' || piece.size() == LineCapacity - 1) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// A small archive whose entries the script can name: a plain file, one
// whose name holds a backslash, and an empty one.
void MakePayloadArchive() {
  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(STUB_SOURCE_DIR "/keys/dev", PrivateKeys::NotNeeded, &keys, &error)) {
    std::fprintf(stderr, "keys: %s\n", error.c_str());
    std::abort();
  }
  const std::string dir = fuzz::ScratchSubdirectory("payload");
  const std::string a = dir + "/a.txt", empty = dir + "/empty";
  fuzz::WriteFile(a, reinterpret_cast<const uint8_t*>("payload a\n"), 10);
  fuzz::WriteFile(empty, nullptr, 0);
  ArchiveWriteOptions options;
  options.sign = false;
  if (!WriteArchive(dir + "/ibnd", {{"a.txt", a}, {"bin\\app.exe", a}, {"empty", empty}}, keys, options,
                    nullptr, &error)) {
    std::fprintf(stderr, "archive: %s\n", error.c_str());
    std::abort();
  }
  payload = std::make_unique<ArchiveReader>(BuiltInArchiveKeys());
  if (!payload->OpenArchive(fuzz::Wide(dir + "/ibnd"), true)) std::abort();
}

// The worker's loop over the lines for one set of conditions; stops at the
// first line that fails, as the worker does.
void ExtractSelected(const std::vector<std::string>& lines, const ScriptConditions& conditions,
                     const WideString& workDir) {
  for (const std::string& line : lines) {
    if (IsIgnoredScriptLine(line)) continue;
    const std::vector<std::string> fields = SplitFields(line, ',');
    if (!IsLineSelected(fields[0], conditions)) continue;
    if (fields.size() < 3) return;
    const WideString relative = Utf8ToWide(fields[2]);
    if (DestinationProblem(relative) != nullptr) return;
    const WideString destination = workDir + relative;
    CreateParentDirectories(destination);
    if (!payload->ExtractEntry(destination, fields[1])) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  installsDirectory = fuzz::ScratchSubdirectory("installs");
  MakePayloadArchive();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (const std::string& piece : CutIntoPieces(text)) {
    const std::string line = CleanScriptLine(piece);
    if (line.size() > piece.size()) std::abort();
    lines.push_back(line);
  }

  for (const std::string& line : lines) {
    const std::vector<std::string> fields = SplitFields(line, ',');
    std::string joined = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) joined += "," + fields[i];
    if (joined != line) std::abort();
    StartsWith(line, "DEP", true);
    for (const char* mode : {"gui", "silent"}) {
      for (bool on64 : {false, true}) {
        for (uint32_t major : {5u, 6u}) {
          IsLineSelected(fields[0], ScriptConditions{mode, on64, major});
        }
      }
    }
    if (fields.size() >= 3) DestinationProblem(Utf8ToWide(fields[2]));
  }

  const std::string workName = installsDirectory + "/ITMPD_1_2_3";
  if (!platform::CreateDirectoryAt(fuzz::Wide(workName))) std::abort();
  const WideString workDir = fuzz::Wide(workName) + u"\\";
  ExtractSelected(lines, ScriptConditions{"gui", true, 6}, workDir);
  ExtractSelected(lines, ScriptConditions{"silent", false, 5}, workDir);

  // Everything the script made lies inside the work directory ...
  for (const std::string& name : fuzz::ListTree(installsDirectory)) {
    if (name != "ITMPD_1_2_3" && name.compare(0, 12, "ITMPD_1_2_3/") != 0) {
      std::fprintf(stderr, "written outside the work directory: %s\n", name.c_str());
      std::abort();
    }
  }
  // ... and the cleanup removes all of it.
  CleanupList cleanup;
  cleanup.AddDirectory(workDir);
  cleanup.Run();
  fuzz::RequireOnly(installsDirectory, {}, "after the cleanup");
  fuzz::ClearDebugLog();
  return 0;
}
