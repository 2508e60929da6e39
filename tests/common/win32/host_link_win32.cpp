// Test helper, Win32 only: Unix symbolic links made under Wine by running
// the host's /bin/ln and /bin/rm (Wine starts Unix programs as it starts
// Windows ones).
#include <windows.h>

#include <string>

#include "common/host_link.h"

namespace {

typedef char*(CDECL* UnixFileNameFn)(LPCWSTR);
typedef WCHAR*(CDECL* DosFileNameFn)(LPCSTR);

void* WineExport(const char* module, const char* name) {
  HMODULE handle = GetModuleHandleA(module);
  return handle == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(handle, name));
}

// A Windows path as the host names it, quoted for the command line.
std::wstring HostPath(const WideString& path) {
  auto unixName = reinterpret_cast<UnixFileNameFn>(WineExport("kernel32.dll", "wine_get_unix_file_name"));
  if (unixName == nullptr) return std::wstring();
  char* name = unixName(reinterpret_cast<const wchar_t*>(path.c_str()));
  if (name == nullptr) return std::wstring();
  std::wstring quoted = L"\"";
  for (const char* c = name; *c != '\0'; ++c) quoted += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  HeapFree(GetProcessHeap(), 0, name);
  return quoted + L"\"";
}

// Starts a host program. Wine gives no process handle for a Unix program,
// so its end is seen only in what it does: `done` is polled for up to 10 s.
bool RunHost(const char* program, const std::wstring& arguments, bool (*done)(const WideString&),
             const WideString& path) {
  auto dosName = reinterpret_cast<DosFileNameFn>(WineExport("kernel32.dll", "wine_get_dos_file_name"));
  if (dosName == nullptr) return false;
  WCHAR* dos = dosName(program);
  if (dos == nullptr) return false;
  std::wstring line = L"\"" + std::wstring(dos) + L"\" " + arguments;
  HeapFree(GetProcessHeap(), 0, dos);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  for (int i = 0; i < 1000; ++i) {
    if (done(path)) return true;
    Sleep(10);
  }
  return false;
}

bool Exists(const WideString& path) {
  return GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str())) != INVALID_FILE_ATTRIBUTES;
}
bool Missing(const WideString& path) { return !Exists(path); }

}  // namespace

bool RunningUnderWine() { return WineExport("ntdll.dll", "wine_get_version") != nullptr; }

bool PlantHostLink(const WideString& linkPath, const WideString& targetPath) {
  if (!RunningUnderWine()) return false;
  const std::wstring link = HostPath(linkPath), target = HostPath(targetPath);
  if (link.empty() || target.empty()) return false;
  return RunHost("/bin/ln", L"-s " + target + L" " + link, Exists, linkPath);
}

void RemoveHostLink(const WideString& linkPath) {
  const std::wstring link = HostPath(linkPath);
  if (!link.empty()) RunHost("/bin/rm", L"-f " + link, Missing, linkPath);
}
