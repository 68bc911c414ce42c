#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so tests that bind the
# service's fixed ports neither collide with each other nor with a service installed on this
# machine. Where namespaces are not allowed the command runs as it is (CTest's resource lock on
# the ports then keeps such tests apart).
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
