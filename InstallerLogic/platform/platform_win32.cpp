// Win32 implementation of platform.h. Only Win32 code lives here.
#include "platform/platform.h"

#include <windows.h>
#include <commctrl.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winioctl.h>
#include <io.h>
#include <time.h>

#include "resources/resource_ids.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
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

File::File() : impl(new Impl) {}
File::~File() { Close(); }

bool File::Open(const WideString& path, OpenMode mode) {
  Close();
  switch (mode) {
    case OpenMode::StreamRead:
      impl->stream = _wfopen(W(path), L"rb");
      return impl->stream != nullptr;
    case OpenMode::StreamWrite:
      impl->stream = _wfopen(W(path), L"wb");
      return impl->stream != nullptr;
    case OpenMode::StreamAppend:
      impl->stream = _wfopen(W(path), L"ab");
      return impl->stream != nullptr;
    case OpenMode::SharedRead:
      impl->handle =
          CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
      return impl->handle != INVALID_HANDLE_VALUE;
    case OpenMode::ReadDenyWrite:
      // Others may read, but neither write, delete nor rename while we hold it.
      impl->handle = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      return impl->handle != INVALID_HANDLE_VALUE;
  }
  return false;
}

bool File::IsOpen() const { return impl->stream != nullptr || impl->handle != INVALID_HANDLE_VALUE; }

void File::Close() {
  if (impl->stream != nullptr) {
    std::fclose(impl->stream);
    impl->stream = nullptr;
  }
  if (impl->handle != INVALID_HANDLE_VALUE) {
    CloseHandle(impl->handle);
    impl->handle = INVALID_HANDLE_VALUE;
  }
}

