#!/usr/bin/env bash
# The main job: builds both targets and runs the Windows stub under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { printf '[run] %s\n' "$*"; }

bash scripts/setup.sh
say "native build"
cmake --preset native >/dev/null
cmake --build --preset native -j"$(nproc)"
say "Windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/stub-run.XXXXXX")
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
say "making a Wine prefix in $prefix"
wineboot -i >/dev/null 2>&1
say "running build/windows/bin/Stub.exe under Wine"
rc=0
wine build/windows/bin/Stub.exe || rc=$?
say "Stub.exe exited with $rc"
