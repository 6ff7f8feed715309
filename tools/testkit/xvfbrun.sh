#!/bin/sh
# Runs a window test on a private Xvfb display (a real X window system, where only the changed part
# of a window is repainted). Without Xvfb the test is skipped (exit 77) with a line saying so.
# Listing the tests needs no display.
set -u
for a in "$@"; do
  case "$a" in --gtest_list_tests) exec "$@" ;; esac
done
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIPPED: Xvfb is not installed (Debian package xvfb); this window test needs a real display" >&2
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/kaz-xvfb-XXXXXX") || exit 1
# Xvfb picks a free display itself and writes its number to the fd, so parallel runs never race.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -rf "$dir"' EXIT INT TERM
n=0
while ! grep -q '[0-9]' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$xpid" 2>/dev/null || [ "$n" -ge 200 ]; then
    echo "Xvfb did not start within 20 s:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  n=$((n + 1))
  sleep 0.1
done
DISPLAY=":$(tr -dc 0-9 <"$dir/display")"
QT_QPA_PLATFORM=xcb
export DISPLAY QT_QPA_PLATFORM
"$@"
rc=$?
exit $rc
