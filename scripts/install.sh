#!/usr/bin/env bash
# Sets up and runs the system on this machine: installs the packages that building and running
# need, builds a release, installs it under ORVANE_PREFIX (default /opt/orvane), writes the
# service's settings to /etc/default/orvane and, where systemd runs, registers and starts the
# service ORVANE.service.
#
# The service's settings (the ORVANE_* variables of the README's settings table) given to this
# script are written to /etc/default/orvane, which the unit reads: a setting given with a value
# replaces the one the file holds, a setting given empty is taken out, and settings of the file
# that are not given stay as they are.
#
# Two variables let a test install into folders of its own without a build of its own:
# ORVANE_INSTALL_FROM names a tree built already (by cmake, with its programs in bin/) whose
# programs are installed instead of building build/release; ORVANE_SYSTEM_ROOT names the folder
# that stands for "/" in /etc/default/orvane, the unit folder and systemd's /run/systemd/system.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
prefix=${ORVANE_PREFIX:-/opt/orvane}
prefix=${prefix%/}
sysroot=${ORVANE_SYSTEM_ROOT:-}
sysroot=${sysroot%/}
settings_file=$sysroot/etc/default/orvane
unit_dir=${ORVANE_UNIT_DIR:-$sysroot/etc/systemd/system}

# The service's settings, as the README's table names them.
setting_names=(ORVANE_ANSI_CODEPAGE ORVANE_DRIVE_ROOT ORVANE_REGISTRY_DIR ORVANE_PORT_ALIASES
  ORVANE_SYSFS_ROOT ORVANE_LOGINCTL ORVANE_PROGRAM_USER ORVANE_CARDREADER_LIB
  ORVANE_CARDREADER_FIXTURE ORVANE_VIRTUAL_CAMERAS)
own_names=(ORVANE_PREFIX ORVANE_INSTALL_FROM ORVANE_SYSTEM_ROOT ORVANE_UNIT_DIR)

fail() {
  echo "install.sh: $*" >&2
  exit 1
}

# systemd reads a unit, and a settings file, only when it is valid UTF-8 throughout.
utf8_ok() {
  printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1
}

# A control character: C0 (line breaks and tabs too), DEL, or C1 (U+0080..U+009F in UTF-8).
has_control() {
  local LC_ALL=C
  [[ $1 == *[[:cntrl:]]* || $1 == *$'\xc2'[$'\x80'-$'\x9f']* ]]
}

