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
#   - repairs of a 512 MiB image (0.1 %, 1 %, 10 % wrong bytes, a 1 MiB burst, a
#     100-row burst) against a clean decode; vx -t and -r against par2 verify and
#     repair; vx -c of 1 GiB against dd into tmpfs and into a disk file, and its
#     speed-up with cores; peak memory with a pipe or /dev/null; a decode through a
#     file system that charges 8 ms a seek against reading it in order, and with
#     1,000 unreadable 4 KiB sectors against a clean decode through the same mount;
#     images crafted to spend the searches past the bound and the header's depth
#     search (vx_craft) against a clean decode of the same size.
#     VX_BEFORE=/path/to/vx measures another build alongside (--figures: only these).
#
#   bench/run.sh [--large] [--figures] [work-dir]
#
# work-dir needs about 8 GiB free (about 30 GiB more with --large). Figures are medians
# of three runs (one for the slow reference and peer runs); the machine is shared and
# noisy, so compare figures of the same run. Targets are printed next to the ratios,
# never asserted.
set -euo pipefail

large=${VX_BENCH_LARGE:-0}
only_figures=0
args=()
for a in "$@"; do
  case $a in
    --large) large=1 ;;
    --figures) only_figures=1 ;;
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
  local log=$work/time.log s e
  s=$(date +%s%N)
  /usr/bin/time -v -o "$log" "$@" >"$work/stdout" 2>"$work/stderr" || true
  e=$(date +%s%N)
  awk -F': ' -v ns=$((e - s)) '/Maximum resident set size/ {m=$2/1024}
              /Exit status/ {x=$2}
              /Command terminated by signal/ {x="signal " $NF}
              END {printf "%.9f %.0f %s\n", ns / 1e9, m, x}' "$log"
}

# run LABEL MB CMD...: REPS runs (default 5, never fewer); prints the median wall time, MB/s of
# user data at that time, and the largest peak memory; leaves the median in $wall
# and the peak in $peak. A run that ended with a status other than 0 is marked.
wall=0
peak=0
run() {
  local label=$1 mb=$2
  shift 2
  local reps=${REPS:-5} i w m x status=""
  [ "$reps" -ge 5 ] || reps=5
  local -a walls=()
  peak=0
  for ((i = 0; i < reps; i++)); do
    read -r w m x < <(time_once "$@")
    walls+=("$w")
    if [ "${m%.*}" -gt "$peak" ]; then peak=${m%.*}; fi
    if [ "$x" != 0 ]; then status="  (exit status $x)"; fi
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf "%-44s %12.6f s %9s MB/s %7s MiB%s\n" "$label" "$wall" "$(ratio "$mb" "$wall")" "$peak" "$status"
}

# ratio A B: A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "n/a"}'; }
# median X...: the middle one of the figures.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# against LABEL MB CMD_A CMD_B: the shell commands A and B in turn, ROUNDS rounds
# (default 5), A then B in each; prints A's and B's median wall time and the median,
# least and largest of the rounds' ratios A / B, which hold when the machine's speed
# drifts between rounds, and A's largest peak memory. Leaves the median ratio in $ab,
# A's median wall in $wall and its peak in $peak.
ab=0
against() {
  local label=$1 mb=$2 a=$3 b=$4 rounds=${ROUNDS:-5} i wa wb m x
  [ "$rounds" -ge 5 ] || rounds=5
  local -a was=() wbs=() rs=()
  peak=0
  for ((i = 0; i < rounds; i++)); do
    read -r wa m x < <(time_once sh -c "$a")
    if [ "${m%.*}" -gt "$peak" ]; then peak=${m%.*}; fi
    read -r wb m x < <(time_once sh -c "$b")
    was+=("$wa")
    wbs+=("$wb")
    rs+=("$(ratio "$wa" "$wb")")
  done
  wall=$(median "${was[@]}")
  ab=$(median "${rs[@]}")
  local lo hi
  lo=$(printf '%s\n' "${rs[@]}" | sort -g | head -1)
  hi=$(printf '%s\n' "${rs[@]}" | sort -g | tail -1)
  printf "%-44s %12.6f s %9s MB/s %7s MiB, against %.6f s: %sx (%sx to %sx in %d rounds)\n" "$label" "$wall" \
    "$(ratio "$mb" "$wall")" "$peak" "$(median "${wbs[@]}")" "$ab" "$lo" "$hi" "$rounds"
}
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

