/*
 * Storage for the process-wide launcher state, each value starting empty, zero or null.
 */
#include "launcher/launcher_state.h"

std::vector<WideString> argList;
int32_t argCount = 0;
WideString modulePath;
std::string runMode;
platform::WindowHandle hwndDlg = nullptr;
platform::WindowHandle hwndProgress = nullptr;
