#!/usr/bin/env bash
# The stub in the "gui" run mode as a user sees it: Stub.exe under Wine on a
# headless X display (Xvfb), in whichever prefix the suite runs, with a real
# installer made by qzbundle around the project's report_setup.exe. The
# project's window_probe.exe starts each installer and watches its windows
# (the dialog, a message box) and its full exit code; the debugger channel
# comes from WINEDEBUG=+debugstr.
#
# Checked: the "Please Wait..." dialog appears (class, label, progress bar,
# styles) and a screenshot of it is taken; the progress lines come in order;
# the dialog is hidden while the setup program runs; the setup program's
# command line, arguments, working directory and entries; the work directory
# gone afterwards; the setup program's exit code as the stub's; the lines of
# this prefix's architecture and of the Windows version Wine reports; a
# changed byte in the stub: the message box and exit code 2; a changed byte
# in "LOAD": the same box and exit code 1; a link planted
# in the work directory: its target survives the cleanup. Also runs the
# platform tests' dialog test, which needs a display.
#
# Natively there is no gui run mode to watch: the script reports itself
# skipped (77).
set -euo pipefail
[ "$STUB_TARGET" = windows ] || { echo "SKIP: the gui run mode is watched under Wine (windows target)"; exit 77; }
bin="$STUB_BUILD_DIR/bin"
qzbundle="$STUB_SOURCE_DIR/build/native/bin/qzbundle"
. "$STUB_SOURCE_DIR/scripts/lib.sh"
skip() { echo "SKIP: $*"; exit 77; }

for f in "$qzbundle" "$bin/Stub.exe" "$bin/report_setup.exe" "$bin/window_probe.exe" "$bin/platform_tests.exe"; do
  [ -f "$f" ] || skip "$f is not built (build the native and windows presets)"
done
for tool in Xvfb xdpyinfo import identify winepath wineserver; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
# The stub trusts the keys the Windows build was configured with.
keys=$(sed -n 's/^STUB_KEY_DIR:[A-Z]*=//p' "$STUB_BUILD_DIR/CMakeCache.txt")
keys=${keys:-$STUB_SOURCE_DIR/keys/dev}
[ -f "$keys/image.der" ] || skip "$keys holds no private keys to sign test installers with"

# The prefix's architecture decides which lines the stub takes.
arch=${WINEARCH:-}
if [ -z "$arch" ]; then
  arch=win32
  [ -d "${WINEPREFIX:-$HOME/.wine}/drive_c/windows/syswow64" ] && arch=win64
fi
expected_arch=x86; [ "$arch" = win64 ] && expected_arch=x64
view=""; [ "$arch" = win64 ] && view=/reg:64

work=$(mktemp -d)
on_exit 'rm -rf "$work"'

# ---------------------------------------------------------------- display and prefix
# A display of our own. On exit the prefix's settings are restored first,
# while it still runs, then it stops (the last registered runs first).
xvfb_start
display=$DISPLAY
restore_prefix() {
  wine reg delete 'HKLM\Software\Velmorand' /v CCVRK /f $view >/dev/null 2>&1 || true
  wine reg delete 'HKCU\Software\Wine' /v Version /f >/dev/null 2>&1 || true
}
on_exit restore_prefix
# Wine processes still running in this prefix (its desktop among them) may
# have started without a display: let them end, so ours start on this one.
timeout 60 wineserver -w || fail "the prefix's Wine processes did not end"

wine reg add 'HKLM\Software\Velmorand' /v CCVRK /t REG_SZ /d '!Verbose1!' /f $view >/dev/null 2>&1 ||
  fail "cannot set the debug switch"
host_path() { winepath -w "$1" 2>/dev/null; }
unix_path() { winepath -u "$1" 2>/dev/null; }
tmp=$(unix_path "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")
[ -d "$tmp" ] || fail "the prefix's temporary directory ($tmp) does not exist"
work_dirs() { find "$tmp" -maxdepth 1 -name 'ITMPD_*' 2>/dev/null; }
[ -z "$(work_dirs)" ] || fail "work directories in $tmp before any run: $(work_dirs)"

