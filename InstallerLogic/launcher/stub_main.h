#pragma once
// The stub's process entry, after the platform's own entry point, which only
// forwards what it was given.
#include <vector>

#include "platform/wide_string.h"

// Runs the stub with `modulePath` taken as its own image and `argList` as
// its arguments (as CommandLineToArgvW splits the text after the program
// name: never empty): writes the launcher's state, checks the run mode and
// the image's signature, then runs the install worker (beside the dialog in
// the run mode "gui"). Returns the process exit code.
int StubMain(const WideString& modulePath, const std::vector<WideString>& argList);
