#!/usr/bin/env bash
# The whole stub, run as a user runs it, on real installers made with
# qzbundle: natively through stub-run, on the Windows target as Stub.exe under
# Wine (in whichever prefix the suite runs). The setup program is the
# project's report_setup, which writes what it was given into a report file.
#
# Checked: the setup program's arguments, working directory and the entries
# around it; the script's architecture lines; its exit code as the stub's;
# the work directory gone afterwards; and the bad bundles: no run mode, a
# changed byte in the stub, in "LOAD", in the archive or in the setup
# program, a destination that leaves the work directory, a line without a
# destination, and a link planted by the setup program.
set -euo pipefail
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"

native_bin="$STUB_SOURCE_DIR/build/native/bin"
stub_exe="$STUB_SOURCE_DIR/build/windows/bin/Stub.exe"
if [ "$STUB_TARGET" = windows ]; then
  stub_exe="$bin/Stub.exe"
  setup_program="$bin/report_setup.exe"
  host_path() { winepath -w "$1" 2>/dev/null; }
  # Wine takes the temporary directory from the prefix, not from TMP.
  tmp=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
  [ -d "$tmp" ] || fail "the prefix's temporary directory ($tmp) does not exist"
  run_installer() {  # INSTALLER ARGS...
    local installer=$1; shift
    WINEDEBUG=+debugstr wine "$installer" "$@" 2>"$work/channel.raw" >/dev/null
  }
  channel() { grep -o 'OutputDebugStringA "[^"]*"' "$work/channel.raw" | sed 's/^OutputDebugStringA "//; s/"$//' || true; }
  view=""; [ "${WINEARCH:-win32}" = win64 ] && view=/reg:64
  wine reg add 'HKLM\Software\Velmorand' /v CCVRK /t REG_SZ /d '!Verbose1!' /f $view >/dev/null 2>&1
  trap 'wine reg delete "HKLM\Software\Velmorand" /v CCVRK /f $view >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  expected_arch=x86; [ "${WINEARCH:-win32}" = win64 ] && expected_arch=x64
else
  setup_program="${STUB_E2E_SETUP:-$bin/report_setup}"
  host_path() { echo "$1"; }
  tmp="$work/tmp"; mkdir -p "$tmp"
  export STUB_DEBUG_SWITCH_FILE="$work/switch"
  printf '%s' '!Verbose1!' >"$STUB_DEBUG_SWITCH_FILE"
  run_installer() {
    local installer=$1; shift
    : >"$work/channel.raw"
    TMPDIR="$tmp" STUB_DEBUG_OUTPUT="$work/channel.raw" "$bin/stub-run" "$installer" "$@"
  }
  channel() { cat "$work/channel.raw"; }
  expected_arch=x86; case "$(uname -m)" in *64*) expected_arch=x64 ;; esac
fi
qzbundle="$native_bin/qzbundle"
[ -x "$qzbundle" ] || { echo "SKIP: no native qzbundle ($qzbundle)"; exit 77; }
# Natively the stub's image is only read, never run: without a cross-built
# Stub.exe, installers are sealed onto the test fixtures' small PE image.
if [ ! -f "$stub_exe" ] && [ "$STUB_TARGET" = native ] && [ -x "$bin/stand_in_stub" ]; then
  stub_exe="$work/stand-in-stub.exe"
  "$bin/stand_in_stub" "$stub_exe" || fail "stand_in_stub could not write $stub_exe"
fi
[ -f "$stub_exe" ] || { echo "SKIP: no cross-built Stub.exe ($stub_exe)"; exit 77; }
[ -f "$setup_program" ] || { echo "SKIP: no report_setup ($setup_program)"; exit 77; }
# The stub trusts the keys it was built with: sign with that key directory.
keys=$(sed -n 's/^STUB_KEY_DIR:[A-Z]*=//p' "$STUB_BUILD_DIR/CMakeCache.txt")
keys=${keys:-$STUB_SOURCE_DIR/keys/dev}
[ -f "$keys/image.der" ] || { echo "SKIP: $keys holds no private keys to sign test installers with"; exit 77; }

cd "$work"
export STUB_TEST_REPORT="$work/report.txt"
[ "$STUB_TARGET" = windows ] && export STUB_TEST_REPORT=$(host_path "$work/report.txt")

# ---------------------------------------------------------------- fixtures
mkdir payload
printf 'always\n' >payload/a.txt
printf 'for 32-bit Windows\n' >payload/b32.txt
printf 'for 64-bit Windows\n' >payload/b64.txt
printf 'silent only\n' >payload/s.txt

