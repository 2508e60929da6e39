#!/usr/bin/env bash
# Instructions per payload byte of stub-run, per phase, under callgrind: a
# figure that load on the machine does not move, guarded against growth.
#
#   bash bench/callgrind.sh            # compare with bench/callgrind-reference.txt
#   bash bench/callgrind.sh --record   # write that reference anew (after an intended change)
#
# The bundle: a 14 MB payload of text, binary records, random bytes and small
# files, the same bytes on every run (bench/callgrind_payload.py), report_setup
# as the setup program, the release Stub.exe as the carrier, run mode
# "silent". stub-run runs once under callgrind with a clean environment and
# the debug log off; callgrind dumps its counts at the calls that begin each
# phase (--dump-before), and bench/callgrind_phases.py adds up
# the dumps per phase. The setup program itself is not traced.
#
# Exit status 1 when a phase, or the whole run, takes more than
# CALLGRIND_LIMIT_PERCENT (default 10) percent more instructions per byte than
# the reference; each such phase gets a line naming it, its reference and its
# figure. CALLGRIND_RECORD=1 does what --record does. Work files go to
# CALLGRIND_WORK (default build/callgrind); CALLGRIND_REFERENCE names another
# reference file.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$src/build/native/bin
stub_exe=$src/build/windows/bin/release/Stub.exe
keys=$src/keys/dev
work=${CALLGRIND_WORK:-$src/build/callgrind}
reference=${CALLGRIND_REFERENCE:-$src/bench/callgrind-reference.txt}
limit=${CALLGRIND_LIMIT_PERCENT:-10}
record=${CALLGRIND_RECORD:-0}
[ "${1:-}" = --record ] && record=1
say() { echo "callgrind: $*" >&2; }

command -v valgrind >/dev/null || { say "missing valgrind: bash scripts/setup.sh installs it"; exit 1; }
for tool in "$bin/stub-run" "$bin/qzbundle" "$bin/report_setup" "$stub_exe"; do
  [ -e "$tool" ] || { say "missing $tool: build both presets first"; exit 1; }
done
mkdir -p "$work"
work=$(cd "$work" && pwd)

# ---------------------------------------------------------------- bundle
generator=$src/bench/callgrind_payload.py
if [ ! -f "$work/payload.done" ] || [ "$generator" -nt "$work/payload.done" ]; then
  say "making the payload in $work/payload"
  rm -rf "$work/payload"
  mkdir -p "$work/payload"
  python3 "$generator" "$work/payload"
  touch "$work/payload.done"
fi
payload_bytes=$(find "$work/payload" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
installer=$work/installer.exe
for input in "$work/payload.done" "$bin/qzbundle" "$bin/report_setup" "$stub_exe"; do
  [ -f "$installer" ] && [ ! "$input" -nt "$installer" ] || { rm -f "$installer"; break; }
done
if [ ! -f "$installer" ]; then
  say "building $installer"
  (cd "$work/payload" && find . -type f | sed 's|^\./||' | sort) | while IFS= read -r f; do
    e=${f//\//\\}; echo "dep-silent,$e,$e"
  done >"$work/script.txt"
  cp "$bin/report_setup" "$work/setup.bin"
  "$bin/qzbundle" build --keys "$keys" --setup "$work/setup.bin" --payload "$work/payload" \
    --script "$work/script.txt" --stub "$stub_exe" --type silent --quiet --out "$installer" >/dev/null
fi

# ---------------------------------------------------------------- run
# Each dump closes the part of the run before it; the names are the calls
# that begin the phases (see bench/callgrind_phases.py).
rm -rf "$work/out" "$work/tmp"
mkdir -p "$work/out" "$work/tmp"
say "running stub-run under callgrind (about a minute)"
cd "$work"
env -i PATH=/usr/bin:/bin TMPDIR="$work/tmp" STUB_DEBUG_SWITCH_FILE="$work/no-such-switch" \
  valgrind --tool=callgrind --callgrind-out-file="$work/out/callgrind.out" \
  --dump-before='ValidateImage(*' --dump-before='ExtractAttachment(*' \
  --dump-before='ArchiveReader::OpenArchive(*' --dump-before='ArchiveReader::FindEntry(*' \
  --dump-before='BuildSetupCommandLine(*' --dump-before='CleanupList::Run(*' \
  "$bin/stub-run" "$installer" >"$work/valgrind.log" 2>&1 || {
  say "stub-run failed under callgrind (exit $?); see $work/valgrind.log"; exit 1
}

args=(--dumps "$work/out" --payload-bytes "$payload_bytes" --reference "$reference" --limit "$limit")
[ "$record" = 1 ] && args+=(--record \
  --note "Instructions per payload byte of stub-run, per phase (bash bench/callgrind.sh; --record writes this file)" \
  --note "payload: $(find "$work/payload" -type f | wc -l) files, $payload_bytes bytes; installer: $(stat -c %s "$installer") bytes" \
  --note "stub-run from $(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?'), $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$src/build/native/CMakeCache.txt") build; $(valgrind --version); $(lscpu | sed -n 's/^Model name: *//p')")
python3 "$src/bench/callgrind_phases.py" "${args[@]}"
