# shellcheck shell=bash
# Helpers shared by scripts/, tests/scripts/ and bench/. Sourced, not run:
#
#   . scripts/lib.sh                        (scripts/, from the source root)
#   . "$STUB_SOURCE_DIR/scripts/lib.sh"     (a script test)
#   . "$src/scripts/lib.sh"                 (bench/)
#
# Defines functions only; sets no shell options and runs nothing.

# fail MESSAGE...: "FAIL: MESSAGE" on stderr, exit code 1.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# on_exit COMMAND: runs COMMAND (with eval) when the script exits, however it
# exits; the last registered runs first. The helpers below register their own
# clean-up here, so a script that uses them registers its own through it as
# well instead of setting an EXIT trap, which would replace theirs.
lib_exit_actions=()
on_exit() {
  lib_exit_actions=("$1" ${lib_exit_actions[@]+"${lib_exit_actions[@]}"})
  trap lib_run_exit_actions EXIT
}
lib_run_exit_actions() {
  local action
  for action in ${lib_exit_actions[@]+"${lib_exit_actions[@]}"}; do
    eval "$action" || true
  done
}

# configure_and_build PRESET JOBS [TARGET...]: configures the CMake preset
# quietly and builds it (only TARGETs when given) with JOBS parallel jobs.
configure_and_build() {
  local preset=$1 jobs=$2
  shift 2
  cmake --preset "$preset" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" -j"$jobs" --target "$@"
  else
    cmake --build --preset "$preset" -j"$jobs"
  fi
}

# xvfb_start: a headless X display of this script's own (1024x768, 24 bits),
# exported as DISPLAY and stopped when the script exits. Takes the first
# display number from 100 on that has neither a lock file nor a socket and
# returns once that server answers there; fails when none could be started.
xvfb_start() {
  local n pid
  for n in $(seq 100 199); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    if xvfb_answers ":$n" "$pid"; then
      xvfb_pid=$pid
      export DISPLAY=":$n"
      on_exit xvfb_stop
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fail "no Xvfb display could be started"
}

# xvfb_answers DISPLAY PID: waits up to 20 s until the server PID serves
# DISPLAY. Another script may have taken the same number a moment earlier;
# the lock file names the server that won, and only PID counts.
xvfb_answers() {
  local display=$1 pid=$2 _
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || return 1
    if xdpyinfo -display "$display" >/dev/null 2>&1; then
      [ "$(tr -cd '0-9' <"/tmp/.X${display#:}-lock" 2>/dev/null)" = "$pid" ]
      return
    fi
    sleep 0.1
  done
  return 1
}

xvfb_stop() {
  [ -n "${xvfb_pid:-}" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

# wine_run PROGRAM [ARGS...]: a Windows program under Wine, with the carriage
# returns taken out of its stdout and its stderr; the program's exit code.
# Both filters have ended when it returns, so a file the output was
# redirected to is complete.
wine_run() {
  { wine "$@" 2>&1 >&3 3>&- | tr -d '\r' >&2; exit "${PIPESTATUS[0]}"; } 3>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

# wine_prefix_new ARCH [NAME]: a new, empty directory for a Wine prefix (ARCH
# win32 or win64) in TMPDIR, named NAME.XXXXXX (default stub-wine-ARCH),
# exported as WINEPREFIX with WINEARCH and WINEDEBUG=-all; `wineboot -i`
# then makes the prefix in it. wine_prefix_remove ends the prefix's
# processes and deletes it.
wine_prefix_new() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/${2:-stub-wine-$1}.XXXXXX")
  export WINEPREFIX WINEARCH=$1 WINEDEBUG=-all
}
wine_prefix_remove() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX WINEARCH
}

# wine_server_persistent: one wineserver for WINEPREFIX that stays up until
# the script exits, so that no Wine run pays the server's start. A server
# already running there (an interrupted run, someone trying things by hand)
# is stopped first, since a second persistent one cannot start beside it.
wine_server_persistent() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  wineserver -p
  on_exit 'wineserver -k >/dev/null 2>&1 || true'
}