# ---------------------------------------------------------------- installers
cd "$work"
mkdir payload
for name in a b x86 x64 w6 w5 s; do printf '%s\n' "$name" >"payload/$name.txt"; done
# Large enough that unpacking takes a few seconds, while the dialog shows.
head -c 64000000 /dev/urandom >payload/big.bin
cat >script.txt <<'EOF'
# the gui run mode's lines; the markers pick the architecture and the version
dep-gui,a.txt,a.txt
dep-gui,b.txt,sub\dir\b.txt
dep-gui-x86,x86.txt,x86.txt
dep-gui-x64,x64.txt,x64.txt
dep-gui-w6+,w6.txt,w6.txt
dep-gui-w<6,w5.txt,w5.txt
dep-silent,s.txt,silent.txt
gui-dep,s.txt,never.txt
EOF
{ cat script.txt; echo 'dep-gui,big.bin,big.bin'; } >script-big.txt
entries=()
for f in payload/*; do entries+=("$(basename "$f")=$f"); done
# make_installer NAME SCRIPT: a signed setup program with its archive,
# sealed into a "gui" installer NAME.exe.
make_installer() {
  "$qzbundle" archive --keys "$keys" --out "$1.ibnd" install_script="$2" "${entries[@]}" >/dev/null ||
    fail "archive $1"
  cp "$bin/report_setup.exe" "$1.setup"
  "$qzbundle" attach --keys "$keys" "$1.setup" IBND="$1.ibnd" >/dev/null || fail "attach $1"
  "$qzbundle" sign --keys "$keys" "$1.setup" >/dev/null || fail "sign $1"
  "$qzbundle" seal --keys "$keys" --stub "$bin/Stub.exe" --type gui --load "$1.setup" --out "$1.exe" \
    >/dev/null 2>&1 || fail "seal $1"
  rm -f "$1.ibnd" "$1.setup"
}
make_installer big script-big.txt
make_installer small script.txt
rm payload/big.bin

export STUB_TEST_REPORT
STUB_TEST_REPORT=$(host_path "$work/report.txt")
# start_probe NAME INSTALLER ARGS...: runs the installer under window_probe in
# the background (its pid in $probe): events in NAME.probe, channel in NAME.raw.
start_probe() {
  local name=$1 installer=$2; shift 2
  rm -f "$work/report.txt"
  WINEDEBUG=+debugstr wine "$bin/window_probe.exe" "$(host_path "$installer")" "$@" \
    >"$work/$name.probe" 2>"$work/$name.raw" &
  probe=$!
}
finish_probe() {  # finish_probe NAME: waits for it and checks the probe saw the end
  wait "$probe" || fail "$1: window_probe failed"
  grep -q 'exit=' "$work/$1.probe" || fail "$1: no exit code"
}
run_probe() { start_probe "$@"; finish_probe "$1"; }
events() { tr -d '\r' <"$work/$1.probe"; }
exit_code() { events "$1" | sed -n 's/^t=[0-9]* exit=//p'; }
channel() {  # the debugger lines, Wine's escaped backslashes undone
  grep -o 'OutputDebugStringA "[^"]*"' "$work/$1.raw" | sed 's/^OutputDebugStringA "//; s/"$//; s/\\\\/\\/g' || true
}
report() { tr -d '\r' <"$work/report.txt"; }
field() { report | sed -n "s/^$1=//p"; }
files() { report | sed -n 's/^file=//p' | tr '\n' ' '; }
stub_ended_clean() {  # stub_ended_clean NAME: the work directory is gone
  local cwd; cwd=$(unix_path "$(field cwd)")
  [ -n "$cwd" ] && [ ! -e "$cwd" ] || fail "$1: the work directory $(field cwd) is still there"
  [ -z "$(work_dirs)" ] || fail "$1: left in $tmp: $(work_dirs)"
}

# ---------------------------------------------------------------- the main run
# A screenshot while the dialog shows. On a heavily loaded machine the probe
# can miss the dialog; the run is then made once more before that counts.
for attempt in 1 2; do
  STUB_TEST_EXIT_CODE=3010 STUB_TEST_SLEEP_MS=3000 start_probe main big.exe /S "my dir"
  for _ in $(seq 1 300); do
    events main | grep -q 'dialog visible=1' && break
    kill -0 "$probe" 2>/dev/null || break
    sleep 0.05
  done
  events main | grep -q 'dialog visible=1' && break
  [ $attempt = 2 ] && { events main; fail "main: the dialog did not appear"; }
  wait "$probe" || true
  echo "main: the dialog was not seen on the first run; running it again"
done
import -display "$display" -window root "$work/dialog.png" || fail "main: screenshot failed"
shown=$(events main | grep -m1 'dialog visible=1')
events main | sed -n "/dialog visible=1/,\$p" | grep -q 'dialog visible=0' &&
  fail "main: the dialog was hidden before the screenshot was taken"
finish_probe main
events main

# The dialog: template 101 as the dialog manager made it.
for want in 'class=#32770' 'title= ' 'label=Please Wait... ' 'bar=msctls_progress32 '; do
  grep -qiF -- "$want" <<<"$shown" || fail "main: dialog without $want: $shown"
done
style=$(sed -n 's/.* style=\(0x[0-9A-F]*\).*/\1/p' <<<"$shown")
exstyle=$(sed -n 's/.* exstyle=\(0x[0-9A-F]*\).*/\1/p' <<<"$shown")
(( (style & 0x90800A4C) == 0x90800A4C )) || fail "main: dialog style $style"
(( (exstyle & 0x288) == 0x288 )) || fail "main: dialog extended style $exstyle (topmost, tool window, client edge)"
read -r x y w h <<<"$(sed -n 's/.* rect=\([-0-9]*\),\([-0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' <<<"$shown")"
(( x > 0 && y > 0 && x + w < 1024 && y + h < 768 )) || fail "main: dialog not centred on the screen: $shown"

