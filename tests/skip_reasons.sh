#!/bin/sh
# Run by ctest around the tests (CTestCustom.cmake in the build directory): lists
# each test that skipped with the reason it gave (ctest itself shows the output of
# failed tests only). The test binaries add them to files in DIR, the build's
# Testing/skips.
#   skip_reasons.sh start DIR    before the tests: the reasons of earlier runs go
#   skip_reasons.sh report DIR   after them: this run's
dir=$2
if [ "$1" = start ]; then
  mkdir -p "$dir" && rm -f "$dir"/[0-9]*
  exit 0
fi
[ -d "$dir" ] || exit 0
lines=$(cat "$dir"/[0-9]* 2>/dev/null | sort -u)
[ -n "$lines" ] || exit 0
echo "Skipped tests and why:"
printf '%s\n' "$lines" | sed 's/^/  /'
exit 0
