// Win32 only: the "Please Wait..." dialog made from the real template (the
// template's resource object is linked into this test program), driven from
// a second thread the way the install worker drives it, while this thread
// pumps messages. Needs a display: under Wine without one no window can be
// made, and the test says so and skips (tests/scripts/stub_gui.sh runs it
// under Xvfb).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace {

platform::WindowHandle initDialog = nullptr;
platform::WindowHandle initBar = nullptr;

// The context the dialog's init parameter carried to the callback.
void* initContext = nullptr;

void RememberInit(void* context, platform::WindowHandle dialog, platform::WindowHandle bar) {
  initContext = context;
  initDialog = dialog;
  initBar = bar;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

bool CanMakeWindows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

struct WorkerView {
  HWND dialog;
  HWND bar;
};

// What the install worker does to the dialog: moves the bar, then hides the
// dialog. Both are sent to the entry thread, so they end only if it pumps.
uint32_t DriveDialog(void* parameter) {
  auto* view = static_cast<WorkerView*>(parameter);
  platform::SetProgressBarPosition(view->bar, 42);
  platform::HideWindow(view->dialog);
  return 7;
}

TEST(ProgressDialog, CreatedFromTemplate101AndDrivenFromAnotherThread) {
  uint32_t lastError = 0;
  EXPECT_NE(platform::InitProgressControls(&lastError), 0);
  initDialog = initBar = nullptr;
  initContext = nullptr;
  int context = 0;
  HWND dialog = static_cast<HWND>(platform::CreateProgressDialog(RememberInit, &context, &lastError));
  if (dialog == nullptr && !CanMakeWindows()) GTEST_SKIP() << "no display: windows cannot be made here";
  ASSERT_NE(dialog, nullptr) << "CreateProgressDialog, last error " << lastError;

  // The dialog procedure ran for WM_INITDIALOG with the caller's context,
  // the dialog and its bar.
  EXPECT_EQ(initContext, &context);
  EXPECT_EQ(initDialog, dialog);
  HWND bar = GetDlgItem(dialog, ProgressBarControl);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(initBar, bar);
  EXPECT_EQ(ClassOf(dialog), L"#32770");
  EXPECT_EQ(_wcsicmp(ClassOf(bar).c_str(), L"msctls_progress32"), 0) << "bar class";
  HWND label = FindWindowExW(dialog, nullptr, L"Static", nullptr);
  ASSERT_NE(label, nullptr);
  wchar_t text[64] = {};
  GetWindowTextW(label, text, 64);
  EXPECT_STREQ(text, L"Please Wait...");
  wchar_t title[64] = L"x";
  GetWindowTextW(dialog, title, 64);
  EXPECT_STREQ(title, L"");
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // A border but no caption bar (WS_CAPTION is WS_BORDER | WS_DLGFRAME).
  EXPECT_NE(GetWindowLongW(dialog, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU);

  platform::SetProgressBarRange(bar, 100);
  PBRANGE range = {};
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);

  WorkerView view{dialog, bar};
  platform::ThreadHandle worker = platform::StartThread(DriveDialog, &view);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(platform::PumpMessagesUntilThreadEnds(worker), 7u);
  platform::CloseThread(worker);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 42);
  EXPECT_FALSE(IsWindowVisible(dialog));

  platform::DestroyWindowAt(dialog);
  EXPECT_FALSE(IsWindow(dialog));
  // Null handles are ignored.
  platform::SetProgressBarPosition(nullptr, 1);
  platform::SetProgressBarRange(nullptr, 100);
  platform::HideWindow(nullptr);
  platform::DestroyWindowAt(nullptr);
}

}  // namespace
