// Test helper, POSIX only: the switch is a file; tests point the stub at a
// file of their own through STUB_DEBUG_SWITCH_FILE.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/debug_switch.h"

namespace {
const std::string& SwitchPath() {
  static const std::string path = [] {
    std::string p = "/tmp/stubtest_switch_" + std::to_string(::getpid());
    ::setenv("STUB_DEBUG_SWITCH_FILE", p.c_str(), 1);
    return p;
  }();
  return path;
}
}  // namespace

void SetDebugSwitch(const std::string& utf8Value, SwitchType) {
  FILE* f = std::fopen(SwitchPath().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(utf8Value.data(), 1, utf8Value.size(), f);
  std::fclose(f);
}

void ClearDebugSwitch() { std::remove(SwitchPath().c_str()); }

bool DebugSwitchHasTypes() { return false; }
