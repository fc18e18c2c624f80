#!/usr/bin/env bash
# Runs one widget test on an X server of its own. Keyboard focus and the active
# window belong to a display, so widget tests running side by side on a shared
# one take them from each other. Without Xvfb, or if it does not start, the
# command runs on the current display.
#   scripts/own-display.sh <command> [arguments...]
set -u
command -v Xvfb >/dev/null 2>&1 || exec "$@"
dir="$(mktemp -d "${TMPDIR:-/tmp}/ve-display.XXXXXX")" || exec "$@"
mkfifo "$dir/displayfd"
# -noreset: the server serves the test for its whole run. One that resets as
# its last client leaves drops a client still setting up its connection at
# that moment (a program the test starts as another one ends).
# -audit 4: the log tells each client let in (with its process id) and each
# one that leaves, so that a test whose program cannot reach the display can
# show what the server did with it (VE_OWN_DISPLAY_LOG names the log).
Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension GLX -nolisten tcp -noreset -audit 4 \
  3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
number=""
# The number comes once the server listens; a server that dies closes the
# pipe at once. A loaded machine may take long to start one.
read -r -t 300 number <"$dir/displayfd"
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "own-display: Xvfb did not start; using DISPLAY=${DISPLAY:-}" >&2
  cat "$dir/xvfb.log" >&2
  cleanup
  exec "$@"
fi
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
# VE_OWN_DISPLAY tells a test that it may start a window manager on it.
DISPLAY=":$number" VE_OWN_DISPLAY=1 VE_OWN_DISPLAY_LOG="$dir/xvfb.log" "$@" &
child=$!
wait "$child"
status=$?
# A signal interrupts the first wait; collect the test's own status.
if kill -0 "$child" 2>/dev/null; then
  wait "$child"
  status=$?
fi
# A test that failed shows what its X server said: its own lines, and the
# last clients it let in and saw go.
if [ "$status" -ne 0 ] && [ -s "$dir/xvfb.log" ]; then
  echo "own-display: the X server of display :$number said (status $status):" >&2
  grep -v '^AUDIT: ' "$dir/xvfb.log" | tail -n 40 >&2
  echo "own-display: its last clients:" >&2
  grep '^AUDIT: ' "$dir/xvfb.log" | tail -n 40 >&2
fi
cleanup
exit "$status"
