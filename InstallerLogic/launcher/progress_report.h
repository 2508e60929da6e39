#pragma once
// The single progress sink: the bar shows base + offset (range 0 to 100) and
// the line "Progress %d%%" goes to the debugger channel whatever the debug
// switch says.
#include <cstdint>

#include "platform/platform.h"

void ReportProgress(int32_t base, int32_t offset);

// Runs while the progress dialog handles WM_INITDIALOG: keeps its progress
// bar (control 1000) in `*context`, a platform::WindowHandle (the launcher
// passes `hwndProgress`).
void OnProgressDialogInit(void* context, platform::WindowHandle dialog, platform::WindowHandle progressBar);
