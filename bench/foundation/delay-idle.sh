#!/usr/bin/env bash
# CPU use of an idle process waiting in Delay(1000), measured with GNU time.
# Usage: bench/foundation/delay-idle.sh [build folder] [rounds]
set -euo pipefail
build=${1:-build/dev}
rounds=${2:-10}
/usr/bin/time -f "Delay(1000) x ${rounds}: %e s elapsed, %U s user, %S s system, %P of one core" \
  "$build/bin/delay_idle" "$rounds"
