// The harnesses run natively on Linux only, so this file uses POSIX directly.
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace fuzz {
namespace {

// Path of this process's scratch directory. It stays empty until InitializeHarness succeeds, and
// that emptiness is what lets InitializeHarness run only once and lets RemoveScratch do nothing
// before setup.
std::string scratch;
// Held for the whole process so the debug log stays captured; ClearDebugLog empties it between
// runs.
std::unique_ptr<DebugLogCapture> logCapture;

// Deletes every entry below directory but keeps directory itself; a directory that cannot be
// opened is skipped quietly, and unlink, rmdir and chmod results are not checked.
void RemoveTreeBelow(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = directory + "/" + entry->d_name;
    struct stat st;
    // lstat rather than stat, so a symbolic link to a directory is unlinked like a file instead of
    // being followed out of the tree.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::chmod(path.c_str(), 0700);  // a directory left unreadable would keep its content
      // The contents must go first because rmdir removes only an empty directory.
      RemoveTreeBelow(path);
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
  ::closedir(dir);
}

// Depth-first walk that appends each name relative to root, joined with "/", a directory before
// its contents: root holding d/f gives "d" then "d/f"; order within one directory is whatever
// readdir returns.
void ListInto(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  const std::string directory = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string name = relative.empty() ? entry->d_name : relative + "/" + entry->d_name;
    out->push_back(name);
    struct stat st;
    // lstat again, so links are listed but never entered.
    if (::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ListInto(root, name, out);
  }
  ::closedir(dir);
}

// Run through atexit: removes the whole scratch tree, then the scratch directory itself.
void RemoveScratch() {
  if (scratch.empty()) return;
  RemoveTreeBelow(scratch);
  ::rmdir(scratch.c_str());
}

}  // namespace

void InitializeHarness() {
  if (!scratch.empty()) return;
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X's in place, which is
  // why the string's own buffer is passed.
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qzfuzz.XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratch = pattern;
  // Registered only once the directory exists, so the exit cleanup never runs against an unset
  // path.
  std::atexit(RemoveScratch);

  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    // Pending buffered output goes to the old standard output before descriptor 1 is replaced; if
    // /dev/null cannot be opened, standard output is left as it was.
    std::fflush(stdout);
    ::dup2(null, 1);
    ::close(null);
  }
  logCapture = std::make_unique<DebugLogCapture>(true);
}

const std::string& ScratchDirectory() { return scratch; }

std::string ScratchSubdirectory(const std::string& name) {
  // The mkdir result is ignored, so a directory that already exists is reused as it stands and the
  // path is returned either way.
  const std::string path = scratch + "/" + name;
  ::mkdir(path.c_str(), 0700);
  return path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  // O_TRUNC drops whatever an earlier run wrote; with size 0 the loop below never runs and the
  // file is left empty.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from done; a zero or negative
  // result aborts rather than looping forever.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::vector<std::string> ListTree(const std::string& directory) {
  std::vector<std::string> out;
  ListInto(directory, "", &out);
  return out;
}

// Names are compared exactly, and nested paths are listed separately: allowed {"a"} with a/b
// present still reports "a/b"; every leftover is printed before the single abort.
void RequireOnly(const std::string& directory, const std::vector<std::string>& allowed, const char* what) {
  bool clean = true;
  for (const std::string& name : ListTree(directory)) {
    bool ok = false;
    for (const std::string& a : allowed) ok = ok || name == a;
    if (!ok) {
      std::fprintf(stderr, "LEFT BEHIND (%s): %s/%s\n", what, directory.c_str(), name.c_str());
      clean = false;
    }
  }
  if (!clean) std::abort();
}

void EmptyDirectory(const std::string& directory) { RemoveTreeBelow(directory); }

WideString Wide(const std::string& utf8) { return Utf8ToWide(utf8); }

void ClearDebugLog() {
  if (logCapture) logCapture->Clear();
}

}  // namespace fuzz