# ---------------------------------------------------------------- figures with their targets
# Every figure is the median of ROUNDS (at least 5) interleaved rounds: each round
# runs every command of a figure in turn, timed in nanoseconds, and the figure is
# worked out round by round (a ratio of the same round's times holds while the
# machine's speed drifts) before the median is taken. Each table runs every command
# under `taskset` on the cores it names: all of them, and 2. With
# VX_BEFORE=/path/to/the/landed/vx, every vx command runs for it too ("landed"
# columns), and the figures whose targets are relative to it use it.

# one_run "PREP" "CMD": runs PREP untimed, then CMD; prints the wall time of CMD in
# nanoseconds, its peak memory in KiB and its exit status.
one_run() {
  [ -z "$1" ] || sh -c "$1" >/dev/null 2>&1 || true
  local s e
  s=$(date +%s%N)
  /usr/bin/time -f "%M %x" -o "$work/t1" sh -c "$2" >"$work/stdout" 2>"$work/stderr" || true
  e=$(date +%s%N)
  echo "$((e - s)) $(tail -1 "$work/t1" | awk '{print $(NF-1), $NF}')"
}

# rounds NAME PREP CMD [NAME PREP CMD]...: ROUNDS interleaved rounds of the commands;
# their times (ns, one per round) in ns_of[NAME], their largest peak (KiB) in kib_of.
declare -A ns_of kib_of bad_of
rounds() {
  local -a names=() preps=() cmds=()
  while [ $# -ge 3 ]; do names+=("$1"); preps+=("$2"); cmds+=("$3"); shift 3; done
  local i r ns kib st
  for i in "${!names[@]}"; do ns_of[${names[$i]}]=""; kib_of[${names[$i]}]=0; bad_of[${names[$i]}]=""; done
  for ((r = 0; r < ROUNDS; r++)); do
    for i in "${!names[@]}"; do
      read -r ns kib st < <(one_run "${preps[$i]}" "${cmds[$i]}")
      ns_of[${names[$i]}]+=" $ns"
      [ "${kib:-0}" -le "${kib_of[${names[$i]}]}" ] || kib_of[${names[$i]}]=$kib
      [ "${st:-1}" = 0 ] || bad_of[${names[$i]}]=" (exit status $st)"
    done
  done
}

# per_round EXPR NAME...: the median over the rounds of EXPR, in which a, b, c, ...
# stand for the named commands' times in seconds of the same round; "n/a" where a
# round divides by zero.
per_round() {
  local expr=$1
  shift
  local lists=() n
  for n in "$@"; do lists+=("${ns_of[$n]}"); done
  python3 - "$expr" "${lists[@]}" <<'PY'
import statistics, sys
expr, lists = sys.argv[1], [[int(x) / 1e9 for x in l.split()] for l in sys.argv[2:]]
vals = []
for r in range(min(len(l) for l in lists)):
    env = {chr(ord('a') + i): l[r] for i, l in enumerate(lists)}
    env['max'] = max
    try:
        vals.append(eval(expr, {'__builtins__': {}}, env))
    except ZeroDivisionError:
        print('n/a')
        sys.exit(0)
print('%.3f' % statistics.median(vals) if vals else 'n/a')
PY
}

# The table of one core set: figure, value, target, kept in fig_label/fig_val/fig_target.
declare -A fig_val
fig_keys=()
declare -A fig_label fig_target
# put KEY COLUMN VALUE LABEL TARGET: a figure for the final tables.
put() {
  local key=$1 col=$2 val=$3
  fig_val[$key,$col]=$val
  printf "  %-76s %s: %s  (target %s)\n" "$4" "${col//,/ }" "$val" "$5"
  if [ -z "${fig_label[$key]:-}" ]; then
    fig_keys+=("$key")
    fig_label[$key]=$4
    fig_target[$key]=$5
  fi
}
# seconds NAME: the median time of a command, in seconds.
seconds() { per_round "a" "$1"; }

# each_build NAME PREP CMD: NAME_<build>, PREP and CMD for every build into args,
# with @VX@ in CMD standing for the build's vx.
each_build() {
  local i
  for i in "${!builds[@]}"; do args+=("$1_${builds[$i]}" "$2" "${3//@VX@/\'${bins[$i]}\'}"); done
}

figures() {
  local tmp=${VX_BENCH_TMPFS:-/dev/shm}
  ROUNDS=${ROUNDS:-5}
  [ "$ROUNDS" -ge 5 ] || ROUNDS=5
  local fw
  fw=$(mktemp -d "$tmp/vxfig.XXXXXX")
  local damage_tool=$root/build-bench/bench/vx_damage
  local -a builds=(now) bins=("$vx")
  if [ -n "${VX_BEFORE:-}" ]; then
    builds+=(landed)
    bins+=("$VX_BEFORE")
  fi
  local all_cpus="0-$(($(nproc) - 1))" two_cpus="0,1"
  # One core's GFNI parity rate (bytes a second), from bench_zgfv.
  local rate
  rate=$("$root/build-bench/bench/bench_zgfv" --benchmark_filter='parity/gfni/65537/65537$' 2>/dev/null |
    awk '/bytes_per_second/ {for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_second=/) {v = $i; sub(/.*=/, "", v)
      m = 1; if (v ~ /G\/s/) m = 2^30; else if (v ~ /M\/s/) m = 2^20; else if (v ~ /k\/s/) m = 2^10; sub(/[GMk]?\/s/, "", v); print v * m}}')
  echo "one core's GFNI parity: ${rate:-unknown} bytes a second; $ROUNDS rounds a figure"

  local g=$fw/g1 img=$fw/g1.vx
  random_file "$g" $((1 << 30))
  "$vx" -c "$g" "$img" >/dev/null
  local isize
  isize=$(stat -c %s "$img")
  # The damaged images lie in the work directory (the page cache), beside tmpfs.
  local h=$fw/h512 himg=$fw/h512.vx
  random_file "$h" $((512 << 20))
  "$vx" -c "$h" "$himg" >/dev/null
  cp "$himg" "$work/d1.vx" && "$damage_tool" "$work/d1.vx" 0.01 1
  cp "$himg" "$work/d10.vx" && "$damage_tool" "$work/d10.vx" 0.1 2
  cp "$himg" "$work/b1m.vx" && burst "$work/b1m.vx" $((1 << 20)) 7
  # A 1 MiB burst over rows 128 and 129 (two rows' worth of bytes from the start of row 128).
  local hdepth=$(($(stat -c %s "$himg") / 256))
  cp "$himg" "$work/b128.vx" && head -c $((1 << 20)) /dev/urandom |
    dd of="$work/b128.vx" bs=1M seek=$((128 * hdepth + hdepth / 2)) oflag=seek_bytes conv=notrunc iflag=fullblock status=none
  cp "$himg" "$work/r100.vx" && row_burst "$work/r100.vx" 60 100
  cp "$img" "$work/g1b.vx" && burst "$work/g1b.vx" $((1 << 20)) 7
  local par2_dir=$fw/par2 small=$fw/p100
  if command -v par2 >/dev/null 2>&1; then
    random_file "$small" $((100 << 20))
    "$vx" -c "$small" "$small.vx" >/dev/null
    burst "$small.vx" $((1 << 20)) 7
    mkdir -p "$par2_dir"
    cp "$small" "$par2_dir/p.bin"
    (cd "$par2_dir" && par2 create -q -q -r100 p.par2 p.bin >/dev/null)
    burst "$par2_dir/p.bin" $((1 << 20)) 7
  fi

  local set cpus cores b i
  for set in all two; do
    if [ "$set" = all ]; then cpus=$all_cpus cores=$(nproc); else cpus=$two_cpus cores=2; fi
    local ts="taskset -c $cpus"
    echo
    echo "== on $cores cores (taskset -c $cpus)"

    # Encoding: into tmpfs against dd of its image into tmpfs and against one core;
    # into a disk file against dd conv=fsync of the image and the same encode into tmpfs.
    local -a args=()
    each_build c_tmpfs "rm -f '$fw/o.vx'" "$ts @VX@ -c '$g' '$fw/o.vx' >/dev/null"
    [ "$set" = all ] || each_build c_one "rm -f '$fw/o.vx'" "taskset -c 0 @VX@ -c '$g' '$fw/o.vx' >/dev/null"
    each_build c_disk "rm -f '$work/o.vx'" "$ts @VX@ -c '$g' '$work/o.vx' >/dev/null"
    args+=(dd_tmpfs "rm -f '$fw/copy'" "$ts dd if='$img' of='$fw/copy' bs=4M status=none")
    args+=(dd_fsync "rm -f '$work/copy'" "$ts dd if='$img' of='$work/copy' bs=4M conv=fsync status=none")
    rounds "${args[@]}"
    rm -f "$fw/o.vx" "$work/o.vx" "$fw/copy" "$work/copy"
    for b in "${builds[@]}"; do
      put c_dd "$set,$b" "$(per_round "a / b" "c_tmpfs_$b" dd_tmpfs)" "vx -c 1 GiB into tmpfs / dd bs=4M of its image" "15 cores: as landed"
      [ "$set" = all ] || put c_one "$set,$b" "$(per_round "a / b" "c_tmpfs_$b" "c_one_$b")" "vx -c into tmpfs, 2 cores / 1 core" "<= 0.55"
      put c_disk "$set,$b" "$(per_round "a / max(b, c)" "c_disk_$b" dd_fsync "c_tmpfs_$b")" \
        "vx -c into a disk file / max(dd conv=fsync, vx -c into tmpfs)" "<= 1.05"
    done

    # Clean decode of the 1 GiB image to /dev/null against cat, the parity kernel's
    # time for its bytes on these cores, and one core.
    args=()
    each_build d "" "$ts @VX@ -d '$img' /dev/null >/dev/null"
    [ "$set" = all ] || each_build d_one "" "taskset -c 0 @VX@ -d '$img' /dev/null >/dev/null"
    args+=(cat "" "$ts cat '$img' >/dev/null")
    rounds "${args[@]}"
    local kernel="n/a"
    [ -z "$rate" ] || kernel=$(python3 -c "print($((1 << 30)) / ($cores * $rate))")
    for b in "${builds[@]}"; do
      put d_cat "$set,$b" "$(per_round "a / b" "d_$b" cat)" "vx -d 1 GiB to /dev/null / cat of the image" "(none)"
      local dk=n/a
      [ "$kernel" = n/a ] || dk=$(per_round "a / $kernel" "d_$b")
      put d_kernel "$set,$b" "$dk" \
        "vx -d to /dev/null / (1 GiB / (cores x one core's GFNI rate))" "2 cores: <= 1.5"
      [ "$set" = all ] || put d_one "$set,$b" "$(per_round "a / b" "d_$b" "d_one_$b")" "vx -d to /dev/null, 2 cores / 1 core" "<= 0.55"
    done

    # Repairs of the 512 MiB image to /dev/null against its clean decode.
    args=()
    local k f
    for k in h512 d1 d10 b1m b128 r100; do
      f=$work/$k.vx
      [ "$k" != h512 ] || f=$himg
      each_build "$k" "" "$ts @VX@ -d '$f' /dev/null >/dev/null"
    done
    rounds "${args[@]}"
    for b in "${builds[@]}"; do
      put r_d1 "$set,$b" "$(per_round "a / b" "d1_$b" "h512_$b")" "512 MiB, 1 % random bytes / clean" "(none)"
      put r_d10 "$set,$b" "$(per_round "a / b" "d10_$b" "h512_$b")" "512 MiB, 10 % random bytes / clean" "(none)"
      put r_b1m "$set,$b" "$(per_round "a / b" "b1m_$b" "h512_$b")" "512 MiB, 1 MiB burst / clean" "15 cores: <= 1.3"
      put r_b128 "$set,$b" "$(per_round "a / b" "b128_$b" "h512_$b")" "512 MiB, 1 MiB burst over rows 128-129 / clean" "15 cores: <= 1.3"
      put r_r100 "$set,$b" "$(per_round "a / b" "r100_$b" "h512_$b")" "512 MiB, 100-row burst / clean" "15 cores: <= 2"
    done
    if [ -n "${VX_BEFORE:-}" ]; then
      put x_d1 "$set,now" "$(per_round "(a - b) / (c - d)" d1_now h512_now d1_landed h512_landed)" \
        "1 % repair's extra time over clean, now / landed" "<= 0.5"
      put x_d10 "$set,now" "$(per_round "(a - b) / (c - d)" d10_now h512_now d10_landed h512_landed)" \
        "10 % repair's extra time over clean, now / landed" "<= 0.5"
    fi

    # Refresh in place of the 1 GiB image with a 1 MiB burst against its decode to
    # /dev/null plus dd conv=fsync of the image; its peak memory.
    args=()
    each_build r "cp '$work/g1b.vx' '$work/fix.vx'" "$ts @VX@ -r '$work/fix.vx' >/dev/null"
    each_build rd "" "$ts @VX@ -d '$work/g1b.vx' /dev/null >/dev/null"
    args+=(dd_fsync "rm -f '$work/copy'" "$ts dd if='$img' of='$work/copy' bs=4M conv=fsync status=none")
    rounds "${args[@]}"
    for b in "${builds[@]}"; do
      cmp -s "$work/fix.vx" "$img" || echo "  vx -r ($b): the refreshed image differs from the one vx -c makes"
      put r_fix "$set,$b" "$(per_round "a / (b + c)" "r_$b" "rd_$b" dd_fsync)" \
        "vx -r in place, 1 GiB, 1 MiB burst / (its vx -d to /dev/null + dd conv=fsync)" "<= 1.1"
      put r_peak "$set,$b" "$((kib_of[r_$b] / 1024)) MiB" "vx -r peak memory" "<= 128 MiB"
    done
    rm -f "$work/fix.vx" "$work/copy"

    # vx -t against par2 verify (par2 on the same cores, with as many threads).
    if [ -d "$par2_dir" ]; then
      args=()
      each_build t "" "$ts @VX@ -t '$small.vx' >/dev/null"
      args+=(par2v "" "cd '$par2_dir' && $ts par2 verify -t$cores -q -q p.par2")
      rounds "${args[@]}"
      for b in "${builds[@]}"; do
        put t_par2 "$set,$b" "$(per_round "a / b" "t_$b" par2v)" "vx -t / par2 verify -t<cores>, 100 MiB, 1 MiB burst" "<= 0.5"
      done
    fi

    # 1,000 unreadable 4 KiB sectors through vxfuse_eio at a price per request,
    # against a clean decode through a mount of its own of the same image.
    if [ -z "$fuse_reason" ]; then
      local m1 m2 p1 p2 fails=() kk
      for ((kk = 1; kk <= 1000; kk++)); do fails+=(--fail "$((isize / 1001 * kk / 4096 * 4096)):4096"); done
      m1=$(mktemp -d "${TMPDIR:-/tmp}/vxbench-m1.XXXXXX")
      m2=$(mktemp -d "${TMPDIR:-/tmp}/vxbench-m2.XXXXXX")
      "$fuse_tool" "$img" "$m1" --request-us 50 & p1=$!
      "$fuse_tool" "$img" "$m2" --request-us 50 "${fails[@]}" & p2=$!
      for ((kk = 0; kk < 100; kk++)); do [ -e "$m1/g1.vx" ] && [ -e "$m2/g1.vx" ] && break; sleep 0.1; done
      if [ -e "$m1/g1.vx" ] && [ -e "$m2/g1.vx" ]; then
        args=()
        each_build fc "" "$ts @VX@ -d '$m1/g1.vx' /dev/null >/dev/null"
        each_build fb "" "$ts @VX@ -d '$m2/g1.vx' /dev/null >/dev/null"
        rounds "${args[@]}"
        for b in "${builds[@]}"; do
          put f_bad "$set,$b" "$(per_round "a / b" "fb_$b" "fc_$b")" \
            "1,000 unreadable 4 KiB sectors / clean, FUSE at 50 us a request" "<= 2"
        done
      else
        echo "  vxfuse_eio did not mount the image"
      fi
      kill -TERM "$p1" "$p2" 2>/dev/null || true
      wait "$p1" "$p2" 2>/dev/null || true
      fusermount3 -u "$m1" 2>/dev/null || true
      fusermount3 -u "$m2" 2>/dev/null || true
      rmdir "$m1" "$m2" 2>/dev/null || true
    fi
  done

  echo
  echo "== figures, each the median of $ROUNDS interleaved rounds, with its target"
  local hdr="%-76s" key col
  printf "$hdr" "figure"
  for set in all two; do
    for b in "${builds[@]}"; do
      [ "$set" = all ] && col="$(nproc) cores" || col="2 cores"
      printf " %14s" "$col $b"
    done
  done
  printf "   %s\n" "target"
  for key in "${fig_keys[@]}"; do
    printf "$hdr" "${fig_label[$key]}"
    for set in all two; do
      for b in "${builds[@]}"; do printf " %14s" "${fig_val[$key,$set,$b]:--}"; done
    done
    printf "   %s\n" "${fig_target[$key]}"
  done
  rm -rf "$fw"
  rm -f "$work"/{d1,d10,b1m,b128,r100,g1b}.vx
}

