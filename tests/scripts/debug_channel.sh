#!/usr/bin/env bash
# A debug line reaches the real debugger channel with its thread prefix when
# the switch is on, and nothing is written when it is off.
set -euo pipefail
. "$STUB_SOURCE_DIR/scripts/lib.sh"
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

if [ "$STUB_TARGET" = windows ]; then
  probe() { WINEDEBUG=+debugstr wine_run "$bin/debug_log_probe.exe" "$1" 2>"$work/err"; }
  channel() { grep -o 'OutputDebugStringA "[^"]*"' "$work/err" | sed 's/^OutputDebugStringA "//; s/"$//' || true; }
  view=""; [ "${WINEARCH:-win32}" = win64 ] && view=/reg:64
  set_switch() { wine reg add 'HKLM\Software\Velmorand' /v CCVRK /t REG_SZ /d "$1" /f $view >/dev/null 2>&1; }
  clear_switch() { wine reg delete 'HKLM\Software\Velmorand' /v CCVRK /f $view >/dev/null 2>&1 || true; }
else
  export STUB_DEBUG_SWITCH_FILE="$work/switch" STUB_DEBUG_OUTPUT="$work/channel"
  probe() { : >"$work/channel"; "$bin/debug_log_probe" "$1"; }
  channel() { cat "$work/channel"; }
  set_switch() { printf '%s' "$1" >"$STUB_DEBUG_SWITCH_FILE"; }
  clear_switch() { rm -f "$STUB_DEBUG_SWITCH_FILE"; }
fi

clear_switch
probe "off-line" >/dev/null
if channel | grep -q 'off-line'; then echo "FAIL: line written with the switch off"; exit 1; fi

set_switch '!Verbose1!'
tid=$(probe "on-line")
got=$(channel | grep 'on-line' || true)
clear_switch
expected="[T $tid] on-line"
if [ "$got" != "$expected" ]; then
  echo "FAIL: expected '$expected' on the channel, got '$got'"; exit 1
fi
echo "debug channel: ok ($expected)"
