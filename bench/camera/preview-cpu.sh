#!/bin/sh
# CPU of the camera window while it previews a 1280 x 720 virtual camera that shows a new picture
# every 100 ms (ten pictures in a loop), measured with /usr/bin/time over 20 seconds from the start
# of the program, on an X server of its own with openbox:
#   bench/camera/preview-cpu.sh [build folder] [seconds]
# (default build/release; build it with -DCMAKE_BUILD_TYPE=Release). Target: at most 15 % of one
# core.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-20}
program=$build/bin/Vevudu/VevuduMain
[ -x "$program" ] || { echo "no $program; build a Release tree or pass its folder" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cameras/cam" "$work/drive"
printf 'name=Bench Camera\ninterval=100\nformat=MJPG 1280 720\n' >"$work/cameras/cam/camera.txt"
for i in 0 1 2 3 4 5 6 7 8 9; do
  convert -size 1280x720 "plasma:fractal" -seed "$i" -fill white -pointsize 96 -annotate +80+160 "frame $i" \
    "$work/cameras/cam/$i.jpg"
done

marker=$(sed -n 's/.*kCallerMarker = QStringLiteral("\(.*\)");/\1/p' "$root/VevuduMain/exchange/VevuduExchange.h")
cat >"$work/run.sh" <<RUN
#!/bin/sh
ORVANE_VIRTUAL_CAMERAS=$work/cameras ORVANE_DRIVE_ROOT=$work/drive \
  /usr/bin/time -f '%U %S' -o $work/time timeout -s TERM $seconds $program /scan $marker 3 1 0 -1 0 0 || true
RUN
chmod +x "$work/run.sh"
XVFB_WM=openbox "$root/tests/support/xvfb.sh" "$work/run.sh"
read -r user system <<TIME || { cat "$work/time"; exit 1; }
$(tail -n 1 "$work/time")
TIME
awk -v u="$user" -v s="$system" -v t="$seconds" \
  'BEGIN { printf "camera window, 1280x720 preview: user %.2f s, system %.2f s over %d s = %.1f %% of one core (target <= 15 %%)\n", u, s, t, 100 * (u + s) / t }'
