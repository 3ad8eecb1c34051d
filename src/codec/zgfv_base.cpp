// Portable bulk GF(2^8) kernels.
//
// The parity kernel works bit-sliced: a block of 64*W columns is held as eight
// bit planes (plane q = bit q of every column's symbol, one bit per column).
// Multiplying by a constant g is then a linear map on the planes: output plane p
// is the XOR of the input planes q for which bit p of g*x^q is set. Because the
// feedback is the same for every generator coefficient of a step, the 256 XOR
// combinations of its eight planes are tabulated once per step, and every
// coefficient costs eight table look-ups per block instead of a look-up per
// column.
#include <cstring>
#include <initializer_list>
#include "zgfv.h"

namespace {

// Product in GF(2^8) mod x^8+x^4+x^3+x^2+1.
z_ui8 gf_mul(unsigned a, unsigned b) {
  unsigned p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x11D;
    b >>= 1;
  }
  return static_cast<z_ui8>(p);
}

const z_ui64 kLsb = 0x0101010101010101ull;

// Words per bit plane: a block covers 64*kW columns.
const unsigned kW = 2;  // two words: the compiler pairs them in 128-bit registers
const std::size_t kBlock = 64 * kW;

// A group of eight words holds 64 columns, eight per word, one per byte lane;
// plane bit 8b+m comes from byte lane b of word m. Which column lands on which
// bit does not matter (columns are independent) as long as from_planes inverts
// to_planes exactly, whatever the byte order.
inline void to_planes(const z_ui64 *x, z_ui64 *pl) {
  for (unsigned q = 0; q < 8; ++q) {
    z_ui64 v = 0;
    for (unsigned m = 0; m < 8; ++m) v |= ((x[m] >> q) & kLsb) << m;
    pl[q] = v;
  }
}

inline void from_planes(const z_ui64 *pl, z_ui64 *x) {
  for (unsigned m = 0; m < 8; ++m) {
    z_ui64 v = 0;
    for (unsigned q = 0; q < 8; ++q) v |= ((pl[q] >> m) & kLsb) << q;
    x[m] = v;
  }
}

// One block of n <= kBlock columns from info/par on.
// rm[8 j + p]: bit q set iff bit p of g_j * x^q is set.
// bb: r*8*kW words, layout [j][p][w].
void parity_block(const z_ui8 *rm, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                  z_ui8 *par, std::size_t ppitch, std::size_t n, z_ui64 *bb) {
  alignas(64) z_ui64 tab[256 * kW];
  alignas(64) z_ui64 raw[8 * kW];
  alignas(64) z_ui64 fb[8 * kW];
  const std::size_t pw = 8 * kW;  // words per register stage
  std::memset(bb, 0, sizeof(z_ui64) * pw * r);
  if (n < kBlock) std::memset(raw, 0, sizeof raw);  // lanes past n: defined, never stored
  for (unsigned i = k; i-- > 0;) {
    const z_ui8 *src = info + i * ipitch;
    if (n == kBlock)
      std::memcpy(raw, src, kBlock);
    else
      std::memcpy(raw, src, n);
    // Planes of this step's feedback, [q][w].
    for (unsigned w = 0; w < kW; ++w) {
      z_ui64 pl[8];
      to_planes(raw + 8 * w, pl);
      for (unsigned q = 0; q < 8; ++q) fb[q * kW + w] = pl[q] ^ bb[(r - 1) * pw + q * kW + w];
    }
    // tab[s] = XOR of the feedback planes q with bit q of s set.
    for (unsigned w = 0; w < kW; ++w) tab[w] = 0;
    for (unsigned q = 0; q < 8; ++q) {
      const unsigned h = 1u << q;
      for (unsigned s = 0; s < h; ++s)
        for (unsigned w = 0; w < kW; ++w) tab[(h + s) * kW + w] = tab[s * kW + w] ^ fb[q * kW + w];
    }
    for (unsigned j = r - 1; j > 0; --j) {
      z_ui64 *dst = bb + j * pw;
      const z_ui64 *prev = dst - pw;
      const z_ui8 *m = rm + 8 * j;
      for (unsigned p = 0; p < 8; ++p) {
        const z_ui64 *t = tab + m[p] * kW;
        for (unsigned w = 0; w < kW; ++w) dst[p * kW + w] = prev[p * kW + w] ^ t[w];
      }
    }
    for (unsigned p = 0; p < 8; ++p) {
      const z_ui64 *t = tab + rm[p] * kW;
      for (unsigned w = 0; w < kW; ++w) bb[p * kW + w] = t[w];
    }
  }
  for (unsigned j = 0; j < r; ++j) {
    const z_ui64 *st = bb + j * pw;
    for (unsigned w = 0; w < kW; ++w) {
      z_ui64 pl[8];
      for (unsigned q = 0; q < 8; ++q) pl[q] = st[q * kW + w];
      from_planes(pl, raw + 8 * w);
    }
    std::memcpy(par + j * ppitch, raw, n);
  }
}