# make_setup NAME SCRIPT_FILE: a signed setup program carrying an archive of
# the payload and the script.
make_setup() {
  "$qzbundle" archive --keys "$keys" --out "$1.ibnd" install_script="$2" a.txt=payload/a.txt \
    b32.txt=payload/b32.txt b64.txt=payload/b64.txt s.txt=payload/s.txt >/dev/null || fail "archive $1"
  cp "$setup_program" "$1.setup"
  "$qzbundle" attach --keys "$keys" "$1.setup" IBND="$1.ibnd" >/dev/null || fail "attach $1"
  "$qzbundle" sign --keys "$keys" "$1.setup" >/dev/null || fail "sign $1"
}
# seal SETUP TYPE OUT
seal() {
  "$qzbundle" seal --keys "$keys" --stub "$stub_exe" --type "$2" --load "$1" --out "$3" >/dev/null 2>&1 ||
    fail "seal $3"
}
flip() {  # flip FILE OFFSET: one bit of one byte changed in place
  local byte; byte=$(od -An -t u1 -j "$2" -N 1 "$1" | tr -d ' ')
  printf "\\$(printf %o $(( byte ^ 1 )))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
payload_offset() {  # payload_offset INSTALLER TAG
  "$qzbundle" inspect "$1" | sed -n "s/^  $2 .* payload at \\([0-9]*\\) .*/\\1/p" | head -n1
}
work_dirs() { find "$tmp" -maxdepth 1 -name 'ITMPD_*' 2>/dev/null; }
# run NAME EXPECTED_EXIT INSTALLER ARGS...: runs with a fresh report, checks
# the exit code and that no work directory is left in the temporary directory.
run() {
  local name=$1 expected=$2 installer=$3; shift 3
  rm -f "$work/report.txt"
  [ -z "$(work_dirs)" ] || fail "$name: work directories in $tmp before the run: $(work_dirs)"
  local rc=0; run_installer "$installer" "$@" || rc=$?
  [ "$rc" = "$expected" ] || { channel | tail -n 20; fail "$name: exit $rc, expected $expected"; }
  [ -z "$(work_dirs)" ] || { ls -laR "$tmp"; fail "$name: the work directory was left behind"; }
  channel | grep -q 'Begin cleanup of 1 dirs' || [ "$expected" = 1 ] || [ "$expected" = 2 ] ||
    fail "$name: no cleanup logged"
}
report() { tr -d '\r' <"$work/report.txt"; }
no_report() { [ ! -e "$work/report.txt" ] || fail "$1: the setup program was started"; }

cat >script.txt <<'EOF'
# selected by run mode, architecture and version
dep-gui-silent,a.txt,a.txt
dep-silent-x86,b32.txt,sub\dir\arch.txt
dep-silent-x64,b64.txt,sub\dir\arch.txt
dep-silent-w6+-w<6,s.txt,never.txt
  
dep-gui,s.txt,gui-only.txt
nodep-silent,s.txt,never2.txt
EOF
make_setup good script.txt
seal good.setup silent silent.exe
seal good.setup gui gui.exe

# ---------------------------------------------------------------- a good run
# 3010: success, reboot needed. The stub passes the 32-bit code on, as its
# log shows; what reaches this shell is its low byte (194) either way.
STUB_TEST_EXIT_CODE=3010 run "silent" 194 silent.exe /S "my dir"
setup_exit=3010; [ "$STUB_TARGET" = windows ] || setup_exit=194
channel | grep -q "setup.exe exit code $setup_exit" || fail "silent: the setup program's exit code $setup_exit is not logged"
stub_path=$(host_path "$work/silent.exe")
report | grep -qx "arg1=/S" || { report; fail "silent: no argument /S"; }
report | grep -qx "arg2=my dir" || { report; fail "silent: no argument 'my dir'"; }
report | grep -qxF "arg3=$stub_path" || { report; fail "silent: the stub's path is not the last argument"; }
report | grep -q '^arg4=' && { report; fail "silent: more arguments than given"; }
report | grep -Eq '^cwd=.*ITMPD_[0-9]+_-?[0-9]+_[0-9]+[\\/]?$' || { report; fail "silent: not started in the work directory"; }
for f in a.txt 'sub\dir\arch.txt' setup.exe ibnd; do
  report | grep -qxF "file=$f" || { report; fail "silent: $f is not in the work directory"; }
done
for f in never.txt never2.txt gui-only.txt; do
  report | grep -qxF "file=$f" && { report; fail "silent: $f should not have been extracted"; }
done
channel | grep -q "Delete File .*sub.*dir.*arch.txt" || fail "silent: no cleanup line"
report | grep -q '^end$' || fail "silent: the report is incomplete"
echo "silent run: ok"

# The architecture line that was taken, by its content.
arch_line=$(channel | grep -o "[0-9]*: dep-silent-$expected_arch,[^ ]*" | head -n1)
[ -n "$arch_line" ] || fail "no -$expected_arch line was logged"
run "no arguments" 0 silent.exe
report | grep -qxF "arg1=$stub_path" && report | grep -qxF "arg2=$stub_path" || { report; fail "no arguments: the stub's path is not passed twice"; }
echo "architecture ($expected_arch) and no arguments: ok"

# ---------------------------------------------------------------- gui run mode
run "gui" 0 gui.exe
report | grep -qxF "file=gui-only.txt" || { report; fail "gui: the -gui line was not used"; }
# Progress, worked out from the sizes: before each 1 MiB of the setup program
# done x 50 / size, of its archive 50 + done x 25 / size, 85 once the archive
# is open, then 85 + 15 x i / n before script line i of n.
expected_progress=""
setup_size=$(stat -c %s good.setup); archive_size=$(stat -c %s good.ibnd); lines=$(wc -l <script.txt)
for ((done = 0; done < setup_size; done += 1048576)); do
  expected_progress+="Progress $(( done * 50 / setup_size ))% "
done
for ((done = 0; done < archive_size; done += 1048576)); do
  expected_progress+="Progress $(( 50 + done * 25 / archive_size ))% "
done
expected_progress+="Progress 85% "
for ((i = 0; i < lines; i++)); do expected_progress+="Progress $(( 85 + 15 * i / lines ))% "; done
progress=$(channel | grep -o 'Progress [0-9]*%' | tr '\n' ' ')
[ "$progress" = "$expected_progress" ] || fail "gui: progress $progress, expected $expected_progress"
echo "gui run: ok ($progress)"

# ---------------------------------------------------------------- bad bundles
# No run mode: exit 1, nothing started, nothing made.
cp "$stub_exe" notype.exe
"$qzbundle" attach --keys "$keys" --section notype.exe LOAD=good.setup >/dev/null || fail "attach LOAD"
run "no TYPE" 1 notype.exe
no_report "no TYPE"

# A changed byte in the signed part of the stub: exit 2.
cp silent.exe badstub.exe; flip badstub.exe 1100
run "changed stub" 2 badstub.exe
no_report "changed stub"
channel | grep -q '##installer file is not valid!' || fail "changed stub: no debug line"

# A changed byte in "LOAD": its digest fails.
cp silent.exe badload.exe; flip badload.exe $(( $(payload_offset badload.exe LOAD) + 500 ))
run "changed LOAD" 1 badload.exe
no_report "changed LOAD"
channel | grep -q 'hash fail' || fail "changed LOAD: no digest failure logged"

# A changed byte in the archive (before the setup program is signed, so only
# the archive's own signature can notice).
make_setup badarchive script.txt
flip badarchive.ibnd 200
cp "$setup_program" badarchive.setup
"$qzbundle" attach --keys "$keys" badarchive.setup IBND=badarchive.ibnd >/dev/null
"$qzbundle" sign --keys "$keys" badarchive.setup >/dev/null
seal badarchive.setup silent badarchive.exe
run "changed archive" 1 badarchive.exe
no_report "changed archive"
channel | grep -q 'Digital signature is invalid!' || fail "changed archive: no signature failure logged"

# A changed byte in the setup program's signed part.
make_setup badsetup script.txt
flip badsetup.setup 100  # inside the program itself, in front of its attachments
seal badsetup.setup silent badsetup.exe
run "changed setup program" 1 badsetup.exe
no_report "changed setup program"
channel | grep -q '##installer file is not valid!' || fail "changed setup program: no debug line"
echo "bad bundles: ok"

# ---------------------------------------------------------------- destinations
for dest in '..\escaped.txt' 'sub\..\..\escaped.txt' '../escaped.txt' 'C:\escaped.txt' '\escaped.txt'; do
  printf 'dep-silent,a.txt,%s\n' "$dest" >evil.txt
  make_setup evil evil.txt
  seal evil.setup silent evil.exe
  run "destination $dest" 1 evil.exe
  no_report "destination $dest"
  [ ! -e "$work/escaped.txt" ] && [ ! -e "$tmp/escaped.txt" ] || fail "destination $dest: written outside"
  channel | grep -q 'leaves the work directory' || fail "destination $dest: no debug line"
done
printf 'dep-silent,a.txt\n' >short.txt
make_setup short short.txt
seal short.setup silent short.exe
run "line without destination" 1 short.exe
no_report "line without destination"
echo "destinations: ok"

# ---------------------------------------------------------------- a link planted by the setup program
mkdir -p "$work/outside"; printf 'keep me\n' >"$work/outside/precious.txt"
STUB_TEST_PLANT_LINK=$(host_path "$work/outside") run "planted link" 0 silent.exe
[ -f "$work/outside/precious.txt" ] || fail "planted link: cleanup followed the link"
report | grep -qx 'link=made' || report | grep -qx 'link=failed' || { report; fail "planted link: not attempted"; }
if report | grep -qx 'link=failed'; then
  # Wine (8) makes no junction or symbolic link through the Windows API.
  echo "planted link: SKIPPED here, this system makes no links (the native run checks it)"
else
  channel | grep -q 'Delete Link .*planted-link' || fail "planted link: not removed as a link"
  echo "planted link: ok"
fi
