#!/bin/sh
# Runs a command with an X server of its own (1280x720 at 96 dpi), for tests that open windows.
# The server picks a free display itself, so parallel tests never share one. With
# XVFB_WM=openbox a window manager runs on it too. XVFB_SCREEN sets another screen size
# (WIDTHxHEIGHTxDEPTH). A test that asks for QT_QPA_PLATFORM=offscreen (or minimal, a screen that
# gives no picture) needs no server and runs as it is.
case "${QT_QPA_PLATFORM:-}" in
offscreen | minimal) exec "$@" ;;
esac
dir=$(mktemp -d)
# -noreset: a server resets when its last client leaves, and a client that connects meanwhile (the
# window manager, while a look for it has just ended) is turned away.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x720x24}" -dpi 96 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
xpid=$!
wmpid=
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  kill "$xpid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
i=0
# Generous: on a loaded machine with two cores a server start can take seconds.
while [ ! -s "$dir/display" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -s "$dir/display" ]; then
  echo "xvfb.sh: the X server did not start" >&2
  exit 1
fi
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
if [ "${XVFB_WM:-}" = openbox ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  wmpid=$!
  if ! "$(dirname "$0")/wm-ready.sh" 60; then
    echo "xvfb.sh: the window manager did not start" >&2
    exit 1
  fi
fi
"$@"
