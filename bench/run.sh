#!/usr/bin/env bash
# Speed and memory of the stub on a large installer, against makeself and
# against the floor of the work it does (hashing, decompressing, copying);
# Stub.exe under Wine against the native stub-run; qzbundle build against
# makeself packing the same payload; and the stub's time on one entry against
# 250 entries of the same total size.
#
#   bash bench/run.sh               # after both builds (build/native, build/windows)
#   BENCH_QUICK=1 bash bench/run.sh # a small payload and 2 runs, to try it out
#
# Environment: BENCH_RUNS (default 5), BENCH_SIZE_MB (payload, default 200),
# BENCH_BUILD_RUNS (qzbundle build and makeself packing, default 3),
# BENCH_LINEAR_MB (each of the two entry-count payloads, default 64),
# BENCH_WORK (default build/bench; payloads, installers and the Wine prefix
# stay there between runs and are never committed), BENCH_RESULTS (default
# bench/results.md), BENCH_BASELINE (a build directory whose bin/stub-run and
# bin/qzbundle are measured too, e.g. a build of an older commit).
# BENCH_QUICK=1 changes the defaults to 16 MB, 2 runs, 2 build runs, 8 MB
# entry-count payloads, work directory build/bench-quick and results in
# build/bench-quick/results.md, so that the full payload and the committed
# results are left alone.
#
# The payload: regular files copied from /usr (three quarters) and random
# files (the rest), about 150 files. The installers: `qzbundle build` with
# report_setup as the setup program (signed by build) on the cross-built
# release Stub.exe as the carrier, run mode "silent", one script line per
# file; the native report_setup for stub-run, the Windows one
# (build/windows/bin/report_setup.exe) for Stub.exe under Wine. Every variant
# runs BENCH_RUNS times, interleaved (A B C A B C ...), warm cache; the
# medians and min-max go to the results file.
#   to start: from the launch to the setup program's start (report_setup's
#             report file, written in its first milliseconds; for makeself
#             its setup script's first command)
#   to end:   from the launch to the end of the process (work directory gone)
#   peak RSS: /usr/bin/time's maximum resident set size
#
# Wine runs in a private 32-bit prefix under the work directory, made once
# (wineboot -i). One wineserver is started persistent (wineserver -p) before
# the runs and stopped after them, so that no run pays the server's start;
# the times under Wine are those of a user whose Wine session is already up.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$src/build/native/bin
. "$src/bench/payload.sh"  # make_bench_payload, write_bench_script: shared with phases.sh
. "$src/scripts/lib.sh"     # wine_server_persistent
quick=${BENCH_QUICK:-}
if [ -n "$quick" ] && [ "$quick" != 0 ]; then
  runs=${BENCH_RUNS:-2}
  size_mb=${BENCH_SIZE_MB:-16}
  build_runs=${BENCH_BUILD_RUNS:-2}
  linear_mb=${BENCH_LINEAR_MB:-8}
  work=${BENCH_WORK:-$src/build/bench-quick}
  results=${BENCH_RESULTS:-$work/results.md}
else
  runs=${BENCH_RUNS:-5}
  size_mb=${BENCH_SIZE_MB:-200}
  build_runs=${BENCH_BUILD_RUNS:-3}
  linear_mb=${BENCH_LINEAR_MB:-64}
  work=${BENCH_WORK:-$src/build/bench}
  results=${BENCH_RESULTS:-$src/bench/results.md}
fi
baseline=${BENCH_BASELINE:-}
stub_exe=$src/build/windows/bin/release/Stub.exe
windows_setup=$src/build/windows/bin/report_setup.exe
keys=$src/keys/dev
for tool in "$bin/qzbundle" "$bin/stub-run" "$bin/report_setup" "$stub_exe" "$windows_setup"; do
  [ -e "$tool" ] || { echo "missing $tool: build both presets first" >&2; exit 1; }
done
for tool in makeself libdeflate-gunzip openssl /usr/bin/time wine wineboot wineserver winepath; do
  command -v "$tool" >/dev/null || { echo "missing $tool: bash scripts/setup.sh installs it" >&2; exit 1; }
