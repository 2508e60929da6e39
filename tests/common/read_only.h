#pragma once
// Marks a file read-only the way a setup program may leave one: the
// read-only attribute on Windows, mode 0444 on POSIX.
#include "platform/wide_string.h"

// True when the mark was set.
bool MakeReadOnly(const WideString& path);