# ---------------------------------------------------------------- more figures (the full run)
# The figures of repairs, encoding at the floor, seeking and failing media and bounded
# memory, each next to its floor or peer. With VX_BEFORE=/path/to/an/older/vx they are
# measured for that binary too, in the same run ("before" columns).
more_figures() {
  local tmp=${VX_BENCH_TMPFS:-/dev/shm}
  local fw
  fw=$(mktemp -d "$tmp/vxfig.XXXXXX")
  local -a bins=("$vx") names=(now)
  if [ -n "${VX_BEFORE:-}" ]; then
    bins+=("$VX_BEFORE")
    names+=(before)
  fi
  local damage_tool=$root/build-bench/bench/vx_damage
  local mb512
  mb512=$(echo "512 * 1.048576" | bc -l)
  # pair LABEL MB CMD-WITH-@VX@...: the command for every binary; leaves the walls in $walls_of[name].
  declare -gA walls_of
  pair() {
    local label=$1 mb=$2 i
    shift 2
    for i in "${!bins[@]}"; do
      local -a cmd=()
      local a
      for a in "$@"; do cmd+=("${a//@VX@/${bins[$i]}}"); done
      run "$label (${names[$i]})" "$mb" "${cmd[@]}"
      walls_of[${names[$i]}]=$wall
    done
  }

  echo
  echo "== repair on a 512 MiB image in $tmp (ratio to a clean decode of the same binary, same run)"
  local in=$fw/in512 img=$fw/in512.vx
  random_file "$in" $((512 << 20))
  "$vx" -c "$in" "$img" >/dev/null
  declare -A clean
  pair "vx -d, clean" "$mb512" @VX@ -d "$img" "$fw/out"
  for n in "${names[@]}"; do clean[$n]=${walls_of[$n]}; done
  local kind target
  for kind in 0.001:1.5 0.01:2.5 0.1:6 burst1m:1.5 rows100:2; do
    target=${kind#*:}
    kind=${kind%%:*}
    cp "$img" "$fw/bad.vx"
    case $kind in
      burst1m) burst "$fw/bad.vx" $((1 << 20)) 7 ;;
      rows100) row_burst "$fw/bad.vx" 60 100 ;;
      *) "$damage_tool" "$fw/bad.vx" "$kind" 1 ;;
    esac
    pair "vx -d, damage $kind" "$mb512" @VX@ -d "$fw/bad.vx" "$fw/out"
    same "$in" "$fw/out" "damage $kind"
    local line="  damage $kind / clean:"
    for n in "${names[@]}"; do line+=" $n $(ratio "${walls_of[$n]}" "${clean[$n]}")x"; done
    echo "$line  (target <= ${target}x)"
  done
  rm -f "$fw/bad.vx" "$fw/out"

  echo
  echo "== vx -t and -r against par2 (100 MiB, a 1 MiB burst)"
  if command -v par2 >/dev/null 2>&1; then
    local r=$fw/r100
    random_file "$r" $((100 << 20))
    "$vx" -c "$r" "$r.vx" >/dev/null
    mkdir -p "$fw/par2"
    cp "$r" "$fw/par2/p.bin"
    (cd "$fw/par2" && par2 create -q -q -r100 p.par2 p.bin >/dev/null)
    burst "$fw/par2/p.bin" $((1 << 20)) 7
    cp "$r.vx" "$fw/r.bad.vx"
    burst "$fw/r.bad.vx" $((1 << 20)) 7
    run "par2 verify" 104.8576 sh -c "cd '$fw/par2' && par2 verify -q -q p.par2"
    local pv=$wall
    pair "vx -t" 104.8576 @VX@ -t "$fw/r.bad.vx"
    local line="  vx -t / par2 verify:"
    for n in "${names[@]}"; do line+=" $n $(ratio "${walls_of[$n]}" "$pv")x"; done
    echo "$line  (target <= 0.5x)"
    run "par2 repair" 104.8576 sh -c "cd '$fw/par2' && cp p.bin p.keep && par2 repair -q -q p.par2 && mv p.keep p.bin && rm -f p.bin.1"
    local pr=$wall
    declare -A rr
    for i in "${!bins[@]}"; do
      run "vx -r (${names[$i]})" 104.8576 sh -c "cp '$fw/r.bad.vx' '$fw/r.fix.vx' && '${bins[$i]}' -r '$fw/r.fix.vx'"
      rr[${names[$i]}]=$wall
      cmp -s "$fw/r.fix.vx" "$r.vx" && echo "  refreshed image: the image vx -c makes" || echo "  refreshed image DIFFERS"
    done
    pair "vx -d (the same damaged image)" 104.8576 @VX@ -d "$fw/r.bad.vx" "$fw/out"
    local line="  vx -r / par2 repair:"
    for n in "${names[@]}"; do line+=" $n $(ratio "${rr[$n]}" "$pr")x"; done
    echo "$line  (target <= 0.5x)"
    line="  vx -r / vx -d:"
    for n in "${names[@]}"; do line+=" $n $(ratio "${rr[$n]}" "${walls_of[$n]}")x"; done
    echo "$line  (target <= 1.3x)"
    rm -rf "$fw/par2" "$r" "$r.vx" "$fw/r.bad.vx" "$fw/r.fix.vx" "$fw/out"
  else
    echo "  par2: not installed, skipped"
  fi

  echo
  echo "== vx -c of 1 GiB against dd bs=4M copying its image (tmpfs, then a disk file in $work)"
  local g=$fw/g1 mb1g
  mb1g=$(echo "1024 * 1.048576" | bc -l)
  random_file "$g" $((1 << 30))
  "$vx" -c "$g" "$fw/g1.vx" >/dev/null
  # Each binary against dd in turn, round by round: the ratio holds while the
  # machine's speed drifts.
  local dd_tmpfs="rm -f '$fw/copy' && dd if='$fw/g1.vx' of='$fw/copy' bs=4M status=none"
  echo "(each line: vx -c, then dd bs=4M copying the image into tmpfs, in turn)"
  for i in "${!bins[@]}"; do
    against "vx -c into tmpfs (${names[$i]})" "$mb1g" "rm -f '$fw/o.vx' && '${bins[$i]}' -c '$fw/g1' '$fw/o.vx' > /dev/null" "$dd_tmpfs"
    echo "  vx -c / dd, tmpfs: ${ab}x  (target <= 1.2x)"
  done
  rm -f "$fw/o.vx" "$fw/copy"
  local c cpus=$(nproc)
  for i in "${!bins[@]}"; do
    local line="  speed-up with cores (${names[$i]}):" one=""
    for c in 1 2 4 8 "$cpus"; do
      [ "$c" -le "$cpus" ] || continue
      run "vx -c into tmpfs on $c cores (${names[$i]})" "$mb1g" sh -c "rm -f '$fw/o.vx' && taskset -c 0-$((c - 1)) '${bins[$i]}' -c '$fw/g1' '$fw/o.vx' > /dev/null" >/dev/null
      [ -n "$one" ] || one=$wall
      line+=" $c: $(ratio "$one" "$wall")x"
    done
    echo "$line"
  done
  rm -f "$fw/o.vx"
  local dd_disk="rm -f '$work/copy' && dd if='$fw/g1.vx' of='$work/copy' bs=4M conv=fsync status=none"
  echo "(each line: vx -c, then dd bs=4M conv=fsync copying the image into a disk file, in turn)"
  for i in "${!bins[@]}"; do
    against "vx -c into a disk file (${names[$i]})" "$mb1g" "rm -f '$work/o.vx' && '${bins[$i]}' -c '$fw/g1' '$work/o.vx' > /dev/null" "$dd_disk"
    echo "  vx -c / dd conv=fsync, disk: ${ab}x  (target <= 1.0x)"
  done
  rm -f "$work/o.vx" "$work/copy"

  echo
  echo "== bounded memory: outputs and inputs that cannot be written or read at an offset (1 GiB)"
  for i in "${!bins[@]}"; do
    run "vx -c file /dev/null (${names[$i]})" "$mb1g" "${bins[$i]}" -c "$g" /dev/null
    run "vx -c /dev/stdin out, a pipe (${names[$i]})" "$mb1g" sh -c "cat '$g' | '${bins[$i]}' -c /dev/stdin '$fw/o.vx' > /dev/null"
    cmp -s "$fw/o.vx" "$fw/g1.vx" || echo "  the image from a pipe DIFFERS"
    rm -f "$fw/o.vx"
  done
  echo "  (target: peak <= 128 MiB)"

  echo
  echo "== crafted damage past the bound (vx_craft) against a clean decode of the same image, same binary"
  local craft_tool=$root/build-bench/bench/vx_craft size_mb kind
  for size_mb in 1 64; do
    local cin=$fw/c$size_mb cmb
    cmb=$(echo "$size_mb * 1.048576" | bc -l)
    random_file "$cin" $((size_mb << 20))
    "$vx" -c "$cin" "$cin.vx" >/dev/null
    pair "vx -d, ${size_mb} MiB, clean" "$cmb" @VX@ -d "$cin.vx" "$fw/out"
    for n in "${names[@]}"; do clean[$n]=${walls_of[$n]}; done
    for kind in burst-noise windows head; do
      cp "$cin.vx" "$fw/crafted.vx"
      "$craft_tool" "$fw/crafted.vx" "$kind" 1
      pair "vx -d, ${size_mb} MiB, crafted $kind" "$cmb" @VX@ -d "$fw/crafted.vx" "$fw/out"
      local line="  crafted $kind / clean:"
      for n in "${names[@]}"; do line+=" $n $(ratio "${walls_of[$n]}" "${clean[$n]}")x ($(printf %.2f "${walls_of[$n]}") s)"; done
      echo "$line  (target <= 10x, or 10x + 1 s for a tiny image)"
    done
    rm -f "$cin" "$cin.vx" "$fw/crafted.vx" "$fw/out" "$fw/out.damaged"
  done

  echo
  echo "== media: a decode through vxfuse_eio that charges 8 ms a seek, and 1,000 unreadable 4 KiB sectors"
  if [ -n "$fuse_reason" ]; then
    echo "  skipped: $fuse_reason"
  else
    mnt=$(mktemp -d "${TMPDIR:-/tmp}/vxbench-mnt.XXXXXX")
    local small=$fw/s64 rate
    random_file "$small" $((64 << 20))
    "$vx" -c "$small" "$small.vx" >/dev/null
    local mb64
    mb64=$(echo "64 * 1.048576" | bc -l)
    for rate in 0 150; do
      local opts=(--seek-ms 8) what="8 ms a seek"
      [ "$rate" = 0 ] || { opts+=(--mbps "$rate"); what="8 ms a seek, $rate MB/s"; }
      mount_image "$small.vx" "${opts[@]}" || continue
      run "dd bs=4M through it, 128 MiB image ($what)" "$mb64" dd if="$mnt/s64.vx" of=/dev/null bs=4M status=none
      local seq=$wall
      for i in "${!bins[@]}"; do
        run "vx -d through it (${names[$i]})" "$mb64" env TMPDIR="$tmp" "${bins[$i]}" -d "$mnt/s64.vx" "$fw/out"
        same "$small" "$fw/out" "through the seeking mount"
        echo "  vx -d / sequential read ($what, ${names[$i]}): $(ratio "$wall" "$seq")x  (target <= 2x)"
      done
      stop_fuse
    done
    rm -f "$small" "$small.vx"
    # 1,000 sectors of 4 KiB spread over the 1 GiB image.
    local size fails=() k
    size=$(stat -c %s "$fw/g1.vx")
    for ((k = 1; k <= 1000; k++)); do fails+=(--fail "$((size / 1001 * k / 4096 * 4096)):4096"); done
    mount_image "$fw/g1.vx" && {
      for i in "${!bins[@]}"; do
        run "vx -d through the mount, clean (${names[$i]})" "$mb1g" "${bins[$i]}" -d "$mnt/g1.vx" "$fw/out"
        clean[${names[$i]}]=$wall
      done
      stop_fuse
    }
    mount_image "$fw/g1.vx" "${fails[@]}" && {
      for i in "${!bins[@]}"; do
        run "vx -d, 1,000 unreadable 4 KiB sectors (${names[$i]})" "$mb1g" "${bins[$i]}" -d "$mnt/g1.vx" "$fw/out"
        same "$g" "$fw/out" "1,000 unreadable sectors"
        echo "  unreadable / clean (${names[$i]}): $(ratio "$wall" "${clean[${names[$i]}]}")x  (target <= 2x)"
      done
      stop_fuse
    }
    rmdir "$mnt" 2>/dev/null || true
    mnt=""
  fi
  rm -rf "$fw"
}

if [ "$only_figures" = 1 ]; then
  figures
  exit 0
fi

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

figures
more_figures