done
mkdir -p "$work"
cd "$work"
now() { date +%s.%N; }
mtime() { stat -c %.9Y "$1"; }
say() { echo "bench: $*" >&2; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# ---------------------------------------------------------------- payload
make_bench_payload "$work" "$size_mb"
file_count=$(find payload -type f | wc -l)
payload_bytes=$(du -sb payload | cut -f1)

# ---------------------------------------------------------------- entry-count payloads
# The same bytes once as 1 file and once as 250 files: each of the 250 is half
# random data and half text (C headers from /usr/include, repeated as needed),
# and the single file is the 250 joined in order.
linear_pieces=250
if [ ! -f linear.done ] || [ "$(cat linear.done)" != "$linear_mb" ]; then
  say "making the entry-count payloads (${linear_mb} MB each: 1 file and $linear_pieces files)"
  rm -rf linear1 linear250; mkdir -p linear1 linear250
  half=$((linear_mb * 1024 * 1024 / (2 * linear_pieces)))
  head -c $((half * linear_pieces)) /dev/urandom >random.tmp
  headers=$(find /usr/include -type f -name '*.h' | sort)
  [ -n "$headers" ] || { echo "no C headers in /usr/include for the text half" >&2; exit 1; }
  : >text.tmp
  while [ "$(stat -c %s text.tmp)" -lt $((half * linear_pieces)) ]; do
    echo "$headers" | xargs cat >>text.tmp
  done
  truncate -s $((half * linear_pieces)) text.tmp
  for i in $(seq 0 $((linear_pieces - 1))); do
    name=linear250/part$(printf '%03d' "$i").bin
    dd if=random.tmp bs="$half" skip="$i" count=1 status=none >"$name"
    dd if=text.tmp bs="$half" skip="$i" count=1 status=none >>"$name"
  done
  cat linear250/part*.bin >linear1/all.bin
  rm -f random.tmp text.tmp
  echo "$linear_mb" >linear.done
fi
linear_bytes=$(stat -c %s linear1/all.bin)

# ---------------------------------------------------------------- installers
write_bench_script payload silent >script.txt
write_bench_script linear1 silent >script-linear1.txt
write_bench_script linear250 silent >script-linear250.txt
# build_installer QZBUNDLE SETUP PAYLOAD SCRIPT OUT: prints the seconds taken
build_installer() {
  cp "$2" setup.bin
  local t0 t1
  t0=$(now)
  "$1" build --keys "$keys" --setup setup.bin --payload "$3" --script "$4" \
    --stub "$stub_exe" --type silent --quiet --out "$5" >/dev/null
  t1=$(now)
  sub "$t1" "$t0"
}
say "building the installers"
build_installer "$bin/qzbundle" "$bin/report_setup" payload script.txt installer.exe >/dev/null
build_installer "$bin/qzbundle" "$windows_setup" payload script.txt installer-wine.exe >/dev/null
build_installer "$bin/qzbundle" "$bin/report_setup" linear1 script-linear1.txt installer-linear1.exe >/dev/null
build_installer "$bin/qzbundle" "$bin/report_setup" linear250 script-linear250.txt installer-linear250.exe >/dev/null
installer_bytes=$(stat -c %s installer.exe)
wine_installer_bytes=$(stat -c %s installer-wine.exe)
stub_exe_bytes=$(stat -c %s "$stub_exe")
baseline_build_seconds=""
if [ -n "$baseline" ]; then
  baseline_build_seconds=$(build_installer "$baseline/bin/qzbundle" "$bin/report_setup" payload script.txt \
    installer-baseline.exe)
fi

# makeself: the same payload, gzip, sha256; its setup script notes the time
# it starts.
rm -rf makeself-src; mkdir makeself-src
cp -al payload/. makeself-src/
printf '#!/bin/sh\ndate +%%s.%%N >"$BENCH_MARK"\n' >makeself-src/bench_setup.sh
chmod +x makeself-src/bench_setup.sh
pack_makeself() {  # OUT
  makeself --gzip --sha256 --nox11 --quiet makeself-src "$1" "bench payload" ./bench_setup.sh >/dev/null
}
if [ ! -f makeself.run ] || [ payload.done -nt makeself.run ]; then
  say "building the makeself archive"
  pack_makeself makeself.run
fi

# ---------------------------------------------------------------- Wine
export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all
unset DISPLAY  # run mode "silent": no window; keep Wine off any display
if [ ! -f "$WINEPREFIX/bench.ready" ]; then
  say "making the Wine prefix $WINEPREFIX (32-bit)"
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/bench.ready"
fi
# The prefix is the benchmark's own: a server left running in it (by an
# interrupted run, or someone trying things by hand) is stopped first.
wine_server_persistent  # until wineserver -k below
wine_report=$(winepath -w "$work/report.txt" 2>/dev/null)
# One run outside the figures: starts Wine's own processes of the session.
STUB_TEST_REPORT=$wine_report wine "$windows_setup" >/dev/null 2>&1
rm -f report.txt

# ---------------------------------------------------------------- runs
mkdir -p tmp
: >times.txt
# run_variant NAME: one timed run; appends "NAME to-start to-end peak-KiB load1"
run_variant() {
  local t0 t1 start
  rm -f report.txt mark.txt
  case $1 in
    stub | stub-baseline | linear1 | linear250)
      local runner=$bin/stub-run installer=installer.exe
      case $1 in
        stub-baseline) runner=$baseline/bin/stub-run installer=installer-baseline.exe ;;
        linear1 | linear250) installer=installer-$1.exe ;;
      esac
      t0=$(now)
      STUB_TEST_REPORT=$work/report.txt TMPDIR=$work/tmp \
        /usr/bin/time -f %M -o rss.txt "$runner" "$work/$installer" >/dev/null
      t1=$(now); start=$(mtime report.txt) ;;
    wine)
      t0=$(now)
      STUB_TEST_REPORT=$wine_report /usr/bin/time -f %M -o rss.txt wine "$work/installer-wine.exe" >/dev/null 2>&1
      t1=$(now); start=$(mtime report.txt) ;;
    wine-bare)
      # report_setup.exe started by itself: what any program pays to start
      # under Wine, and the resident size of Wine's own libraries.
      t0=$(now)
      STUB_TEST_REPORT=$wine_report /usr/bin/time -f %M -o rss.txt wine "$windows_setup" >/dev/null 2>&1
      t1=$(now); start=$(mtime report.txt) ;;
    makeself)
      t0=$(now)
      BENCH_MARK=$work/mark.txt TMPDIR=$work/tmp /usr/bin/time -f %M -o rss.txt ./makeself.run --quiet --nox11 >/dev/null
      t1=$(now); start=$(cat mark.txt) ;;
  esac
  echo "$1 $(sub "$start" "$t0") $(sub "$t1" "$t0") $(tail -1 rss.txt) $(cut -d' ' -f1 /proc/loadavg)" >>times.txt
}
variants="stub makeself wine wine-bare linear1 linear250"
[ -n "$baseline" ] && variants="stub-baseline $variants"
load_before=$(loadavg)
for i in $(seq 1 "$runs"); do
  for v in $variants; do say "run $i: $v"; run_variant "$v"; done
