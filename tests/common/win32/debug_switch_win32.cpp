// Test helper, Win32 only: writes the registry switch in the 64-bit view.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/debug_switch.h"
#include "common/test_files.h"

namespace {
HKEY OpenSwitchKey() {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY makes a 32-bit test use the 64-bit registry view; RegCreateKeyExW also creates
  // the key when it is missing.
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmorand", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  EXPECT_EQ(rc, ERROR_SUCCESS) << "RegCreateKeyExW";
  return key;
}
}  // namespace

void SetDebugSwitch(const std::string& utf8Value, SwitchType type) {
  HKEY key = OpenSwitchKey();
  // OpenSwitchKey has already recorded the failure; the switch is left as it was.
  if (key == nullptr) return;
  WideString value = Wide(utf8Value);
  // The byte count includes the terminating null, as registry string values need.
  DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(WideChar));
  LONG rc = RegSetValueExW(key, L"CCVRK", 0, type == SwitchType::String ? REG_SZ : REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(value.c_str()), size);
  EXPECT_EQ(rc, ERROR_SUCCESS) << "RegSetValueExW";
  RegCloseKey(key);
}

void ClearDebugSwitch() {
  HKEY key = OpenSwitchKey();
  if (key == nullptr) return;
  // Any failure, including a value that is already absent, is ignored.
  RegDeleteValueW(key, L"CCVRK");
  RegCloseKey(key);
}

bool DebugSwitchHasTypes() { return true; }