// 1 per nonzero byte of x, 0 per zero byte.
inline z_ui64 nonzero_bytes(z_ui64 x) {
  const z_ui64 low7 = 0x7F7F7F7F7F7F7F7Full;
  return ((((x & low7) + low7) | x) >> 7) & kLsb;
}

}  // namespace

void zgfv_tables(const z_ui8 *gpoly, unsigned r, z_ui8 *tab) {
  for (unsigned j = 0; j < r; ++j)
    for (unsigned x = 0; x < 16; ++x) {
      tab[ZGFV_TAB * j + x] = gf_mul(gpoly[j], x);
      tab[ZGFV_TAB * j + 16 + x] = gf_mul(gpoly[j], x << 4);
    }
}

void zgfv_parity_base(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                      z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  if (ncols == 0 || r == 0) return;
  // Bit matrices of the coefficients, read off the tables: g*x^q is
  // tab[1 << q] for q < 4 and tab[16 + (1 << (q - 4))] above.
  z_ui8 rm[8 * 254];
  for (unsigned j = 0; j < r; ++j) {
    z_ui8 col[8];
    for (unsigned q = 0; q < 8; ++q)
      col[q] = tab[ZGFV_TAB * j + (q < 4 ? (1u << q) : 16 + (1u << (q - 4)))];
    for (unsigned p = 0; p < 8; ++p) {
      unsigned v = 0;
      for (unsigned q = 0; q < 8; ++q) v |= ((col[q] >> p) & 1u) << q;
      rm[8 * j + p] = static_cast<z_ui8>(v);
    }
  }
  alignas(64) z_ui64 bb[254 * 8 * kW];
  if (k == 0) {
    for (unsigned j = 0; j < r; ++j) std::memset(par + j * ppitch, 0, ncols);
    return;
  }
  for (std::size_t c = 0; c < ncols; c += kBlock) {
    const std::size_t n = ncols - c < kBlock ? ncols - c : kBlock;
    parity_block(rm, r, k, info + c, ipitch, par + c, ppitch, n, bb);
  }
}

// Row form: a word's sum modulo 2^32 is the sum of its bytes, each shifted to its
// place, so every row adds to three 32-bit sums per column, 64 columns a pass.
void zgfv_sums_base(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t ncols, z_ui8 *ok) {
  const std::size_t kCols = 64;
  z_ui32 s1[kCols], s3[kCols], s5[kCols];
  for (std::size_t c = 0; c < ncols; c += kCols) {
    const std::size_t n = ncols - c < kCols ? ncols - c : kCols;
    for (std::size_t x = 0; x < kCols; ++x) s1[x] = s3[x] = s5[x] = 0;
    for (unsigned i = 0; i < nwords; ++i) {
      const bool by3 = i % 3 == 0, by5 = i % 5 == 0;
      for (unsigned k = 0; k < 4; ++k) {
        const z_ui8 *row = rows + (4 * i + k) * pitch + c;
        for (std::size_t x = 0; x < n; ++x) {
          const z_ui32 v = static_cast<z_ui32>(row[x]) << (8 * k);
          s1[x] += v;
          s3[x] += by3 ? v : 0;
          s5[x] += by5 ? v : 0;
        }
      }
    }
    const z_ui8 *stored = rows + 4 * nwords * pitch + c;
    auto word = [&](unsigned w, std::size_t x) {
      z_ui32 v = 0;
      for (unsigned k = 0; k < 4; ++k) v |= static_cast<z_ui32>(stored[(4 * w + k) * pitch + x]) << (8 * k);
      return v;
    };
    for (std::size_t x = 0; x < n; ++x)
      ok[c + x] = word(0, x) == s1[x] && word(1, x) == s3[x] && word(2, x) == s5[x];
  }
}