done
load_after=$(loadavg)

# Memory under Wine: /usr/bin/time's figure counts pages of files mapped into
# the process as well as its own memory. One more run, outside the timed ones,
# reads /proc/<pid>/status of the process Stub.exe runs in every 20 ms: the
# largest RssAnon (its own memory, and the sections of its image that Wine's
# loader copied instead of mapping) and RssFile (mapped files: Wine's
# libraries, Stub.exe and the installer it maps; the kernel may drop them).
say "sampling Stub.exe's memory under Wine"
rm -f report.txt
STUB_TEST_REPORT=$wine_report wine "$work/installer-wine.exe" >/dev/null 2>&1 &
wine_pid=$!  # the wine launcher execs the loader: the same process runs Stub.exe
wine_anon=0; wine_file=0
while kill -0 "$wine_pid" 2>/dev/null; do
  read -r anon file < <(awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } END { print a + 0, f + 0 }' \
    "/proc/$wine_pid/status" 2>/dev/null || echo "0 0")
  [ "$anon" -le "$wine_anon" ] || wine_anon=$anon
  [ "$file" -le "$wine_file" ] || wine_file=$file
  sleep 0.02
done
wait "$wine_pid"
wineserver -k >/dev/null 2>&1 || true
trap - EXIT

# ---------------------------------------------------------------- packing
# qzbundle build and makeself packing the same payload, interleaved; the
# setup program is copied before each build, outside the time.
: >packs.txt
pack_load_before=$(loadavg)
for i in $(seq 1 "$build_runs"); do
  say "packing $i: qzbundle build"
  rm -f packed.exe; cp "$bin/report_setup" setup.bin
  t0=$(now)
  /usr/bin/time -f %M -o rss.txt "$bin/qzbundle" build --keys "$keys" --setup setup.bin --payload payload \
    --script script.txt --stub "$stub_exe" --type silent --quiet --out packed.exe >/dev/null
  t1=$(now)
  echo "qzbundle-build $(sub "$t1" "$t0") $(tail -1 rss.txt) $(cut -d' ' -f1 /proc/loadavg)" >>packs.txt
  say "packing $i: makeself"
  rm -f packed.run
  t0=$(now)
  /usr/bin/time -f %M -o rss.txt makeself --gzip --sha256 --nox11 --quiet makeself-src packed.run "bench payload" \
    ./bench_setup.sh >/dev/null
  t1=$(now)
  echo "makeself-pack $(sub "$t1" "$t0") $(tail -1 rss.txt) $(cut -d' ' -f1 /proc/loadavg)" >>packs.txt
