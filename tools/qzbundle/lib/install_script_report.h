#pragma once
// The install script an installer, a setup program or an inner archive
// carries, line by line, with when the stub selects each line: run mode,
// architecture and Windows version.
#include <string>

#include "key_directory.h"

// One line's selection in words, for the conditions field `conditions`:
// "never (...)" or "run mode gui, 64-bit Windows only, every Windows version".
// An empty `runMode` means the run mode is not known (an archive alone).
std::string DescribeLineSelection(const std::string& conditions, const std::string& runMode);

// Finds the script in the file at `path` (an installer's setup program's
// archive, a setup program's archive, or an archive) and describes it into
// `*text`. False with `*error` when there is no archive or no script.
bool DescribeInstallScriptOf(const std::string& path, const KeyDirectory& keys, std::string* text,
                             std::string* error);
