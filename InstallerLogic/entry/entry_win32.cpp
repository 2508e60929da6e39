// Windows process entry (Win32 only): a GUI program with a wide entry point.
// It only forwards the stub's own path and its arguments.
#include <windows.h>

#include "launcher/stub_main.h"
#include "platform/platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  return StubMain(platform::ModulePath(),
                  platform::SplitCommandLineText(reinterpret_cast<const WideChar*>(commandLine)));
}
