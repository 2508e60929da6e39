// Windows process entry (Win32 only): a GUI program with a wide entry point.
#include <windows.h>

#include "launcher/entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return StubMain(); }
