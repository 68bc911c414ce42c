#!/bin/sh
# Runs a command with a /tmp of its own: a fresh tmpfs in a mount namespace of its own. For tests
# of SANE's file reader device, which scans the fixed file /tmp/input.ppm: tests of another
# checkout running on the same machine then cannot replace it under them. Where mount namespaces
# are not allowed the command runs as it is (CTest's resource lock sane_pnm_input then keeps the
# tests of one run apart).
if unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$@"' sh "$@"
fi
exec "$@"