# The screenshot: the whole display, and the dialog's part of it is drawn.
[ "$(identify -format '%w %h' "$work/dialog.png")" = "1024 768" ] || fail "main: screenshot is not the display"
colours=$(identify -format '%k' "$work/dialog.png[${w}x${h}+${x}+${y}]")
(( colours >= 3 )) || fail "main: the dialog's part of the screenshot has $colours colours"
cp "$work/dialog.png" "$STUB_BUILD_DIR/stub_gui-dialog.png"
echo "dialog: ok ($shown; screenshot $STUB_BUILD_DIR/stub_gui-dialog.png, $colours colours in the dialog)"

# Progress: from 0, through 50, to 85 and on, never going back, below 100.
progress=$(channel main | sed -n 's/^Progress \([0-9]*\)%$/\1/p' | tr '\n' ' ')
read -r -a steps <<<"$progress"
[ "${steps[0]:-}" = 0 ] || fail "main: progress does not start at 0: $progress"
previous=0
for p in "${steps[@]}"; do
  (( p >= previous && p <= 99 )) || fail "main: progress out of order: $progress"
  previous=$p
done
grep -qw 50 <<<"$progress" && grep -qw 85 <<<"$progress" || fail "main: progress misses 50 or 85: $progress"
echo "progress: ok (${#steps[@]} lines, ${steps[0]}% to ${steps[-1]}%)"

# Hidden while the setup program runs: hidden before the end, for at least
# most of the setup program's 3 s, and only after the bar reached 85.
hidden=$(events main | sed -n '/dialog visible=1/,$p' | grep -m1 'dialog visible=0') ||
  fail "main: the dialog was never hidden"
hidden_at=$(sed -n 's/^t=\([0-9]*\) .*/\1/p' <<<"$hidden")
ended_at=$(events main | sed -n 's/^t=\([0-9]*\) exit=.*/\1/p')
(( ended_at - hidden_at >= 2500 )) || fail "main: hidden at $hidden_at ms, ended at $ended_at ms"
hidden_pos=$(sed -n 's/.* pos=\([0-9]*\) .*/\1/p' <<<"$hidden")
(( hidden_pos >= 85 )) || fail "main: hidden at progress $hidden_pos"
echo "hidden while the setup program ran: ok (from $hidden_at ms to $ended_at ms)"

