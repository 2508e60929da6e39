/*
 * Sets a variable in this process's environment block through the wide Win32 call and ignores
 * failure.
 */
#include "common/environment.h"

#include <windows.h>

#include "common/test_files.h"

void SetTestEnvironment(const std::string& name, const std::string& value) {
  const WideString wideName = Wide(name);
  const WideString wideValue = Wide(value);
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wideName.c_str()),
                          reinterpret_cast<const wchar_t*>(wideValue.c_str()));
}
