#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the system needs,
# and the npm packages of the end-to-end tests. Safe to run again: it installs only what is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

# One list for the build, the tests and the user's machine.
packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools
  libpugixml-dev libudev-dev
  # the windowed programs and their device layers
  qt6-webengine-dev libsane-dev libv4l-dev libzxing-dev libexif-dev libgif-dev
  libjpeg62-turbo-dev libxcb-ewmh-dev
  # scanners (SANE's backends, its test backend included) and the programs' Chinese texts
  libsane1 sane-utils fonts-noto-cjk
  # Qt's own texts (standard dialogs and buttons) in the programs' language
  qt6-translations-l10n
  # the hardware database behind network adapter descriptions
  udev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  curl procps time python3 iproute2 util-linux
  systemd
  nodejs npm chromium
  xvfb xauth openbox xdotool xclip x11-utils x11-apps imagemagick exif qrencode v4l-utils
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  # nodejs may come from another source than Debian; a working node and npm are enough.
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the end-to-end tests, pinned by the committed lock file.
if [ -f "$root/tests/e2e/package-lock.json" ]; then
  if [ ! -d "$root/tests/e2e/node_modules" ] || \
     [ "$root/tests/e2e/package-lock.json" -nt "$root/tests/e2e/node_modules/.package-lock.json" ]; then
    (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
