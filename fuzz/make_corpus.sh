#!/usr/bin/env bash
# Seed corpora made by the project's own encoder: make_corpus.sh VX OUTDIR
# fills OUTDIR/decode with images of a few small files, clean and damaged in the
# ways the decoder must cope with (bursts, scattered bytes, a ruined header, a
# ruined data column, cut short, longer), OUTDIR/roundtrip with cases for the
# roundtrip target, OUTDIR/stream, OUTDIR/bands and OUTDIR/rows with cases for the
# streaming targets and OUTDIR/cli with argument lists.
# Everything is derived from fixed texts, so the corpus is the same on every run.
set -euo pipefail
vx=$1
out=$2
mkdir -p "$out/decode" "$out/cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Overwrites `count` bytes at `offset` of file with byte value `val` (0..255).
poke() {
  local file=$1 offset=$2 count=$3 val=$4
  head -c "$count" /dev/zero | tr '\0' "\\$(printf '%03o' "$val")" |
    dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

seq 1 10000 > "$work/text"
for len in 0 1 127 128 129 1000 4096 9999; do
  head -c "$len" "$work/text" > "$work/p$len"
  "$vx" -c "$work/p$len" "$work/i$len" > /dev/null
  img=$work/i$len
  size=$(stat -c %s "$img")
  kper=$((size / 256))
  cp "$img" "$out/decode/clean_$len"
  # A burst of 20 rows' worth of bytes: 20 per column.
  cp "$img" "$work/d"; poke "$work/d" $((30 * kper)) $((20 * kper)) 255
  cp "$work/d" "$out/decode/burst_$len"
  # The header column beyond correction, most of its length words intact.
  cp "$img" "$work/d"
  for row in $(seq 120 4 254); do poke "$work/d" $((row * kper)) 1 $((row % 250 + 3)); done
  for row in 0 1 2 3 8 9; do poke "$work/d" $((row * kper)) 1 77; done
  cp "$work/d" "$out/decode/header_$len"
  # Data column 1 with 60 wrong bytes: one failed block.
  if [ "$len" -gt 0 ]; then
    cp "$img" "$work/d"
    for row in $(seq 0 4 239); do poke "$work/d" $((row * kper + 1)) 1 $((row % 200 + 1)); done
    cp "$work/d" "$out/decode/ruined_$len"
  fi
  # Cut short by a few columns' worth, and with bytes behind the image.
  head -c $((size - 3 * 256 - 5)) "$img" > "$out/decode/short_$len"
  { cat "$img"; head -c 37 "$work/text"; } > "$out/decode/long_$len"
done

# The roundtrip target reads a flags byte (which kinds of damage, long lengths,
# trailing bytes, one thread), a length, a seed and then damage operations: one
# seed per flag, with a few hundred bytes of operations behind it.
mkdir -p "$out/roundtrip"
i=0
for f in 00 01 02 04 08 10 80 41 06 16 8e 57; do
  n=$((64 + i * 37))
  { printf "\\x$f"; head -c $((i * 97 + n)) "$work/text" | tail -c "$n"; } > "$out/roundtrip/flags_$f"
  i=$((i + 1))
done

# The streaming targets read a flags byte, the length's pick, the shape (cut short,
# grown), unreadable sectors and damage operations: seeds of every shape for a few
# lengths of each target (images of one band, of two or three), flags with one and
# two workers, with enough bytes behind them for every field and operation, so
# that the corpus starts from whole descriptions of real images rather than
# growing them from a few bytes.
mkdir -p "$out/stream" "$out/bands" "$out/rows"
i=0
for f in 00 40; do
  for pick in 00 01 07 15 2a 40 7f 80 c3 ff; do
    for shape in 00 01 02 05; do
      n=$((48 + i % 40))
      body=$(printf '%s' "$(head -c $((i * 53 + n)) "$work/text" | tail -c "$n" | od -An -v -tx1 | tr -d ' \n')")
      seed=$(printf '%s%s%s%s' "$f" "$pick" "$shape" "$body" | sed 's/../\\x&/g')
      printf "$seed" > "$out/stream/s_${f}_${pick}_$shape"
      printf "$seed" > "$out/bands/b_${f}_${pick}_$shape"
      i=$((i + 1))
    done
  done
done
# The rows target: two or three images, and for each a kind, a length and one of
# its kinds of damage (op % 9), one seed per damage on each image.
for images in 00 01; do
  for op in 00 01 02 03 04 05 06 07 08; do
    for at in 0 1 2; do
      ops=""
      for k in 0 1 2; do
        [ "$k" = "$at" ] && ops="$ops$op" || ops="${ops}00"
        ops="$ops$(printf '%02x%02x%02x%02x%02x%02x%02x' $((k * 40 + 3)) $((k * 17)) 5 1 $((k + 20)) 0 2)"
      done
      lens=$(printf '%02x%02x%02x%02x%02x%02x' 11 3 150 40 77 9)
      printf "$(printf '%s%s%s%s' "$images" "2a1b0c7d" "$lens" "$ops" | sed 's/../\\x&/g')" > "$out/rows/r_${images}_${op}_$at"
    done
  done
done

printf -- '-c\0file.txt\0' > "$out/cli/encode"
printf -- '-d\0file_txt.vx\0out\0' > "$out/cli/decode"
printf -- '-D\0a_b_c.d_e\0' > "$out/cli/names"
printf -- '-x\0_____\0' > "$out/cli/other"
{ printf -- '-c\0'; head -c 400 "$work/text" | tr '\n' '_'; } > "$out/cli/long"
echo "corpus: $(ls "$out/decode" | wc -l) images, $(ls "$out/roundtrip" | wc -l) roundtrip cases," \
  "$(ls "$out/stream" | wc -l) streaming and $(ls "$out/rows" | wc -l) row cases, $(ls "$out/cli" | wc -l) argument lists in $out"
