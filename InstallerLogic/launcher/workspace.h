#pragma once
// The work directory of one run, under the user's temporary directory, and
// the cleanup list that removes it again whatever the outcome.
#include <string>
#include <vector>

#include "platform/wide_string.h"

// How many names CreateWorkDirectory tries before it gives up.
constexpr int WorkDirectoryAttempts = 16;

// The base the work directory is made in: the system's temporary directory,
// always ending in a separator. Empty (and logged) when the system gives
// none: the work directory is never made anywhere else, such as the
// caller's current directory.
WideString WorkDirectoryBase();

// The name "ITMPD_<tick count>_<seconds since 1970>_<number>" plus a
// trailing backslash, under `base`.
WideString WorkDirectoryName(const WideString& base, uint32_t tickCount, int64_t seconds, int number);

// Makes a fresh private work directory named for `tickCount`, `seconds`
// and `firstNumber` under `base`, and returns its path with a trailing
// backslash. The directory is created exclusively: when the name exists
// already (made by someone else, or a link) or cannot be made, the last
// number is drawn again from the system's random source, up to
// WorkDirectoryAttempts names in all. Empty when none could be made, and at
// once when `base` is empty.
WideString CreateWorkDirectoryIn(const WideString& base, uint32_t tickCount, int64_t seconds,
                                 int firstNumber);

// CreateWorkDirectoryIn under WorkDirectoryBase, with the tick count, the
// calendar time and the C runtime's rand().
WideString CreateWorkDirectory();

// Deletes a directory's contents depth first, then the directory itself.
// Links (symbolic links, junctions) are removed themselves and never
// entered. Failures are not reported; what cannot be deleted stays.
void DeleteTree(const WideString& directory);

// Asks for everything under `directory`, then the directory itself, to be
// deleted at the next restart, deepest first (the system handles the
// requests in order), each logged "Delete at restart %s". False when any
// request was refused (always on POSIX).
bool ScheduleTreeAtRestart(const WideString& directory);

// Files and directories to delete when the list ends, in the order added.
class CleanupList {
 public:
  CleanupList() = default;
  ~CleanupList();
  CleanupList(const CleanupList&) = delete;
  CleanupList& operator=(const CleanupList&) = delete;

  void AddFile(WideString path);
  // Stored without one trailing backslash.
  void AddDirectory(WideString path);

  // Deletes everything now (the destructor does it otherwise). Lines:
  // "Begin cleanup of %d files", "Cleanup %s" per file, "Done", the same
  // for "dirs". A directory that is still there after 20 retries 50 ms
  // apart is, when the process is elevated, scheduled for deletion at the
  // next restart ("Delete at restart %s" per item), else left ("Left behind
  // %s").
  void Run();

 private:
  std::vector<WideString> files;
  std::vector<WideString> directories;
  bool done = false;
};
