#!/usr/bin/env bash
# Runs test programs on the machine as it may be where the tests run, one state after the other,
# and fails when a program's result differs from state to state: no account, session or installed
# service of the machine may change what a test finds.
#
#   machine-states.sh PROGRAM[:GTEST_FILTER]...
#
# The states, each in a mount and network namespace of its own (nothing of the machine changes):
#   fresh       no program account, no graphical session
#   account     the account the service takes by default (orvane) exists, as install.sh makes it
#   session     logind (the loginctl found on PATH) reports another user's active graphical session
#   installed   the account, the settings file /etc/default/orvane, its settings in the environment
#               (a shell that read them), the service's folders at its drive root, another user's
#               session, and the service's ports taken
# Needs root (namespaces, bind mounts); without it, or without unshare, it skips (exit 77).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM[:GTEST_FILTER]..." >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "machine-states: skipped: needs root for a mount namespace per state"
  exit 77
fi
if ! unshare --mount --net true 2>/dev/null; then
  echo "machine-states: skipped: this machine gives no mount and network namespaces (unshare)"
  exit 77
fi

work=$(mktemp -d /tmp/orvane-machine-states-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

# The test accounts the programs make for themselves, made now: inside a state the account files
# are copies, which a new account would not reach.
for name in orvane-prog orvane-planter orvane-desk orvane-other; do
  "$here/support/test-user.sh" "$name" >/dev/null
done
desk_uid=$(id -u orvane-desk)

# ---- what the states put in place ---------------------------------------------------------------
# The account files with the service's account, as install.sh makes it (where it is missing here).
cp /etc/passwd "$work/passwd"
cp /etc/group "$work/group"
if ! getent passwd orvane >/dev/null; then
  free=999
  while getent passwd "$free" >/dev/null || getent group "$free" >/dev/null; do free=$((free - 1)); done
  echo "orvane:x:$free:$free:Orvane programs:/var/lib/orvane/home:/usr/sbin/nologin" >>"$work/passwd"
  echo "orvane:x:$free:" >>"$work/group"
fi

# logind as it answers while another user's graphical session is active.
mkdir -p "$work/bin"
cat >"$work/bin/loginctl" <<EOF
#!/bin/sh
case "\$1" in
  list-sessions) echo "  7 $desk_uid orvane-desk seat0 tty7" ;;
  show-session) printf 'Name=orvane-desk\nUser=$desk_uid\nType=x11\nActive=yes\nDisplay=:97\n' ;;
  *) exit 1 ;;
esac
EOF
chmod 0755 "$work/bin/loginctl"

# What an installed service leaves: its settings file, and its folders at its drive root with
# the card program in place.
drive=$work/drive
mkdir -p "$drive/DeduriVar/Kestimo" "$drive/VevuduTemp/QRVals" "$drive/Pavisto" "$work/registry"
chmod -R 0755 "$drive"
chmod 0700 "$drive/DeduriVar/Kestimo"
install -m 0755 /bin/true "$drive/DeduriVar/Kestimo/Kestimo.exe"
cp -a /etc/default "$work/default"
cat >"$work/default/orvane" <<EOF
ORVANE_DRIVE_ROOT='$drive'
ORVANE_REGISTRY_DIR='$work/registry'
ORVANE_PROGRAM_USER='orvane'
ORVANE_LOGINCTL='$work/bin/loginctl'
EOF

# One state, inside its namespaces: sets it up, runs each program, and ends what it started.
cat >"$work/state.sh" <<'EOF'
set -uo pipefail
state=$1 work=$2
shift 2
ip link set lo up
trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT
case $state in
account | installed)
  mount --bind "$work/passwd" /etc/passwd
  mount --bind "$work/group" /etc/group
  ;;
esac
case $state in
session | installed) export PATH="$work/bin:$PATH" ;;
esac
if [ "$state" = installed ]; then
  mount --bind "$work/default" /etc/default
  set -a
  . /etc/default/orvane
  set +a
  for port in 9132 8332 7566 9666; do
    python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen(8)
time.sleep(86400)' "$port" &
  done
fi
status=0
for program in "$@"; do
  file=${program%%:*}
  filter=${program#*:}
  [ "$filter" != "$program" ] || filter="*"
  if out=$("$file" --gtest_filter="$filter" 2>&1); then
    echo "$state: $(basename "$file") [$filter]: $(printf '%s\n' "$out" | grep -E '^\[  PASSED  \]' | tail -n 1)"
  else
    echo "$state: $(basename "$file") [$filter]: FAILED"
    printf '%s\n' "$out" | grep -E '^\[  FAILED  \] [A-Za-z]|Failure$|Expected|Which is|Value of' |
      head -n 60 | sed 's/^/    /'
    status=1
  fi
done
exit $status
EOF

failed=0
for state in fresh account session installed; do
  unshare --mount --net -- env -u ORVANE_LOGINCTL -u FAKE_LOGINCTL_DIR -u ORVANE_PROGRAM_USER \
    -u ORVANE_DRIVE_ROOT -u ORVANE_REGISTRY_DIR bash "$work/state.sh" "$state" "$work" "$@" || failed=1
done
if [ $failed -ne 0 ]; then
  echo "machine-states: a test's result depends on the machine's state (see FAILED above)"
  exit 1
fi
echo "machine-states: every program passed in every state"
