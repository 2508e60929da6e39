// Starts a program and watches its top-level windows until it ends, the way
// a person watching the screen would: the "Please Wait..." dialog (class,
// label, progress bar, position, whether it is shown) each time it appears,
// is hidden or goes away, and any message box captioned "Error", whose text
// it reports before it presses OK. Then it reports the program's exit code
// in full (a shell sees only its low 8 bits). One line per event on
// standard output, each led by the milliseconds since the start:
//   t=<ms> dialog visible=<0|1> class=<class> title=<title> label=<label>
//          bar=<class of control 1000> pos=<position, -1 if no answer> style=<hex> exstyle=<hex>
//          rect=<x>,<y>,<w>,<h>
//   t=<ms> dialog gone
//   t=<ms> messagebox caption=<caption> text=<text>
//   t=<ms> exit=<code>          (or exit=timeout after 300 s; the program is then ended)
// Usage: window_probe PROGRAM [ARGUMENTS...]
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "resources/resource_ids.h"

namespace {

DWORD startTick = 0;

// How long a window may take to answer a message. Hiding a window under
// Wine without a window manager holds its thread for up to 2 s (Wine waits
// for the X server to confirm the window is withdrawn).
const UINT AnswerMilliseconds = 5000;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr,
                      nullptr);
  return out;
}

// `when`: milliseconds since the start, taken when the event was seen.
void Report(DWORD when, const std::string& line) {
  std::printf("t=%lu %s\n", static_cast<unsigned long>(when), line.c_str());
  std::fflush(stdout);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  // WM_GETTEXT by message, so that it also reaches another process's control.
  SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      AnswerMilliseconds, nullptr);
  return text;
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// The texts of a window's static controls that have one, joined by "|".
std::string StaticTexts(HWND window) {
  std::string texts;
  for (HWND child = FindWindowExW(window, nullptr, L"Static", nullptr); child != nullptr;
       child = FindWindowExW(window, child, L"Static", nullptr)) {
    const std::wstring text = TextOf(child);
    if (text.empty()) continue;
    if (!texts.empty()) texts += "|";
    texts += Utf8(text);
  }
  return texts;
}

struct Watch {
  DWORD processId;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  auto* watch = reinterpret_cast<Watch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == watch->processId && ClassOf(window) == L"#32770") watch->windows.push_back(window);
  return TRUE;
}

std::wstring Quoted(const std::wstring& argument, bool always) {
  if (!always && !argument.empty() && argument.find(L' ') == std::wstring::npos) return argument;
  return L"\"" + argument + L"\"";
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) {
    std::fprintf(stderr, "usage: window_probe PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::wstring commandLine = Quoted(args[1], true);
  for (int i = 2; i < count; ++i) commandLine += L" " + Quoted(args[i], false);
  LocalFree(args);

  startTick = GetTickCount();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "window_probe: cannot start %s (error %lu)\n", Utf8(commandLine).c_str(),
                 GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);

  HWND dialog = nullptr;
  int dialogVisible = -1;
  std::set<HWND> boxesSeen;
  DWORD waited = WAIT_TIMEOUT;
  for (DWORD round = 0; waited == WAIT_TIMEOUT && round < 30000; ++round) {
    const DWORD now = GetTickCount() - startTick;
    Watch watch{process.dwProcessId, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&watch));
    bool dialogSeen = false;
    for (HWND window : watch.windows) {
      HWND bar = GetDlgItem(window, ProgressBarControl);
      if (bar != nullptr) {
        dialogSeen = true;
        const int visible = IsWindowVisible(window) ? 1 : 0;
        if (window == dialog && visible == dialogVisible) continue;
        dialog = window;
        dialogVisible = visible;
        RECT rect = {};
        GetWindowRect(window, &rect);
        DWORD_PTR position = 0;
        if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, AnswerMilliseconds, &position)) {
          position = static_cast<DWORD_PTR>(-1);
        }
        Report(now, "dialog visible=" + std::to_string(visible) + " class=" + Utf8(ClassOf(window)) +
                        " title=" + Utf8(TextOf(window)) + " label=" + StaticTexts(window) +
                        " bar=" + Utf8(ClassOf(bar)) + " pos=" + std::to_string(position) +
                        " style=" + Hex(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE))) +
                        " exstyle=" + Hex(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE))) +
                        " rect=" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                        std::to_string(rect.right - rect.left) + "," +
                        std::to_string(rect.bottom - rect.top));
      } else if (TextOf(window) == L"Error" && IsWindowVisible(window) && boxesSeen.insert(window).second) {
        Report(now, "messagebox caption=Error text=" + StaticTexts(window));
        // Pressed OK.
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
      }
    }
    if (dialog != nullptr && !dialogSeen) {
      Report(now, "dialog gone");
      dialog = nullptr;
      dialogVisible = -1;
    }
    waited = WaitForSingleObject(process.hProcess, 10);
  }
  const DWORD end = GetTickCount() - startTick;
  if (waited != WAIT_OBJECT_0) {
    Report(end, "exit=timeout");
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return 1;
  }
  if (dialog != nullptr) Report(end, "dialog gone");
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  Report(end, "exit=" + std::to_string(code));
  return 0;
}
