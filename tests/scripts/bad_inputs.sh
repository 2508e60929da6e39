#!/usr/bin/env bash
# Bad installers and faults, run natively through stub-run: what the stub
# does with each (docs/bad-inputs.md lists the rows). For every case: the
# exit code, one debug line that says what happened, and nothing left
# behind: the temporary directory and the current directory stay empty, the
# installer's own directory holds what it held before. A run that does not
# end within a minute fails as a hang.
#
# Installers are sealed onto the cross-built Stub.exe with the build's keys;
# the setup programs are shell scripts (exit at once, exit with a code,
# crash, or wait until the test kills them).
set -euo pipefail
. "$STUB_SOURCE_DIR/scripts/lib.sh"
[ "$STUB_TARGET" = native ] || { echo "SKIP: stub-run is native only"; exit 77; }
bin="$STUB_BUILD_DIR/bin"
qzbundle="$bin/qzbundle"
stub_exe="$STUB_SOURCE_DIR/build/windows/bin/Stub.exe"
[ -x "$bin/stub-run" ] && [ -x "$qzbundle" ] || { echo "SKIP: no stub-run or qzbundle in $bin"; exit 77; }
[ -f "$stub_exe" ] || [ -x "$bin/stand_in_stub" ] || { echo "SKIP: no cross-built Stub.exe ($stub_exe)"; exit 77; }
keys=$(sed -n 's/^STUB_KEY_DIR:[A-Z]*=//p' "$STUB_BUILD_DIR/CMakeCache.txt")
keys=${keys:-$STUB_SOURCE_DIR/keys/dev}
[ -f "$keys/image.der" ] || { echo "SKIP: $keys holds no private keys to sign test installers with"; exit 77; }

