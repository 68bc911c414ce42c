#!/usr/bin/env bash
# After a CTest run: why tests or their cases did not run, one line a test and reason, so that the
# reasons stand in what the test command prints last, not only in the tests' own output (ctest -V).
#
#   scripts/skipped-tests.sh CTEST_OUTPUT LAST_TEST_LOG
#
# CTEST_OUTPUT is what ctest printed (its summary names the tests it counts as skipped, whether by
# a skip expression or a skip exit code); LAST_TEST_LOG is its Testing/Temporary/LastTest.log,
# which holds every test's output. A reason is what a test's output says: node's test runner
# writes "ok 3 - name # SKIP <reason>" for a skipped case, GoogleTest "<file>:<line>: Skipped" and
# the reason on the next line, a script "<name>: skipped: <reason>". Tests that CTest counts as
# passed but that skipped some of their cases are named too, with their reasons. Prints nothing
# when nothing was skipped.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 CTEST_OUTPUT LAST_TEST_LOG" >&2; exit 2; }
[ -f "$1" ] && [ -f "$2" ] || exit 0

awk '
  # The summary of ctest: "  688 - e2e_container (Skipped)".
  FNR == NR {
    if (match($0, /^[ \t]*[0-9]+ - .* \(Skipped\)$/)) {
      name = $0
      sub(/^[ \t]*[0-9]+ - /, "", name)
      sub(/ \(Skipped\)$/, "", name)
      skipped[name] = 1
    }
    next
  }
  # LastTest.log: "688/717 Testing: e2e_container", its output up to "<end of output>".
  /^[0-9]+\/[0-9]+ Testing: / { test = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", test); seen[test] = 1; inside = 0; gtestSkip = 0; next }
  /^Output:$/ { inside = 1; next }
  /^<end of output>$/ { inside = 0; next }
  !inside { next }
  {
    reason = ""
    if (gtestSkip) {
      gtestSkip = 0
      reason = ($0 == "" || $0 ~ /^\[  SKIPPED \]/) ? "(no reason given)" : $0
    } else if (match($0, /: Skipped$/)) {
      gtestSkip = 1
      next
    } else if (match($0, /^[ \t]*ok [0-9]+ - .* # SKIP( .*)?$/)) {
      reason = $0
      sub(/^.* # SKIP ?/, "", reason)
      if (reason == "") reason = "(no reason given)"
    } else if (match($0, /^[^ \t:]+: skipped: /)) {
      reason = $0
      sub(/^[^ \t:]+: skipped: /, "", reason)
    } else {
      next
    }
    key = test SUBSEP reason
    if (!(key in known)) { known[key] = 1; order[++keys] = key }
  }
  END {
    # Tests CTest skipped, with their reasons; then the skipped cases of tests that ran.
    for (pass = 1; pass <= 2; pass++) {
      printed = 0
      for (i = 1; i <= keys; i++) {
        split(order[i], part, SUBSEP)
        if ((pass == 1) != (part[1] in skipped)) continue
        if (!printed) { print (pass == 1 ? "Skipped tests, and why:" : "Skipped cases of tests that ran, and why:"); printed = 1 }
        printf "  %s: %s\n", part[1], part[2]
        named[part[1]] = 1
      }
      if (pass == 1) {
        for (name in skipped) {
          if (name in named) continue
          if (!printed) { print "Skipped tests, and why:"; printed = 1 }
          printf "  %s: %s\n", name, (name in seen) ? "its output gives no reason" : "no output of it in the log"
        }
      }
    }
  }
' "$1" "$2"
