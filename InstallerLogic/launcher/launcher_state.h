#pragma once
// The process-wide launcher state. The entry writes it before the install
// worker starts; the worker only reads it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// The stub's arguments, split by the Windows rules from the text after the
// program name (never empty: without arguments, the stub's own path).
extern std::vector<WideString> argList;
extern int32_t argCount;
// The stub's own image file.
extern WideString modulePath;
// The content of "TYPE", trailing filler removed.
extern std::string runMode;
// The "Please Wait..." dialog and its progress bar; null while there is none.
extern platform::WindowHandle hwndDlg;
extern platform::WindowHandle hwndProgress;

// The run mode with a dialog and message boxes.
constexpr const char* GuiRunMode = "gui";
