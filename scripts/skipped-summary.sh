#!/bin/sh
# Counts the skipped tests in a ctest log (Testing/Temporary/LastTest.log) by their reason:
# GoogleTest writes "file:line: Skipped" and the reason on the next line.
set -eu
log=${1:-Testing/Temporary/LastTest.log}
[ -f "$log" ] || { echo "no test log at $log"; exit 0; }
reasons=$(awk '/: Skipped$/ { getline; print }' "$log" | sed 's/^ *//; s/^$/(no reason given)/' | sort | uniq -c | sort -rn)
total=$(printf '%s\n' "$reasons" | awk '{ n += $1 } END { print n + 0 }')
if [ "$total" -eq 0 ]; then
  echo "Skipped: none"
else
  echo "Skipped: $total"
  printf '%s\n' "$reasons" | sed 's/^ *\([0-9]*\) /  \1  /'
fi
