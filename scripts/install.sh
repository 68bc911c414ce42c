#!/usr/bin/env bash
# Sets up and runs the system: installs the packages, builds a release, installs it under
# ORVANE_PREFIX (default /opt/orvane) and registers and starts the service.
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
$sudo cmake --install "$build"

if [ -x "$prefix/Orvane" ] && [ -d /run/systemd/system ]; then
  $sudo "$prefix/Orvane" /install
  echo "Orvane is installed as the systemd service ORVANE.service."
else
  echo "Installed under $prefix. systemd is not running here, so the service was not registered."
fi