work=$(mktemp -d)
mounted=""
cleanup() {
  [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
tmp=$work/tmp; dl=$work/dl; cwd=$work/cwd
mkdir -p "$tmp" "$dl" "$cwd" "$work/make"
# The stub's image is only read here, never run: without a cross-built
# Stub.exe, installers are sealed onto the test fixtures' small PE image.
if [ ! -f "$stub_exe" ]; then
  stub_exe="$work/make/stand-in-stub.exe"
  "$bin/stand_in_stub" "$stub_exe" || fail "stand_in_stub could not write $stub_exe"
fi
export STUB_DEBUG_SWITCH_FILE="$work/switch"
printf '%s' '!Verbose1!' >"$STUB_DEBUG_SWITCH_FILE"
export STUB_TEST_PID="$work/setup.pid"
cd "$work/make"

# ---------------------------------------------------------------- helpers
q() { "$qzbundle" "$@" >/dev/null 2>&1 || fail "qzbundle $*"; }
le32() {  # the 4 bytes of a 32-bit value, little-endian
  local v=$(( $1 & 0xFFFFFFFF )) i
  for i in 0 8 16 24; do printf "\\$(printf %o $(( (v >> i) & 255 )))"; done
}
put32() { le32 "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }  # FILE OFFSET VALUE
get32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }  # FILE OFFSET
# field NAME: a number from qzbundle inspect of FILE (TAG's payload or trailer offset)
payload_at() { "$qzbundle" inspect "$1" 2>/dev/null | sed -n "s/^  $2 .* payload at \\([0-9]*\\) .*/\\1/p" | head -n1; }
trailer_at() { "$qzbundle" inspect "$1" 2>/dev/null | sed -n "s/^  $2 .* trailer at \\([0-9]*\\) .*/\\1/p" | head -n1; }

# make_setup OUT SCRIPT_BODY ARCHIVE: a signed setup program (a shell script)
# carrying ARCHIVE as IBND.
make_setup() {
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  q attach --keys "$keys" "$1" IBND="$3"
  q sign --keys "$keys" "$1"
}
seal() { q seal --keys "$keys" --stub "$stub_exe" --type "${3:-silent}" --load "$1" --out "$2"; }  # SETUP OUT [TYPE]

# run_case NAME EXPECTED_EXIT INSTALLER LOG_PATTERN [ARGS...]: runs the
# installer from $dl with TMPDIR=$tmp in $cwd; checks the exit code, that
# the debug channel has a line matching LOG_PATTERN (grep -E; "" for none)
# and that nothing is left behind.
run_case() {
  local name=$1 expected=$2 installer=$3 pattern=$4; shift 4
  rm -f "$dl"/*; cp "$installer" "$dl/installer.exe"
  local before; before=$(ls -A "$dl")
  : >"$work/channel"
  local rc=0
  (cd "$cwd"
   if [ -n "${case_fsize:-}" ]; then trap '' XFSZ; ulimit -f "$case_fsize"; fi
   TMPDIR="${case_tmp:-$tmp}" STUB_DEBUG_OUTPUT="$work/channel" \
     exec timeout 60 "$bin/stub-run" "$dl/installer.exe" "$@" >"$work/stdout" 2>"$work/stderr") || rc=$?
  [ "$rc" != 124 ] || fail "$name: still running after 60 s"
  [ "$rc" = "$expected" ] || { tail -n 15 "$work/channel"; fail "$name: exit $rc, expected $expected"; }
  if [ -n "$pattern" ]; then
    grep -Eq -- "$pattern" "$work/channel" || { tail -n 15 "$work/channel"; fail "$name: no line /$pattern/"; }
  fi
  if [ -d "${case_tmp:-$tmp}" ] && [ -z "${run_case_keep_tmp:-}" ]; then
    [ -z "$(ls -A "${case_tmp:-$tmp}")" ] || { ls -laR "${case_tmp:-$tmp}"; fail "$name: left behind in TMPDIR"; }
  fi
  [ -z "$(ls -A "$cwd")" ] || { ls -la "$cwd"; fail "$name: left behind in the current directory"; }
  [ "$(ls -A "$dl")" = "$before" ] || { ls -la "$dl"; fail "$name: left behind beside the installer"; }
  printf '  %-58s exit %s\n' "$name" "$rc"
  # STUB_BAD_INPUTS_LOG=1: each case's debug lines too (as docs/bad-inputs.md quotes them).
  if [ -n "${STUB_BAD_INPUTS_LOG:-}" ]; then
    sed 's/\[T [0-9a-f]*\] /\n/g' "$work/channel" | grep -v -e '^$' -e '^Progress' | sed 's/^/      /'
  fi
}

# ---------------------------------------------------------------- fixtures
printf 'A\n' >a.txt
head -c 1048576 /dev/zero >big.bin      # 1 MiB extracted from a few KiB stored
head -c 600000 /dev/urandom >random.bin  # does not compress: 600 KB stored
printf 'dep-silent,a.txt,a.txt\n' >script.txt
q archive --keys "$keys" --out good.ibnd install_script=script.txt a.txt=a.txt
make_setup good.setup 'exit 0' good.ibnd
seal good.setup good.exe
run_case "good installer" 0 good.exe 'Begin cleanup of 1 dirs'

# ---------------------------------------------------------------- truncated installers
echo "installer truncated at each structure boundary:"
size=$(stat -c %s good.exe)
nt=$(get32 good.exe 60)
sections=$(( $(get32 good.exe $((nt + 4))) >> 16 ))
optional=$(( $(get32 good.exe $((nt + 20))) & 0xFFFF ))
table=$(( nt + 24 + optional ))
cuts=(
  "0 empty file" "2 after MZ" "64 after the DOS header" "$((nt + 4)) after the NT signature"
  "$((nt + 24)) after the file header" "$table after the optional header"
  "$((table + 40 * sections)) after the section table"
  "$(payload_at good.exe _SG1) at the bundle section" "$(trailer_at good.exe _SG1) at the _SG1 trailer"
  "$(payload_at good.exe _SG2) at the _SG2 payload" "$(trailer_at good.exe _SG2) at the _SG2 trailer"
  "$(payload_at good.exe TYPE) at the TYPE payload" "$(trailer_at good.exe TYPE) at the TYPE trailer"
  "$(payload_at good.exe LOAD) at the LOAD payload" "$(( $(payload_at good.exe LOAD) + 1000 )) inside LOAD"
  "$(trailer_at good.exe LOAD) at the LOAD trailer" "$((size - 1)) one byte short"
)
for cut in "${cuts[@]}"; do
  n=${cut%% *}
  head -c "$n" good.exe >cut.exe
  run_case "cut at $n (${cut#* })" 1 cut.exe '(Not found!|Header read fail)'
done

echo "setup program (LOAD) truncated at each boundary:"
ssize=$(stat -c %s good.setup)
for cut in "0 empty LOAD" "10 inside the script" "$(payload_at good.setup IBND) at the IBND payload" \
           "$(trailer_at good.setup IBND) at the IBND trailer" "$(payload_at good.setup _SG2) at the _SG2 payload" \
           "$(trailer_at good.setup _SG2) at the _SG2 trailer" "$((ssize - 1)) one byte short"; do
  n=${cut%% *}
  head -c "$n" good.setup >cut.setup
  seal cut.setup cut.exe
  # The "IBND" search starts at the file's end: without the _SG2 record it
  # ends at the IBND trailer and finds the archive; the setup program then
  # fails its own check.
  expected_line='(Not found!|Header read fail|Invalid pos|hash fail)'
  [ "$n" -ne "$(payload_at good.setup _SG2)" ] || expected_line='##installer file is not valid!'
  run_case "LOAD cut at $n (${cut#* })" 1 cut.exe "$expected_line"
done

echo "archive (IBND) truncated at each boundary:"
asize=$(stat -c %s good.ibnd)
L=$(get32 good.ibnd $((asize - 28)))
block=$((asize - 28 - L))
for cut in "0 empty archive" "8 after the magic" "12 after the version" "13 after the format byte" \
           "25 after the header" "40 inside the entry list" "$block at the signature block" \
           "$((block + 4)) after the first field length" "$((asize - 28)) at the block length" \
           "$((asize - 24)) at QZSG" "$((asize - 20)) at the digest" "$((asize - 1)) one byte short"; do
  n=${cut%% *}
  head -c "$n" good.ibnd >cut.ibnd
  make_setup cut.setup 'exit 0' cut.ibnd
  seal cut.setup cut.exe
  # A header that is cut short is refused without a message of its own.
  expected_line='Invalid SHA1 encountered!'
  [ "$n" -ge 25 ] || expected_line='Delete File .*ibnd'
  run_case "IBND cut at $n (${cut#* })" 1 cut.exe "$expected_line"
done

# ---------------------------------------------------------------- lengths past the ends, near 2^31 and 2^32
echo "lengths pointing past the end, before the start, near 2^31 and 2^32:"
load_trailer=$(trailer_at good.exe LOAD)
type_trailer=$(trailer_at good.exe TYPE)
sg2_trailer=$(trailer_at good.exe _SG2)
for value in 0xFFFFFFE4 0xFFFFFFFF 0x80000000 0x7FFFFFFF $(( $(get32 good.exe $((load_trailer + 16))) + 1 )); do
  cp good.exe len.exe; put32 len.exe $((load_trailer + 16)) $((value))
  run_case "LOAD trailer length $value" 1 len.exe '(Not found!|Invalid pos)'
done
for value in 0xFFFFFFE4 0x7FFFFFFF $(( type_trailer + 1 )); do
  cp good.exe len.exe; put32 len.exe $((type_trailer + 16)) $((value))
  run_case "TYPE trailer length $value" 1 len.exe 'Invalid pos'
done
for value in 0xFFFFFFE4 0x80000000 $(( sg2_trailer + 1 )); do
  cp good.exe len.exe; put32 len.exe $((sg2_trailer + 16)) $((value))
  run_case "_SG2 trailer length $value" 2 len.exe '##installer file is not valid!'
done
ibnd_trailer=$(trailer_at good.setup IBND)
for value in 0xFFFFFFE4 0x7FFFFFFF 0; do
  cp good.setup len.setup; put32 len.setup $((ibnd_trailer + 16)) $((value))
  seal len.setup len.exe
  run_case "IBND trailer length $value" 1 len.exe '(Not found!|Invalid pos|hash fail)'
done
# The archive's tail is stored plain: the block length L and the four field
# lengths of the block.
for value in 0xFFFFFFE4 0x80000000 0x7FFFFFFF 8193 $((asize - 28)); do
  cp good.ibnd len.ibnd; put32 len.ibnd $((asize - 28)) $((value))
  make_setup len.setup 'exit 0' len.ibnd; seal len.setup len.exe
  run_case "signature block length $value" 1 len.exe 'Invalid SHA1 encountered!'
done
for value in 0x7FFFFFF0 0x80000000 0xFFFFFFE4; do
  cp good.ibnd len.ibnd; put32 len.ibnd "$block" $((value))
  make_setup len.setup 'exit 0' len.ibnd; seal len.setup len.exe
  run_case "signature block field length $value" 1 len.exe 'Invalid SHA1 encountered!'
done
# Field 4, the key record: its key length (offset 8 in the record).
f1=$(get32 good.ibnd "$block"); f2=$(get32 good.ibnd $((block + 4 + f1)))
f3=$(get32 good.ibnd $((block + 8 + f1 + f2)))
record=$((block + 16 + f1 + f2 + f3))
for value in 0x7FFFFFF0 0xFFFFFFE4; do
  cp good.ibnd len.ibnd; put32 len.ibnd $((record + 8)) $((value))
  make_setup len.setup 'exit 0' len.ibnd; seal len.setup len.exe
  run_case "key record key length $value" 1 len.exe 'Invalid public key inside bundle'
done

# ---------------------------------------------------------------- archives qzbundle refuses to make
echo "entry counts, name lengths and a forged archive:"
[ -x "$bin/archive_forge" ] || fail "no archive_forge in $bin"
forge() { "$bin/archive_forge" "$keys" "$@" >/dev/null || fail "archive_forge $*"; }
forged_installer() {  # ARCHIVE OUT
  make_setup forged.setup 'exit 0' "$1"; seal forged.setup "$2"
}
forge entries256.ibnd entries 256; forged_installer entries256.ibnd entries256.exe
run_case "256 entries" 0 entries256.exe 'Iterate done'
forge entries257.ibnd entries 257; forged_installer entries257.ibnd entries257.exe
run_case "257 entries" 1 entries257.exe 'Bundle holds more than 256 entries'
forge name255.ibnd name 255; forged_installer name255.ibnd name255.exe
run_case "name of 255 bytes before the script's entry" 0 name255.exe 'Delete File .*a.txt'
# A name length of 0 is the end marker and one of 256 ends the list too: the
# entries behind it are signed as junk, and the script's entry is not there.
for len in 0 256; do
  forge name$len.ibnd name $len; forged_installer name$len.ibnd name$len.exe
  run_case "name length $len before the script's entry" 1 name$len.exe 'Junk len'
done
# A forgery: the genuine key record, signatures of zeros, and 2 million empty
# chunks (16 MB) in one entry.
forge flood.ibnd chunks 2000000; forged_installer flood.ibnd flood.exe
run_case "forged archive of 2 million empty chunks" 1 flood.exe 'Digital signature is invalid!'

# ---------------------------------------------------------------- setup programs that misbehave
echo "setup programs:"
make_setup code.setup 'exit 7' good.ibnd; seal code.setup code.exe
run_case "setup program exits with 7" 7 code.exe 'Begin cleanup of 1 dirs'
make_setup crash.setup 'kill -SEGV $$' good.ibnd; seal crash.setup crash.exe
run_case "setup program crashes (SIGSEGV)" 139 crash.exe 'Begin cleanup of 1 dirs'
make_setup hang.setup 'echo $$ >"$STUB_TEST_PID"; exec sleep 600' good.ibnd; seal hang.setup hang.exe
rm -f "$STUB_TEST_PID"
( for _ in $(seq 300); do
    if [ -s "$STUB_TEST_PID" ]; then kill -KILL "$(cat "$STUB_TEST_PID")"; exit 0; fi
    sleep 0.1
  done ) &
killer=$!
run_case "setup program never ends and is killed" 137 hang.exe 'Begin cleanup of 1 dirs'
wait "$killer"

# ---------------------------------------------------------------- destinations and the disk
echo "destinations and the disk:"
printf 'dep-silent,a.txt,a.txt\ndep-silent,a.txt,a.txt\\below\\b.txt\n' >blocked.txt
q archive --keys "$keys" --out blocked.ibnd install_script=blocked.txt a.txt=a.txt
make_setup blocked.setup 'exit 0' blocked.ibnd; seal blocked.setup blocked.exe
run_case "destination below a file (cannot be created)" 1 blocked.exe "Couldn't create file"
printf 'dep-silent,a.txt,%s\n' "$(printf 'n%.0s' $(seq 300))" >long.txt
q archive --keys "$keys" --out long.ibnd install_script=long.txt a.txt=a.txt
make_setup long.setup 'exit 0' long.ibnd; seal long.setup long.exe
run_case "destination name of 300 bytes" 1 long.exe "Couldn't create file"

printf 'dep-silent,big.bin,big.bin\n' >big.txt
q archive --keys "$keys" --out big.ibnd install_script=big.txt big.bin=big.bin
make_setup big.setup 'exit 0' big.ibnd; seal big.setup big.exe
q archive --keys "$keys" --out random.ibnd install_script=script.txt a.txt=a.txt random.bin=random.bin
make_setup bigload.setup 'exit 0' random.ibnd; seal bigload.setup bigload.exe
# A full disk: a small file system of its own when this user may mount one,
# else a file size limit (with SIGXFSZ ignored, so a write fails instead of
# killing the process, as a full disk does).
small=$work/small
mkdir -p "$small"
if mount -t tmpfs -o size=400k tmpfs "$small" 2>/dev/null; then
  mounted=$small
  case_tmp=$small run_case "disk full while extracting an entry (400 KiB tmpfs)" 1 big.exe 'write failed'
  case_tmp=$small run_case "disk full while extracting LOAD (400 KiB tmpfs)" 1 bigload.exe 'write fail'
  umount "$small"; mounted=""
fi
case_fsize=350 run_case "file size limit while extracting an entry (RLIMIT_FSIZE)" 1 big.exe 'write failed'
case_fsize=350 run_case "file size limit while extracting LOAD (RLIMIT_FSIZE)" 1 bigload.exe 'write fail'

# ---------------------------------------------------------------- the work directory
echo "work directory:"
if [ "$(id -u)" != 0 ]; then  # root may write anywhere
  chmod 500 "$tmp"
  run_case "temporary directory not writable" 1 good.exe 'No work directory could be made'
  chmod 700 "$tmp"
fi
printf 'not a directory\n' >"$work/file"
case_tmp=$work/file run_case "temporary directory is a file" 1 good.exe 'No work directory could be made'
[ "$(cat "$work/file")" = "not a directory" ] || fail "temporary directory is a file: the file changed"
case_tmp=$work/absent run_case "temporary directory missing" 1 good.exe 'No work directory could be made'
[ ! -e "$work/absent" ] || fail "temporary directory missing: the stub made it"
# Names planted in advance. The first name of a run is predictable (tick
# count, seconds, and the C runtime's first rand(), the same in every run):
# read the last number and the tick-to-time offset from a run's log, plant a
# directory under every name the next run can start with (3 seconds of
# ticks, and the second the offset is unsure by), and check that the stub
# takes none of them over.
planted_run() {
  run_case "good installer, to learn the first name" 0 good.exe 'Cleanup '
  local name; name=$(grep -o 'ITMPD_[0-9]*_[0-9]*_[0-9]*' "$work/channel" | head -n1)
  IFS=_ read -r _ tick seconds number <<<"$name"
  local offset=$(( seconds * 1000 - tick )) now; now=$(date +%s%3N)
  # The log's seconds are whole, so the true offset lies up to 999 ms above
  # the one computed: the range starts that much (and 200 ms) earlier.
  local first=$(( now - offset - 1200 )) names=() t
  for (( t = first; t < first + 4200; ++t )); do
    names+=("ITMPD_${t}_$(( (t + offset) / 1000 ))_$number" "ITMPD_${t}_$(( (t + offset) / 1000 + 1 ))_$number")
  done
  (cd "$tmp" && mkdir "${names[@]}" && printf '%s\0' "${names[@]/%//mine}" | xargs -0 touch)
  local planted; planted=$(ls "$tmp" | wc -l)
  run_case_keep_tmp=1 run_case "planted work directory names" 0 good.exe ''
  [ "$(ls "$tmp" | wc -l)" = "$planted" ] || fail "planted names: the count of directories changed"
  [ "$(find "$tmp" -mindepth 2 | wc -l)" = "$planted" ] || fail "planted names: a planted directory was written to"
  rm -rf "${tmp:?}"/*
  grep -q 'exists already' "$work/channel"
}
taken=""
for attempt in 1 2 3; do  # the planted range may miss on a loaded machine
  if planted_run; then taken=1; break; fi
done
[ -n "$taken" ] || fail "planted names: the stub never met one of them"
echo "  (the stub met a planted name and made another)"
echo "bad inputs: ok"