size_t File::Read(void* buffer, size_t size) {
  if (impl->stream != nullptr) return std::fread(buffer, 1, size, impl->stream);
  if (impl->handle == INVALID_HANDLE_VALUE) return 0;
  size_t done = 0;
  while (done < size) {
    DWORD want = static_cast<DWORD>(size - done > 0x40000000 ? 0x40000000 : size - done);
    DWORD got = 0;
    if (!ReadFile(impl->handle, static_cast<char*>(buffer) + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

size_t File::Write(const void* buffer, size_t size) {
  if (impl->stream != nullptr) return std::fwrite(buffer, 1, size, impl->stream);
  return 0;
}

bool File::Seek(int64_t offset, SeekFrom from) {
  if (impl->stream != nullptr) {
    int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    return _fseeki64(impl->stream, offset, whence) == 0;
  }
  if (impl->handle == INVALID_HANDLE_VALUE) return false;
  DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);  // a low word of 0xFFFFFFFF is only a failure with an error set
  DWORD low = SetFilePointer(impl->handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

int64_t File::Tell() {
  if (impl->stream != nullptr) return _ftelli64(impl->stream);
  if (impl->handle == INVALID_HANDLE_VALUE) return -1;
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(impl->handle, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

int64_t File::Size() {
  HANDLE h = impl->handle;
  if (impl->stream != nullptr) {
    std::fflush(impl->stream);
    h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(impl->stream)));
  }
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

MappedView::MappedView(File& file) {
  HANDLE h = file.impl->handle;
  if (file.impl->stream != nullptr) h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.impl->stream)));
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
  mappingHandle = mapping;
  bytes = static_cast<const uint8_t*>(view);
  byteCount = static_cast<uint64_t>(size.QuadPart);
}

MappedView::~MappedView() {
  if (bytes != nullptr) UnmapViewOfFile(bytes);
  if (mappingHandle != nullptr) CloseHandle(static_cast<HANDLE>(mappingHandle));
}

bool DeleteFileAt(const WideString& path) {
  if (DeleteFileW(W(path))) return true;
  // A setup program may leave read-only files behind; they go all the same.
  const DWORD attributes = GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  if (!SetFileAttributesW(W(path), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return false;
  if (DeleteFileW(W(path))) return true;
  SetFileAttributesW(W(path), attributes);  // left as it was found
  return false;
}

// ---------------------------------------------------------------- directories

PathKind GetPathKind(const WideString& path) {
  DWORD attributes = GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

bool CreateDirectoryAt(const WideString& path) { return CreateDirectoryW(W(path), nullptr) != FALSE; }

bool RemoveDirectoryAt(const WideString& path) { return RemoveDirectoryW(W(path)) != FALSE; }

namespace {

// The current user's SID as text ("S-1-5-..."), or empty.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring result;
  std::vector<BYTE> buffer(size);
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      result = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return result;
}

}  // namespace

CreateDirectoryResult CreatePrivateDirectory(const WideString& path) {
  // A protected DACL (nothing inherited from the temporary directory) that
  // admits the current user, Administrators and SYSTEM, and is inherited by
  // everything created inside. It is part of the creating call, so there is
  // no moment at which the directory is open to others.
  const std::wstring user = CurrentUserSid();
  if (user.empty()) return CreateDirectoryResult::Failed;
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof attributes;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr)) {
    return CreateDirectoryResult::Failed;
  }
  const BOOL created = CreateDirectoryW(W(path), &attributes);
  const DWORD error = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  if (created) return CreateDirectoryResult::Created;
  return error == ERROR_ALREADY_EXISTS ? CreateDirectoryResult::AlreadyExists : CreateDirectoryResult::Failed;
}

bool RemoveLink(const WideString& path) {
  // The link is opened itself (FILE_FLAG_OPEN_REPARSE_POINT) and deleted
  // through that handle, and only once the handle proves to stand on the
  // reparse point: a name that is no link is left alone, and so is a link
  // the system opens through. Wine does that: it shows a Unix symbolic link
  // to a directory as a reparse point, but opens, and on RemoveDirectoryW or
  // DeleteFileW deletes, its target.
  HANDLE link = CreateFileW(W(path), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (link == INVALID_HANDLE_VALUE) return false;
  bool removed = false;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    removed =
        SetFileInformationByHandle(link, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
  }
  CloseHandle(link);
  return removed;
}

namespace {

// The mount point form of REPARSE_DATA_BUFFER (a directory junction).
struct MountPointReparseData {
  DWORD reparseTag;
  WORD reparseDataLength;  // bytes after this header (the 8 bytes up to here)
  WORD reserved;
  WORD substituteNameOffset;  // in bytes, into pathBuffer
  WORD substituteNameLength;  // in bytes, without the terminator
  WORD printNameOffset;
  WORD printNameLength;
  WCHAR pathBuffer[1];  // substitute name, NUL, print name, NUL
};

// A junction: an empty directory that carries the target's NT path.
bool CreateJunction(const std::wstring& link, const std::wstring& target) {
  const std::wstring substitute = L"\\??\\" + target;
  const size_t pathBytes = (substitute.size() + 1 + target.size() + 1) * sizeof(WCHAR);
  const size_t dataLength = 8 + pathBytes;  // the four name fields, then the names
  if (dataLength > MAXIMUM_REPARSE_DATA_BUFFER_SIZE - 8) return false;
  std::vector<BYTE> buffer(offsetof(MountPointReparseData, pathBuffer) + pathBytes);
  auto* data = reinterpret_cast<MountPointReparseData*>(buffer.data());
  data->reparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  data->reparseDataLength = static_cast<WORD>(dataLength);
  data->substituteNameOffset = 0;
  data->substituteNameLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  data->printNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  data->printNameLength = static_cast<WORD>(target.size() * sizeof(WCHAR));
  std::memcpy(data->pathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
  std::memcpy(data->pathBuffer + substitute.size() + 1, target.c_str(), (target.size() + 1) * sizeof(WCHAR));

  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE directory = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD returned = 0;
  const bool made = directory != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, data,
                                    static_cast<DWORD>(8 + dataLength), nullptr, 0, &returned, nullptr);
  if (directory != INVALID_HANDLE_VALUE) CloseHandle(directory);
  if (!made) RemoveDirectoryW(link.c_str());  // still the plain empty directory made above
  return made;
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool CreateDirectoryLink(const WideString& linkPath, const WideString& targetPath) {
  // Both names as full paths: a link's target must not depend on the
  // directory that is current when it is followed.
  std::wstring target(32768, L'\0');
  const DWORD length =
      GetFullPathNameW(W(targetPath), static_cast<DWORD>(target.size()), &target[0], nullptr);
  if (length == 0 || length >= target.size()) return false;
  target.resize(length);
  if (target.size() > 3 && target.back() == L'\\') target.pop_back();  // "C:\" keeps its backslash
  const std::wstring link = W(linkPath);

  // A junction needs no privilege; a symbolic link needs one, or developer
  // mode (SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, refused as an
  // invalid parameter by systems that predate it).
  if (CreateJunction(link, target)) return true;
  const DWORD AllowUnprivilegedCreate = 0x2;
  BOOL made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY | AllowUnprivilegedCreate);
  if (!made && GetLastError() == ERROR_INVALID_PARAMETER) {
    made = CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  }
  // Believe only a link that is there: Wine reports success and makes none.
  return made && IsReparsePoint(link);
}

WideString CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return WideString();
  std::wstring buffer(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, &buffer[0]);
  if (length == 0 || length >= needed) return WideString();
  return FromW(buffer.c_str(), length);
}

bool MakeExecutableForOwner(const WideString&) { return true; }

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
    // A reparse point (junction, symbolic link) is a link, never a
    // directory, so that a recursive delete never follows it.
    entry.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !entry.isLink;
    entries->push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

WideString TempBaseDirectory() {
  // 1,024 characters first; a longer path gets a buffer of the size asked for.
  std::wstring buffer(1024, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), &buffer[0]);
  if (n >= buffer.size()) {
    buffer.assign(n + 1, L'\0');
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), &buffer[0]);
    if (n >= buffer.size()) return WideString();
  }
  return FromW(buffer.c_str(), n);
}

WideChar PathSeparator() { return u'\\'; }

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

bool DeleteAtRestart(const WideString& path) {
  return MoveFileExW(W(path), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

WideString ExistingFullPath(const WideString& path) {
  if (GetFileAttributesW(W(path)) == INVALID_FILE_ATTRIBUTES) return WideString();
  const DWORD size = GetFullPathNameW(W(path), 0, nullptr, nullptr);
  if (size == 0) return WideString();
  std::wstring buffer(size, L'\0');
  const DWORD n = GetFullPathNameW(W(path), size, &buffer[0], nullptr);
  if (n == 0 || n >= size) return WideString();
  return FromW(buffer.c_str(), n);
}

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

WideString ProcessCommandLine() { return FromW(GetCommandLineW()); }

bool ReadEnvironmentVariable(const WideString& name, WideString* value) {
  // The size first (terminator included), then the value; a value that
  // grew in between is asked for again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD needed = GetEnvironmentVariableW(W(name), nullptr, 0);
    if (needed == 0) return false;  // not set
    std::wstring buffer(needed, L'\0');
    SetLastError(NO_ERROR);
    const DWORD length = GetEnvironmentVariableW(W(name), &buffer[0], needed);
    if (length == 0 && GetLastError() != NO_ERROR) return false;  // removed in between
    if (length < needed) {
      *value = FromW(buffer.c_str(), length);
      return true;
    }
  }
  return false;
}

std::vector<WideString> SplitCommandLineText(const WideString& text) {
  std::vector<WideString> args;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(W(text), &count);
  if (list == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(FromW(list[i]));
  LocalFree(list);
  return args;
}

void RestrictLibrarySearchPath() {
  // Only the system directory for DLLs loaded from now on; systems without
  // SetDefaultDllDirectories (Vista, 7 without its update) at least lose the
  // current directory.
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

uint32_t SecureRandomNumber() {
  // RtlGenRandom (advapi32's SystemFunction036): the system's generator,
  // present since Windows XP.
  uint32_t value = 0;
  if (!RtlGenRandom(&value, sizeof value)) {
    // Not seen in practice; still a number that differs between runs.
    value = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ static_cast<uint32_t>(_time64(nullptr));
  }
  return value;
}

bool StartProcess(const WideString& commandLine, const WideString& workingDirectory, ProcessHandle* process,
                  uint32_t* errorCode) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;  // 68
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into its command line: a copy with its NUL.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory.empty() ? nullptr : W(workingDirectory), &startup, &info)) {
    if (errorCode != nullptr) *errorCode = GetLastError();
    return false;
  }
  CloseHandle(info.hThread);
  process->handle = info.hProcess;
  process->id = info.dwProcessId;
  return true;
}

uint32_t WaitForProcess(ProcessHandle* process) {
  HANDLE handle = static_cast<HANDLE>(process->handle);
  process->handle = nullptr;
  if (handle == nullptr) return 0xFFFFFFFFu;
  WaitForSingleObject(handle, INFINITE);
  DWORD code = 0xFFFFFFFFu;
  if (!GetExitCodeProcess(handle, &code)) code = 0xFFFFFFFFu;
  CloseHandle(handle);
  return code;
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

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t CurrentTimeSeconds() { return _time64(nullptr); }

// ---------------------------------------------------------------- text

int ConvertWideToUtf8(const WideChar* source, int sourceLength, char* output, int outputSize,
                      bool* insufficientBuffer) {
  int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(source), sourceLength, output,
                              outputSize, nullptr, nullptr);
  if (insufficientBuffer != nullptr)
    *insufficientBuffer = n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  return n;
}

int ConvertUtf8ToWide(const char* source, int sourceLength, WideChar* output, int outputSize,
                      bool* insufficientBuffer) {
  int n =
      MultiByteToWideChar(CP_UTF8, 0, source, sourceLength, reinterpret_cast<wchar_t*>(output), outputSize);
  if (insufficientBuffer != nullptr)
    *insufficientBuffer = n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  return n;
}

// ---------------------------------------------------------------- diagnostics

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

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

void SetProgressBarRange(WindowHandle bar, int maximum) {
  if (bar != nullptr) SendMessageW(static_cast<HWND>(bar), PBM_SETRANGE, 0, MAKELPARAM(0, maximum));
}

int InitProgressControls(uint32_t* lastError) {
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof controls;  // 8
  controls.dwICC = ICC_PROGRESS_CLASS;
  const BOOL result = InitCommonControlsEx(&controls);
  *lastError = GetLastError();
  return result;
}

namespace {

// What CreateProgressDialog hands the dialog procedure as its init parameter.
struct DialogInit {
  DialogInitCallback callback;
  void* context;
};

// The dialog procedure: on WM_INITDIALOG it hands the dialog and its
// progress bar (control 1000) to the callback that came with the init
// parameter. It handles nothing else and returns FALSE for every message,
// so no control gets the focus and the system does the rest.
INT_PTR CALLBACK ProgressDlgProc(HWND window, UINT message, WPARAM, LPARAM parameter) {
  if (message == WM_INITDIALOG && parameter != 0) {
    const DialogInit* init = reinterpret_cast<const DialogInit*>(parameter);
    if (init->callback != nullptr)
      init->callback(init->context, window, GetDlgItem(window, ProgressBarControl));
  }
  return FALSE;
}

}  // namespace

WindowHandle CreateProgressDialog(DialogInitCallback onInit, void* context, uint32_t* lastError) {
  // WM_INITDIALOG arrives during the call, so the init data may live on
  // this stack.
  DialogInit init{onInit, context};
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ProgressDialogResource),
                                   nullptr, ProgressDlgProc, reinterpret_cast<LPARAM>(&init));
  *lastError = GetLastError();
  return dialog;
}

