#!/usr/bin/env bash
# CI stage: cross-builds vx.exe for 32- and 64-bit Windows with mingw-w64 (warnings
# are errors), then runs encode/decode round trips of each under wine and checks
# that the image is byte for byte the one of the Linux build (./build/src/vx) and
# that decoding gives back the input; then names in Latin, Greek and CJK
# characters, paths of more than 300 characters, outputs that are not plain new
# files, and a final rename that fails; Ctrl-C while an output is written (status
# 130, as on Linux, the temporary gone, the target kept); default output names that
# Windows takes for devices (refused), and the same names given explicitly (kept);
# existing files kept by the rule; a warning's message box only without a console.
# Wine runs without a display, so that a message box returns at once instead of
# waiting for a click.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export DEBIAN_FRONTEND=noninteractive
linux_vx=$root/build/src/vx
if [ ! -x "$linux_vx" ]; then
  echo "windows.sh: $linux_vx is missing; build the Linux tree first (.ci/run does)" >&2
  exit 1
fi

have() { dpkg -s "$1" >/dev/null 2>&1; }
apt_updated=0
apt_install() {
  if [ "$apt_updated" = 0 ]; then
    apt-get update -qq
    apt_updated=1
  fi
  apt-get install -y -qq "$@"
}

need="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 bsdutils"
missing=""
for p in $need; do have "$p" || missing="$missing $p"; done
if [ -n "$missing" ]; then
  echo "--- installing:$missing"
  apt_install $missing
fi

# 32-bit Windows programs need the i386 wine; without it the i686 exe is only built.
win32_reason=""
if ! have wine32; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt_updated=0
  fi
  echo "--- installing: wine32"
  apt_install wine32 || true
  have wine32 || win32_reason="package wine32 could not be installed"
fi

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# Cross builds; a warning that -Werror does not catch (linker) fails the stage too.
build() {
  local dir=$1 triplet=$2 log
  log=$root/$dir/build.log
  echo "=== cross build $triplet -> $dir"
  # From scratch: a cache keeps the toolchain's flags of its first configuration.
  rm -rf "${root:?}/$dir"
  mkdir -p "$root/$dir"
  cmake -S "$root" -B "$root/$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_WERROR=ON >"$log" 2>&1 || { cat "$log"; return 1; }
  cmake --build "$root/$dir" -j"$jobs" >>"$log" 2>&1 || { cat "$log"; return 1; }
  if grep -qi 'warning' "$log"; then
    grep -i -B2 -A2 'warning' "$log"
    echo "windows.sh: warnings in the $triplet build" >&2
    return 1
  fi
  # Static linking: only system DLLs may be imported.
  local headers dlls
  headers=$("$triplet-objdump" -p "$root/$dir/src/vx.exe")
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  echo "    imports: $dlls"
  if [ "$triplet" = i686-w64-mingw32 ] && ! grep -qi 'large address aware' <<<"$headers"; then
    echo "windows.sh: $dir/src/vx.exe is not large-address-aware" >&2
    return 1
  fi
  for d in $dlls; do
    case $d in
      kernel32.dll | user32.dll | msvcrt.dll | advapi32.dll) ;;
      *)
        echo "windows.sh: $dir/src/vx.exe needs $d" >&2
        return 1
        ;;
    esac
  done
}
build build-win32 i686-w64-mingw32
build build-win64 x86_64-w64-mingw32

# Private wine prefix, removed again at the end.
work=$(mktemp -d /tmp/vx-windows.XXXXXX)
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer dialogs
unset DISPLAY WAYLAND_DISPLAY
# Unix file names are UTF-8: wine maps them, and the arguments, to Unicode.
export LC_ALL=C.UTF-8
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== wine prefix $WINEPREFIX"
timeout 300 wine wineboot -i >"$work/wineboot.log" 2>&1 || {
  cat "$work/wineboot.log"
  echo "windows.sh: wineboot failed" >&2
  exit 1
}

cd "$work"
# Inputs: empty, one byte, odd sizes around the smallest interleave depth, a few MB.
: >empty.bin
head -c 1 /dev/urandom >one.bin
head -c 65407 /dev/urandom >small.bin
head -c 100000 /dev/urandom >k100.bin
head -c 3145779 /dev/urandom >m3.bin
inputs="empty.bin one.bin small.bin k100.bin m3.bin"
for f in $inputs; do
  "$linux_vx" -c "$f" "$f.linux.vx" >/dev/null
