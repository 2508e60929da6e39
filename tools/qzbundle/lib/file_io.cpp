/*
 * Reads whole files and writes replacement files through a temporary file beside the target.
 * ReplaceFile creates the temporary as a TemporaryFile and sets its permissions. It then lets the
 * caller's fill write the stream, closes it and renames it over the target. The temporary is kept
 * only after a successful rename, so on every failure path TemporaryFile's destructor removes it.
 */
#include "file_io.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// u8path reads the string as UTF-8 on every platform, where a plain narrow string would use the
// native encoding.
fs::path ToPath(const std::string& utf8) { return fs::u8path(utf8); }

}  // namespace

std::filesystem::path TemporaryPathBeside(const std::filesystem::path& target) {
  std::random_device device;
  std::ostringstream suffix;
  // Two random_device draws in hex follow ".tmp-". The += appends to the file name itself, so
  // "out.exe" becomes "out.exe.tmp-" plus hex digits in the same directory.
  suffix << ".tmp-" << std::hex << device() << device();
  fs::path temporary = target;
  temporary += suffix.str();
  return temporary;
}

TemporaryFile TemporaryFile::Beside(const fs::path& target) {
  return TemporaryFile(TemporaryPathBeside(target));
}

TemporaryFile TemporaryFile::InTemporaryDirectory(const std::string& name) {
  std::error_code ignored;
  // If the temporary directory cannot be determined, the ignored error leaves an empty path, and
  // the name ends up relative to the current directory.
  return TemporaryFile(TemporaryPathBeside(fs::temp_directory_path(ignored) / ("qzbundle-" + name)));
}

TemporaryFile::~TemporaryFile() {
  std::error_code ignored;
  // Removal errors are ignored, since a destructor cannot report them.
  if (!keep_ && !path_.empty()) fs::remove(path_, ignored);
}

bool ReadFileBytes(const std::string& path, std::string* content, std::string* error) {
  std::ifstream in(ToPath(path), std::ios::binary);
  if (!in) {
    *error = path + ": cannot open for reading";
    return false;
  }
  std::ostringstream buffer;
  // Copies the whole file into memory. Only badbit on `in` is treated as a read error.
  buffer << in.rdbuf();
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  *content = buffer.str();
  return true;
}

bool ReplaceFile(const std::string& path,
                 const std::function<bool(std::ostream& out, std::string* error)>& fill, FileAccess access,
                 std::string* error) {
  const fs::path target = ToPath(path);
  TemporaryFile temporary = TemporaryFile::Beside(target);  // removed unless it replaces the target
  std::error_code ignored;
  {
    std::ofstream out(temporary.Path(), std::ios::binary | std::ios::trunc);
    if (!out) {
      *error = path + ": cannot create a temporary file beside it";
      return false;
    }
    // The replacement keeps the target's permissions (an executable stays one).
    const fs::file_status previous = fs::status(target, ignored);
    if (access == FileAccess::OwnerOnly) {
      // OwnerOnly applies even when the target exists, replacing its permissions with owner read
      // and write.
      fs::permissions(temporary.Path(), fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::replace, ignored);
    } else if (fs::exists(previous)) {
      fs::permissions(temporary.Path(), previous.permissions(), fs::perm_options::replace, ignored);
    }
    // A failed fill has set its own error. Returning closes `out`, and then the temporary is
    // removed.
    if (!fill(out, error)) return false;
    out.flush();
    if (!out) {
      *error = path + ": write error";
      return false;
    }
  }  // closed before the rename (Windows renames no open file)
  std::error_code renameError;
  // rename replaces an existing target. If it fails, the target is untouched and the temporary is
  // removed.
  fs::rename(temporary.Path(), target, renameError);
  if (renameError) {
    *error = path + ": cannot replace: " + renameError.message();
    return false;
  }
  temporary.Keep();
  return true;
}

bool ReplaceFileWith(const std::string& path, const std::string& content, FileAccess access,
                     std::string* error) {
  return ReplaceFile(
      path,
      [&content](std::ostream& out, std::string*) {
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return true;
      },
      access, error);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // A trailing separator of either kind is kept: ("keys\", "a.pem") gives "keys\a.pem", while
  // ("keys", "a.pem") gives "keys/a.pem".
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}