done
pack_load_after=$(loadavg)
rm -f packed.exe packed.run

# ---------------------------------------------------------------- floor
# What the stub cannot avoid, on the same machine: its hashes (SHA-1 of its
# own image, which the installer's signature covers: the stub without its
# bundle; SHA-1 of the setup program, about the installer's size; MD5 of
# "LOAD" and of "IBND", SHA-256 of the archive), writing "setup.exe" and
# "ibnd" (cp), and inflating the payload (libdeflate-gunzip of the payload
# as one .tar.gz, into tar).
tar -C payload -cf - . | gzip -6 >payload.tar.gz
floor() {  # NAME COMMAND...
  local best=999 t0 t1 d
  for _ in 1 2 3; do
    t0=$(now); "${@:2}" >/dev/null 2>&1; t1=$(now)
    d=$(sub "$t1" "$t0"); best=$(awk -v d="$d" -v b="$best" 'BEGIN { print (d < b) ? d : b }')
  done
  echo "$1 $best"
}
rm -rf unpack; mkdir unpack
{
  floor "openssl-sha1-installer" openssl dgst -sha1 installer.exe
  floor "openssl-sha1-stub-image" openssl dgst -sha1 "$stub_exe"
  floor "openssl-md5-installer" openssl dgst -md5 installer.exe
  floor "openssl-sha256-installer" openssl dgst -sha256 installer.exe
  floor "cp-installer" cp installer.exe tmp/copy.bin
  floor "libdeflate-gunzip+tar-x" sh -c 'libdeflate-gunzip -c payload.tar.gz | tar -C unpack -xf -'
} >floor.txt
rm -rf unpack tmp/copy.bin

# ---------------------------------------------------------------- results
mkdir -p "$(dirname "$results")"
BENCH_RUNS=$runs BENCH_BUILD_RUNS=$build_runs LOAD_BEFORE=$load_before LOAD_AFTER=$load_after \
  PACK_LOAD_BEFORE=$pack_load_before PACK_LOAD_AFTER=$pack_load_after FILE_COUNT=$file_count \
  PAYLOAD_BYTES=$payload_bytes INSTALLER_BYTES=$installer_bytes WINE_INSTALLER_BYTES=$wine_installer_bytes \
  STUB_EXE_BYTES=$stub_exe_bytes LINEAR_BYTES=$linear_bytes LINEAR_PIECES=$linear_pieces LINEAR_MB=$linear_mb \
  WINE_ANON_KIB=$wine_anon WINE_FILE_KIB=$wine_file BASELINE=$baseline BASELINE_BUILD_SECONDS=$baseline_build_seconds QUICK=$quick \
  python3 - "$results" <<'PY'
import os, platform, statistics, subprocess, sys
env = os.environ
def sh(command):
    return subprocess.run(command, shell=True, capture_output=True, text=True).stdout.strip()

runs = {}
for line in open("times.txt"):
    name, start, end, rss, load = line.split()
    runs.setdefault(name, []).append((float(start), float(end), int(rss), float(load)))
packs = {}
for line in open("packs.txt"):
    name, seconds, rss, load = line.split()
    packs.setdefault(name, []).append((float(seconds), int(rss), float(load)))
floor = {k: float(v) for k, v in (line.split() for line in open("floor.txt"))}
# What the stub must do at least before its setup program starts.
stub_floor = floor["openssl-sha1-stub-image"] + floor["openssl-sha1-installer"] + 2 * floor["openssl-md5-installer"] \
    + floor["openssl-sha256-installer"] + 2 * floor["cp-installer"] + floor["libdeflate-gunzip+tar-x"]

