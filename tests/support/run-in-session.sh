#!/usr/bin/env bash
# Runs a command the way the main program's tests need it: a virtual display, a private session
# bus and home folders of its own. The environment is set before the bus starts, because a
# program the bus starts gets the bus's environment, not the caller's.
set -euo pipefail
# "--no-display": the command needs the bus and the folders but no display (tests that never start
# GTK). Starting the virtual display is most of this wrapper's cost.
display=1
if [[ "${1:-}" == "--no-display" ]]; then
  display=0
  shift
fi
# Listing a test program's tests touches nothing of the session.
for arg in "$@"; do
  if [[ "$arg" == "--gtest_list_tests" ]]; then
    exec "$@"
  fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fv-session.XXXXXX")
# A page process of the browser may still be writing its caches while the folder goes: try again
# a few times, and never let the clean-up change the command's result.
xvfb_pid=""
cleanup() {
  local status=$?
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  for _ in 1 2 3 4 5; do
    rm -rf "$scratch" 2>/dev/null && break
    sleep 0.5
  done
  exit "$status"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 0700 "$scratch/runtime"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
# Windows go to the virtual display only, never to a desktop the tests were started from.
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
# Not exec: the trap removes the folders when the command ends.
if [[ "$display" == 0 ]]; then
  unset DISPLAY
  dbus-run-session -- "$@"
  exit
fi

# The virtual display: Xvfb writes its number to the pipe once it accepts connections, so nothing
# runs on a display not yet there, and it takes local connections only, with no authority file
# that could be written late. A random number keeps a test's display from being reused at once by
# the next test (a straggler of the last one would draw on it); Xvfb ends at once when another
# server holds the number, and another is tried. It never resets between clients, so a program
# connecting just as the test's last client leaves finds the same display. A display that cannot
# start within the deadline, well inside the test's time, ends the test with its own message and
# exit code, never as a failure of the program under test.
display_deadline=${FV_DISPLAY_DEADLINE:-30}
display_start=$SECONDS
mkfifo "$scratch/display"
number=""
while ((SECONDS - display_start < display_deadline)); do
  candidate=$((100 + RANDOM % 30000))
  Xvfb ":$candidate" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" \
    >>"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t "$((display_deadline - (SECONDS - display_start) + 1))" number <"$scratch/display" || true
  [[ "$number" =~ ^[0-9]+$ ]] && break
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  number=""
done
if [[ -z "$number" ]]; then
  echo "run-in-session: no virtual display could be started within $display_deadline s; Xvfb said:" >&2
  cat "$scratch/xvfb.log" >&2 2>/dev/null || true
  exit 125
fi
export DISPLAY=":$number"
unset XAUTHORITY
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
