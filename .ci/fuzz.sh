#!/usr/bin/env bash
# Fuzz stage: builds the libFuzzer targets of fuzz/ with clang, seeds the container
# decoder with images made by vx itself, runs every target for FUZZ_SECONDS
# (default 60) and fails on any crash, sanitizer report, failed check, leak,
# time-out or memory blow-up. Findings are kept in build-fuzz/artifacts/.
# FUZZ_KEEP_CORPUS=1 keeps the corpora of earlier runs (fuzz/run_long.sh sets it),
# FUZZ_WORKERS_<target>=N runs N processes of a target on its corpus;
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

# The whole-image targets (decode, roundtrip, the streaming driver over images of
# several bands) and the cheap ones, which take one piece each: the header search,
# one column's burst search, the streaming driver over images of one band, the
# judging of zeros, and rows of two or three small images, each damaged.
targets="fuzz_decode fuzz_roundtrip fuzz_rsal fuzz_cli fuzz_bands fuzz_head fuzz_burst fuzz_stream fuzz_zero fuzz_rows"
corpus=$bdir/corpus
[ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$corpus"
rm -rf "$bdir/seeds" "$bdir/artifacts" "$bdir/logs"
mkdir -p "$bdir/artifacts" "$bdir/logs"
for t in $targets; do mkdir -p "$corpus/$t"; done
bash fuzz/make_corpus.sh "$vx" "$bdir/seeds"
cp "$bdir"/seeds/decode/* "$corpus/fuzz_decode/"
cp "$bdir"/seeds/roundtrip/* "$corpus/fuzz_roundtrip/"
cp "$bdir"/seeds/cli/* "$corpus/fuzz_cli/"
cp "$bdir"/seeds/stream/* "$corpus/fuzz_stream/"
cp "$bdir"/seeds/bands/* "$corpus/fuzz_bands/"
cp "$bdir"/seeds/rows/* "$corpus/fuzz_rows/"
# Inputs of findings that were mended run again with the seeds.
cp fuzz/findings/rows_* "$corpus/fuzz_rows/"

# An image is at least 131072 bytes; the decoder target takes a little more. The
# roundtrip target describes its case in its first few hundred bytes and starts
# at its full length (-len_control=0). The decoder's worst input, an image of
# garbage whose every column fails and goes through the burst search, takes some
# seconds under the sanitizers, both engines: its time-out is 60 s; the others'
# inputs cost milliseconds, and 10 s is a finding. The streaming target's notes
# of unreadable bytes go nowhere (-close_fd_mask=2; reports still show).
declare -A extra=([fuzz_decode]="-max_len=140000 -timeout=60" [fuzz_roundtrip]="-max_len=4096 -len_control=0 -timeout=60"
                  [fuzz_rsal]="-max_len=2048" [fuzz_cli]="-max_len=2048" [fuzz_head]="-max_len=512"
                  [fuzz_burst]="-max_len=256" [fuzz_stream]="-max_len=256 -close_fd_mask=2"
                  [fuzz_bands]="-max_len=256 -close_fd_mask=2" [fuzz_zero]="-max_len=512"
                  [fuzz_rows]="-max_len=256 -close_fd_mask=2 -timeout=20")
# Processes per target (FUZZ_WORKERS_<target>, default 1), on one corpus: the
# slower cheap targets get more in a long run.
workers_of() {
  local v="FUZZ_WORKERS_$1"
  echo "${!v:-1}"
}

echo "fuzzing $targets for ${seconds}s each"
pids=()
names=()
for t in $targets; do
  for w in $(seq 1 "$(workers_of "$t")"); do
    (
      cd "$bdir/artifacts"
      "$bdir/$t" "$corpus/$t" -timeout=10 -rss_limit_mb=4096 ${extra[$t]} -max_total_time="$seconds" -seed="$w" \
        -print_final_stats=1 -artifact_prefix="$bdir/artifacts/$t-" >"$bdir/logs/$t.$w.log" 2>&1
    ) &
    pids+=($!)
    names+=("$t.$w")
  done
done

fail=0
declare -A rcs
for i in "${!pids[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  rcs[${names[$i]}]=$rc
done
for t in $targets; do
  execs=0
  cov=0
  worst=0
  for w in $(seq 1 "$(workers_of "$t")"); do
    log=$bdir/logs/$t.$w.log
    rc=${rcs[$t.$w]}
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    c=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
    execs=$((execs + ${n:-0}))
    [ "${c:-0}" -gt "$cov" ] && cov=${c:-0}
    [ "$rc" -ne 0 ] && worst=$rc
    if [ "$rc" -ne 0 ]; then
      fail=1
      echo "--- $t (process $w) log (end)"
      tail -n 60 "$log"
    fi
  done
  echo "$t: exit $worst, $execs executions ($((execs / seconds))/s), cov: $cov, corpus $(ls "$corpus/$t" | wc -l)"
done
# A slow unit (libFuzzer keeps inputs that took more than 10 s) is a note; a
# crash, time-out, leak or memory blow-up is a finding.
slow=$(ls "$bdir/artifacts" | grep -c -- '-slow-unit-' || true)
[ "$slow" -ne 0 ] && echo "note: $slow slow inputs kept in $bdir/artifacts (*-slow-unit-*)"
found=$(ls "$bdir/artifacts" | grep -vc -- '-slow-unit-' || true)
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
