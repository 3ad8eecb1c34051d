#!/usr/bin/env bash
# End-to-end figures for vx, side by side in one run:
#   - encoding and checking/decoding 64 MiB and 1 GiB random files on one core and on
#     all cores, next to the I/O floor (dd copying the image with an fsync), with the
#     ratios to that floor and the peak memory;
#   - the peak memory of Debian's dvdisaster (RS03, 115 roots) and par2 (-r100) on the
#     same 1 GiB file, where installed;
#   - the digest of the plain bytes (XXH3-64) alone, as a share of encoding and decoding;
#   - the header search on an image cut short by one byte;
#   - decoding the 1 GiB image served by a FUSE file system, clean and with 1 MiB that
#     fails to read (EIO), where /dev/fuse and fuse3 can be used;
#   - decoding the 1 GiB image with a burst of 57 rows and one of 100 rows;
#   - the repair of a 1 MiB burst in 100 MiB, and dvdisaster's fix of the same;
#   - with --large (or VX_BENCH_LARGE=1): a file of 5 GiB + 12345 bytes (a sequence of
#     images), per byte next to the 1 GiB figures, and the header search over a
#     foreign file of 4,294,966,272 bytes.
#
#   bench/run.sh [--large] [work-dir]
#
# work-dir needs about 8 GiB free (about 30 GiB more with --large). Figures are medians
# of three runs (one for the slow reference and peer runs); the machine is shared and
# noisy, so compare figures of the same run. Targets are printed next to the ratios,
# never asserted.
set -euo pipefail

large=${VX_BENCH_LARGE:-0}
args=()
for a in "$@"; do
  case $a in
    --large) large=1 ;;
    -h | --help)
      awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"
      exit 0
      ;;
    *) args+=("$a") ;;
  esac
done
[ "$large" = 0 ] || large=1

root=$(cd "$(dirname "$0")/.." && pwd)
base=${args[0]:-$root/build-bench/run}
mkdir -p "$base"
base=$(cd "$base" && pwd)
work=$(mktemp -d "$base/vxbench.XXXXXX")
mnt=""
fuse_pid=""

stop_fuse() {
  if [ -n "$fuse_pid" ]; then
    kill -TERM "$fuse_pid" 2>/dev/null || true
    wait "$fuse_pid" 2>/dev/null || true
    fuse_pid=""
  fi
  if [ -n "$mnt" ]; then
    fusermount3 -u "$mnt" 2>/dev/null || true
  fi
}

cleanup() {
  stop_fuse
  if [ -n "$mnt" ]; then
    rmdir "$mnt" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "== machine"
echo "cores:     $(nproc)"
echo "CPU:       $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)"
echo "memory:    $(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "work dir:  $base, $(df -h --output=avail "$base" | tail -1 | tr -d ' ') free"
echo "5 GiB case: $([ "$large" = 1 ] && echo on || echo "off (--large or VX_BENCH_LARGE=1)")"

echo
echo "== building (Release, benchmarks on)"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake -S "$root" -B "$root/build-bench" -DVX_BENCH=ON -DVX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" -j"$jobs" >/dev/null
vx=$root/build-bench/src/vx
ref=$root/build-bench/bench/vx_ref
head_tool=$root/build-bench/bench/vx_head
digest_tool=$root/build-bench/bench/vx_digest

# Why the FUSE file system cannot be used here (empty when it can); builds it.
fuse_tool=$root/build-bench/vxfuse_eio
fuse_missing() {
  if [ ! -c /dev/fuse ]; then
    echo "no /dev/fuse"
  elif [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
    echo "/dev/fuse is not readable and writable by $(id -un)"
  elif ! command -v fusermount3 >/dev/null 2>&1; then
    echo "no fusermount3 (Debian's fuse3)"
  elif ! command -v pkg-config >/dev/null 2>&1 || ! pkg-config --exists fuse3; then
    echo "no fuse3 development files (Debian's libfuse3-dev) or no pkg-config"
  elif ! read -ra flags <<<"$(pkg-config --cflags --libs fuse3)" ||
    ! g++ -O2 -std=c++17 -Wall -Wextra "$root/tests/fuse/vxfuse_eio.cpp" "${flags[@]}" -o "$fuse_tool" 2>"$work/fuse-build.log"; then
    echo "vxfuse_eio did not build: $(head -1 "$work/fuse-build.log")"
  fi
}
fuse_reason=$(fuse_missing)

# time_once CMD...: wall seconds, peak RSS (MiB) and exit status of one run, on one
# line. The command's standard output and error are kept in $work/stdout and
# $work/stderr until the next run.
time_once() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >"$work/stdout" 2>"$work/stderr" || true
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; w=s}
              /Maximum resident set size/ {m=$2/1024}
              /Exit status/ {x=$2}
              /Command terminated by signal/ {x="signal " $NF}
              END {printf "%s %.0f %s\n", w, m, x}' "$log"
}

