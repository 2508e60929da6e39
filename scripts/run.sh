#!/usr/bin/env bash
# The main job: builds both targets, makes the demo installer from demo/ with
# qzbundle, runs it under Wine in the "gui" run mode on a headless display,
# saves screenshots of the progress dialog and of the demo setup program's
# window, and says what happened: exit code, files placed, work directory
# removed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh
say() { printf '[run] %s\n' "$*"; }

bash scripts/setup.sh
say "native build"
configure_and_build native "$(nproc)"
say "Windows build"
configure_and_build windows "$(nproc)"

out=$root/build/demo
rm -rf "$out"; mkdir -p "$out"
qzbundle=$root/build/native/bin/qzbundle
# The vendor's keys: the development keys unless the build names others.
keys=$(sed -n 's/^STUB_KEY_DIR:[A-Z]*=//p' build/windows/CMakeCache.txt)
keys=${keys:-$root/keys/dev}

# The demo payload, plus 48 MB of generated media so that the progress
# dialog stays up long enough to be seen.
cp -r "$root/demo/payload" "$out/payload"
head -c 48000000 /dev/urandom >"$out/payload/media.bin"
{ cat "$root/demo/install_script.txt"; printf 'dep-gui-silent,media.bin,media\\media.bin\n'; } >"$out/install_script.txt"

say "making the demo installer from the released stub with the keys in $keys"
"$qzbundle" build --keys "$keys" --setup "$root/build/windows/bin/demo_setup.exe" --payload "$out/payload" \
  --script "$out/install_script.txt" --stub "$root/build/windows/bin/release/Stub.exe" --type gui \
  --out "$out/demo-installer.exe"

xvfb_start
wine_prefix_new win32 stub-demo
prefix=$WINEPREFIX
on_exit wine_prefix_remove
say "making a Wine prefix in $prefix (32-bit Windows), display $DISPLAY"
wineboot -i >/dev/null 2>&1
temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")

say "running the demo installer in the gui run mode"
rc=0
DEMO_REPORT='C:\demo-report.txt' DEMO_AUTOCLOSE_MS=4000 \
  wine "$out/demo-installer.exe" /S "my dir" &
installer=$!
# The progress dialog (the installer's only window, without a name) shows
# while the payload is unpacked; the setup program's window while it runs.
shot() {  # shot WINDOW_PATTERN FILE DELAY
  for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q "$1"; then
      sleep "$3"
      import -display "$DISPLAY" -window root "$2" && return 0
    fi
    sleep 0.05
  done
  return 1
}
if shot '(has no name): ("demo-installer.exe"' "$out/progress-dialog.png" 0.3; then
  say "screenshot of the progress dialog: $out/progress-dialog.png"
else
  say "the progress dialog did not appear"
fi
if shot '"QzStub demo setup"' "$out/setup-window.png" 0.5; then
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
