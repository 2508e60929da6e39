#include "common/undeletable_file.h"

#include <windows.h>

#include "common/test_files.h"

UndeletableFile::UndeletableFile(const WideString& filePath) : path(filePath) {
  WriteFileBytes(path, "held");
  // Shared for reading only: deleting or renaming it fails while it is open.
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  held = file != INVALID_HANDLE_VALUE;
  if (held) handle = file;
}

UndeletableFile::~UndeletableFile() { Release(); }

void UndeletableFile::Release() {
  if (held) CloseHandle(static_cast<HANDLE>(handle));
  handle = nullptr;
  held = false;
}
