// The demo's setup program (Win32 only): a window that shows what the
// installer gave it: its command line, its working directory (the stub's
// work directory) and the files the stub placed there. It also writes the
// same text to the file named by DEMO_REPORT, and closes itself after
// DEMO_AUTOCLOSE_MS milliseconds when that is set, so that the demo can run
// unattended.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Identifies the auto-close timer in WM_TIMER; any other timer id is ignored.
constexpr UINT_PTR AutoCloseTimer = 1;

// Recursively collects every non-directory entry, each as a path relative to the starting
// directory joined with backslashes, such as sub\file.txt. Directories that are reparse points are
// recorded as entries rather than descended into, so a link loop cannot recurse without end.
void ListFiles(const std::wstring& directory, const std::wstring& prefix, std::vector<std::wstring>* files) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    // The dot entries would otherwise recurse into the same or the parent directory.
    if (name == L"." || name == L"..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ListFiles(directory + L"\\" + name, prefix + name + L"\\", files);
    } else {
      files->push_back(prefix + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

std::wstring Describe() {
  // Zero-filled, so a failed GetCurrentDirectoryW leaves an empty path.
  wchar_t directory[MAX_PATH * 4] = {};
  GetCurrentDirectoryW(static_cast<DWORD>(std::size(directory)), directory);
  std::vector<std::wstring> files;
  ListFiles(directory, L"", &files);
  // Sorted so the listing, and with it the report, does not depend on the order in which the file
  // system returns entries.
  std::sort(files.begin(), files.end());
  std::wstring text = L"The installer started this setup program with the command line\r\n  ";
  text += GetCommandLineW();
  text += L"\r\n\r\nin the work directory\r\n  ";
  text += directory;
  text += L"\r\n\r\nwhere it placed these files:\r\n";
  for (const std::wstring& file : files) text += L"  " + file + L"\r\n";
  return text;
}

void WriteReport(const std::wstring& text) {
  wchar_t path[MAX_PATH * 4];
  if (GetEnvironmentVariableW(L"DEMO_REPORT", path, static_cast<DWORD>(std::size(path))) == 0) return;
  // With length -1 the size counts the terminator. For empty text it is 1, giving an empty string
  // and no second conversion.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], size, nullptr, nullptr);
  // CREATE_ALWAYS truncates a report left from an earlier run, and share mode 0 keeps others out
  // while it is written.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      HWND edit = GetDlgItem(window, 1);
      // The edit control, created with id 1, is kept 8 pixels inside the client area on every
      // side. For example, a 720-wide client gives a 704-wide edit.
      MoveWindow(edit, 8, 8, LOWORD(lParam) - 16, HIWORD(lParam) - 16, TRUE);
      return 0;
    }
    case WM_TIMER:
      // Destroying the window leads to WM_DESTROY, which posts the quit message that ends the
      // loop.
      if (wParam == AutoCloseTimer) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // The text is built and the report written before any window exists, so the report is produced
  // even when window creation fails.
  const std::wstring text = Describe();
  WriteReport(text);

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"QzStubDemoSetup";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"QzStub demo setup", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 720, 420, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  HWND edit =
      CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text.c_str(),
                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 8, 8,
                      700, 380, window, reinterpret_cast<HMENU>(1), instance, nullptr);
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  wchar_t autoClose[32];
  if (GetEnvironmentVariableW(L"DEMO_AUTOCLOSE_MS", autoClose, 32) != 0) {
    // _wtoi reads the value as decimal milliseconds; text that is not a number gives 0.
    SetTimer(window, AutoCloseTimer, static_cast<UINT>(_wtoi(autoClose)), nullptr);
  }
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