void zgfv_differ_base(const z_ui8 *a, std::size_t apitch, const z_ui8 *b, std::size_t bpitch,
                      unsigned rows, std::size_t ncols, z_ui8 *flags) {
  const std::size_t kCols = 256;  // columns per pass; the accumulator stays in registers/L1
  z_ui64 acc[kCols / 8];
  for (std::size_t c = 0; c < ncols; c += kCols) {
    const std::size_t n = ncols - c < kCols ? ncols - c : kCols;
    const std::size_t nw = n / 8;
    for (std::size_t w = 0; w < kCols / 8; ++w) acc[w] = 0;
    for (unsigned i = 0; i < rows; ++i) {
      const z_ui8 *pa = a + i * apitch + c;
      const z_ui8 *pb = b + i * bpitch + c;
      for (std::size_t w = 0; w < nw; ++w) {
        z_ui64 x, y;
        std::memcpy(&x, pa + 8 * w, 8);
        std::memcpy(&y, pb + 8 * w, 8);
        acc[w] |= x ^ y;
      }
    }
    for (std::size_t w = 0; w < nw; ++w) {
      const z_ui64 f = nonzero_bytes(acc[w]);
      std::memcpy(flags + c + 8 * w, &f, 8);
    }
    for (std::size_t x = 8 * nw; x < n; ++x) {
      z_ui8 d = 0;
      for (unsigned i = 0; i < rows; ++i) d |= a[i * apitch + c + x] ^ b[i * bpitch + c + x];
      flags[c + x] = d != 0;
    }
  }
}

const z_ui8 *zgfv_constant_tables() {
  static const struct All {
    z_ui8 tab[256 * ZGFV_TAB];
    All() {
      z_ui8 c[256];
      for (unsigned x = 0; x < 256; ++x) c[x] = static_cast<z_ui8>(x);
      // 254 coefficients at most a call.
      zgfv_tables(c, 128, tab);
      zgfv_tables(c + 128, 128, tab + 128 * ZGFV_TAB);
    }
  } all;
  return all.tab;
}

const z_ui8 *zgfv_powers() {
  static const struct Powers {
    z_ui8 at[256 * 256];
    Powers() {
      z_ui8 exp[255];
      unsigned x = 1;
      for (unsigned i = 0; i < 255; ++i) {
        exp[i] = static_cast<z_ui8>(x);
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
      }
      for (unsigned j = 0; j < 256; ++j)
        for (unsigned i = 0; i < 256; ++i) at[j * 256 + i] = exp[(i * j) % 255];
    }
  } p;
  return p.at;
}

// One column at a time, Horner's rule per point; the tables give g*x as
// lo[x & 15] ^ hi[x >> 4].
void zgfv_evaluate_base(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch,
                        z_ui8 *out, std::size_t opitch, std::size_t ncols) {
  z_ui8 d[256];
  for (std::size_t c = 0; c < ncols; ++c) {
    unsigned n = 0;
    for (unsigned j = 0; j < k; ++j) {
      d[j] = in[j * ipitch + c];
      if (d[j]) n = j + 1;  // the highest nonzero coefficient ends the sum
    }
    for (unsigned i = 0; i < r; ++i) {
      const z_ui8 *b = tab + 2 * ZGFV_TAB * i, *g = b + ZGFV_TAB;
      unsigned a = 0;
      for (unsigned j = n; j-- > 0;) a = b[a & 15] ^ b[16 + (a >> 4)] ^ d[j];
      out[i * opitch + c] = static_cast<z_ui8>(g[a & 15] ^ g[16 + (a >> 4)]);
    }
  }
}

void zgfv_combine_base(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out,
                       std::size_t n) {
  const z_ui8 *all = zgfv_constant_tables();
  std::memset(out, 0, n);
  for (unsigned j = 0; j < m; ++j) {
    if (!coef[j]) continue;
    const z_ui8 *t = all + ZGFV_TAB * coef[j];
    const z_ui8 *v = vec + j * vpitch;
    for (std::size_t x = 0; x < n; ++x) out[x] ^= static_cast<z_ui8>(t[v[x] & 15] ^ t[16 + (v[x] >> 4)]);
  }
}

namespace {
// Logarithms with a stand-in for that of zero: a sum of two logarithms indexes the
// antilogarithms unreduced, and any sum with the stand-in lands where they are zero.
const unsigned kLog0 = ZGFV_LOG0;
struct Logs {
  z_ui8 exp[2 * kLog0 + 1];
  z_ui16 log[256];
  Logs() {
    std::memset(exp, 0, sizeof exp);
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
      exp[i] = exp[i + 255] = static_cast<z_ui8>(x);
      log[x] = static_cast<z_ui16>(i);
      x = gf_mul(x, 2);
    }
    log[0] = kLog0;
  }
};

const Logs &logs() {
  static const Logs t;
  return t;
}
}  // namespace

const z_ui8 *zgfv_exp() { return logs().exp; }
const z_ui16 *zgfv_log() { return logs().log; }

