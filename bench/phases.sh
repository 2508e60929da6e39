#!/usr/bin/env bash
# Time per phase of the stub on a large installer, from its own debug log:
# extract "LOAD", extract "IBND", verify the archive, extract the entries,
# validate the setup program, run it, clean up (and, before those, the start
# and the check of the installer's own signature).
#
#   bash bench/phases.sh [INSTALLER]   # after the builds (build/native; build/windows for Wine)
#
# INSTALLER: a bundle whose setup program is a native program, run with
# build/native/bin/stub-run. Without it the script makes one the way
# bench/run.sh does: the same payload (BENCH_SIZE_MB, default 200, in
# BENCH_WORK, default build/bench), report_setup as the setup program, the
# release Stub.exe as the carrier, run mode "silent", one line per file.
#
# Stub.exe under Wine runs as a second variant when the Windows build is
# there and no INSTALLER was given (it needs a bundle around the Windows
# report_setup.exe, made from the same payload), or when
# PHASES_WINE_INSTALLER names one; PHASES_WINE=0 leaves it out. Wine runs in
# WINEPREFIX (default BENCH_WORK/wine-prefix, 32-bit), where the debug switch
# is set for the runs and removed afterwards.
#
# PHASES_RUNS (default 5): runs per variant, interleaved, warm cache.
# Writes bench/phases.txt (median and min-max per phase) and bench/phases.png;
# the raw times are in BENCH_WORK/phases-times.tsv, the plotted medians in
# BENCH_WORK/phases.dat.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$src/build/native/bin
winbin=$src/build/windows/bin
runs=${PHASES_RUNS:-5}
size_mb=${BENCH_SIZE_MB:-200}
work=${BENCH_WORK:-$src/build/bench}
keys=$src/keys/dev
stub_exe=$winbin/release/Stub.exe
say() { echo "phases: $*" >&2; }
. "$src/bench/payload.sh"
. "$src/scripts/lib.sh"

for tool in python3 gnuplot; do
  command -v "$tool" >/dev/null || { say "missing $tool: bash scripts/setup.sh installs it"; exit 1; }
done
[ -x "$bin/stub-run" ] || { say "missing $bin/stub-run: build the native preset first"; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

# build_installer SETUP OUT: the payload's installer around SETUP, remade
# when the payload, the setup program, the stub or qzbundle is newer.
build_installer() {
  local setup=$1 out=$2 input
  for input in "$work/payload.done" "$setup" "$stub_exe" "$bin/qzbundle"; do
    [ -f "$out" ] && [ ! "$input" -nt "$out" ] || { rm -f "$out"; break; }
  done
  [ -f "$out" ] && return 0
  say "building $out"
  write_bench_script "$work/payload" silent >"$work/phases-script.txt"
  cp "$setup" "$work/phases-setup.bin"
  "$bin/qzbundle" build --keys "$keys" --setup "$work/phases-setup.bin" --payload "$work/payload" \
    --script "$work/phases-script.txt" --stub "$stub_exe" --type silent --quiet --out "$out" >/dev/null
  rm -f "$work/phases-setup.bin"
}

wine_installer=${PHASES_WINE_INSTALLER:-}
if [ $# -ge 1 ]; then
  installer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  [ -f "$installer" ] || { say "no installer $1"; exit 1; }
else
  for tool in "$bin/qzbundle" "$bin/report_setup" "$stub_exe"; do
    [ -e "$tool" ] || { say "missing $tool: build both presets first"; exit 1; }
  done
  make_bench_payload "$work" "$size_mb"
  installer=$work/phases-native.exe
  build_installer "$bin/report_setup" "$installer"
  if [ -z "$wine_installer" ] && [ -f "$winbin/report_setup.exe" ] && command -v wine >/dev/null; then
    wine_installer=$work/phases-wine.exe
    build_installer "$winbin/report_setup.exe" "$wine_installer"
  fi
fi
[ "${PHASES_WINE:-1}" = 0 ] && wine_installer=""

wine_args=()
if [ -n "$wine_installer" ]; then
  export WINEPREFIX=${WINEPREFIX:-$work/wine-prefix} WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
  fi
  view=""; [ "$WINEARCH" = win64 ] && view=/reg:64
  # One persistent wineserver for all runs, as bench/run.sh keeps it, so
  # that "start" is the stub's start and not the server's (about 0.5 s).
  wine_server_persistent
  wine reg add 'HKLM\Software\Velmorand' /v CCVRK /t REG_SZ /d '!Verbose1!' /f $view >/dev/null 2>&1
  on_exit 'wine reg delete "HKLM\Software\Velmorand" /v CCVRK /f $view >/dev/null 2>&1 || true'
  wine_args=(--wine "$wine_installer")
fi

times=$work/phases-times.tsv
: >"$times"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
python3 "$src/bench/phase_times.py" run --runs "$runs" --work "$work" --out "$times" \
  --native "$bin/stub-run" "$installer" "${wine_args[@]}"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

payload_note="installer: $(basename "$installer"), $(stat -c %s "$installer") bytes"
[ -f "$work/payload.done" ] && [ $# -eq 0 ] &&
  payload_note+="; payload: $(find "$work/payload" -type f | wc -l) files, $(du -sb "$work/payload" | cut -f1) bytes"
python3 "$src/bench/phase_times.py" summary --times "$times" --text "$src/bench/phases.txt" \
  --data "$work/phases.dat" \
  --note "Time per phase of the stub, seconds: median (min-max) of $runs interleaved runs, warm cache (bash bench/phases.sh)" \
  --note "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(date -u +%Y-%m-%d)" \
  --note "load average (1, 5, 15 min) before the runs: $load_before; after: $load_after" \
  --note "$payload_note" \
  --note "phase boundaries: the stub's debug lines, stamped on arrival (native: a FIFO reader; Wine: +timestamp)"

gnuplot <<GP
set terminal pngcairo size 900,480 font "sans,10"
set output "$src/bench/phases.png"
set title "Time per phase of the stub (median of $runs runs; load $load_before)"
set ylabel "seconds"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set grid ytics
set key top left
set xtics rotate by -30 nomirror
set yrange [0:*]
plot for [col=2:*] "$work/phases.dat" using col:xtic(1) title columnheader(col)
GP
say "wrote bench/phases.txt and bench/phases.png"
