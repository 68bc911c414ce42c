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
# What ctest prints is kept as well: its summary names the tests it skipped, whose reasons are
# then named from their output (a skip is otherwise only seen with ctest -V).
# The log of an earlier run goes first: it must not speak for this one.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
log=$build/Testing/Temporary/LastTest.log
rm -f "$log"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@" | tee "$summary" || status=$?
"$here/skipped-tests.sh" "$summary" "$log" || true
exit "$status"