done
# An image with more wrong bytes in column 4 (every second row of 0..198) than a
# column corrects, and no run of rows that bursts would be taken for, and what it
# restores to; a large input, whose image takes a while to write.
cp small.bin.linux.vx bad.vx
for j in $(seq 0 99); do
  printf '\xa5' | dd of=bad.vx bs=1 seek=$((2 * j * 512 + 4)) conv=notrunc status=none
done
st=0
"$linux_vx" -d bad.vx bad.partial >/dev/null || st=$?
[ "$st" = 3 ] || { echo "windows.sh: the damaged image decodes with status $st, not 3" >&2; exit 1; }
head -c $((48 << 20)) /dev/urandom >big.bin

fails=0
fail() {
  echo "FAIL: $*" >&2
  fails=$((fails + 1))
}

# Runs an exe under wine with a timeout; the exit status must be 0.
runw() {
  local log=$1
  shift
  local rc=0
  timeout 300 wine "$@" >"$log" 2>&1 </dev/null || rc=$?
  if [ "$rc" != 0 ]; then
    tail -c 600 "$log" >&2
    echo >&2
    fail "wine $* exited with $rc"
    return 1
  fi
}

check_exe() {
  local bits=$1 exe=vx$1.exe
  cp "$root/build-win$bits/src/vx.exe" "$exe"
  echo "=== $bits-bit vx.exe under wine"
  for f in $inputs; do
    local img=$f.w$bits.vx out=$f.w$bits.out
    runw run.log "./$exe" -c "$f" "$img" || continue
    cmp "$img" "$f.linux.vx" || fail "$bits-bit image of $f differs from the Linux one"
    runw run.log "./$exe" -d "$img" "$out" || continue
    cmp "$out" "$f" || fail "$bits-bit decode of $f differs from the input"
    echo "    $f: $(stat -c %s "$f") bytes, image $(stat -c %s "$img") bytes, round trip ok"
  done
  # Default names (every "." becomes "_", and decoding turns only the last "_"
  # back), and replacing an existing output.
  local before=$fails
  mkdir -p "names$bits"
  cp k100.bin "names$bits/data.in.bin"
  cd "names$bits"
  if runw ../run.log "../$exe" -c data.in.bin && runw ../run.log "../$exe" -c data.in.bin; then
    cmp data_in_bin.vx ../k100.bin.linux.vx || fail "$bits-bit default-named image differs"
    if runw ../run.log "../$exe" -D data_in_bin.vx; then
      cmp data_in.bin data.in.bin || fail "$bits-bit decode to the default name differs"
    fi
  fi
  local leftovers
  leftovers=$(ls -A | grep -v -x -e data.in.bin -e data_in_bin.vx -e data_in.bin || true)
  [ -z "$leftovers" ] || fail "$bits-bit runs left files behind: $leftovers"
  cd ..
  [ "$fails" = "$before" ] && echo "    default output names, replacing an existing output: ok"
  # A device is written to directly, not replaced.
  if runw run.log "./$exe" -c k100.bin NUL; then
    if ls -A | grep -qi '^nul'; then
      fail "$bits-bit output to NUL created a file"
    else
      echo "    output to the NUL device: ok"
    fi
  fi
  # Usage text and status 1 without a file name.
  local rc=0
  timeout 60 wine "./$exe" -c >usage.log 2>&1 </dev/null || rc=$?
  if [ "$rc" = 1 ] && grep -q "Use: vx option" usage.log; then
    echo "    usage text, exit status 1: ok"
  else
    fail "$bits-bit usage run: status $rc"
  fi
}

# Runs an exe under wine; the exit status must be the first argument.
runs() {
  local want=$1 log=$2
  shift 2
  local rc=0
  timeout 300 wine "$@" >"$log" 2>&1 </dev/null || rc=$?
  if [ "$rc" != "$want" ]; then
    tail -c 600 "$log" >&2
    echo >&2
    fail "wine $* exited with $rc, not $want"
    return 1
  fi
}

# Temporaries left anywhere below the current directory.
temporaries() { find . -name 'vx-*.tmp' | sort | tr '\n' ' '; }

