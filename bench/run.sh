#!/usr/bin/env bash
# Speed and memory of the stub on a large installer, against makeself and
# against the floor of the work it does (hashing, decompressing, copying).
#
#   bash bench/run.sh            # after both builds (build/native, build/windows)
#
# Environment: BENCH_RUNS (default 5), BENCH_SIZE_MB (payload, default 200),
# BENCH_WORK (default build/bench; the payload stays there between runs and
# is never committed), BENCH_BASELINE (a build directory whose bin/stub-run
# and bin/qzbundle are measured too, e.g. a build of an older commit).
#
# The payload: regular files copied from /usr (three quarters) and random
# files (the rest), about 150 files. The installer: `qzbundle build` with the
# native report_setup as the setup program (signed by build) on the
# cross-built release Stub.exe as the carrier, run mode "silent", one script
# line per file. Each variant runs BENCH_RUNS times, interleaved (A B C A B C
# ...), warm cache; the medians and min-max go to bench/results.md.
#   to start: from the launch to the setup program's start (report_setup's
#             report file, written in its first milliseconds; for makeself
#             its setup script's first command)
#   to end:   from the launch to the end of the process (work directory gone)
#   peak RSS: /usr/bin/time's maximum resident set size
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$src/build/native/bin
runs=${BENCH_RUNS:-5}
size_mb=${BENCH_SIZE_MB:-200}
work=${BENCH_WORK:-$src/build/bench}
baseline=${BENCH_BASELINE:-}
stub_exe=$src/build/windows/bin/release/Stub.exe
keys=$src/keys/dev
for tool in "$bin/qzbundle" "$bin/stub-run" "$bin/report_setup" "$stub_exe"; do
  [ -e "$tool" ] || { echo "missing $tool: build both presets first" >&2; exit 1; }
done
for tool in makeself libdeflate-gunzip openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: bash scripts/setup.sh installs it" >&2; exit 1; }
done
mkdir -p "$work"
cd "$work"
now() { date +%s.%N; }
mtime() { stat -c %.9Y "$1"; }
say() { echo "bench: $*" >&2; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }

# ---------------------------------------------------------------- payload
if [ ! -f payload.done ] || [ "$(cat payload.done)" != "$size_mb" ]; then
  say "making a ${size_mb} MB payload in $work/payload"
  rm -rf payload; mkdir -p payload/usr payload/random
  usr_limit=$((size_mb * 1024 * 1024 * 3 / 4)); total=0; n=0
  while IFS= read -r f; do
    s=$(stat -c %s "$f")
    [ $((total + s)) -le "$usr_limit" ] || continue
    cp "$f" "payload/usr/$(printf '%03d' $n)_$(basename "$f")" 2>/dev/null || continue
    total=$((total + s)); n=$((n + 1))
    [ "$n" -lt 120 ] || break
  done < <(find /usr/lib /usr/share /usr/bin -xdev -type f -size +256k -size -4M -readable 2>/dev/null | sort)
  rest=$((size_mb * 1024 * 1024 - total)); count=28
  for i in $(seq 1 $count); do
    head -c $((rest / count)) /dev/urandom >"payload/random/r$(printf '%02d' "$i").bin"
  done
  echo "$size_mb" >payload.done
fi
files=$(cd payload && find . -type f | sed 's|^\./||' | sort)
file_count=$(echo "$files" | wc -l)
payload_bytes=$(du -sb payload | cut -f1)

