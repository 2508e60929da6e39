#pragma once
// Whole-file reads and all-or-nothing writes for the bundling tool. Paths are
// UTF-8. A write goes to a temporary file beside its target, which replaces
// the target only once everything was written; on failure the temporary file
// is removed and the target stays as it was.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

// A name beside `target` that nothing else uses, for a file that replaces
// `target` once it is complete.
std::filesystem::path TemporaryPathBeside(const std::filesystem::path& target);

// A file made on the way: removed, with whatever was written to it, when the
// object goes away, unless it was kept (moved into its place).
class TemporaryFile {
 public:
  // A name beside `target` (TemporaryPathBeside).
  static TemporaryFile Beside(const std::filesystem::path& target);
  // A name in the system's temporary directory: "qzbundle-" and `name`,
  // made unique the same way.
  static TemporaryFile InTemporaryDirectory(const std::string& name);

  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Utf8Path() const { return path_.u8string(); }
  // The file has been moved into place (or is to stay): it is not removed.
  void Keep() { keep_ = true; }

 private:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool keep_ = false;
};

// Reads the whole file. False with `*error` naming the path on failure.
bool ReadFileBytes(const std::string& path, std::string* content, std::string* error);

// Who may read a replaced file: its owner only (on POSIX; for private keys),
// or whoever could read the file it replaces.
enum class FileAccess { KeepTarget, OwnerOnly };

// Writes the stream that `fill` produces in place of `path`. `fill` returns
// false (and sets its error) to abandon the write.
bool ReplaceFile(const std::string& path,
                 const std::function<bool(std::ostream& out, std::string* error)>& fill, FileAccess access,
                 std::string* error);

// ReplaceFile with a fixed content.
bool ReplaceFileWith(const std::string& path, const std::string& content, FileAccess access,
                     std::string* error);

// Joins a directory and a file name with '/'.
std::string JoinPath(const std::string& dir, const std::string& name);
