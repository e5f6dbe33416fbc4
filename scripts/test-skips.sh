#!/usr/bin/env bash
# After ctest: why tests were skipped, one line per reason with its count,
# read from the full log of the last run (GoogleTest's "Skipped" messages
# and pytest's -rs lines).
set -uo pipefail
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
reasons=$(
  {
    # GoogleTest: "file:line: Skipped" then the message on the next line.
    awk '/: Skipped$/ { if ((getline message) > 0) print message }' "$log"
    # pytest -rs: "SKIPPED [n] file:line: reason", counted n times.
    sed -n 's/^SKIPPED \[\([0-9]*\)\] [^ ]*: \(.*\)$/\1 \2/p' "$log" |
      awk '{ n = $1; $1 = ""; sub(/^ /, ""); for (i = 0; i < n; i++) print }'
  } | sort | uniq -c | sort -rn
)
[ -n "$reasons" ] || exit 0
echo
echo "Skipped tests, by reason:"
echo "$reasons" | sed 's/^ */  /; s/^\(  [0-9]*\) /\1 x /'
if echo "$reasons" | grep -q 'QX_TESTDATA'; then
  echo "  (the peer test images: set QX_TESTDATA to their folder, or place them in ../shared/testdata)"
fi