# Waits until the run of pid $1 has a temporary in the current directory and
# stops it there; false when it ended first or had no temporary any more.
stop_while_writing() {
  local pid=$1
  while [ -z "$(temporaries)" ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  kill -STOP "$pid"
  while [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != T ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  [ -n "$(temporaries)" ]
}

# Names and paths: what the command line gives reaches the file system unchanged.
check_names() {
  local bits=$1 exe=../vx$1.exe before=$fails
  rm -rf "names-u$bits"
  mkdir "names-u$bits"
  cd "names-u$bits"
  # Latin, Greek and CJK names, and the default output names made from them.
  local n coded
  for n in "Müller.pdf" "αρχείο.txt" "写真.zip"; do
    cp ../k100.bin "$n"
    coded=${n//./_}.vx
    if runw ../run.log "$exe" -c "$n"; then
      cmp "$coded" ../k100.bin.linux.vx || fail "$bits-bit image of $n differs"
      rm "$n"
      runw ../run.log "$exe" -d "$coded" && { cmp "$n" ../k100.bin || fail "$bits-bit restore of $coded differs"; }
    fi
  done
  # A path of more than 300 characters, relative and absolute (Z:\...), with a
  # Greek part, and the default names beside it.
  local deep dir rel
  deep="deep/$(printf 'a%.0s' $(seq 130))/$(printf 'ω%.0s' $(seq 100))/$(printf 'c%.0s' $(seq 60))"
  mkdir -p "$deep"
  cp ../k100.bin "$deep/data.in.bin"
  rel="${deep//\//\\}\\data.in.bin"
  [ "${#rel}" -gt 300 ] || fail "the deep path has only ${#rel} characters"
  if runw ../run.log "$exe" -c "$rel"; then
    cmp "$deep/data_in_bin.vx" ../k100.bin.linux.vx || fail "$bits-bit image of the deep path differs"
    rm "$deep/data.in.bin"
    runw ../run.log "$exe" -d "${rel%data.in.bin}data_in_bin.vx" &&
      { cmp "$deep/data_in.bin" ../k100.bin || fail "$bits-bit restore of the deep path differs"; }
  fi
  dir="Z:$(pwd)/$deep"
  if runw ../run.log "$exe" -c "$dir/data_in.bin" "$dir/absolute.vx"; then
    cmp "$deep/absolute.vx" ../k100.bin.linux.vx || fail "$bits-bit image by the absolute deep path differs"
  fi
  # A warning shows the name as given.
  runs 2 ../run.log "$exe" -c "missing_Ωμέγα.bin" &&
    { grep -qF "Can't open \\missing_Ωμέγα.bin\\" ../run.log || fail "$bits-bit warning does not show the name: $(cat ../run.log)"; }
  # ... and the system's reason on a line of its own.
  grep -q "^Reason: ." ../run.log || fail "$bits-bit warning gives no reason: $(cat ../run.log)"
  local left
  left=$(temporaries)
  [ -z "$left" ] || fail "$bits-bit runs left temporaries: $left"
  cd ..
  [ "$fails" = "$before" ] && echo "    Latin, Greek and CJK names, their default names, a path of ${#rel} characters: ok"
}

# Outputs that are not plain new files, and a final rename that fails.
check_outputs() {
  local bits=$1 exe=../vx$1.exe before=$fails
  rm -rf "outputs$bits"
  mkdir "outputs$bits"
  cd "outputs$bits"
  # A directory as the target: refused before anything is written.
  mkdir dir.vx
  runs 2 ../run.log "$exe" -c ../k100.bin dir.vx && { grep -q "Can't create" ../run.log || fail "$bits-bit: no Can't create for a directory"; }
  # Hard links: every name shows the new image (the force form: the file is no image).
  printf old >h1.vx
  ln h1.vx h2.vx
  if runw ../run.log "$exe" -cf ../k100.bin h1.vx; then
    cmp h1.vx ../k100.bin.linux.vx && cmp h2.vx ../k100.bin.linux.vx || fail "$bits-bit: hard links differ"
  fi
  # A failed restore keeps an existing file and goes beside it.
  printf old >a.txt
  if runs 3 ../run.log "$exe" -d ../bad.vx a.txt; then
    [ "$(cat a.txt)" = old ] || fail "$bits-bit: a failed restore replaced an existing file"
    cmp a.txt.damaged ../bad.partial || fail "$bits-bit: the .damaged file differs"
    grep -qF 'Existing file kept, output in \a.txt.damaged\' ../run.log || fail "$bits-bit: no warning naming a.txt.damaged"
  fi
  # An input without a length: the NUL device reads as empty.
  runw ../run.log "$exe" -c NUL empty.vx && { cmp empty.vx ../empty.bin.linux.vx || fail "$bits-bit: image of NUL differs"; }
  # The final rename fails: the target becomes a directory while the run is
  # stopped in the middle of writing. It warns, and no temporary stays.
  local pid rc=0
  wine "$exe" -c ../big.bin late.vx >rename.log 2>&1 </dev/null &
  pid=$!
  if stop_while_writing "$pid"; then
    mkdir late.vx
    kill -CONT "$pid"
    wait "$pid" || rc=$?
    [ "$rc" = 2 ] || fail "$bits-bit: a failing final rename ended with $rc, not 2"
    grep -q "Can't write" rename.log || fail "$bits-bit: no Can't write for a failing final rename"
    [ -z "$(ls -A late.vx)" ] || fail "$bits-bit: something was put into the directory"
  else
    wait "$pid" || true
    fail "$bits-bit: the large run was not caught writing"
  fi
  rm -f rename.log
  local left
  left=$(temporaries)
  [ -z "$left" ] || fail "$bits-bit runs left temporaries: $left"
  cd ..
  [ "$fails" = "$before" ] &&
    echo "    a directory as target, hard links, a failed restore beside a file, NUL as input, a failing final rename: ok"
}

# The 32-bit build at the format's limits: a file of 2,147,483,008 bytes (the
# longest one image holds) and one just over it (two images), sparse but for a MiB
# of random bytes at each end and around the seam. Its images must be the Linux
# build's, byte for byte, and decode back to the file, in bounded memory.
# random_at FILE OFFSET BYTES: random bytes over part of a file, its length kept.
random_at() {
  head -c "$3" /dev/urandom | dd of="$1" bs=1M iflag=fullblock oflag=seek_bytes seek="$2" conv=notrunc status=none
}

check_large32() {
  local seg=2147483008 need=$((14 << 30)) avail
  avail=$(df -B1 --output=avail . | tail -1)
  if [ "$avail" -lt "$need" ]; then
    echo "=== 32-bit files at the limits skipped: they need $((need >> 30)) GiB of free disk here, $((avail >> 30)) are free"
    return 0
  fi
  local before=$fails len
  for len in $seg $((seg + 12345)); do
    truncate -s "$len" big32.bin
    random_at big32.bin 0 1048576
    random_at big32.bin $((seg - 1048576)) $((len - seg + 1048576 < 2097152 ? len - seg + 1048576 : 2097152))
    random_at big32.bin $((len - 1048576)) 1048576
    "$linux_vx" -c big32.bin big32.l.vx >/dev/null
    timeout 1800 wine vx32.exe -c big32.bin big32.w.vx >big32.log 2>&1 </dev/null || fail "32-bit -c of $len bytes"
    cmp -s big32.l.vx big32.w.vx || fail "32-bit image of $len bytes differs from the Linux one"
    rm -f big32.l.vx
    timeout 1800 wine vx32.exe -d big32.w.vx big32.w.out >big32.log 2>&1 </dev/null || fail "32-bit -d of $len bytes"
    cmp -s big32.bin big32.w.out || fail "32-bit round trip of $len bytes differs"
    rm -f big32.bin big32.w.vx big32.w.out big32.log
  done
  [ "$fails" = "$before" ] && echo "    files of 2,147,483,008 and 2,147,495,353 bytes: the Linux images, and back: ok"
}

# Tests and refreshes: the statuses, the summary line as the Linux build writes it
# (less the carriage returns of the console's text mode), and fresh images byte
# for byte those of the text, in place under a Greek name and into another name.
check_health() {
  local bits=$1 exe=../vx$1.exe before=$fails
  rm -rf "health$bits"
  mkdir "health$bits"
  cd "health$bits"
  cp ../k100.bin.linux.vx clean.vx
  cp ../k100.bin.linux.vx light.vx
  local depth=$(($(stat -c %s clean.vx) / 256)) j
  for j in $(seq 0 9); do
    printf '\xa5' | dd of=light.vx bs=1 seek=$((j * depth + 4)) conv=notrunc status=none
  done
  cp light.vx "αρχείο.vx"
  cp light.vx other.vx
  cp ../bad.vx bad.vx
  # name, option, want status
  local row name opt want expect
  for row in "clean.vx -t 0" "light.vx -t 4" "bad.vx -t 3" "bad.vx -r 3" "αρχείο.vx -r 0"; do
    read -r name opt want <<<"$row"
    expect=$(cp "$name" linux.vx && "$linux_vx" "$opt" linux.vx | sed "s/^linux.vx:/$name:/" || true)
    rm -f linux.vx
    if runs "$want" ../run.log "$exe" "$opt" "$name"; then
      [ "$(tr -d '\r' <../run.log)" = "$expect" ] || fail "$bits-bit $opt $name says $(cat ../run.log), not $expect"
    fi
  done
  cmp "αρχείο.vx" ../k100.bin.linux.vx || fail "$bits-bit refresh in place differs from the image of the text"
  cmp bad.vx ../bad.vx || fail "$bits-bit refresh of an image that lost data changed it"
  if runs 0 ../run.log "$exe" -r other.vx fresh.vx; then
    cmp fresh.vx ../k100.bin.linux.vx || fail "$bits-bit refresh into another name differs from the image of the text"
    cmp other.vx light.vx || fail "$bits-bit refresh into another name changed the image"
  fi
  local left
  left=$(temporaries)
  [ -z "$left" ] || fail "$bits-bit tests and refreshes left temporaries: $left"
  cd ..
  [ "$fails" = "$before" ] && echo "    tests and refreshes: statuses, summary lines, fresh images in place and into a name: ok"
}

# Ctrl-C while the output is written: the console of a terminal (script(1) gives
# wine one) turns the byte ^C into a Ctrl-C event. The run ends with 130, as a
# shell reports SIGINT on Linux, never 3 (lost data); no temporary, the target as it was.
# The terminal also sends SIGINT to the shell that script(1) starts: bash outlives
# it when the program it waits for exits by itself (with 130), dash does not, and
# script(1) takes $SHELL, so the shell is named. The input stays open until the
# status is printed: at its end script(1) would hang up a run still stopping.
check_interrupt() {
  local bits=$1 exe=../vx$1.exe before=$fails
  rm -rf "intr$bits"
  mkdir "intr$bits"
  cd "intr$bits"
  printf old >out.vx
  : >intr.log
  (
    while [ -z "$(temporaries)" ]; do sleep 0.01; done
    printf '\003'
    for _ in $(seq 600); do
      grep -q 'status [0-9]' intr.log && break
      sleep 0.1
    done
  ) | SHELL=/bin/bash timeout 300 script -qec "wine $exe -cf ../big.bin out.vx </dev/tty; echo \"status \$?\"" /dev/null >intr.log 2>&1 || true
  local st
  st=$(tr -d '\r' <intr.log | sed -n 's/.*status \([0-9]*\)$/\1/p' | tail -1)
  [ "$st" = 130 ] || fail "$bits-bit: Ctrl-C while writing ended with status '$st', not 130; the terminal showed: $(tr -d '\r' <intr.log | tail -5)"
  [ "$(cat out.vx)" = old ] || fail "$bits-bit: Ctrl-C while writing changed the target"
  local left
  left=$(temporaries)
  [ -z "$left" ] || fail "$bits-bit: Ctrl-C left $left"
  cd ..
  [ "$fails" = "$before" ] && echo "    Ctrl-C while writing: status 130, no temporary, the target as it was: ok"
}

# Existing files: replaced only when that is plainly what the run is for, as on
# Linux: -c over a file that is no image refused (status 2, the file as it was),
# -cf replaces it, -c again over the image of the same bytes replaces it.
check_existing() {
  local bits=$1 exe=../vx$1.exe before=$fails
  rm -rf "keep$bits"
  mkdir "keep$bits"
  cd "keep$bits"
  printf old >g
  if runs 2 ../run.log "$exe" -c ../k100.bin g; then
    [ "$(cat g)" = old ] || fail "$bits-bit: -c replaced a file that is no image"
    grep -qF 'Existing file kept \g\' ../run.log || fail "$bits-bit: no Existing file kept for g: $(cat ../run.log)"
  fi
  runw ../run.log "$exe" -cf ../k100.bin g && { cmp g ../k100.bin.linux.vx || fail "$bits-bit: -cf gave another image"; }
  runw ../run.log "$exe" -c ../k100.bin g || fail "$bits-bit: -c over the image of the same bytes refused"
  [ "$(ls -A)" = g ] || fail "$bits-bit: existing-file runs left files: $(ls -A | tr '\n' ' ')"
  cd ..
  [ "$fails" = "$before" ] && echo "    an existing file kept, -cf replaces it, an image of the same bytes replaced: ok"
}

# A warning opens its message box only for a program without a console of its own
# to show it in; with standard error redirected (a file, a pipe) it goes there alone
# and nothing waits for a click. The relay trace shows every call of MessageBoxW,
# and the calls that look at standard error.
check_console() {
  local bits=$1 exe=../vx$1.exe before=$fails rc
  rm -rf "console$bits"
  mkdir "console$bits"
  cd "console$bits"
  rc=0
  WINEDEBUG=+relay timeout 120 wine "$exe" -t missing.vx >out.log 2>err.log </dev/null || rc=$?
  [ "$rc" = 2 ] || fail "$bits-bit -t missing.vx with standard error redirected ended with $rc, not 2"
  grep -q "^Warning: .*Can't open" err.log || fail "$bits-bit: no warning on the redirected standard error"
  ! grep -q "user32.MessageBoxW" err.log || fail "$bits-bit: a message box with standard error redirected"
  rc=0
  WINEDEBUG=+relay timeout 120 wine "$exe" -t missing.vx 2>&1 </dev/null | cat >pipe.log || rc=$?
  grep -q "^Warning: .*Can't open" pipe.log || fail "$bits-bit: no warning into a pipe"
  ! grep -q "user32.MessageBoxW" pipe.log || fail "$bits-bit: a message box with standard error in a pipe"
  # The trace sees the calls of the run: the look at standard error is there.
  grep -q "KERNEL32.GetConsoleMode" err.log || fail "$bits-bit: the relay trace shows no calls of the run"
  rm -f out.log err.log pipe.log
  cd ..
  [ "$fails" = "$before" ] &&
    echo "    a warning with standard error redirected or in a pipe: no message box, the run ends: ok"
}

# Default output names that Windows opens as devices are refused ("Can't create",
# status 2, nothing written); given explicitly, the name is the user's: the
# restored bytes go to the device, as asked.
check_devices() {
  local bits=$1 exe=../vx$1.exe before=$fails
  rm -rf "dev$bits"
  mkdir "dev$bits"
  cd "dev$bits"
  local pair img derived
  # image:default name (the last "_" becomes ".", the last three characters go)
  for pair in nul_txt.vx:nul.txt aux_h.vx:aux.h com1_log.vx:com1.log Con_c.vx:Con.c lpt9_.vx:lpt9.; do
    img=${pair%%:*}
    derived=${pair#*:}
    cp ../small.bin.linux.vx "$img"
    if runs 2 ../run.log "$exe" -d "$img"; then
      grep -qF "Can't create \\$derived\\" ../run.log || fail "$bits-bit -d $img: no Can't create for $derived: $(cat ../run.log)"
      grep -q "^Reason: .*device on Windows" ../run.log || fail "$bits-bit -d $img: no reason given"
    fi
    [ "$(ls -A)" = "$img" ] || fail "$bits-bit -d $img left files: $(ls -A | tr '\n' ' ')"
    rm "$img"
  done
  # Given explicitly, the device itself or a name of it: the bytes go there.
  cp ../small.bin.linux.vx nul_txt.vx
  runw ../run.log "$exe" -d nul_txt.vx NUL || fail "$bits-bit -d nul_txt.vx NUL did not write to the device"
  runw ../run.log "$exe" -d nul_txt.vx nul.txt || fail "$bits-bit -d nul_txt.vx nul.txt (given explicitly) failed"
  [ "$(ls -A)" = nul_txt.vx ] || fail "$bits-bit: explicit device names left files: $(ls -A | tr '\n' ' ')"
  # Encoding: the image of a file named like a device would be one too.
  if runs 2 ../run.log "$exe" -c nul; then
    grep -qF "Can't create \\nul.vx\\" ../run.log || fail "$bits-bit -c nul: $(cat ../run.log)"
  fi
  cd ..
  [ "$fails" = "$before" ] && echo "    default names that are devices refused, the same names given explicitly kept: ok"
}

check_exe 64
check_names 64
check_outputs 64
check_health 64
check_interrupt 64
check_devices 64
check_existing 64
check_console 64
if [ -z "$win32_reason" ]; then
  check_exe 32
  check_names 32
  check_outputs 32
  check_health 32
  check_interrupt 32
  check_devices 32
  check_existing 32
  check_console 32
  check_large32
else
  echo "=== 32-bit vx.exe built but not run: $win32_reason"
fi

if [ "$fails" != 0 ]; then
  echo "windows.sh: $fails failure(s)" >&2
  exit 1
fi
echo "=== windows.sh passed"
