#!/usr/bin/env bash
# The stand-in setup program of the end-to-end tests reports exactly what
# they read: its command line, arguments, working directory and the files
# beneath it; it appends, exits with the code it is given, plants the link
# it is asked for and sleeps as long as it is told. On the Windows target the
# Windows build runs under Wine.
set -euo pipefail
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"

if [ "$STUB_TARGET" = windows ]; then
  program="$bin/report_setup.exe"
  run() { wine "$program" "$@"; }
  host_path() { winepath -w "$1" 2>/dev/null; }
  program_path=$(host_path "$program")
  commandline="commandline=\"$program_path\" /S \"my dir\" a\\\"b"
  exit_code=3010  # whole 32-bit codes reach a Windows parent; the shell sees the low byte
  seen_code=$((3010 & 255))
else
  program="$bin/report_setup"
  run() { "$program" "$@"; }
  host_path() { echo "$1"; }
  program_path=$program
  commandline="commandline=$program_path /S my dir a\"b"
  exit_code=7
  seen_code=7
fi
[ -f "$program" ] || { echo "SKIP: $program is not built"; exit 77; }

mkdir -p "$work/cwd/sub dir" "$work/target"
echo a >"$work/cwd/b.txt"; echo b >"$work/cwd/a.txt"; echo c >"$work/cwd/sub dir/c.txt"
echo kept >"$work/target/kept.txt"
echo "earlier line" >"$work/report.txt"
cd "$work/cwd"

rc=0
STUB_TEST_REPORT=$(host_path "$work/report.txt") STUB_TEST_EXIT_CODE=$exit_code \
  run /S "my dir" 'a"b' 2>"$work/stderr" || rc=$?
[ "$rc" = "$seen_code" ] || { cat "$work/stderr"; fail "exit code $rc, expected $seen_code"; }
cwd_line="cwd=$(host_path "$work/cwd")"
cwd_line=${cwd_line%\\}
expected="earlier line
start
$commandline
arg0=$program_path
arg1=/S
arg2=my dir
arg3=a\"b
$cwd_line
file=a.txt
file=b.txt
file=sub dir\\c.txt
end"
actual=$(tr -d '\r' <"$work/report.txt")
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "report differs"; }
echo "report: ok"

# Without a report file it still ends with its code; the sleep holds it.
start=$(date +%s%N)
rc=0; STUB_TEST_SLEEP_MS=1500 run >/dev/null 2>&1 || rc=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$rc" = 0 ] || fail "exit code $rc without STUB_TEST_EXIT_CODE"
[ "$elapsed" -ge 1500 ] || fail "returned after $elapsed ms, asked to sleep 1500"
echo "sleep and default exit code: ok"

# The planted link points at the target, and the report says whether it was
# made. Under Wine no Windows program can make one (see the platform tests).
STUB_TEST_REPORT=$(host_path "$work/report2.txt") STUB_TEST_PLANT_LINK=$(host_path "$work/target") \
  run 2>"$work/stderr" || fail "planting run failed"
outcome=$(tr -d '\r' <"$work/report2.txt" | sed -n 's/^link=//p')
if [ -L "$work/cwd/planted-link" ]; then
  [ "$outcome" = made ] || fail "a link was made, but the report says '$outcome'"
  [ "$(readlink -f "$work/cwd/planted-link")" = "$(readlink -f "$work/target")" ] || fail "link points elsewhere"
  rm "$work/cwd/planted-link"
elif [ "$STUB_TARGET" = windows ] && [ "$outcome" = failed ] && grep -q "cannot make a link" "$work/stderr"; then
  echo "planted-link: Wine cannot make links (reported as link=failed)"
else
  cat "$work/stderr"; fail "no planted-link (report: '$outcome')"
fi
tr -d '\r' <"$work/report2.txt" | tail -n 2 | head -n 1 | grep -q '^link=' || fail "the link line is not just before end"
tr -d '\r' <"$work/report2.txt" | tail -n 1 | grep -qx end || fail "no end line with a planted link"
[ -f "$work/target/kept.txt" ] || fail "the target lost its file"
echo "planted link: ok"