void HideWindow(WindowHandle window) {
  if (window != nullptr) ShowWindow(static_cast<HWND>(window), SW_HIDE);
}

void DestroyWindowAt(WindowHandle window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}

void ShowErrorMessage(const WideString& text, const WideString& caption) {
  MessageBoxW(nullptr, W(text), W(caption), MB_ICONEXCLAMATION | MB_OK);
}

// ---------------------------------------------------------------- threads

namespace {

struct ThreadStart {
  ThreadProcedure procedure;
  void* parameter;
};

// Adapts the portable procedure to the Windows calling convention.
DWORD WINAPI RunThread(LPVOID argument) {
  ThreadStart start = *static_cast<ThreadStart*>(argument);
  delete static_cast<ThreadStart*>(argument);
  return start.procedure(start.parameter);
}

}  // namespace

ThreadHandle StartThread(ThreadProcedure procedure, void* parameter) {
  ThreadStart* start = new ThreadStart{procedure, parameter};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, &id);
  if (thread == nullptr) delete start;
  return thread;
}

uint32_t PumpMessagesUntilThreadEnds(ThreadHandle thread) {
  // WM_QUIT is dispatched like any other message and does not end the loop;
  // there is no IsDialogMessage, so the dialog takes no keyboard input.
  // A handle that cannot be waited on ends the loop too: it would never
  // report the thread's end.
  if (thread == nullptr) return 0xFFFFFFFFu;
  for (;;) {
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
      continue;
    }
    const DWORD wait = WaitForSingleObject(static_cast<HANDLE>(thread), 10);
    if (wait == WAIT_OBJECT_0) break;
    if (wait == WAIT_FAILED) return 0xFFFFFFFFu;
  }
  DWORD result = 0xFFFFFFFFu;
  if (!GetExitCodeThread(static_cast<HANDLE>(thread), &result)) result = 0xFFFFFFFFu;
  return result;
}

void CloseThread(ThreadHandle thread) {
  if (thread != nullptr) CloseHandle(static_cast<HANDLE>(thread));
}

}  // namespace platform
