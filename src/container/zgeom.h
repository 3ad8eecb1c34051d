// The geometry of an encoded image, in one place.
//
// An image of a plain length L is depth = max(blocks + 1, 512) columns of 256 bytes,
// blocks = ceil(L / 128). Byte j of column c lies at offset j * depth + c: seen the
// other way, the image is 256 rows of `depth` bytes. Column 0 is the header block,
// columns 1 .. blocks are the data blocks in the order of the plain bytes, the rest
// are spare. Every column is one Reed-Solomon (255,140) codeword (rows 0..254: 128
// data bytes, three 32-bit checksums, 115 parity bytes) and a filler byte (row 255).
#ifndef ZGEOM_H
#define ZGEOM_H

#include <cstddef>
#include "ztype.h"

const z_ui32 ZGEOM_BLOCK = 128;      // plain bytes per data block
const z_ui32 ZGEOM_COLUMN = 256;     // bytes per column, that is rows per image
const z_ui32 ZGEOM_INFO = 140;       // information rows: data and checksums
const z_ui32 ZGEOM_NPAR = 115;       // parity rows
const z_ui32 ZGEOM_CODE = 255;       // rows of the codeword
const z_ui32 ZGEOM_FILLER = 255;     // the row outside the codewords
const z_ui32 ZGEOM_MIN_DEPTH = 512;  // smallest depth: no image is shorter than 131,072 bytes
const z_ui32 ZGEOM_COPIES = 30;      // copies of the length in the header block
const z_ui32 ZGEOM_SLACK = 768;      // bytes behind an image in the encoder's buffer
// The longest plain length of one image: its image plus the slack fits in 32 bits.
const z_ui64 ZGEOM_MAX_PLAIN = 2147483008u;
// Its image, and its depth. A length or depth read from an image is checked
// against these before any size is computed from it.
const z_ui64 ZGEOM_MAX_IMAGE = 4294966272u;
const z_ui32 ZGEOM_MAX_DEPTH = 16777212u;
// Columns that damage past the bound is judged over at a time, counted from column
// 1: what is judged of a column depends on the tile it lies in, never on how an
// engine or a driver cuts the image into bands (bands are whole tiles).
const z_ui32 ZGEOM_TILE = 512;

// Data blocks of a plain length: 128 bytes each, the last one possibly short.
inline z_ui32 zgeom_blocks(z_ui64 len) { return static_cast<z_ui32>((len + ZGEOM_BLOCK - 1) / ZGEOM_BLOCK); }

// The depth the encoder gives a plain length.
inline z_ui32 zgeom_depth(z_ui64 len) {
  const z_ui32 d = zgeom_blocks(len) + 1;
  return d > ZGEOM_MIN_DEPTH ? d : ZGEOM_MIN_DEPTH;
}

// Bytes of the image of a plain length.
inline z_ui64 zgeom_image_size(z_ui64 len) { return static_cast<z_ui64>(ZGEOM_COLUMN) * zgeom_depth(len); }

// Offset of byte `row` of column `col` in an image of depth `depth`.
inline z_ui64 zgeom_offset(z_ui32 row, z_ui32 col, z_ui32 depth) {
  return static_cast<z_ui64>(row) * depth + col;
}

// Offset of the first plain byte of data column c (c >= 1).
inline z_ui64 zgeom_plain_offset(z_ui32 c) { return static_cast<z_ui64>(ZGEOM_BLOCK) * (c - 1); }

// Plain bytes that data column c carries of a plain length (0 past the last block).
inline z_ui32 zgeom_block_bytes(z_ui64 len, z_ui32 c) {
  const z_ui64 first = zgeom_plain_offset(c);
  if (first >= len) return 0;
  return len - first < ZGEOM_BLOCK ? static_cast<z_ui32>(len - first) : ZGEOM_BLOCK;
}

// The pad rule: behind the n plain bytes of a short last block, byte p holds p.
inline void zgeom_pad(z_ui8 *data, z_ui32 n) {
  for (z_ui32 p = n; p < ZGEOM_BLOCK; ++p) data[p] = static_cast<z_ui8>(p);
}

// Rows 0..254 of column c that lie at or behind `from` in an image of depth
// `depth`: what of the column an image cut short at `from` lost.
inline z_ui32 zgeom_rows_from(z_ui64 from, z_ui32 c, z_ui32 depth) {
  if (from <= c) return ZGEOM_CODE;
  const z_ui64 first = (from - c + depth - 1) / depth;  // the first row at or behind `from`
  return first >= ZGEOM_CODE ? 0 : static_cast<z_ui32>(ZGEOM_CODE - first);
}

