#include "launcher/workspace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

constexpr int CleanupRetries = 20;

bool EndsWithSeparator(const WideString& path) {
  return !path.empty() && (path.back() == u'\\' || path.back() == u'/');
}

WideString Ascii(const char* text) {
  WideString out;
  for (const char* p = text; *p != '\0'; ++p) out += static_cast<WideChar>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

WideString WorkDirectoryBase() {
  WideString base = platform::TempBaseDirectory();
  if (base.empty()) {
    DebugLog("No temporary directory\n");
    return base;
  }
  if (!EndsWithSeparator(base)) base += u'\\';
  return base;
}

WideString WorkDirectoryName(const WideString& base, uint32_t tickCount, int64_t seconds, int number) {
  char name[96];
  std::snprintf(name, sizeof name, "ITMPD_%lu_%" PRId64 "_%d\\", static_cast<unsigned long>(tickCount),
                seconds, number);
  return base + Ascii(name);
}

WideString CreateWorkDirectoryIn(const WideString& base, uint32_t tickCount, int64_t seconds,
                                 int firstNumber) {
  // A name that is taken (perhaps planted by someone else) is never used;
  // the next tries draw from a source nobody can predict.
  if (base.empty()) return WideString();
  int number = firstNumber;
  for (int attempt = 0; attempt < WorkDirectoryAttempts; ++attempt) {
    const WideString path = WorkDirectoryName(base, tickCount, seconds, number);
    const platform::CreateDirectoryResult result =
        platform::CreatePrivateDirectory(path.substr(0, path.size() - 1));
    if (result == platform::CreateDirectoryResult::Created) return path;
    DebugLog("Work directory %s %s\n", WideToUtf8(path).c_str(),
             result == platform::CreateDirectoryResult::AlreadyExists ? "exists already" : "cannot be made");
    number = static_cast<int>(platform::SecureRandomNumber() % 32768);
  }
  return WideString();
}

WideString CreateWorkDirectory() {
  return CreateWorkDirectoryIn(WorkDirectoryBase(), platform::TickCount(), platform::CurrentTimeSeconds(),
                               std::rand() % 32768);  // 0 to 32,767 on every C runtime
}

void DeleteTree(const WideString& directory) {
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(directory, &entries)) {
    for (const platform::DirectoryEntry& entry : entries) {
      const WideString path = directory + u'\\' + entry.name;
      if (entry.isLink) {
        DebugLog("Delete Link %s\n", WideToUtf8(path).c_str());
        platform::RemoveLink(path);
      } else if (entry.isDirectory) {
        DeleteTree(path);
      } else {
        DebugLog("Delete File %s\n", WideToUtf8(path).c_str());
        platform::DeleteFileAt(path);
      }
    }
  }
  DebugLog("Delete Dir %s\n", WideToUtf8(directory).c_str());
  platform::RemoveDirectoryAt(directory);
}

bool ScheduleTreeAtRestart(const WideString& directory) {
  bool all = true;
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(directory, &entries)) {
    for (const platform::DirectoryEntry& entry : entries) {
      const WideString path = directory + u'\\' + entry.name;
      if (entry.isDirectory && !entry.isLink) {
        all = ScheduleTreeAtRestart(path) && all;
      } else if (platform::DeleteAtRestart(path)) {
        DebugLog("Delete at restart %s\n", WideToUtf8(path).c_str());
      } else {
        all = false;
      }
    }
  }
  if (!platform::DeleteAtRestart(directory)) return false;
  DebugLog("Delete at restart %s\n", WideToUtf8(directory).c_str());
  return all;
}

namespace {

// What the retries could not delete (a file a process left running still
// holds): an elevated stub has the system delete it at the next restart;
// otherwise, or when the system refuses, it stays, and the log says so.
void LeaveOrScheduleRemains(const WideString& directory) {
  if (platform::IsElevated() && ScheduleTreeAtRestart(directory)) return;
  DebugLog("Left behind %s\n", WideToUtf8(directory).c_str());
}

}  // namespace

CleanupList::~CleanupList() { Run(); }

void CleanupList::AddFile(WideString path) { files.push_back(std::move(path)); }

void CleanupList::AddDirectory(WideString path) {
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  directories.push_back(std::move(path));
}

void CleanupList::Run() {
  if (done) return;
  done = true;
  DebugLog("Begin cleanup of %d files\n", static_cast<int>(files.size()));
  for (const WideString& file : files) {
    DebugLog("Cleanup %s\n", WideToUtf8(file).c_str());
    platform::DeleteFileAt(file);
  }
  DebugLog("Done\n");
  DebugLog("Begin cleanup of %d dirs\n", static_cast<int>(directories.size()));
  for (const WideString& directory : directories) {
    DebugLog("Cleanup %s\n", WideToUtf8(directory).c_str());
    DeleteTree(directory);
    // A process that has just ended may hold its working directory (this
    // one) a moment longer than its handle takes to signal; try again for
    // up to a second before leaving anything behind.
    for (int attempt = 0;
         attempt < CleanupRetries && platform::GetPathKind(directory) != platform::PathKind::Missing;
         ++attempt) {
      platform::SleepMilliseconds(50);
      DebugLog("Retry cleanup of %s\n", WideToUtf8(directory).c_str());
      DeleteTree(directory);
    }
    if (platform::GetPathKind(directory) != platform::PathKind::Missing) LeaveOrScheduleRemains(directory);
  }
  DebugLog("Done\n");
  files.clear();
  directories.clear();
}
