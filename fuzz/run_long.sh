#!/usr/bin/env bash
# Runs the fuzz targets for longer by hand: fuzz/run_long.sh SECONDS
# (each target gets SECONDS, all at once). The corpora in build-fuzz/corpus grow
# from one run to the next; findings land in build-fuzz/artifacts.
set -euo pipefail
if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 1
fi
FUZZ_SECONDS=$1 FUZZ_KEEP_CORPUS=1 exec bash "$(dirname "$0")/../.ci/fuzz.sh"
