#!/bin/sh
# Makes sure an unprivileged local account exists for tests (a desktop user, a user who plants
# links) and prints "<uid> <gid> <home>". Needs root to create it. Parallel tests may ask for the
# same account at once: creation is serialised by a lock.
set -e
name=${1:?usage: test-user.sh NAME}
if ! id -u "$name" >/dev/null 2>&1; then
  exec 9>/run/lock/orvane-test-user.lock 2>/dev/null || exec 9>/tmp/orvane-test-user.lock
  flock 9
  if ! id -u "$name" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh --comment "Orvane test account" "$name" >/dev/null
  fi
fi
home=$(getent passwd "$name" | cut -d: -f6)
# The home is the account's own; a home left behind by an earlier account of the name is taken over.
mkdir -p "$home"
chown "$name:" "$home" 2>/dev/null || true
echo "$(id -u "$name") $(id -g "$name") $home"
