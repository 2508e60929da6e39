// Win32 implementation of platform.h. Only Win32 code lives here.
#include "platform/platform.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <io.h>
#include <time.h>

#include <cstdio>
#include <cwchar>

namespace platform {
namespace {

// WideString holds UTF-16 code units, exactly what the wide API takes.
const wchar_t* W(const WideString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
WideString FromW(const wchar_t* s) { return WideString(reinterpret_cast<const WideChar*>(s)); }
WideString FromW(const wchar_t* s, size_t n) { return WideString(reinterpret_cast<const WideChar*>(s), n); }

}  // namespace

// ---------------------------------------------------------------- files

// Stream modes use the C runtime's wide stream files; SharedRead uses a
// kernel handle opened with full sharing.
struct File::Impl {
  FILE* stream = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

File::File() : impl_(new Impl) {}
File::~File() { Close(); }

bool File::Open(const WideString& path, OpenMode mode) {
  Close();
  switch (mode) {
    case OpenMode::StreamRead:
      impl_->stream = _wfopen(W(path), L"rb");
      return impl_->stream != nullptr;
    case OpenMode::StreamWrite:
      impl_->stream = _wfopen(W(path), L"wb");
      return impl_->stream != nullptr;
    case OpenMode::SharedRead:
      impl_->handle = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
      return impl_->handle != INVALID_HANDLE_VALUE;
  }
  return false;
}

bool File::IsOpen() const { return impl_->stream != nullptr || impl_->handle != INVALID_HANDLE_VALUE; }

void File::Close() {
  if (impl_->stream != nullptr) {
    std::fclose(impl_->stream);
    impl_->stream = nullptr;
  }
  if (impl_->handle != INVALID_HANDLE_VALUE) {
    CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
  }
}

size_t File::Read(void* buffer, size_t size) {
  if (impl_->stream != nullptr) return std::fread(buffer, 1, size, impl_->stream);
  if (impl_->handle == INVALID_HANDLE_VALUE) return 0;
  size_t done = 0;
  while (done < size) {
    DWORD want = static_cast<DWORD>(size - done > 0x40000000 ? 0x40000000 : size - done);
    DWORD got = 0;
    if (!ReadFile(impl_->handle, static_cast<char*>(buffer) + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

size_t File::Write(const void* buffer, size_t size) {
  if (impl_->stream != nullptr) return std::fwrite(buffer, 1, size, impl_->stream);
  return 0;
}

bool File::Seek(int64_t offset, SeekFrom from) {
  if (impl_->stream != nullptr) {
    int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    return _fseeki64(impl_->stream, offset, whence) == 0;
  }
  if (impl_->handle == INVALID_HANDLE_VALUE) return false;
  DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);  // a low word of 0xFFFFFFFF is only a failure with an error set
  DWORD low = SetFilePointer(impl_->handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

int64_t File::Tell() {
  if (impl_->stream != nullptr) return _ftelli64(impl_->stream);
  if (impl_->handle == INVALID_HANDLE_VALUE) return -1;
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(impl_->handle, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

int64_t File::Size() {
  HANDLE h = impl_->handle;
  if (impl_->stream != nullptr) {
    std::fflush(impl_->stream);
    h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(impl_->stream)));
  }
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

MappedView::MappedView(File& file) {
  HANDLE h = file.impl_->handle;
  if (file.impl_->stream != nullptr) h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.impl_->stream)));
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart <= 0) return;
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    CloseHandle(mapping);
    return;
  }
  mapping_ = mapping;
  data_ = static_cast<const uint8_t*>(view);
  size_ = static_cast<uint64_t>(size.QuadPart);
}

MappedView::~MappedView() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (mapping_ != nullptr) CloseHandle(static_cast<HANDLE>(mapping_));
}

bool DeleteFileAt(const WideString& path) { return DeleteFileW(W(path)) != FALSE; }

// ---------------------------------------------------------------- directories

PathKind GetPathKind(const WideString& path) {
  DWORD attributes = GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

bool CreateDirectoryAt(const WideString& path) { return CreateDirectoryW(W(path), nullptr) != FALSE; }

bool RemoveDirectoryAt(const WideString& path) { return RemoveDirectoryW(W(path)) != FALSE; }

bool ListDirectory(const WideString& path, std::vector<DirectoryEntry>* entries) {
  WideString pattern = path;
  if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/') pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(W(pattern), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    DirectoryEntry entry;
    entry.name = FromW(data.cFileName);
    // A directory reparse point (junction, symbolic link) is listed as a
    // file so that a recursive delete never follows it.
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    entries->push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

WideString TempBaseDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return WideString();
  return FromW(buffer, n);
}

WideChar PathSeparator() { return u'\\'; }

// ---------------------------------------------------------------- process

WideString ModulePath() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return WideString();
  return FromW(buffer.c_str(), n);
}

std::vector<WideString> CommandLineArguments() {
  std::vector<WideString> args;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(FromW(list[i]));
  LocalFree(list);
  return args;
}

bool RunProcessAndWait(const WideString& program, const WideString& commandLine,
                       const WideString& workingDirectory, uint32_t* exitCode) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::wstring line(reinterpret_cast<const wchar_t*>(commandLine.c_str()), commandLine.size());
  line.push_back(L'\0');
  if (!CreateProcessW(W(program), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory.empty() ? nullptr : W(workingDirectory), &startup, &info)) {
    return false;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  if (exitCode != nullptr) *exitCode = code;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

bool Is64BitWindows() {
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
  auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

uint32_t OsMajorVersion() {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;  // 284 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return 0;
#pragma GCC diagnostic pop
  return info.dwMajorVersion;
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

uint32_t TickCount() { return GetTickCount(); }

int64_t CurrentTimeSeconds() { return _time64(nullptr); }

// ---------------------------------------------------------------- text

int ConvertWideToUtf8(const WideChar* source, int sourceLength, char* output, int outputSize,
                      bool* insufficientBuffer) {
  int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(source), sourceLength, output,
                              outputSize, nullptr, nullptr);
  if (insufficientBuffer != nullptr) *insufficientBuffer = n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  return n;
}

int ConvertUtf8ToWide(const char* source, int sourceLength, WideChar* output, int outputSize,
                      bool* insufficientBuffer) {
  int n = MultiByteToWideChar(CP_UTF8, 0, source, sourceLength, reinterpret_cast<wchar_t*>(output), outputSize);
  if (insufficientBuffer != nullptr) *insufficientBuffer = n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  return n;
}

// ---------------------------------------------------------------- diagnostics

void WriteDebuggerOutput(const char* text) { OutputDebugStringA(text); }

bool ReadDebugSwitch(WideString* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmorand", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, L"CCVRK", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
      size > 255) {
    RegCloseKey(key);
    return false;
  }
  // size / 2 characters plus a terminator, zero-filled, so a value stored
  // without its terminator still reads as a terminated string.
  std::wstring buffer(size / 2 + 1, L'\0');
  DWORD readSize = size;
  LONG rc = RegQueryValueExW(key, L"CCVRK", nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &readSize);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  *value = FromW(buffer.c_str());
  return true;
}

// ---------------------------------------------------------------- user interface

void SetProgressBarPosition(WindowHandle bar, int position) {
  if (bar != nullptr) SendMessageW(static_cast<HWND>(bar), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

}  // namespace platform
