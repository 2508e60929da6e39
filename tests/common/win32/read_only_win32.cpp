/*
 * Replaces a file's Win32 attributes with read-only alone; true when Windows accepts the change.
 */
#include "common/read_only.h"

#include <windows.h>

bool MakeReadOnly(const WideString& path) {
  return SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_ATTRIBUTE_READONLY) != FALSE;
}
