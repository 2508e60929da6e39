/*
 * Sends each progress value to the debugger channel and, once the dialog has handed over its bar,
 * to that bar as well.
 */
#include "launcher/progress_report.h"

#include <cstdio>

#include "launcher/launcher_state.h"
#include "support/debug_log.h"

void ReportProgress(int32_t base, int32_t offset) {
  // The sum wraps like the 32-bit addition it stands for, without overflow.
  const int32_t position = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(offset));
  char line[1024];
  std::snprintf(line, sizeof line, "Progress %d%%", static_cast<int>(position));
  WriteDebuggerChannel(line);
  if (hwndProgress != nullptr) platform::SetProgressBarPosition(hwndProgress, position);
}

// The dialog handle is ignored; only the progress bar is kept, written through the caller's
// pointer.
void OnProgressDialogInit(void* context, platform::WindowHandle, platform::WindowHandle progressBar) {
  *static_cast<platform::WindowHandle*>(context) = progressBar;
}
