#!/bin/sh
# Waits until the window manager on $DISPLAY serves a window, for at most $1 seconds (60 if not
# given); ends with a failure when it does not.
#
# openbox names itself on the root window (_NET_SUPPORTING_WM_CHECK) as soon as it has taken the
# screen, and only then loads its settings and theme, which on a busy machine takes seconds. A
# window mapped meanwhile is read from the server before openbox listens for requests and is left
# in its queue until some later event reaches it: with none, the window is never shown. So a probe
# window is mapped, and a property of the root window is changed until openbox manages the probe
# (each change is such a later event); the probe is then closed again.
limit=${1:-60}
end=$(($(date +%s) + limit))
late() { [ "$(date +%s)" -gt "$end" ]; }
clients() { xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -c 0x; }

until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  late && exit 1
  sleep 0.05
done

xmessage -name orvane-wm-probe -geometry +0+0 probe >/dev/null 2>&1 &
probe=$!
i=0
while [ "$(clients)" -eq 0 ]; do
  if late || ! kill -0 $probe 2>/dev/null; then
    kill $probe 2>/dev/null
    exit 1
  fi
  i=$((i + 1))
  xprop -root -f _ORVANE_WM_PROBE 32c -set _ORVANE_WM_PROBE $i 2>/dev/null
  sleep 0.05
done
kill $probe
wait $probe 2>/dev/null
while [ "$(clients)" -ne 0 ]; do
  late && exit 1
  sleep 0.05
done
# openbox still names the probe as the active window once it is gone; a fresh openbox names none.
xprop -root -remove _ORVANE_WM_PROBE -remove _NET_ACTIVE_WINDOW 2>/dev/null
exit 0