# The setup program: command line, arguments, working directory, entries.
[ "$(exit_code main)" = 3010 ] || fail "main: exit code $(exit_code main), expected the setup program's 3010"
stub_path=$(host_path "$work/big.exe")
work_dir=$(field cwd)
[[ "$work_dir" =~ ITMPD_[0-9]+_[0-9]+_[0-9]+\\?$ ]] || { report; fail "main: cwd $work_dir is no work directory"; }
[ "$(dirname "$(unix_path "$work_dir")")" -ef "$tmp" ] ||
  fail "main: the work directory $work_dir is not in the temporary directory"
setup_path="${work_dir%\\}\\setup.exe"
expected_report="start
commandline=\"$setup_path\" /S \"my dir\" \"$stub_path\"
arg0=$setup_path
arg1=/S
arg2=my dir
arg3=$stub_path
cwd=$work_dir"
[ "$(report | head -n 7)" = "$expected_report" ] ||
  { diff <(echo "$expected_report") <(report | head -n 7) || true; fail "main: command line"; }
want_files="a.txt big.bin ibnd setup.exe sub\\dir\\b.txt w6.txt $expected_arch.txt "
want_files=$(tr ' ' '\n' <<<"$want_files" | sed '/^$/d' | sort | tr '\n' ' ')
[ "$(files)" = "$want_files" ] || fail "main: entries '$(files)', expected '$want_files'"
report | tail -n 1 | grep -qx end || fail "main: the report is incomplete"
stub_ended_clean main
channel main | grep -q 'Begin cleanup of 1 dirs' || fail "main: no cleanup logged"
echo "setup program: ok (-$expected_arch and -w6+ lines, exit 3010, work directory removed)"

# ---------------------------------------------------------------- no arguments
run_probe noargs small.exe
stub_path=$(host_path "$work/small.exe")
[ "$(exit_code noargs)" = 0 ] || fail "noargs: exit code $(exit_code noargs)"
[ "$(field arg1)" = "$stub_path" ] && [ "$(field arg2)" = "$stub_path" ] && [ -z "$(field arg3)" ] ||
  { report; fail "noargs: the stub's path is not passed twice"; }
# The argument is quoted only if it holds a blank; the stub's own path always.
as_argument=$stub_path; [[ "$stub_path" == *" "* ]] && as_argument="\"$stub_path\""
field commandline | grep -qxF "\"$(field arg0)\" $as_argument \"$stub_path\"" ||
  { report; fail "noargs: command line"; }
stub_ended_clean noargs
echo "no arguments: ok (the stub's path twice)"

# ---------------------------------------------------------------- Windows version
for version in winxp:w5:w6 win7:w6:w5; do
  IFS=: read -r name taken left <<<"$version"
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$name" /f >/dev/null 2>&1 || fail "set version $name"
  run_probe "$name" small.exe
  [ "$(exit_code "$name")" = 0 ] || fail "$name: exit code $(exit_code "$name")"
  [[ " $(files)" == *" $taken.txt "* ]] || fail "$name: no $taken.txt in '$(files)'"
  [[ " $(files)" == *" $left.txt "* ]] && fail "$name: $left.txt in '$(files)'"
  stub_ended_clean "$name"
done
wine reg delete 'HKCU\Software\Wine' /v Version /f >/dev/null 2>&1 || fail "restore the version"
echo "Windows version: ok (winxp takes -w<6, win7 takes -w6+)"

# ---------------------------------------------------------------- a changed byte in the stub
cp small.exe broken.exe
byte=$(od -An -t u1 -j 1100 -N 1 broken.exe | tr -d ' ')
printf "\\$(printf %o $(( byte ^ 1 )))" | dd of=broken.exe bs=1 seek=1100 conv=notrunc status=none
run_probe broken broken.exe
events broken | grep -q 'messagebox caption=Error text=Installer file is corrupted\.$' ||
  { events broken; fail "broken: no message box 'Installer file is corrupted.' / 'Error'"; }
