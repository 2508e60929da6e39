#pragma once
// Sets the machine-wide debug switch for tests: the registry value under
// Windows (Wine), a switch file natively (pointed to by the environment).
#include <string>

enum class SwitchType { String, ExpandString };

// Sets the switch to `utf8Value` with the given value type.
void SetDebugSwitch(const std::string& utf8Value, SwitchType type = SwitchType::String);
// Removes the switch.
void ClearDebugSwitch();
// Whether this platform can store a value of the wrong type.
bool DebugSwitchHasTypes();