# run LABEL MB CMD...: REPS runs (default 3); prints the median wall time, MB/s of
# user data at that time, and the largest peak memory; leaves the median in $wall
# and the peak in $peak. A run that ended with a status other than 0 is marked.
wall=0
peak=0
run() {
  local label=$1 mb=$2
  shift 2
  local reps=${REPS:-3} i w m x status=""
  local -a walls=()
  peak=0
  for ((i = 0; i < reps; i++)); do
    read -r w m x < <(time_once "$@")
    walls+=("$w")
    if [ "${m%.*}" -gt "$peak" ]; then peak=${m%.*}; fi
    if [ "$x" != 0 ]; then status="  (exit status $x)"; fi
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf "%-44s %8.2f s %9.0f MB/s %7s MiB%s\n" "$label" "$wall" "$(echo "$mb / $wall" | bc -l)" "$peak" "$status"
}

# ratio A B: A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "n/a"}'; }
# percent A B: A as a percentage of B.
percent() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.1f %%", 100 * a / b; else printf "n/a"}'; }

# The decoder's last progress line of the latest run, and its notes on standard error.
last_report() {
  tr '\r' '\n' <"$work/stdout" | awk 'NF {l=$0} END {print "  " l}'
  sed 's/^/  /' "$work/stderr"
}

# same A B WHAT: says whether B holds A's bytes exactly.
same() {
  if cmp -s "$1" "$2"; then
    echo "  $3: restored exactly"
  else
    echo "  $3: MISMATCH ($(cmp "$1" "$2" 2>&1 | head -1))"
  fi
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

# row_burst FILE FIRST ROWS: overwrites rows FIRST .. FIRST+ROWS-1 (depth bytes each,
# depth = size / 256) with random bytes: a burst over the same rows of every column.
row_burst() {
  local depth=$(($(stat -c %s "$1") / 256))
  head -c $(($3 * depth)) /dev/urandom |
    dd of="$1" bs=4M seek=$(($2 * depth)) oflag=seek_bytes conv=notrunc iflag=fullblock status=none
}

# mount_image IMAGE [--fail OFF:LEN]: serves IMAGE through vxfuse_eio at $mnt; waits
# until the file shows there.
mount_image() {
  local img=$1
  shift
  "$fuse_tool" "$img" "$mnt" "$@" &
  fuse_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -e "$mnt/$(basename "$img")" ] && return 0
    sleep 0.1
  done
  echo "  vxfuse_eio did not mount $img"
  return 1
}

random_file() {  # random_file PATH BYTES
  head -c "$2" /dev/urandom >"$1"
  sync
}

echo
echo "== bulk kernels (one thread)"
"$root/build-bench/bench/bench_zgfv" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median' || true

# Figures of the 1 GiB case, for the sections after it.
declare -A gib
for size in 64 1024; do
  in=$work/in$size
  random_file "$in" $((size << 20))
  echo
  echo "== $size MiB input (figures: wall, MB/s of user data, peak memory)"
  "$vx" -c "$in" "$in.vx" >/dev/null
  mb=$(echo "$size * 1.048576" | bc -l)
  run "dd bs=4M conv=fsync (copy of the image)" "$mb" dd if="$in.vx" of="$work/copy" bs=4M conv=fsync
  gib[dd]=$wall
  rm -f "$work/copy"
  run "vx -c, all cores" "$mb" "$vx" -c "$in" "$work/out.vx"
  gib[c]=$wall gib[c_peak]=$peak
  run "vx -c, one core" "$mb" taskset -c 0 "$vx" -c "$in" "$work/out.vx"
  gib[c1]=$wall
  cmp -s "$in.vx" "$work/out.vx" || echo "  the image differs between runs"
  run "vx -d, all cores" "$mb" "$vx" -d "$in.vx" "$work/out"
  gib[d]=$wall gib[d_peak]=$peak
  run "vx -d, one core" "$mb" taskset -c 0 "$vx" -d "$in.vx" "$work/out"
  gib[d1]=$wall
  cmp -s "$in" "$work/out" || echo "  MISMATCH after decoding"
  if [ "$size" -le 64 ]; then
    REPS=1 run "per-column path -c, one core" "$mb" taskset -c 0 "$ref" -c "$in" "$work/out.vx"
    REPS=1 run "per-column path -d, one core" "$mb" taskset -c 0 "$ref" -d "$in.vx" "$work/out"
  else
    echo "  vx -c / dd: $(ratio "${gib[c]}" "${gib[dd]}")x all cores, $(ratio "${gib[c1]}" "${gib[dd]}")x one core  (target <= 1.0x)"
    echo "  vx -d / dd: $(ratio "${gib[d]}" "${gib[dd]}")x all cores, $(ratio "${gib[d1]}" "${gib[dd]}")x one core  (target <= 0.6x)"
    echo "  peak memory: vx -c ${gib[c_peak]} MiB, vx -d ${gib[d_peak]} MiB  (target <= 128 MiB)"
  fi
  rm -f "$work/out" "$work/out.vx"
  if [ "$size" -le 64 ]; then rm -f "$in" "$in.vx"; fi
