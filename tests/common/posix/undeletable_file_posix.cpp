#include "common/undeletable_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/test_files.h"

namespace {

// Sets or clears the immutable attribute; false when the file system or the
// user's rights do not allow it.
bool SetImmutable(const std::string& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

UndeletableFile::UndeletableFile(const WideString& filePath) : path(filePath) {
  WriteFileBytes(path, "held");
  held = SetImmutable(Narrow(path), true);
}

UndeletableFile::~UndeletableFile() { Release(); }

void UndeletableFile::Release() {
  if (held) SetImmutable(Narrow(path), false);
  held = false;
}
