#pragma once
// The process-wide launcher state. The entry thread writes it before the
// install worker starts; the worker only reads it.
#include "platform/platform.h"

// The progress bar of the "Please Wait..." dialog; null while there is no dialog.
extern platform::WindowHandle hwndProgress;
