#!/usr/bin/env bash
# Runs the fuzz targets for longer by hand: fuzz/run_long.sh [SECONDS] (default
# 1800, half an hour), every target at once, the cheap ones in more processes
# on their corpus (14 in all, for a machine of 15 cores or more): the header
# search, the judging of zeros and the streaming driver over one band in two,
# the burst search in three. Prints, per target, the
# executions, their rate and the coverage reached. The corpora in
# build-fuzz/corpus grow from one run to the next; findings land in
# build-fuzz/artifacts.
set -euo pipefail
seconds=${1:-1800}
if [ $# -gt 1 ] || ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 1
fi
export FUZZ_WORKERS_fuzz_head=${FUZZ_WORKERS_fuzz_head:-2}
export FUZZ_WORKERS_fuzz_burst=${FUZZ_WORKERS_fuzz_burst:-3}
export FUZZ_WORKERS_fuzz_zero=${FUZZ_WORKERS_fuzz_zero:-2}
export FUZZ_WORKERS_fuzz_stream=${FUZZ_WORKERS_fuzz_stream:-2}
FUZZ_SECONDS=$seconds FUZZ_KEEP_CORPUS=1 exec bash "$(dirname "$0")/../.ci/fuzz.sh"
