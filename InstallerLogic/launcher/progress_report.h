#pragma once
// The single progress sink: the bar shows base + offset (range 0 to 100) and
// the line "Progress %d%%" goes to the debugger channel whatever the debug
// switch says.
#include <cstdint>

void ReportProgress(int32_t base, int32_t offset);
