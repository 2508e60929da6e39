#pragma once
// The bridge between UTF-16 paths and UTF-8 byte strings. Never the ANSI
// code page. Invalid input is replaced with U+FFFD; failures give "".
#include <string>

#include "platform/wide_string.h"

// `wholeLength` false: the source ends at its first zero code unit, as for a
// zero-terminated string. True: every code unit is converted, zeros included.
std::string WideToUtf8(const WideString& source, bool wholeLength = false);
WideString Utf8ToWide(const std::string& source, bool wholeLength = false);
