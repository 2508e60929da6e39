#include "common/read_only.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "common/test_files.h"

bool MakeReadOnly(const WideString& path) {
  // The platform layer takes a backslash as a separator on POSIX too.
  std::string native = Narrow(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return ::chmod(native.c_str(), 0444) == 0;
}
