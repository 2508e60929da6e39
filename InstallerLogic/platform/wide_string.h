#pragma once
// Paths and command lines are UTF-16 on every platform. On Windows the code
// units are handed to the wide API as they are; the POSIX backend converts
// them to UTF-8 at the system call.
#include <string>

using WideChar = char16_t;
using WideString = std::u16string;
