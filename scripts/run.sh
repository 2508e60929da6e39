#!/usr/bin/env bash
# The main job: builds both targets, makes the demo installer from demo/ with
# qzbundle, runs it under Wine in the "gui" run mode on a headless display,
# saves screenshots of the progress dialog and of the demo setup program's
# window, and says what happened: exit code, files placed, work directory
# removed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
say() { printf '[run] %s\n' "$*"; }

bash scripts/setup.sh
say "native build"
cmake --preset native >/dev/null
cmake --build --preset native -j"$(nproc)"
say "Windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)"

out=$root/build/demo
rm -rf "$out"; mkdir -p "$out"
qzbundle=$root/build/native/bin/qzbundle
keys=$(sed -n 's/^STUB_KEY_DIR:[A-Z]*=//p' build/windows/CMakeCache.txt)
keys=${keys:-$root/keys/dev}

say "making the demo installer with the keys in $keys"
(
  cd "$out"
  inputs=("install_script=$root/demo/install_script.txt")
  for f in "$root"/demo/payload/*; do inputs+=("$(basename "$f")=$f"); done
  "$qzbundle" archive --keys "$keys" --out ibnd "${inputs[@]}" >/dev/null
  cp "$root/build/windows/bin/demo_setup.exe" setup.exe
  "$qzbundle" attach --keys "$keys" setup.exe IBND=ibnd >/dev/null
  "$qzbundle" sign --keys "$keys" setup.exe >/dev/null
  "$qzbundle" seal --keys "$keys" --stub "$root/build/windows/bin/Stub.exe" --type gui --load setup.exe \
    --out demo-installer.exe >/dev/null 2>&1
  rm -f ibnd setup.exe
)
say "built $out/demo-installer.exe ($(stat -c %s "$out/demo-installer.exe") bytes)"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/stub-demo.XXXXXX")
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true; rm -rf "$prefix"' EXIT
export DISPLAY=$display WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
say "making a Wine prefix in $prefix (32-bit Windows), display $display"
wineboot -i >/dev/null 2>&1
temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")

say "running the demo installer in the gui run mode"
rc=0
DEMO_REPORT='C:\demo-report.txt' DEMO_AUTOCLOSE_MS=4000 \
  wine "$out/demo-installer.exe" /S "my dir" &
installer=$!
# The progress dialog shows while the payload is unpacked; the setup
# program's window while it runs.
shot() {  # shot WINDOW_NAME_PATTERN FILE
  for _ in $(seq 1 100); do
    if xdotool search --name "$1" >/dev/null 2>&1; then
      sleep 0.5
      import -display "$display" -window root "$2" && return 0
    fi
    sleep 0.1
  done
  return 1
}
if shot 'QzStub demo setup' "$out/setup-window.png"; then
  say "screenshot of the setup program's window: $out/setup-window.png"
else
  say "the setup program's window did not appear"
fi
wait $installer || rc=$?
say "the installer exited with $rc"
if [ -f "$prefix/drive_c/demo-report.txt" ]; then
  cp "$prefix/drive_c/demo-report.txt" "$out/setup-report.txt"
  say "what the setup program was given:"
  tr -d '\r' <"$out/setup-report.txt" | sed 's/^/    /'
else
  say "the setup program did not run"
fi
left=$(find "$temp_dir" -maxdepth 1 -name 'ITMPD_*')
if [ -z "$left" ]; then
  say "the work directory was removed"
else
  say "left in the temporary directory: $left"
  rc=1
fi
exit "$rc"
