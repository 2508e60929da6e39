# The benchmark's payload, sourced by the bench scripts:
#   make_bench_payload WORK SIZE_MB
# fills WORK/payload with regular files copied from /usr (three quarters, at
# most 120 files of 256 KiB-4 MiB) and random files (the rest, 28 files), and
# marks it done with WORK/payload.done holding SIZE_MB, so that a payload of
# the same size is made only once.
make_bench_payload() {
  local work=$1 size_mb=$2
  if [ -f "$work/payload.done" ] && [ "$(cat "$work/payload.done")" = "$size_mb" ]; then return 0; fi
  echo "bench: making a ${size_mb} MB payload in $work/payload" >&2
  rm -rf "$work/payload"
  mkdir -p "$work/payload/usr" "$work/payload/random"
  local usr_limit=$((size_mb * 1024 * 1024 * 3 / 4)) total=0 n=0 f s
  while IFS= read -r f; do
    s=$(stat -c %s "$f")
    [ $((total + s)) -le "$usr_limit" ] || continue
    cp "$f" "$work/payload/usr/$(printf '%03d' $n)_$(basename "$f")" 2>/dev/null || continue
    total=$((total + s)); n=$((n + 1))
    [ "$n" -lt 120 ] || break
  done < <(find /usr/lib /usr/share /usr/bin -xdev -type f -size +256k -size -4M -readable 2>/dev/null | sort)
  local rest=$((size_mb * 1024 * 1024 - total)) count=28 i
  for i in $(seq 1 $count); do
    head -c $((rest / count)) /dev/urandom >"$work/payload/random/r$(printf '%02d' "$i").bin"
  done
  echo "$size_mb" >"$work/payload.done"
}

# write_bench_script PAYLOAD_DIR RUN_MODE > SCRIPT: one line per payload file,
# each extracted under its own relative path.
write_bench_script() {
  (cd "$1" && find . -type f | sed 's|^\./||' | sort) | while IFS= read -r f; do
    local e=${f//\//\\}
    echo "dep-$2,$e,$e"
  done
}
