#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz: clang, ASan, UBSan) and runs
# each for SECONDS seconds on its corpus, one after the other:
#
#   bash scripts/fuzz.sh SECONDS [HARNESS...]     (default: every harness)
#
# Seeds come from fuzz/corpus/<harness> (kept small in the repository; see
# fuzz/make_corpus.sh) plus, when build/windows/bin/Stub.exe and the native
# qzbundle exist, an installer sealed onto the real Stub.exe. What the
# fuzzer finds on top goes to build/fuzz/corpus/<harness>; a crashing input
# is saved as build/fuzz/artifacts/<harness>-crash-* and ends the script
# with exit code 1. One line per run is appended to build/fuzz/stats.txt
# (date, harness, seconds, executions). FUZZ_JOBS (default 2) is the build's
# parallelism; FUZZ_NICE (default 10) the niceness of the fuzzing processes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
say() { printf '[fuzz] %s\n' "$*"; }

seconds=${1:-}
case "$seconds" in ''|*[!0-9]*) echo "usage: bash scripts/fuzz.sh SECONDS [HARNESS...]" >&2; exit 2 ;; esac
shift
all=(json pe_image attachment image_validation key_record archive install_script stub_main archive_roundtrip)
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${all[@]}")

say "building the harnesses (preset fuzz)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_JOBS:-2}" >/dev/null

out=$root/build/fuzz
mkdir -p "$out/artifacts" "$out/logs"

# An installer sealed onto the real stub: its headers, section table and
# bundle section as the product has them (megabytes, so made here, not kept).
stub_seeds=""
native=$root/build/native/bin
if [ -f build/windows/bin/Stub.exe ] && [ -x "$native/qzbundle" ]; then
  stub_seeds=$out/seeds/real-stub
  if [ ! -f "$stub_seeds/installer-on-stub.exe" ] || [ build/windows/bin/Stub.exe -nt "$stub_seeds/installer-on-stub.exe" ]; then
    mkdir -p "$stub_seeds"
    tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
    printf '#!/bin/sh\nexit 0\n' >"$tmp/setup.exe"
    printf 'dep-gui-silent,a.txt,a.txt\n' >"$tmp/script"
    printf 'A\n' >"$tmp/a.txt"
    if "$native/qzbundle" archive --keys keys/dev --out "$tmp/ibnd" install_script="$tmp/script" a.txt="$tmp/a.txt" &&
       "$native/qzbundle" attach --keys keys/dev "$tmp/setup.exe" IBND="$tmp/ibnd" &&
       "$native/qzbundle" sign --keys keys/dev "$tmp/setup.exe" &&
       "$native/qzbundle" seal --keys keys/dev --stub build/windows/bin/Stub.exe --type silent \
         --load "$tmp/setup.exe" --out "$stub_seeds/installer-on-stub.exe"; then
      :
    else
      say "could not seal a seed onto build/windows/bin/Stub.exe; going on without it"
      stub_seeds=""
    fi >/dev/null 2>&1
  fi
fi

failed=()
for h in "${harnesses[@]}"; do
  binary=$out/fuzz/${h}_fuzzer
  [ -x "$binary" ] || { echo "no harness $h" >&2; exit 2; }
  mkdir -p "$out/corpus/$h"
  dirs=("$out/corpus/$h" "$root/fuzz/corpus/$h")
  case "$h" in
    stub_main|attachment|image_validation|pe_image) [ -n "$stub_seeds" ] && dirs+=("$stub_seeds") ;;
  esac
  log=$out/logs/$h.log
  say "$h: ${seconds}s"
  # The harness's scratch files live here; a harness that crashes or is
  # interrupted cannot remove them itself.
  scratch=$out/tmp/$h
  rm -rf "$scratch"; mkdir -p "$scratch"
  rc=0
  TMPDIR=$scratch nice -n "${FUZZ_NICE:-10}" "$binary" -max_total_time="$seconds" -dict="$root/fuzz/qz.dict" \
    -print_final_stats=1 -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/$h-" \
    "${dirs[@]}" >"$log" 2>&1 || rc=$?
  rm -rf "$scratch"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1)
  printf '%s %s %ss %s executions\n' "$(date -u +%FT%TZ)" "$h" "$seconds" "${execs:-0}" >>"$out/stats.txt"
  if [ $rc -ne 0 ]; then
    say "$h: FAILED (exit $rc) after ${execs:-?} executions; see $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|LEFT BEHIND|artifact_prefix|Test unit written)' "$log" | head -n 20 || true
    failed+=("$h")
  else
    say "$h: ${execs:-?} executions, $cov"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  say "failed: ${failed[*]}"
  exit 1
fi
say "every harness ran clean"
