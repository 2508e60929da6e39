#!/usr/bin/env bash
# A large archive made by `qzbundle archive` opens, verifies and extracts
# entry by entry with the stub's reader while its peak memory stays below
# 64 MiB. Native only (it measures with /usr/bin/time). The size is
# STUB_ARCHIVE_LARGE_MB megabytes, 200 unless set (about 10 s).
set -euo pipefail
if [ "$STUB_TARGET" != native ]; then echo "archive_large: native only, skipped"; exit 77; fi
if [ ! -x /usr/bin/time ]; then echo "archive_large: /usr/bin/time missing, skipped"; exit 77; fi
bin="$STUB_BUILD_DIR/bin"
megabytes=${STUB_ARCHIVE_LARGE_MB:-200}
limit_kb=$((64 * 1024))
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

# An incompressible entry of that size (so the archive itself is that large),
# a quarter of it again as text that compresses well, and an empty entry.
random_mb=$megabytes
text_mb=$((megabytes / 4))
head -c $((random_mb * 1024 * 1024)) /dev/urandom >"$work/random.bin"
# `yes` ends by SIGPIPE when head has enough, which pipefail would report.
set +o pipefail
yes 'line of an install log that compresses well' | head -c $((text_mb * 1024 * 1024)) >"$work/text.txt"
set -o pipefail
: >"$work/empty"
printf 'all\trandom.bin\r\n' >"$work/script"

"$bin/qzbundle" archive --keys "$STUB_SOURCE_DIR/keys/dev" --out "$work/ibnd" \
  install_script="$work/script" 'payload\random.bin'="$work/random.bin" \
  'payload\text.txt'="$work/text.txt" empty="$work/empty" >/dev/null
rm -f "$work/random.bin" "$work/text.txt"

mkdir "$work/out"
/usr/bin/time -v "$bin/archive_probe" "$work/ibnd" "$work/out" >"$work/probe.out" 2>"$work/time.out" || {
  cat "$work/probe.out" "$work/time.out"; echo "FAIL: archive_probe failed"; exit 1; }
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.out")
elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.out")
cat "$work/probe.out"
echo "archive_large: ${megabytes} MB archive ($(stat -c %s "$work/ibnd") bytes), peak RSS ${peak_kb} kB, ${elapsed}"
expected_text=$((text_mb * 1024 * 1024))
grep -q "^payload\\\\text.txt $expected_text bytes" "$work/probe.out" || { echo "FAIL: text entry size"; exit 1; }
if [ "$peak_kb" -ge "$limit_kb" ]; then echo "FAIL: peak RSS ${peak_kb} kB is not below ${limit_kb} kB"; exit 1; fi
