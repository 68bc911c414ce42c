#!/usr/bin/env bash
# The project's test command: installs what is missing, builds with AddressSanitizer and UBSan,
# warnings as errors, and runs every test through CTest.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${ORVANE_TEST_BUILD_DIR:-$root/build/test}

"$here/install-deps.sh" test

jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