// The locator in the log domain, B(x) held as a window b[0 .. bl) shifted up by boff
// (its shifts cost nothing), every loop over the coefficients that can be nonzero.
unsigned zgfv_locator_base(const z_ui8 *syn, unsigned r, z_ui8 *lam) {
  const Logs &t = logs();
  const unsigned NN = 255, n = ZGFV_LOCATOR;
  z_ui16 sl[n + 1];  // sl[i]: log S_i
  for (unsigned i = 1; i <= r; ++i) sl[i] = t.log[syn[i - 1]];
  std::memset(lam, 0, n);
  lam[0] = 1;
  z_ui16 ll[n + 1];  // logarithms of lam[0 .. hl]
  ll[0] = 0;
  z_ui8 tt[n + 1];
  z_ui16 b[n + 1];  // B(x) = sum b[q] x^(q + boff), logarithms
  b[0] = 0;
  unsigned hl = 0, bl = 1, boff = 0, el = 0;
  for (unsigned k = 1; k <= r; ++k) {
    const unsigned top = hl < k - 1 ? hl : k - 1;
    z_ui8 discr = 0;
    for (unsigned i = 0; i <= top; ++i) discr ^= t.exp[ll[i] + sl[k - i]];
    if (!discr) {
      ++boff;
      continue;
    }
    const unsigned dl = t.log[discr];
    std::memcpy(tt, lam, r + 1);
    unsigned ht = hl;
    for (unsigned q = 0; q < bl; ++q) {
      const unsigned i = q + boff;
      if (i >= r) break;
      tt[i + 1] ^= t.exp[b[q] + dl];
      if (i + 1 > ht) ht = i + 1;
    }
    if (2 * el <= k - 1) {
      el = k - el;
      for (unsigned i = 0; i <= hl; ++i) {
        const unsigned x = ll[i] + NN - dl;
        b[i] = lam[i] ? static_cast<z_ui16>(x >= NN ? x - NN : x) : static_cast<z_ui16>(kLog0);
      }
      bl = hl + 1;
      boff = 0;
    } else {
      ++boff;
    }
    std::memcpy(lam, tt, ht + 1);
    hl = ht;
    for (unsigned i = 0; i <= hl; ++i) ll[i] = t.log[lam[i]];
  }
  return el;
}

namespace {
inline z_ui64 load64(const z_ui8 *p) {
  z_ui64 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(z_ui8 *p, z_ui64 v) { std::memcpy(p, &v, 8); }

// Transposes an 8 x 8 byte matrix held as eight little-endian words: afterwards byte
// i of a[k] is what byte k of a[i] was.
inline void transpose8(z_ui64 a[8]) {
  for (int i = 0; i < 8; i += 2) {
    z_ui64 t = ((a[i] >> 8) ^ a[i + 1]) & 0x00FF00FF00FF00FFull;
    a[i + 1] ^= t;
    a[i] ^= t << 8;
  }
  for (int i : {0, 1, 4, 5}) {
    z_ui64 t = ((a[i] >> 16) ^ a[i + 2]) & 0x0000FFFF0000FFFFull;
    a[i + 2] ^= t;
    a[i] ^= t << 16;
  }
  for (int i = 0; i < 4; ++i) {
    z_ui64 t = ((a[i] >> 32) ^ a[i + 4]) & 0x00000000FFFFFFFFull;
    a[i + 4] ^= t;
    a[i] ^= t << 32;
  }
}

}  // namespace

void zgfv_columns_to_rows_base(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  const z_ui32 q8 = ncols & ~7u, j8 = nrows & ~7u;
  z_ui64 a[8];
  for (z_ui32 q = 0; q < q8; q += 8) {
    for (z_ui32 j = 0; j < j8; j += 8) {
      for (int i = 0; i < 8; ++i) a[i] = load64(col[q + i] + j);
      transpose8(a);
      for (int k = 0; k < 8; ++k) store64(rows + (j + k) * pitch + q, a[k]);
    }
    for (z_ui32 j = j8; j < nrows; ++j)
      for (int i = 0; i < 8; ++i) rows[j * pitch + q + i] = col[q + i][j];
  }
  for (z_ui32 q = q8; q < ncols; ++q)
    for (z_ui32 j = 0; j < nrows; ++j) rows[j * pitch + q] = col[q][j];
}

void zgfv_rows_to_columns_base(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                               std::size_t stride) {
  const z_ui32 q8 = ncols & ~7u, j8 = nrows & ~7u;
  z_ui64 a[8];
  for (z_ui32 q = 0; q < q8; q += 8) {
    for (z_ui32 j = 0; j < j8; j += 8) {
      for (int k = 0; k < 8; ++k) a[k] = load64(rows + (j + k) * pitch + q);
      transpose8(a);
      for (int i = 0; i < 8; ++i) store64(cols + (q + i) * stride + j, a[i]);
    }
    for (z_ui32 j = j8; j < nrows; ++j)
      for (int i = 0; i < 8; ++i) cols[(q + i) * stride + j] = rows[j * pitch + q + i];
  }
  for (z_ui32 q = q8; q < ncols; ++q)
    for (z_ui32 j = 0; j < nrows; ++j) cols[q * stride + j] = rows[j * pitch + q];
}
