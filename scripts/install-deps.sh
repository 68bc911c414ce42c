#!/usr/bin/env bash
# Installs the Debian packages the system needs, in one of two sets, and installs only what is
# missing, so it is safe to run again:
#
#   scripts/install-deps.sh run    what building and running need (scripts/install.sh uses it)
#   scripts/install-deps.sh test   that, and what the tests and benchmarks add, with the npm
#                                  packages of the end-to-end tests (scripts/test.sh; the default)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
set_name=${1:-test}

# Building and running. The -dev packages bring the run-time libraries with them (Qt's platform
# and picture format plugins come with libqt6gui6, the web engine's helper process with
# libqt6webenginewidgets6).
run_packages=(
  # build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools
  libpugixml-dev libudev-dev zlib1g-dev
  # the windowed programs and their device layers
  qt6-webengine-dev libsane-dev libv4l-dev libzxing-dev libexif-dev libgif-dev
  libjpeg62-turbo-dev libxcb-ewmh-dev
  # run time: SANE and its scanner backends, a font for the programs' Chinese texts, and the
  # hardware database behind network adapter descriptions
  libsane1 fonts-noto-cjk udev
  # Qt's own texts (standard dialogs and buttons) in the programs' language
  qt6-translations-l10n
)

# What the tests and benchmarks add: test libraries, the format check, the tools the tests drive
# and look through (a service manager's tools and a container to boot it in, a browser, an X
# server with a window manager, X input and clipboard, picture and QR tools, SANE's command-line
# scanner, a user's FUSE mount, a Wayland desktop: the compositor sway with Xwayland, a session
# bus, the desktop's screenshot portal with its wlroots and gtk back ends, grim and PipeWire behind
# it, and weston's clients), and node with npm.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang-format git
  curl procps time python3 iproute2 util-linux acl fuse3 bindfs
  systemd systemd-container
  nodejs npm chromium
  xvfb xauth openbox xdotool xclip x11-utils x11-apps imagemagick exif qrencode v4l-utils sane-utils
  sway xwayland dbus-daemon dbus-bin xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk
  grim pipewire pipewire-bin weston
)

case "$set_name" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
  echo "usage: $0 [run|test]" >&2
  exit 2
  ;;
esac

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
if [ "$set_name" = test ] && [ -f "$root/tests/e2e/package-lock.json" ]; then
  if [ ! -d "$root/tests/e2e/node_modules" ] || \
     [ "$root/tests/e2e/package-lock.json" -nt "$root/tests/e2e/node_modules/.package-lock.json" ]; then
    (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
