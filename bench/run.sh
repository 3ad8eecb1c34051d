#!/usr/bin/env bash
# End-to-end figures for vx: encoding and checking/decoding 64 MiB and 1 GiB random
# files on one core and on all cores, next to the I/O floor (dd copying the image
# with an fsync), the repair of a 1 MiB burst, the one-column-at-a-time path as the
# reference, and Debian's dvdisaster (RS03, 115 roots) as the peer where installed.
#
#   bench/run.sh [work-dir]      (needs about 8 GiB free in work-dir)
#
# Figures are medians of three runs (one for the slow reference and peer runs); the
# machine is shared and noisy, so compare figures of the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-bench/run}
mkdir -p "$work"
work=$(cd "$work" && pwd)

echo "== building (Release, benchmarks on)"
cmake -S "$root" -B "$root/build-bench" -DVX_BENCH=ON -DVX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" >/dev/null
vx=$root/build-bench/src/vx
ref=$root/build-bench/bench/vx_ref

# time_once CMD...: wall seconds and peak RSS (MiB) of one run, on one line.
time_once() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || true
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; w=s}
              /Maximum resident set size/ {m=$2/1024}
              END {printf "%s %.0f\n", w, m}' "$log"
  rm -f "$log"
}

# run LABEL MB CMD...: REPS runs (default 3); prints the median wall time, MB/s of
# user data at that time, and the largest peak memory.
run() {
  local label=$1 mb=$2
  shift 2
  local reps=${REPS:-3} i walls="" peak=0 w m
  for ((i = 0; i < reps; i++)); do
    read -r w m < <(time_once "$@")
    walls="$walls $w"
    [ "${m%.*}" -gt "$peak" ] && peak=${m%.*}
  done
  w=$(echo $walls | tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf "%-44s %8.2f s %9.0f MB/s %7s MiB\n" "$label" "$w" "$(echo "$mb / $w" | bc -l)" "$peak"
}

burst() {  # burst FILE BYTES SEED: overwrite BYTES random bytes at a random place
  python3 - "$@" <<'PY'
import os, random, sys
path, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = os.path.getsize(path)
random.seed(seed)
off = random.randrange(0, size - n)
with open(path, "r+b") as f:
    f.seek(off)
    f.write(random.randbytes(n))
PY
}

echo "== bulk kernels (one thread)"
"$root/build-bench/bench/bench_zgfv" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median' || true

for size in 64 1024; do
  in=$work/in$size
  head -c $((size << 20)) /dev/urandom >"$in"
  sync
  echo
  echo "== $size MiB input (figures: wall, MB/s of user data, peak memory)"
  "$vx" -c "$in" "$in.vx" >/dev/null
  mb=$(echo "$size * 1.048576" | bc -l)
  run "dd bs=4M conv=fsync (copy of the image)" "$mb" dd if="$in.vx" of="$work/copy" bs=4M conv=fsync
  rm -f "$work/copy"
  run "vx -c, all cores" "$mb" "$vx" -c "$in" "$work/out.vx"
  run "vx -c, one core" "$mb" taskset -c 0 "$vx" -c "$in" "$work/out.vx"
  run "vx -d, all cores" "$mb" "$vx" -d "$in.vx" "$work/out"
  run "vx -d, one core" "$mb" taskset -c 0 "$vx" -d "$in.vx" "$work/out"
  cmp -s "$in" "$work/out" || echo "  MISMATCH after decoding"
  if [ "$size" -le 64 ]; then
    REPS=1 run "per-column path -c, one core" "$mb" taskset -c 0 "$ref" -c "$in" "$work/out.vx"
    REPS=1 run "per-column path -d, one core" "$mb" taskset -c 0 "$ref" -d "$in.vx" "$work/out"
  fi
  rm -f "$work/out" "$work/out.vx"
done

echo
echo "== repair: 100 MiB input, 1 MiB burst"
in=$work/r100
head -c $((100 << 20)) /dev/urandom >"$in"
"$vx" -c "$in" "$in.vx" >/dev/null
cp "$in.vx" "$work/bad.vx"
burst "$work/bad.vx" $((1 << 20)) 7
run "vx -d (repair), all cores" 104.8576 "$vx" -d "$work/bad.vx" "$work/out"
run "vx -d (repair), one core" 104.8576 taskset -c 0 "$vx" -d "$work/bad.vx" "$work/out"
"$vx" -d "$work/bad.vx" "$work/out" | tr '\r' '\n' | tail -1
echo
cmp -s "$in" "$work/out" && echo "  restored exactly" || echo "  MISMATCH after repair"

if command -v dvdisaster >/dev/null 2>&1; then
  echo
  echo "== dvdisaster RS03 (115 roots), the same 100 MiB input and burst size"
  cp "$in" "$work/peer.iso"
  REPS=1 run "dvdisaster -c (RS03 ecc file)" 104.8576 dvdisaster -i "$work/peer.iso" -e "$work/peer.ecc" -mRS03 -n 115 -o file -c
  burst "$work/peer.iso" $((1 << 20)) 7
  REPS=1 run "dvdisaster -f (fix)" 104.8576 dvdisaster -i "$work/peer.iso" -e "$work/peer.ecc" -mRS03 -f
  cmp -s "$in" "$work/peer.iso" && echo "  peer restored exactly" || echo "  peer did not restore the image exactly"
  rm -f "$work/peer.iso" "$work/peer.ecc"
fi
rm -f "$work"/in* "$work"/r100* "$work/bad.vx" "$work/out"
