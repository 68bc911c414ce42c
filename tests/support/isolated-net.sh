#!/bin/sh
# Runs a command in namespaces of its own: a network with only loopback up, so tests that bind the
# service's fixed ports collide neither with each other nor with a service installed on this
# machine; and a fresh /tmp, so that what one test keeps under a fixed name there (X servers'
# sockets and locks, the file SANE's file reader device scans, /tmp/input.ppm) never meets another
# test's. X servers in particular must not share one of the two: a server picks its display by the
# locks in /tmp but its socket also lives in the network namespace. A server that runs as root
# also compiles its keymap into /var/lib/xkb under a name made of its display number, which servers
# of other namespaces (each of which picks the same first display) would write at the same time:
# that folder is the namespace's own too. Folders under /tmp the command
# needs (the checkout, the working folder, paths in its arguments and environment) stay visible at
# their places. Where namespaces are not allowed the command runs as it is (CTest's resource locks
# then keep such tests apart).
if ! unshare --net --mount --propagation private true 2>/dev/null; then
  exec "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
tops=
keep() {
  case "$1" in
  /tmp/?*)
    top=${1#/tmp/}
    top=${top%%/*}
    case " $tops " in *" $top "*) ;; *) tops="$tops $top" ;; esac
    ;;
  esac
}
keep "$here"
keep "$PWD"
for arg in "$@"; do keep "$arg"; done
while IFS= read -r value; do keep "$value"; done <<EOT
$(env | sed -n 's/^[A-Za-z_][A-Za-z0-9_]*=\(\/tmp\/.*\)$/\1/p')
EOT

# The old /tmp stays reachable as the working folder while the new one is mounted over it (paths
# relative to it are given to mount as they are: made absolute they would name the new /tmp).
exec unshare --net --mount --propagation private sh -c '
  tops=$1 back=$2
  shift 2
  ip link set lo up || exit 1
  cd /tmp || exit 1
  mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
  if [ -d /var/lib/xkb ]; then mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb || exit 1; fi
  for top in $tops; do
    [ -e "$top" ] || continue
    if [ -d "$top" ]; then mkdir -p "/tmp/$top"; else : >"/tmp/$top"; fi
    mount --no-canonicalize --rbind "$top" "/tmp/$top" || exit 1
  done
  cd "$back" || exit 1
  exec "$@"' sh "$tops" "$PWD" "$@"