med = statistics.median
def column(rows, i):
    return [row[i] for row in rows]
def cell(values, fmt="{:.2f}"):
    return f"{fmt.format(med(values))} ({fmt.format(min(values))}–{fmt.format(max(values))})"
def mb(kib):
    return kib / 1024

start = {k: med(column(v, 0)) for k, v in runs.items()}
end = {k: med(column(v, 1)) for k, v in runs.items()}
peak = {k: mb(max(column(v, 2))) for k, v in runs.items()}
pack_time = {k: med(column(v, 0)) for k, v in packs.items()}
pack_peak = {k: mb(max(column(v, 1))) for k, v in packs.items()}

out = ["# Benchmark results\n"]
out.append("Written by `bash bench/run.sh`" + (" in quick mode (`BENCH_QUICK=1`)" if env["QUICK"] else "")
           + f"; seconds, median (min–max) of {env['BENCH_RUNS']} interleaved runs, warm cache.\n")
cpu = sh("lscpu | sed -n 's/^Model name: *//p'")
mem = sh("free -g | awk '/Mem:/{print $2}'")
out.append(f"- machine: {cpu}, {os.cpu_count()} cores, {mem} GB RAM, {platform.system()} {platform.release()}; "
           f"{sh('wine --version')}, makeself {sh('makeself --version | sed -n s/^Makeself.version.//p')}")
out.append(f"- load average (1, 5, 15 min) before the runs: {env['LOAD_BEFORE']}; after: {env['LOAD_AFTER']}; "
           f"before packing: {env['PACK_LOAD_BEFORE']}; after: {env['PACK_LOAD_AFTER']}")
out.append(f"- payload: {env['FILE_COUNT']} files, {env['PAYLOAD_BYTES']} bytes; installer: {env['INSTALLER_BYTES']} "
           f"bytes (with the Windows report_setup.exe: {env['WINE_INSTALLER_BYTES']} bytes); "
           f"release Stub.exe: {env['STUB_EXE_BYTES']} bytes")
out.append(f"- entry-count payloads: {env['LINEAR_BYTES']} bytes (about {env['LINEAR_MB']} MB, not the full size, "
           f"to keep the run short) as 1 file and as {env['LINEAR_PIECES']} files, each half random, half text")
if env["BASELINE"]:
    out.append(f"- stub-baseline: stub-run and qzbundle of the baseline build {env['BASELINE']} "
               f"(its build of the installer: {env['BASELINE_BUILD_SECONDS']} s)")

out.append("\n## Targets\n")
out.append("| measure | value | target | met |")
out.append("|---|---|---|---|")
def target(label, value, limit, unit=""):
    out.append(f"| {label} | {value:.2f}{unit} | ≤ {limit}{unit} | {'met' if value <= limit else 'not met'} |")
target("stub-run / makeself, to setup start", start["stub"] / start["makeself"], 0.4)
target("stub-run / floor, to setup start", start["stub"] / stub_floor, 1.2)
target("Stub.exe under Wine / stub-run, to setup start", start["wine"] / start["stub"], 1.5)
target("Stub.exe under Wine / stub-run, to end", end["wine"] / end["stub"], 1.5)
target("qzbundle build / makeself packing", pack_time["qzbundle-build"] / pack_time["makeself-pack"], 1.0)
target(f"{env['LINEAR_PIECES']} entries / 1 entry, stub-run to setup start", start["linear250"] / start["linear1"], 1.3)
target(f"{env['LINEAR_PIECES']} entries / 1 entry, stub-run to end", end["linear250"] / end["linear1"], 1.3)
target("peak RSS of stub-run", peak["stub"], 64, " MB")
target("peak RSS of qzbundle build", pack_peak["qzbundle-build"], 64, " MB")
target("peak of Stub.exe's own memory under Wine (RssAnon, sampled)", mb(int(env["WINE_ANON_KIB"])), 64, " MB")
out.append(f"| Stub.exe size | {int(env['STUB_EXE_BYTES']) / 1024:.0f} KiB | reported | — |")
out.append("")
out.append("Peak RSS is the largest of all runs. Under Wine, /usr/bin/time sees the process Wine runs Stub.exe in "
           "(the wine-preloader), so its peak holds Wine's own libraries as well: the \"wine-bare\" line, "
           "report_setup.exe started alone, is that share; the setup program started by the stub is a process of "
           "its own and wineserver is not a child, so neither is counted. /usr/bin/time also counts pages of mapped files; "
           f"one more run sampled every 20 ms saw at most {mb(int(env['WINE_ANON_KIB'])):.0f} MB of the process's own "
           f"memory (RssAnon) and {mb(int(env['WINE_FILE_KIB'])):.0f} MB of mapped files (RssFile: Wine's libraries, "
           "Stub.exe, the installer it maps), which the kernel can drop under pressure. RssAnon also holds any section of "
           "the installer's image that Wine's loader copies into private memory instead of mapping it (it does so for a "
           "section whose file offset is not page-aligned); Windows maps image sections on demand. makeself's peak is that of its largest "
           "single process (shell, tar, gzip, sha256sum).")