[ "$(exit_code broken)" = 2 ] || fail "broken: exit code $(exit_code broken), expected 2"
events broken | grep -q 'dialog visible' && fail "broken: the dialog appeared"
[ ! -e "$work/report.txt" ] || fail "broken: the setup program was started"
echo "changed stub: ok (message box closed, exit 2)"

# ---------------------------------------------------------------- a changed byte in "LOAD"
# The stub's own image is intact, the setup program inside is not: the run
# fails before anything is started, and says so in a box.
cp small.exe badload.exe
at=$(( $(stat -c %s badload.exe) - 2000 ))  # inside "LOAD", the last record
byte=$(od -An -t u1 -j $at -N 1 badload.exe | tr -d ' ')
printf "\\$(printf %o $(( byte ^ 1 )))" | dd of=badload.exe bs=1 seek=$at conv=notrunc status=none
run_probe badload badload.exe
events badload | grep -q 'messagebox caption=Error text=Installer file is corrupted\.$' ||
  { events badload; fail "badload: no message box 'Installer file is corrupted.' / 'Error'"; }
[ "$(exit_code badload)" = 1 ] || fail "badload: exit code $(exit_code badload), expected 1"
[ ! -e "$work/report.txt" ] || fail "badload: the setup program was started"
channel badload | grep -q 'hash fail' || fail "badload: no digest failure logged"
[ -z "$(work_dirs)" ] || fail "badload: left in $tmp: $(work_dirs)"
echo "changed LOAD: ok (message box closed, exit 1)"

# ---------------------------------------------------------------- a link planted in the work directory
mkdir -p "$work/outside/inner"; printf 'keep\n' >"$work/outside/inner/precious.txt"
STUB_TEST_PLANT_LINK=$(host_path "$work/outside") STUB_TEST_SLEEP_MS=3000 start_probe link small.exe
for _ in $(seq 1 600); do
  [ -f "$work/report.txt" ] && report | grep -qx end && break
  sleep 0.05
done
report | grep -qx end || fail "link: the setup program did not report"
link_dir=$(unix_path "$(field cwd)")
planted_by=setup
if [ "$(field link)" = failed ]; then
  # Wine lets no Windows program make a link: plant the Unix symbolic link
  # that Wine shows as one, while the setup program still runs.
  ln -s "$work/outside" "$link_dir/planted-link" || fail "link: cannot plant a link from the host"
  planted_by=host
fi
finish_probe link
[ "$(exit_code link)" = 0 ] || fail "link: exit code $(exit_code link)"
[ -f "$work/outside/inner/precious.txt" ] || fail "link: the cleanup deleted the link's target"
channel link | grep -q 'Delete Link .*planted-link' || fail "link: the cleanup did not treat it as a link"
channel link | grep -q 'Delete File .*precious.txt' && fail "link: the cleanup went through the link"
if [ -e "$link_dir" ]; then
  # Wine opens such a link only through its target, so the stub leaves it
  # (and with it the work directory) rather than reach the target.
  left=$(ls -A "$link_dir")
  [ "$planted_by" = host ] && [ "$left" = planted-link ] || fail "link: left in the work directory: $left"
  rm "$link_dir/planted-link"; rmdir "$link_dir"
  echo "planted link: ok (target kept; Wine's host link left in place, as the stub cannot remove it without reaching through it)"
else
  echo "planted link: ok (link removed, target kept)"
fi

# ---------------------------------------------------------------- the platform layer's dialog test
wine "$bin/platform_tests.exe" --gtest_filter='ProgressDialog.*' >"$work/gtest.txt" 2>&1 ||
  { cat "$work/gtest.txt"; fail "the platform tests' dialog test"; }
grep -q '^\[  PASSED  \] 1 test' "$work/gtest.txt" && ! grep -q SKIPPED "$work/gtest.txt" ||
  { cat "$work/gtest.txt"; fail "the platform tests' dialog test did not run"; }
echo "platform dialog test on the display: ok"
