#pragma once
// What every harness shares: a private scratch directory per fuzzing
// process (the harnesses' files and the stub's TMPDIR live there), the input
// written to a file the readers open, the debug log forced on (so that every
// log line's formatting runs on hostile values too), and the checks that a
// run left nothing behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wide_string.h"

namespace fuzz {

// Sets up the process once: the scratch directory (under $TMPDIR or /tmp,
// removed at exit), standard output sent to /dev/null (the JSON parser and
// the PE reader print their complaints there), the debug log on.
void InitializeHarness();

// The scratch directory, "/tmp/qzfuzz.XXXXXX" style, without a trailing slash.
const std::string& ScratchDirectory();

// A directory inside the scratch directory, created on first use and empty
// at the start of each run (whatever a previous run left is reported).
std::string ScratchSubdirectory(const std::string& name);

// Writes `size` bytes to `path`, replacing the file. Aborts on failure.
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Every path below `directory` (files, links and directories, recursively),
// relative to it, in no particular order. Links are listed, not entered.
std::vector<std::string> ListTree(const std::string& directory);

// Aborts with a message naming the leftovers when `directory` holds anything
// but the names in `allowed`.
void RequireOnly(const std::string& directory, const std::vector<std::string>& allowed, const char* what);

// Removes everything below `directory` (not the directory itself).
void EmptyDirectory(const std::string& directory);

WideString Wide(const std::string& utf8);

// Clears the captured debug-log lines (the capture keeps the log on and
// would otherwise grow without end).
void ClearDebugLog();

}  // namespace fuzz
