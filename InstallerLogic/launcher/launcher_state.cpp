#include "launcher/launcher_state.h"

platform::WindowHandle hwndProgress = nullptr;