# ---------------------------------------------------------------- installers
echo "$files" | while IFS= read -r f; do
  e=${f//\//\\}; echo "dep-silent,$e,$e"
done >script.txt
build_installer() {  # QZBUNDLE OUT
  cp "$bin/report_setup" setup.bin
  local t0 t1
  t0=$(now)
  "$1" build --keys "$keys" --setup setup.bin --payload payload --script script.txt \
    --stub "$stub_exe" --type silent --quiet --out "$2" >/dev/null
  t1=$(now)
  sub "$t1" "$t0"
}
say "building the installer"
build_seconds=$(build_installer "$bin/qzbundle" installer.exe)
installer_bytes=$(stat -c %s installer.exe)
baseline_build_seconds=""
if [ -n "$baseline" ]; then
  baseline_build_seconds=$(build_installer "$baseline/bin/qzbundle" installer-baseline.exe)
fi

# makeself: the same payload, gzip, sha256; its setup script notes the time
# it starts and ends at once.
if [ ! -f makeself.run ] || [ payload.done -nt makeself.run ]; then
  say "building the makeself archive"
  rm -rf makeself-src; mkdir makeself-src
  cp -al payload/. makeself-src/
  printf '#!/bin/sh\ndate +%%s.%%N >"$BENCH_MARK"\n' >makeself-src/bench_setup.sh
  chmod +x makeself-src/bench_setup.sh
  makeself --gzip --sha256 --nox11 --quiet makeself-src makeself.run "bench payload" ./bench_setup.sh >/dev/null
fi

# ---------------------------------------------------------------- runs
mkdir -p tmp
: >times.txt
run_variant() {  # NAME
  local t0 t1 start
  rm -f report.txt mark.txt
  case $1 in
    stub | stub-baseline)
      local runner=$bin/stub-run installer=installer.exe
      [ "$1" = stub-baseline ] && runner=$baseline/bin/stub-run installer=installer-baseline.exe
      t0=$(now)
      STUB_TEST_REPORT=$work/report.txt TMPDIR=$work/tmp \
        /usr/bin/time -f %M -o rss.txt "$runner" "$work/$installer" >/dev/null
      t1=$(now); start=$(mtime report.txt) ;;
    makeself)
      t0=$(now)
      BENCH_MARK=$work/mark.txt TMPDIR=$work/tmp /usr/bin/time -f %M -o rss.txt ./makeself.run --quiet --nox11 >/dev/null
      t1=$(now); start=$(cat mark.txt) ;;
  esac
  echo "$1 $(sub "$start" "$t0") $(sub "$t1" "$t0") $(tail -1 rss.txt)" >>times.txt
}
variants="stub makeself"
[ -n "$baseline" ] && variants="stub-baseline stub makeself"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq 1 "$runs"); do
  for v in $variants; do say "run $i: $v"; run_variant "$v"; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------- floor
# What the stub cannot avoid, on the same machine: its hashes (SHA-1 of the
# installer and of the setup program, MD5 of "LOAD" and of "IBND", SHA-256
# of the archive), writing "setup.exe" and "ibnd" (cp), and inflating the
# payload (libdeflate-gunzip of the payload as one .tar.gz, into tar).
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
  floor "openssl-md5-installer" openssl dgst -md5 installer.exe
  floor "openssl-sha256-installer" openssl dgst -sha256 installer.exe
  floor "cp-installer" cp installer.exe tmp/copy.bin
  floor "libdeflate-gunzip+tar-x" sh -c 'libdeflate-gunzip -c payload.tar.gz | tar -C unpack -xf -'
} >floor.txt
rm -rf unpack tmp/copy.bin

# ---------------------------------------------------------------- results
python3 - "$src/bench/results.md" <<PY
import statistics, subprocess, sys, platform
rows = {}
for line in open("times.txt"):
    name, start, end, rss = line.split()
    rows.setdefault(name, []).append((float(start), float(end), int(rss)))
def cell(values, fmt="{:.2f}"):
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}–{fmt.format(max(values))})"
floor = dict(line.split() for line in open("floor.txt"))
f = {k: float(v) for k, v in floor.items()}
stub_floor = 2 * f["openssl-sha1-installer"] + 2 * f["openssl-md5-installer"] + f["openssl-sha256-installer"] \
    + 2 * f["cp-installer"] + f["libdeflate-gunzip+tar-x"]
cpu = subprocess.run("lscpu | sed -n 's/^Model name: *//p'", shell=True, capture_output=True, text=True).stdout.strip()
mem = subprocess.run("free -g | awk '/Mem:/{print \$2}'", shell=True, capture_output=True, text=True).stdout.strip()
out = []
out.append("# Benchmark results\n")
out.append("Written by \`bash bench/run.sh\`; numbers are seconds, median (min–max) of $runs interleaved runs, warm cache.\n")
out.append(f"- machine: {cpu}, $(nproc) cores, {mem} GB RAM, {platform.system()} {platform.release()}")
out.append(f"- load average (1, 5, 15 min) before the runs: $load_before; after: $load_after (other work shares the machine)")
out.append(f"- payload: $file_count files, $payload_bytes bytes; installer: $installer_bytes bytes")
build_line = f"- \`qzbundle build\` of the installer: $build_seconds s"
if "$baseline_build_seconds": build_line += f" (baseline: $baseline_build_seconds s)"
out.append(build_line)
if "$baseline": out.append("- stub-baseline: stub-run and qzbundle of the baseline build, $baseline")
out.append("")
out.append("| variant | to setup start (s) | to end (s) | peak RSS (MB) |")
out.append("|---|---|---|---|")
for name, values in rows.items():
    out.append(f"| {name} | {cell([v[0] for v in values])} | {cell([v[1] for v in values])} | "
               f"{cell([v[2] / 1024 for v in values], '{:.0f}')} |")
out.append("\nFloor (best of 3 each):\n")
out.append("| step | s |")
out.append("|---|---|")
for k, v in floor.items():
    out.append(f"| {k} | {float(v):.2f} |")
out.append(f"| what the stub must do at least: 2 × SHA-1, 2 × MD5, 1 × SHA-256 and 2 × cp of the installer's size, one inflate | {stub_floor:.2f} |")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
cat "$src/bench/results.md"
