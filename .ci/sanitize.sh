#!/usr/bin/env bash
# Sanitizer stage: the whole suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (any report ends the process with an error), warnings
# as errors. The large files and the long campaigns are left out (a plain ctest
# runs neither): under the sanitizers they would take far too long. z_alloc's
# regions come from mmap; in this build everything behind the caller's size in
# them is poisoned, so ASan sees overruns there as in the heap.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
bdir=${SANITIZE_BUILD:-build-asan}

cmake -S . -B "$bdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_WERROR=ON
cmake --build "$bdir" -j"$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$bdir" --output-on-failure -j"$jobs"
