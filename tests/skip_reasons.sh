#!/bin/sh
# Run by ctest after the tests (CTestCustom.cmake in the build directory): prints
# each skipped test with the reason it gave, taken from the output that ctest logged
# (ctest itself shows the output of failed tests only). skip_reasons.sh DIR, the
# build's Testing/Temporary.
log=$(ls -t "$1"/LastTest.log "$1"/LastTest_*.log 2>/dev/null | head -n 1)
[ -n "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; taking = 0; next }
  /^<end of output>$/ { taking = 0; next }
  / Skipped$/ && name != "" { taking = 1; next }
  taking && /^\[  SKIPPED \]/ { taking = 0; next }
  taking { reason = reason (reason == "" ? "" : " ") $0; next }
  /^Skip regular expression found in output/ {
    if (!shown) print "Skipped tests and why:"
    shown = 1
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
  }
' "$log"
exit 0