// The plain lengths whose depth is d, as the interval [lo, hi]; false when there is
// none (d below the smallest depth, or a depth no 32-bit length reaches).
inline bool zgeom_lengths_of_depth(z_ui32 d, z_ui64 &lo, z_ui64 &hi) {
  if (d < ZGEOM_MIN_DEPTH || d > ZGEOM_MAX_DEPTH) return false;
  if (d == ZGEOM_MIN_DEPTH) {
    lo = 0;
    hi = static_cast<z_ui64>(ZGEOM_BLOCK) * (ZGEOM_MIN_DEPTH - 1);
  } else {
    lo = static_cast<z_ui64>(ZGEOM_BLOCK) * (d - 2) + 1;
    hi = static_cast<z_ui64>(ZGEOM_BLOCK) * (d - 1);
  }
  return lo <= 0xFFFFFFFFu;
}

// Column c of rows 0..255 held at a pitch: byte j from rows[j * pitch + c].
inline void zgeom_gather(const z_ui8 *rows, std::size_t pitch, z_ui32 c, z_ui8 *col) {
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) col[j] = rows[j * pitch + c];
}

// The reverse: byte j of col to rows[j * pitch + c].
inline void zgeom_scatter(const z_ui8 *col, z_ui8 *rows, std::size_t pitch, z_ui32 c) {
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) rows[j * pitch + c] = col[j];
}

// A set of the rows 0..255 of a column.
class Zrows {
 public:
  Zrows() : w{} {}
  // Rows first .. last, clipped to the codeword's rows 0..254.
  // Built a word at a time: every damaged column a burst is tried on asks for one.
  static Zrows span(int first, int last) {
    Zrows r;
    const int a = first < 0 ? 0 : first;
    const int b = last < static_cast<int>(ZGEOM_CODE) ? last : static_cast<int>(ZGEOM_CODE) - 1;
    for (int i = 0; i < 4; ++i) {
      const int lo = a > 64 * i ? a : 64 * i, hi = b < 64 * i + 63 ? b : 64 * i + 63;
      if (lo > hi) continue;
      const int n = hi - lo + 1;
      const z_ui64 ones = n == 64 ? ~z_ui64{0} : (z_ui64{1} << n) - 1;
      r.w[i] = ones << (lo - 64 * i);
    }
    return r;
  }
  // The rows of a list.
  static Zrows of(const z_ui16 *rows, z_ui32 n) {
    Zrows r;
    for (z_ui32 i = 0; i < n; ++i) r.add(rows[i]);
    return r;
  }
  void add(z_ui32 j) { w[j / 64] |= z_ui64{1} << (j % 64); }
  // Rows 64 k .. 64 k + 63 where bits has a one (bit i: row 64 k + i).
  void add_word(z_ui32 k, z_ui64 bits) { w[k] |= bits; }
  void remove(z_ui32 j) { w[j / 64] &= ~(z_ui64{1} << (j % 64)); }
  bool has(z_ui32 j) const { return w[j / 64] >> (j % 64) & 1; }
  bool empty() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  // Bits counted a word at a time (sets of a hundred rows are counted for every
  // column a burst is tried on).
  z_ui32 count() const {
    z_ui32 n = 0;
    for (z_ui64 v : w) {
      v = v - ((v >> 1) & 0x5555555555555555ull);
      v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
      v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
      n += static_cast<z_ui32>((v * 0x0101010101010101ull) >> 56);
    }
    return n;
  }
  // The rows in increasing order into rows (room for 256); their number.
  z_ui32 list(z_ui16 *rows) const {
    z_ui32 n = 0;
    for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j)
      if (has(j)) rows[n++] = static_cast<z_ui16>(j);
    return n;
  }
  Zrows operator|(const Zrows &o) const {
    Zrows r;
    for (int i = 0; i < 4; ++i) r.w[i] = w[i] | o.w[i];
    return r;
  }
  // The rows of this set that are not in o.
  Zrows minus(const Zrows &o) const {
    Zrows r;
    for (int i = 0; i < 4; ++i) r.w[i] = w[i] & ~o.w[i];
    return r;
  }
  bool operator==(const Zrows &o) const { return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && w[3] == o.w[3]; }
  bool operator!=(const Zrows &o) const { return !(*this == o); }

 private:
  z_ui64 w[4];
};

#endif