done
in=$work/in1024
img=$in.vx
img_size=$(stat -c %s "$img")
depth=$((img_size / 256))
mb1g=$(echo "1024 * 1.048576" | bc -l)

echo
echo "== digest of the plain bytes (XXH3-64, 8 MiB pieces, one thread), 1 GiB"
run "vx_digest (read and hash)" "$mb1g" "$digest_tool" "$in"
read -r hash_s _ <"$work/stdout"
echo "  hashing alone: $hash_s s"
echo "  share of vx -c: $(percent "$hash_s" "${gib[c]}") all cores, $(percent "$hash_s" "${gib[c1]}") one core  (target <= 3 %)"
echo "  share of vx -d: $(percent "$hash_s" "${gib[d]}") all cores, $(percent "$hash_s" "${gib[d1]}") one core  (target <= 3 %)"

echo
echo "== header search (vx_head), the 1 GiB image cut short by one byte"
"$head_tool" "$img" $((img_size - 1)) | sed 's/^/  /'

echo
echo "== unreadable: the 1 GiB image through vxfuse_eio, clean and with 1 MiB failing (EIO)"
if [ -n "$fuse_reason" ]; then
  echo "  skipped: $fuse_reason"
else
  mnt=$(mktemp -d "${TMPDIR:-/tmp}/vxbench-mnt.XXXXXX")
  served=$mnt/$(basename "$img")
  fail_off=$(((img_size / 2) / 4096 * 4096))
  if mount_image "$img"; then
    run "vx -d via FUSE, clean, all cores" "$mb1g" "$vx" -d "$served" "$work/out"
    clean_s=$wall
    stop_fuse
    same "$in" "$work/out" "clean"
    if mount_image "$img" --fail "$fail_off:1048576"; then
      run "vx -d via FUSE, 1 MiB unreadable, all cores" "$mb1g" "$vx" -d "$served" "$work/out"
      eio_s=$wall
      stop_fuse
      last_report
      same "$in" "$work/out" "1 MiB unreadable at byte $fail_off"
      echo "  unreadable / clean: $(ratio "$eio_s" "$clean_s")x  (target <= 1.5x)"
    fi
  fi
  stop_fuse
  rmdir "$mnt" 2>/dev/null || true
  mnt=""
  rm -f "$work/out"
fi

echo
echo "== bursts over whole rows of the 1 GiB image (depth $depth, rows from 60)"
for rows in 57 100; do
  cp "$img" "$work/bad.vx"
  row_burst "$work/bad.vx" 60 "$rows"
  run "vx -d, $rows-row burst, all cores" "$mb1g" "$vx" -d "$work/bad.vx" "$work/out"
  gib[burst$rows]=$wall
  last_report
  same "$in" "$work/out" "$rows-row burst"
done
echo "  100-row / 57-row: $(ratio "${gib[burst100]}" "${gib[burst57]}")x  (target <= 3x)"
rm -f "$work/bad.vx" "$work/out"

echo
echo "== peers' peak memory on the same 1 GiB file"
if command -v dvdisaster >/dev/null 2>&1; then
  cp "$in" "$work/peer.iso"
  REPS=1 run "dvdisaster RS03 (115 roots) create" "$mb1g" dvdisaster -i "$work/peer.iso" -e "$work/peer.ecc" -mRS03 -n 115 -o file -c
  rm -f "$work/peer.iso" "$work/peer.ecc"
else
  echo "  dvdisaster: not installed, skipped"
