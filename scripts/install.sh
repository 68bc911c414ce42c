#!/usr/bin/env bash
# Sets up and runs the system: installs the packages, builds a release, installs it under
# ORVANE_PREFIX (default /opt/orvane) and, where systemd runs, registers and starts the service.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
prefix=${ORVANE_PREFIX:-/opt/orvane}
build=$root/build/release

"$here/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DORVANE_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build "$build" -j "$(nproc)"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

systemd_running=false
if [ -d /run/systemd/system ]; then systemd_running=true; fi

# A running service keeps its program busy: stop it before the new build is copied over it.
if $systemd_running && systemctl is-active --quiet ORVANE.service; then
  $sudo systemctl stop ORVANE.service
fi
$sudo cmake --install "$build"

# The service never starts a program as root: without a graphical session its programs run as
# this unprivileged system account (a serial card reader needs the dialout group).
if ! getent passwd orvane >/dev/null; then
  $sudo mkdir -p /var/lib/orvane
  $sudo useradd --system --user-group --create-home --home-dir /var/lib/orvane/home \
    --shell /usr/sbin/nologin --comment "Orvane programs" orvane
fi
if getent group dialout >/dev/null; then $sudo usermod -a -G dialout orvane; fi

# The identity-card program is a plug-in of the service: it lives in its own folder of the data
# folder DeduriVar at the drive root (ORVANE_DRIVE_ROOT, "/" unless the service is given another)
# and keeps the file name pages send. Root's and writable by nobody else, as the service requires
# of a program it starts; the service hands the folder to the desktop user when it starts it.
drive=${ORVANE_DRIVE_ROOT:-/}
plugin="${drive%/}/DeduriVar/Kestimo"
$sudo install -d -m 0755 -o root -g root "${drive%/}/DeduriVar" "$plugin"
$sudo rm -f "$plugin/Kestimo.exe"
$sudo install -m 0755 -o root -g root "$build/bin/Kestimo.exe" "$plugin/Kestimo.exe"

if $systemd_running; then
  # Registers ORVANE.service (started with the machine, run as root), starts it and lets its
  # ports in through the firewall; a service registered before is started again instead.
  $sudo "$prefix/Orvane" /install
  if systemctl is-active --quiet ORVANE.service; then
    echo "Orvane runs as the systemd service ORVANE.service, on the first free port of 9132, 8332, 7566, 9666."
    echo "Status: systemctl status ORVANE.service    Remove: ${sudo:+sudo }$prefix/Orvane /uninstall"
  else
    echo "ORVANE.service is registered but not running; see: journalctl -u ORVANE.service" >&2
    exit 1
  fi
else
  cat <<EOF
Installed under $prefix. systemd is not running here, so no service was registered.
To try the service without systemd, start it the way the service manager does (NOTIFY_SOCKET
set; its reports then go nowhere) and stop it with Ctrl+C:

    ${sudo:+sudo }env NOTIFY_SOCKET=@orvane-try $prefix/Orvane

Started without NOTIFY_SOCKET, Orvane only asks systemd to start the installed service, and ends.
EOF
fi
