#!/usr/bin/env bash
# Fuzz stage: builds the libFuzzer targets of fuzz/ with clang, seeds the container
# decoder with images made by vx itself, runs every target for FUZZ_SECONDS
# (default 60) and fails on any crash, sanitizer report, failed check, leak,
# time-out or memory blow-up. Findings are kept in build-fuzz/artifacts/.
# FUZZ_KEEP_CORPUS=1 keeps the corpora of earlier runs (fuzz/run_long.sh sets it);
# FUZZ_BUILD names another build directory, VX another vx for the seed images.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export DEBIAN_FRONTEND=noninteractive
need="clang-14 libclang-rt-14-dev libfuzzer-14-dev cmake make libxxhash-dev"
missing=""
for p in $need; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  apt-get update -qq
  apt-get install -y -qq $missing
fi

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
seconds=${FUZZ_SECONDS:-60}
bdir=${FUZZ_BUILD:-$root/build-fuzz}

cmake -S fuzz -B "$bdir" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$bdir" -j"$jobs"

# The seed images come from a plain (uninstrumented) vx: the one of the main
# build when there is one, else one built here.
vx=${VX:-$root/build/src/vx}
if [ ! -x "$vx" ]; then
  cmake -S . -B "$bdir/vx" -DVX_TESTS=OFF >/dev/null
  cmake --build "$bdir/vx" -j"$jobs" --target vx
  vx=$bdir/vx/src/vx
fi

targets="fuzz_decode fuzz_roundtrip fuzz_rsal fuzz_cli"
corpus=$bdir/corpus
[ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$corpus"
rm -rf "$bdir/seeds" "$bdir/artifacts" "$bdir/logs"
mkdir -p "$bdir/artifacts" "$bdir/logs"
for t in $targets; do mkdir -p "$corpus/$t"; done
bash fuzz/make_corpus.sh "$vx" "$bdir/seeds"
cp "$bdir"/seeds/decode/* "$corpus/fuzz_decode/"
cp "$bdir"/seeds/cli/* "$corpus/fuzz_cli/"

# An image is at least 131072 bytes; the decoder target takes a little more.
declare -A extra=([fuzz_decode]="-max_len=140000" [fuzz_roundtrip]="-max_len=4096"
                  [fuzz_rsal]="-max_len=2048" [fuzz_cli]="-max_len=2048")

echo "fuzzing $targets for ${seconds}s each"
pids=()
for t in $targets; do
  (
    cd "$bdir/artifacts"
    "$bdir/$t" "$corpus/$t" ${extra[$t]} -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$bdir/artifacts/$t-" >"$bdir/logs/$t.log" 2>&1
  ) &
  pids+=($!)
done

fail=0
i=0
for t in $targets; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  i=$((i + 1))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$bdir/logs/$t.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$bdir/logs/$t.log" | tail -1 || true)
  echo "$t: exit $rc, ${execs:-?} executions, ${cov:-cov: ?}, corpus $(ls "$corpus/$t" | wc -l)"
  if [ "$rc" -ne 0 ]; then
    fail=1
    echo "--- $t log (end)"
    tail -n 60 "$bdir/logs/$t.log"
  fi
done
found=$(ls "$bdir/artifacts" | wc -l)
if [ "$found" -ne 0 ]; then
  fail=1
  echo "findings in $bdir/artifacts:"
  ls -l "$bdir/artifacts"
fi
if [ "$fail" -ne 0 ]; then
  echo "fuzzing found problems"
  exit 1
fi
echo "fuzzing: no findings"
