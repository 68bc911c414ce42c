#!/bin/sh
# The capture editor's benchmarks on the screens they are about.
# Usage: bench/editor/editor-bench.sh [release build folder, default build/release]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-build/release}/bin
xvfb=$root/tests/support/xvfb.sh
"$bin/snapshot_layout_bench"
for screen in 1920x1080x24 3840x2160x24; do
  XVFB_SCREEN=$screen "$xvfb" "$bin/editor_drag_bench"
done
XVFB_SCREEN=3840x2160x24 "$xvfb" "$bin/editor_memory_bench"