# systemd runs a program, and reads a settings file, only by a path without quotes, backslashes
# or control characters.
unit_path_ok() {
  [[ $1 == /* && $1 != *[\"\'\\]* ]] && utf8_ok "$1" && ! has_control "$1"
}

# ---- check what was given, before anything is changed ------------------------------------------
unit_path_ok "$prefix/Orvane" || fail "ORVANE_PREFIX must be an absolute path in UTF-8 without quotes, backslashes or control characters: $(printf %q "$prefix")"
unit_path_ok "$settings_file" || fail "ORVANE_SYSTEM_ROOT must be an absolute path in UTF-8 without quotes, backslashes or control characters: $(printf %q "$sysroot")"
given=()
for name in "${setting_names[@]}"; do
  [ -n "${!name+x}" ] || continue
  value=${!name}
  # The file is read by systemd and by a shell alike: a value in single quotes means the same to
  # both as long as it holds no single quote and no line break. systemd rejects the whole file for
  # one value that is not UTF-8; other control characters would reach whoever prints the settings.
  if [[ $value == *\'* ]]; then
    fail "$name: a value with a single quote cannot be written to $settings_file"
  fi
  if ! utf8_ok "$value"; then
    fail "$name: a value that is not valid UTF-8 cannot be written to $settings_file (systemd would not read the file)"
  fi
  if has_control "$value"; then
    fail "$name: a value with a control character (a line break, a tab, ESC, ...) cannot be written to $settings_file"
  fi
  given+=("$name")
done
while IFS= read -r name; do
  case " ${setting_names[*]} ${own_names[*]} " in
  *" $name "*) ;;
  *) echo "install.sh: $name is no setting of the service; it is not written to $settings_file" >&2 ;;
  esac
done < <(compgen -e | grep '^ORVANE_' || true)

# The value of a setting for the installed service: as given, else as the settings file has it.
file_setting() {
  [ -r "$settings_file" ] || return 0
  env -i /bin/sh -c 'set -a; . "$1" >/dev/null 2>&1; eval "printf %s \"\${$2-}\""' sh "$settings_file" "$1"
}
effective() {
  if [ -n "${!1+x}" ]; then printf '%s' "${!1}"; else file_setting "$1"; fi
}
drive=$(effective ORVANE_DRIVE_ROOT)
drive=${drive:-/}
[[ $drive == /* ]] || fail "ORVANE_DRIVE_ROOT must be an absolute path: $drive"
account=$(effective ORVANE_PROGRAM_USER)
account=${account:-orvane}

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
systemd_running=false
if [ -d "$sysroot/run/systemd/system" ]; then systemd_running=true; fi

# ---- build ----------------------------------------------------------------------------------------
"$here/install-deps.sh" run

if [ -n "${ORVANE_INSTALL_FROM:-}" ]; then
  build=$ORVANE_INSTALL_FROM
  [ -f "$build/cmake_install.cmake" ] || fail "ORVANE_INSTALL_FROM is no built tree: $build"
else
  build=$root/build/release
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DORVANE_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$build" -j "$(nproc)"
fi

# ---- install --------------------------------------------------------------------------------------
# A running service keeps its program busy: stop it before the new build is copied over it.
if $systemd_running && systemctl is-active --quiet ORVANE.service; then
  $sudo systemctl stop ORVANE.service
fi
$sudo cmake --install "$build" --prefix "$prefix"

# The settings file: given settings replace their lines in place or are added at the end.
lines=()
if [ -f "$settings_file" ]; then
  mapfile -t lines <"$settings_file"
else
  lines=(
    "# Settings of the service ORVANE.service, read by its unit as environment variables (the"
    "# README's settings table lists them). scripts/install.sh writes the settings it is given and"
    "# keeps the others. After a change: systemctl restart ORVANE.service"
  )
fi
for name in "${given[@]}"; do
  value=${!name}
  kept=()
  placed=false
  for line in "${lines[@]}"; do
    if [[ $line =~ ^[[:space:]]*(export[[:space:]]+)?${name}= ]]; then
      if ! $placed && [ -n "$value" ]; then kept+=("$name='$value'"); fi
      placed=true
    else
      kept+=("$line")
    fi
  done
  if ! $placed && [ -n "$value" ]; then kept+=("$name='$value'"); fi
  lines=("${kept[@]}")
done
staged=$(mktemp)
printf '%s\n' "${lines[@]}" >"$staged"
$sudo install -d -m 0755 "$(dirname "$settings_file")"
$sudo install -m 0644 "$staged" "$settings_file.new"
$sudo mv -f "$settings_file.new" "$settings_file"
rm -f "$staged"

# The service never starts a program as root: without a graphical session its programs run as
# this unprivileged system account (a serial card reader needs the dialout group). An account the
# settings name and that exists already is left as it is.
if ! getent passwd "$account" >/dev/null; then
  home=/var/lib/orvane/home
  if [ "$account" != orvane ]; then home=/var/lib/orvane/$account; fi
  $sudo mkdir -p /var/lib/orvane
  $sudo useradd --system --user-group --create-home --home-dir "$home" \
    --shell /usr/sbin/nologin --comment "Orvane programs" "$account"
  if getent group dialout >/dev/null; then $sudo usermod -a -G dialout "$account"; fi
elif [ "$account" = orvane ] && getent group dialout >/dev/null; then
  $sudo usermod -a -G dialout orvane
fi

# The identity-card program is a plug-in of the service: it lives in its own folder of the data
# folder DeduriVar at the drive root and keeps the file name pages send. Root's and writable by
# nobody else, as the service requires of a program it starts; the service hands the folder to
# the desktop user when it starts it. The folder is private from the start: it will hold that
# user's card data.
plugin="${drive%/}/DeduriVar/Kestimo"
$sudo install -d -m 0755 -o root -g root "${drive%/}/DeduriVar"
$sudo install -d -m 0700 -o root -g root "$plugin"
$sudo rm -f "$plugin/Kestimo.exe"
$sudo install -m 0755 -o root -g root "$build/bin/Kestimo.exe" "$plugin/Kestimo.exe"

# ---- register and start ---------------------------------------------------------------------------
program=$prefix/Orvane
run_as_root=${sudo:+sudo }
try_command="${run_as_root}env NOTIFY_SOCKET=@orvane-try sh -ac '. \"\$1\" && exec \"\$0\"' $(printf '%q %q' "$program" "$settings_file")"
remove_command="${run_as_root}$(printf '%q' "$program") /uninstall"

if $systemd_running; then
  # The drive root too: the program makes its exchange folders there at every start, /install
  # and /uninstall included.
  manager_env=(ORVANE_SYSTEM_ROOT="$sysroot" ORVANE_REGISTRY_DIR="$(effective ORVANE_REGISTRY_DIR)"
    ORVANE_DRIVE_ROOT="$drive")
  if [ -n "${ORVANE_UNIT_DIR:-}" ]; then manager_env+=(ORVANE_UNIT_DIR="$ORVANE_UNIT_DIR"); fi
  # A service registered before is registered anew, so that its unit is the one this version
  # writes (the unit of an older one may not read the settings file).
  if [ -e "$unit_dir/ORVANE.service" ]; then
    $sudo env "${manager_env[@]}" "$program" /uninstall
  fi
  # Registers ORVANE.service (started with the machine, run as root), starts it and lets its
  # ports in through the firewall.
  $sudo env "${manager_env[@]}" "$program" /install
  if ! systemctl is-active --quiet ORVANE.service; then
    echo "ORVANE.service is registered but not running; see: journalctl -u ORVANE.service" >&2
    exit 1
  fi
  cat <<EOF
Orvane runs as the systemd service ORVANE.service, on the first free port of 9132, 8332, 7566,
9666; its journal names the port: journalctl -u ORVANE.service

Settings: $settings_file (after a change: ${run_as_root}systemctl restart ORVANE.service)
Status:   systemctl status ORVANE.service
Remove:   $remove_command
EOF
else
  cat <<EOF
Installed under $prefix, with the service's settings in $settings_file.
systemd is not running here, so no service was registered. To try the service without systemd,
start it the way the service manager does (with the settings of that file, and NOTIFY_SOCKET set:
its reports then go nowhere); it writes the port it listens on, and stops with Ctrl+C:

    $try_command

Started without NOTIFY_SOCKET, Orvane only asks systemd to start the installed service, and ends.
EOF
fi