fi
if command -v par2 >/dev/null 2>&1; then
  mkdir "$work/par2"
  cp "$in" "$work/par2/peer.bin"
  REPS=1 run "par2 create -r100" "$mb1g" par2 create -q -r100 "$work/par2/peer.par2" "$work/par2/peer.bin"
  rm -rf "$work/par2"
else
  echo "  par2: not installed, skipped"
fi
if [ "$large" != 1 ]; then rm -f "$in" "$img"; fi

echo
echo "== repair: 100 MiB input, 1 MiB burst"
rin=$work/r100
random_file "$rin" $((100 << 20))
"$vx" -c "$rin" "$rin.vx" >/dev/null
cp "$rin.vx" "$work/bad.vx"
burst "$work/bad.vx" $((1 << 20)) 7
run "vx -d (repair), all cores" 104.8576 "$vx" -d "$work/bad.vx" "$work/out"
run "vx -d (repair), one core" 104.8576 taskset -c 0 "$vx" -d "$work/bad.vx" "$work/out"
tr '\r' '\n' <"$work/stdout" | awk 'NF {l=$0} END {print l}'
cmp -s "$rin" "$work/out" && echo "  restored exactly" || echo "  MISMATCH after repair"

if command -v dvdisaster >/dev/null 2>&1; then
  echo
  echo "== dvdisaster RS03 (115 roots), the same 100 MiB input and burst size"
  cp "$rin" "$work/peer.iso"
  REPS=1 run "dvdisaster -c (RS03 ecc file)" 104.8576 dvdisaster -i "$work/peer.iso" -e "$work/peer.ecc" -mRS03 -n 115 -o file -c
  burst "$work/peer.iso" $((1 << 20)) 7
  REPS=1 run "dvdisaster -f (fix)" 104.8576 dvdisaster -i "$work/peer.iso" -e "$work/peer.ecc" -mRS03 -f
  cmp -s "$rin" "$work/peer.iso" && echo "  peer restored exactly" || echo "  peer did not restore the image exactly"
  rm -f "$work/peer.iso" "$work/peer.ecc"
fi
rm -f "$rin" "$rin.vx" "$work/bad.vx" "$work/out"

if [ "$large" = 1 ]; then
  big_bytes=$(((5 << 30) + 12345))
  big_mb=$(echo "$big_bytes / 1000000" | bc -l)
  big=$work/big
  echo
  echo "== 5 GiB + 12345 bytes (a sequence of images; figures: wall, MB/s of user data, peak memory)"
  random_file "$big" "$big_bytes"
  run "vx -c, all cores" "$big_mb" "$vx" -c "$big" "$big.vx"
  big_c=$wall big_c_peak=$peak
  run "dd bs=4M conv=fsync (copy of the image)" "$big_mb" dd if="$big.vx" of="$work/copy" bs=4M conv=fsync
  big_dd=$wall
  rm -f "$work/copy"
  run "vx -d, all cores" "$big_mb" "$vx" -d "$big.vx" "$work/big.out"
  big_d=$wall big_d_peak=$peak
  same "$big" "$work/big.out" "round trip"
  rm -f "$work/big.out"
  echo "  image: $(stat -c %s "$big.vx") bytes"
  echo "  peak memory: vx -c $big_c_peak MiB, vx -d $big_d_peak MiB  (target <= 128 MiB)"
  # Seconds per byte at 5 GiB over seconds per byte at 1 GiB.
  per_byte() { awk -v a="$1" -v b="$2" -v n="$big_bytes" 'BEGIN {printf "%.2f", (a / n) / (b / 1073741824)}'; }
  echo "  time per byte, 5 GiB / 1 GiB: vx -c $(per_byte "$big_c" "${gib[c]}")x, vx -d $(per_byte "$big_d" "${gib[d]}")x, dd $(per_byte "$big_dd" "${gib[dd]}")x  (target about 1x)"
  echo "  vx -c / dd: $(ratio "$big_c" "$big_dd")x (1 GiB: $(ratio "${gib[c]}" "${gib[dd]}")x); vx -d / dd: $(ratio "$big_d" "$big_dd")x (1 GiB: $(ratio "${gib[d]}" "${gib[dd]}")x)"
  rm -f "$big" "$big.vx"

  echo
  echo "== header search (vx_head), a foreign file of 4,294,966,272 random bytes"
  random_file "$work/foreign" 4294966272
  "$head_tool" "$work/foreign" | sed 's/^/  /'
  rm -f "$work/foreign" "$in" "$img"
fi
