#pragma once
// Sets an environment variable of the test process, so that the programs it
// starts inherit it (setenv; SetEnvironmentVariableW under Windows).
#include <string>

void SetTestEnvironment(const std::string& name, const std::string& value);
