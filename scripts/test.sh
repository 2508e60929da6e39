#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the native tree (plain
# and with AddressSanitizer/UBSan) and the Windows tree, runs the native
# tests, runs each fuzz harness briefly, then the Windows test binaries under
# Wine, once in a fresh 32-bit prefix and once in a fresh 64-bit prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
# No test reads its input: whatever the caller's standard input is (a
# terminal, a pipe, a socket), the tests get none. Wine otherwise waits
# several seconds at the start of every console program when it inherits
# an unusual one.
exec </dev/null
. scripts/lib.sh
say() { printf '\n[test] %s\n' "$*"; }

bash scripts/setup.sh

JOBS=${JOBS:-$(nproc)}

say "native build"
configure_and_build native "$JOBS"

say "native build with AddressSanitizer and UBSan"
configure_and_build native-asan "$JOBS"

# The Windows build comes before any test: the native script tests bundle
# and sign the cross-built Stub.exe.
say "Windows build (i686-w64-mingw32)"
configure_and_build windows "$JOBS"

say "native tests"
ctest --preset native -j"$JOBS"

say "native tests with AddressSanitizer and UBSan"
ctest --preset native-asan -j"$JOBS"  # leak detection on, script tests left out

# Every libFuzzer harness for a short while (scripts/fuzz.sh SECONDS runs
# them longer); a crash, leak or leftover file fails the run.
say "fuzzing: each harness for ${FUZZ_SECONDS:-30} s"
FUZZ_JOBS=$JOBS FUZZ_NICE=0 bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

# Each Wine run gets its own new prefix, removed afterwards (also when the
# run is interrupted).
on_exit wine_prefix_remove
run_wine_tests() {
  local arch=$1
  wine_prefix_new "$arch"
  say "Windows tests under Wine, $arch prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  local rc=0
  ctest --preset windows || rc=$?
  wine_prefix_remove
  return $rc
}
run_wine_tests win32
run_wine_tests win64

say "all tests passed"
