#pragma once
// From a folder to a shippable installer in one step: the payload folder and
// the install script become a signed inner archive, the archive is attached
// to a copy of the setup program ("IBND") which is then signed ("_SG2"), the
// stub gets the key directory's keys stamped in, and the installer is sealed.
// Every file is streamed; nothing is written until the script has been
// checked, and on failure nothing is left behind.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "key_directory.h"
#include "script_check.h"

struct BuildRequest {
  std::string setupPath;   // the real setup program
  std::string payloadDir;  // every file below it becomes an entry
  std::string scriptPath;  // the install script
  std::string stubPath;    // a released or built Stub.exe
  std::string runType = "gui";
  bool headerNeutral = false;
  bool strict = false;  // warnings about the script fail the build too
  std::string outPath;
};

// One payload file: its entry name (relative path, backslashes) and path.
struct PayloadFile {
  std::string entryName;
  std::string path;
  uint64_t size = 0;
};

// The files below `dir` (regular files, links to files followed, links to
// directories not entered), sorted by entry name. False with *error.
bool ListPayload(const std::string& dir, std::vector<PayloadFile>* files, std::string* error);

// What a build did, for its summary line.
struct BuildSummary {
  uint64_t payloadBytes = 0;
  uint32_t entries = 0;  // payload entries, the script not counted
  uint64_t archiveBytes = 0;
  uint64_t installerBytes = 0;
  std::vector<ScriptFinding> findings;
};

// Phases reported to the progress callback.
enum class BuildPhase { Archive, Attach, Seal };

using BuildProgress = std::function<void(BuildPhase phase, uint64_t done, uint64_t total)>;

// Builds the installer. The script's findings are in `summary->findings`
// whether or not the build went ahead. False with *error.
bool BuildInstaller(const BuildRequest& request, const KeyDirectory& keys, const BuildProgress& progress,
                    BuildSummary* summary, std::string* error);
