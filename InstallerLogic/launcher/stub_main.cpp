#include "launcher/stub_main.h"

#include <cstdio>
#include <exception>

#include "container/attachment_reader.h"
#include "format/attachment_format.h"
#include "keys/key_constants.h"
#include "launcher/install_worker.h"
#include "launcher/launcher_state.h"
#include "launcher/progress_report.h"
#include "platform/platform.h"
#include "signature/image_validation.h"
#include "support/debug_log.h"

namespace {

constexpr int ExitInvalidImage = 2;

// Removes trailing filler: every last byte whose value read as a signed
// byte is at most 0x20 (line ends, blanks, NULs, bytes 0x80-0xFF).
std::string TrimRunMode(std::string text) {
  while (!text.empty() && static_cast<signed char>(text.back()) <= 0x20) text.pop_back();
  return text;
}

// The "gui" run: the dialog on this thread, the worker on a second one.
uint32_t RunWithDialog() {
  uint32_t lastError = 0;
  const int controlsResult = platform::InitProgressControls(&lastError);
  char line[1024];
  std::snprintf(line, sizeof line, "iccRes %d le %d\n", controlsResult, static_cast<int>(lastError));
  WriteDebuggerChannel(line);

  hwndDlg = platform::CreateProgressDialog(OnProgressDialogInit, &hwndProgress, &lastError);
  std::snprintf(line, sizeof line, "dlg is %p, le %d", hwndDlg, static_cast<int>(lastError));
  WriteDebuggerChannel(line);
  std::snprintf(line, sizeof line, "hwndProgress is %p", hwndProgress);
  WriteDebuggerChannel(line);
  if (hwndProgress != nullptr) platform::SetProgressBarRange(hwndProgress, 100);
  if (hwndProgress != nullptr) platform::SetProgressBarPosition(hwndProgress, 0);

  uint32_t result = InstallFailed;
  platform::ThreadHandle worker = platform::StartThread(InstallWorker, nullptr);
  if (worker == nullptr) {
    // No second thread: the worker runs here; the dialog shows its progress
    // only as far as messages are processed on the way.
    DebugLog("Could not start the worker thread; running it on the entry thread\n");
    result = InstallWorker(nullptr);
  } else {
    result = platform::PumpMessagesUntilThreadEnds(worker);
    platform::CloseThread(worker);
  }
  platform::DestroyWindowAt(hwndDlg);
  return result;
}

int RunStub(const WideString& ownPath, const std::vector<WideString>& arguments) {
  // A released stub carries no keys until a vendor stamps theirs in; it
  // trusts nothing before that.
  if (!AreStubKeysStamped()) {
    DebugLog("No keys were ever stamped into this stub\n");
    return ExitInvalidImage;
  }
  argList = arguments;
  argCount = static_cast<int32_t>(arguments.size());
  modulePath = ownPath;

  const std::string type = ReadAttachment(modulePath, RunModeTag);
  if (type.empty()) return static_cast<int>(InstallFailed);
  runMode = TrimRunMode(type);

  char line[1024];
  std::snprintf(line, sizeof line, "Type is %s\n", runMode.c_str());
  WriteDebuggerChannel(line);

  if (!ValidateImage(modulePath, false)) {
    DebugLog("\n##installer file is not valid!");
    if (runMode == GuiRunMode) platform::ShowErrorMessage(u"Installer file is corrupted.", u"Error");
    return ExitInvalidImage;
  }
  const uint32_t result = runMode == GuiRunMode ? RunWithDialog() : InstallWorker(nullptr);
  return static_cast<int>(result);
}

}  // namespace

int StubMain(const WideString& ownPath, const std::vector<WideString>& arguments) {
  platform::RestrictLibrarySearchPath();
  try {
    return RunStub(ownPath, arguments);
  } catch (...) {
    return static_cast<int>(InstallFailed);
  }
}