out.append("\n## Runs\n")
out.append("| variant | to setup start (s) | to end (s) | peak RSS (MB) | load (1 min) |")
out.append("|---|---|---|---|---|")
for name, rows in runs.items():
    out.append(f"| {name} | {cell(column(rows, 0))} | {cell(column(rows, 1))} | "
               f"{cell([mb(v) for v in column(rows, 2)], '{:.0f}')} | {cell(column(rows, 3), '{:.1f}')} |")
out.append("\nstub: stub-run on the installer; makeself: the makeself archive of the same payload; wine: Stub.exe under "
           "Wine on the installer carrying the Windows report_setup.exe (wineserver kept running, see above); "
           "wine-bare: report_setup.exe alone under Wine; linear1, linear250: stub-run on the entry-count installers.")

out.append(f"\n## Packing the payload ({env['BENCH_BUILD_RUNS']} interleaved runs each)\n")
out.append("| tool | s | peak RSS (MB) | load (1 min) |")
out.append("|---|---|---|---|")
for name, rows in packs.items():
    out.append(f"| {name} | {cell(column(rows, 0))} | {cell([mb(v) for v in column(rows, 1)], '{:.0f}')} | "
               f"{cell(column(rows, 2), '{:.1f}')} |")
out.append("\nqzbundle-build: `qzbundle build` (archive, attach, sign, stamp, seal); makeself-pack: "
           "`makeself --gzip --sha256` of the same payload.")

out.append("\n## Floor (best of 3 each)\n")
out.append("| step | s |")
out.append("|---|---|")
for k, v in floor.items():
    out.append(f"| {k} | {v:.2f} |")
out.append(f"| what the stub must do at least: SHA-1 of its own image; SHA-1, 2 × MD5, 1 × SHA-256 and 2 × cp of the installer's size, "
           f"one inflate | {stub_floor:.2f} |")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY

# ---------------------------------------------------------------- phases and instruction counts
# Time per phase (bench/phases.sh: stub-run on the installer, Stub.exe under
# Wine on the Windows one; bench/phases.txt and bench/phases.png) and
# instructions per payload byte per phase (bench/callgrind.sh, which fails
# when a phase grows by more than 10 % over bench/callgrind-reference.txt).
# Both go into the results; a failing callgrind.sh fails the benchmark once
# the results are written.
extra_status=0
say "running bench/phases.sh"
if BENCH_WORK=$work PHASES_RUNS=$runs PHASES_WINE_INSTALLER=$work/installer-wine.exe \
    WINEPREFIX=$work/wineprefix bash "$src/bench/phases.sh" "$work/installer.exe" >phases.log 2>&1; then
  { echo; echo "## Time per phase (bench/phases.sh)"; echo; echo '```'; cat "$src/bench/phases.txt"; echo '```'
    echo; echo "Plot: [phases.png](phases.png)"; } >>"$results"
else
  cat phases.log >&2; extra_status=1
fi
say "running bench/callgrind.sh"
callgrind_status=0
bash "$src/bench/callgrind.sh" >callgrind.log 2>&1 || callgrind_status=1
{ echo; echo "## Instructions per payload byte (bench/callgrind.sh)"; echo; echo '```'; cat callgrind.log; echo '```'; } >>"$results"
[ "$callgrind_status" = 0 ] || extra_status=1

cat "$results"
exit "$extra_status"
