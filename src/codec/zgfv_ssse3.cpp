// SSSE3 bulk GF(2^8) kernels; this file alone is compiled with -mssse3 and only
// runs when the dispatcher has seen SSSE3 on the CPU.
//
// Same scheme as the AVX2 variant with 16-column xmm chains: g*x =
// lo[x & 15] ^ hi[x >> 4] by pshufb, NV chains sharing each table pair, the
// register in an L1-resident stack buffer updated in place from the top down.
//
// Everything here stays in an anonymous namespace and uses no inline library
// templates: an out-of-line copy compiled with -mssse3 must never be picked by
// the linker for code running elsewhere.
#include <cstring>
#include "zgfv.h"

#if defined(__SSSE3__)
#include <tmmintrin.h>

namespace {

// Chains per pass: four 16-column chains per table pair fit the 16 xmm registers.
const unsigned kNV = 4;

// NV*16 columns from info/par on, or only rem < 16 of them (NV == 1) when Part,
// staged through a zero-padded vector so no byte past the rows is touched.
template <unsigned NV, bool Part>
inline __attribute__((always_inline)) void parity_chain(const z_ui8 *tab, unsigned r, unsigned k,
                                                        const z_ui8 *info, std::size_t ipitch,
                                                        z_ui8 *par, std::size_t ppitch,
                                                        std::size_t rem, __m128i *bb) {
  const __m128i m0f = _mm_set1_epi8(0x0F);
  // The buffer is reused from pass to pass, so every stage is cleared first. Chain v of stage j
  // lives at bb[j * NV + v].
  for (unsigned j = 0; j < r * NV; ++j) bb[j] = _mm_setzero_si128();
  // The last stage, which feeds back into all others. This needs r >= 1, which zgfv_parity_ssse3
  // ensures by returning early on r == 0.
  __m128i *top = bb + (r - 1) * NV;
  // The highest information row enters the register first and row 0 last.
  for (unsigned i = k; i-- > 0;) {
    const z_ui8 *src = info + i * ipitch;
    if (!Part) {
      // Fetch this row's bytes for the pass after next, and the parity row it
      // will write (prefetches never fault, even past the end of a row).
      _mm_prefetch(reinterpret_cast<const char *>(src + 2 * 16 * NV), _MM_HINT_T0);
      // There are just r parity rows, so the hint is given during the last r steps, one parity row
      // a step.
      if (i < r) _mm_prefetch(reinterpret_cast<const char *>(par + i * ppitch + 2 * 16 * NV), _MM_HINT_T0);
    }
    __m128i lo[NV], hi[NV];
    for (unsigned v = 0; v < NV; ++v) {
      __m128i d;
      if (Part) {
        // The padding columns hold zero in every row, so their register lanes stay zero and cannot
        // disturb the rem real columns.
        alignas(16) z_ui8 tmp[16] = {};
        std::memcpy(tmp, src, rem);
        d = _mm_load_si128(reinterpret_cast<const __m128i *>(tmp));
      } else {
        d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * v));
      }
      // The feedback is taken from the top stage before the loop below overwrites it, and is kept
      // split in nibbles because every stage multiplies the same value.
      const __m128i fb = _mm_xor_si128(d, top[v]);
      lo[v] = _mm_and_si128(fb, m0f);
      // There is no byte shift in SSE, so 16-bit lanes are shifted and the mask drops the bits
      // that came in from the neighbouring byte. Bytes A7 and 3C form the word 3CA7, shifted 03CA,
      // masked 0A and 03. An index with bit 7 set would also make pshufb return zero.
      hi[v] = _mm_and_si128(_mm_srli_epi16(fb, 4), m0f);
    }
    const z_ui8 *t = tab + ZGFV_TAB * (r - 1);
    // Going from the top down, dst - NV still holds the value from before this step; upwards, one
    // symbol would run through the whole register at once. With r == 1 the loop does not run and
    // only stage 0 below is updated.
    for (__m128i *dst = top; dst != bb; dst -= NV, t -= ZGFV_TAB) {
      const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
      const __m128i th = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16));
      for (unsigned v = 0; v < NV; ++v) {
        // A product is linear over XOR, so the byte A7 takes entry 7 of the low table and entry 10
        // of the high table, and their XOR is the product by A7.
        const __m128i p = _mm_xor_si128(_mm_shuffle_epi8(tl, lo[v]), _mm_shuffle_epi8(th, hi[v]));
        dst[v] = _mm_xor_si128((dst - NV)[v], p);
      }
    }
    // Stage 0 has no stage below it, so it takes the product by the first table alone.
    const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tab));
    const __m128i th = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tab + 16));
    for (unsigned v = 0; v < NV; ++v)
      bb[v] = _mm_xor_si128(_mm_shuffle_epi8(tl, lo[v]), _mm_shuffle_epi8(th, hi[v]));
  }
  // Stage j becomes parity row j, written only after all k information rows of these columns have
  // been read.
  for (unsigned j = 0; j < r; ++j) {
    z_ui8 *dst = par + j * ppitch;
    for (unsigned v = 0; v < NV; ++v) {
      if (Part) {
        alignas(16) z_ui8 tmp[16];
        // The vector goes through a buffer so that exactly rem bytes are written and the parity
        // row's bytes after them stay as they were.
        _mm_store_si128(reinterpret_cast<__m128i *>(tmp), bb[j * NV + v]);
        std::memcpy(dst, tmp, rem);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * v), bb[j * NV + v]);
      }
    }
  }
}

}  // namespace

// The columns are independent, so they are cut into passes of 64, then 16, then one partial pass.
// With ncols = 100 that is one pass of 64, two of 16 and a tail of 4.
void zgfv_parity_ssse3(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                       z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  if (ncols == 0 || r == 0) return;
  // Room for 254 stages of four chains, 16256 bytes; r must not exceed 254, and nothing here
  // checks it.
  alignas(16) __m128i bb[254 * kNV];
  std::size_t c = 0;
  // Since c never passes ncols, the unsigned difference cannot wrap, which a test on c plus a step
  // could do near the top of the range.
  for (; ncols - c >= 16 * kNV; c += 16 * kNV)
    parity_chain<kNV, false>(tab, r, k, info + c, ipitch, par + c, ppitch, 16 * kNV, bb);
  for (; ncols - c >= 16; c += 16) parity_chain<1, false>(tab, r, k, info + c, ipitch, par + c, ppitch, 16, bb);
  if (c < ncols) parity_chain<1, true>(tab, r, k, info + c, ipitch, par + c, ppitch, ncols - c, bb);
}

// Sets flags[c] to 1 where column c of the two images differs in at least one row, else to 0; with
// rows == 0 every flag is 0. For ncols = 150 the wide loop does 128 columns, the next one 16, and
// the portable kernel the last 6.
void zgfv_differ_ssse3(const z_ui8 *a, std::size_t apitch, const z_ui8 *b, std::size_t bpitch,
                       unsigned rows, std::size_t ncols, z_ui8 *flags) {
  const __m128i one = _mm_set1_epi8(1);
  std::size_t c = 0;
  // 128 columns per pass: 8 accumulators, 2 cache lines per row and image each pass.
  const unsigned kAcc = 8;
  for (; ncols - c >= 16 * kAcc; c += 16 * kAcc) {
    __m128i acc[kAcc];
    for (unsigned v = 0; v < kAcc; ++v) acc[v] = _mm_setzero_si128();
    for (unsigned i = 0; i < rows; ++i) {
      const z_ui8 *pa = a + i * apitch + c;
      const z_ui8 *pb = b + i * bpitch + c;
      for (unsigned v = 0; v < kAcc; ++v) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pa + 16 * v));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pb + 16 * v));
        // A bit once set by OR stays set, so a difference in one row survives all later equal
        // rows.
        acc[v] = _mm_or_si128(acc[v], _mm_xor_si128(x, y));
      }
    }
    for (unsigned v = 0; v < kAcc; ++v) {
      // The compare gives FF where no row differed, and andnot inverts that and keeps bit 0: an
      // accumulator byte 00 yields flag 0, a byte 40 yields flag 1.
      const __m128i z = _mm_cmpeq_epi8(acc[v], _mm_setzero_si128());
      _mm_storeu_si128(reinterpret_cast<__m128i *>(flags + c + 16 * v), _mm_andnot_si128(z, one));
    }
  }
  for (; ncols - c >= 16; c += 16) {
    __m128i acc = _mm_setzero_si128();
    for (unsigned i = 0; i < rows; ++i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i * apitch + c));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i * bpitch + c));
      acc = _mm_or_si128(acc, _mm_xor_si128(x, y));
    }
    const __m128i z = _mm_cmpeq_epi8(acc, _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(flags + c), _mm_andnot_si128(z, one));
  }
  if (c < ncols) zgfv_differ_base(a + c, apitch, b + c, bpitch, rows, ncols - c, flags + c);
}

namespace {

// Horner's rule for NV*16 columns, or only rem < 16 of them (NV == 1) when Part;
// one accumulator per point and chain in an L1-resident stack buffer.
template <unsigned NV, bool Part>
inline __attribute__((always_inline)) void evaluate_chain(const z_ui8 *tab, unsigned r, unsigned k,
                                                          const z_ui8 *in, std::size_t ipitch,
                                                          z_ui8 *out, std::size_t opitch,
                                                          std::size_t rem, __m128i *acc) {
  const __m128i m0f = _mm_set1_epi8(0x0F);
  // Row i of the accumulators belongs to point i, chain v at acc[i * NV + v]; leftovers of the
  // previous pass must be cleared.
  for (unsigned j = 0; j < r * NV; ++j) acc[j] = _mm_setzero_si128();
  // Horner's rule needs the highest coefficient first. For k = 3 and a point p the accumulator
  // runs through d2, d2 p + d1 and (d2 p + d1) p + d0.
  for (unsigned j = k; j-- > 0;) {
    const z_ui8 *src = in + j * ipitch;
    __m128i d[NV];
    for (unsigned v = 0; v < NV; ++v) {
      if (Part) {
        alignas(16) z_ui8 tmp[16] = {};
        std::memcpy(tmp, src, rem);
        d[v] = _mm_load_si128(reinterpret_cast<const __m128i *>(tmp));
      } else {
        d[v] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * v));
      }
    }
    // Each point owns two consecutive tables, hence the stride of 2 * ZGFV_TAB. This loop uses the
    // first one, the multiplier of the Horner step; the second waits for the end.
    const z_ui8 *t = tab;
    for (__m128i *a = acc; a != acc + r * NV; a += NV, t += 2 * ZGFV_TAB) {
      const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
      const __m128i th = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16));
      for (unsigned v = 0; v < NV; ++v) {
        const __m128i lo = _mm_and_si128(a[v], m0f), hi = _mm_and_si128(_mm_srli_epi16(a[v], 4), m0f);
        // The old accumulator is multiplied before the new row is added, so the last row, j = 0,
        // is added without a multiplication by the point.
        a[v] = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(tl, lo), _mm_shuffle_epi8(th, hi)), d[v]);
      }
    }
  }
  for (unsigned i = 0; i < r; ++i) {
    // The second table of point i scales the finished sum once, after all rows are in.
    const z_ui8 *t = tab + 2 * ZGFV_TAB * i + ZGFV_TAB;
    const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
    const __m128i th = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16));
    z_ui8 *dst = out + i * opitch;
    for (unsigned v = 0; v < NV; ++v) {
      const __m128i x = acc[i * NV + v];
      const __m128i lo = _mm_and_si128(x, m0f), hi = _mm_and_si128(_mm_srli_epi16(x, 4), m0f);
      const __m128i y = _mm_xor_si128(_mm_shuffle_epi8(tl, lo), _mm_shuffle_epi8(th, hi));
      if (Part) {
        alignas(16) z_ui8 tmp[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(tmp), y);
        std::memcpy(dst, tmp, rem);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * v), y);
      }
    }
  }
}

}  // namespace

// Cuts the columns as zgfv_parity_ssse3 does; output row i gets the value at point i. The
// accumulator buffer bounds r to 254 here too.
void zgfv_evaluate_ssse3(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch,
                        z_ui8 *out, std::size_t opitch, std::size_t ncols) {
  if (ncols == 0 || r == 0) return;
  alignas(16) __m128i acc[254 * kNV];
  std::size_t c = 0;
  for (; ncols - c >= 16 * kNV; c += 16 * kNV)
    evaluate_chain<kNV, false>(tab, r, k, in + c, ipitch, out + c, opitch, 16 * kNV, acc);
  for (; ncols - c >= 16; c += 16) evaluate_chain<1, false>(tab, r, k, in + c, ipitch, out + c, opitch, 16, acc);
  if (c < ncols) evaluate_chain<1, true>(tab, r, k, in + c, ipitch, out + c, opitch, ncols - c, acc);
}

// Writes to out[x] the sum over j of coef[j] times vec[j * vpitch + x], and zeros when m is 0. A
// pitch smaller than n makes the rows overlap: with vpitch = 1, row j is the same bytes moved by
// j.
void zgfv_combine_ssse3(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out,
                       std::size_t n) {
  // Unlike the kernels above, which get tables made for their constants, this one finds the table
  // of a coefficient c at c * ZGFV_TAB.
  const z_ui8 *all = zgfv_constant_tables();
  const __m128i m0f = _mm_set1_epi8(0x0F);
  const unsigned kAcc = 8;
  std::size_t x = 0;
  for (; n - x >= 16 * kAcc; x += 16 * kAcc) {
    __m128i acc[kAcc];
    for (unsigned u = 0; u < kAcc; ++u) acc[u] = _mm_setzero_si128();
    for (unsigned j = 0; j < m; ++j) {
      // A zero coefficient adds nothing to the sum, so its row is not even read.
      if (!coef[j]) continue;
      const z_ui8 *t = all + ZGFV_TAB * coef[j];
      const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
      const __m128i th = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16));
      const z_ui8 *v = vec + j * vpitch + x;
      for (unsigned u = 0; u < kAcc; ++u) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + 16 * u));
        const __m128i lo = _mm_and_si128(a, m0f), hi = _mm_and_si128(_mm_srli_epi16(a, 4), m0f);
        acc[u] = _mm_xor_si128(acc[u], _mm_xor_si128(_mm_shuffle_epi8(tl, lo), _mm_shuffle_epi8(th, hi)));
      }
    }
    // A block is stored once, after all m rows are summed in registers.
    for (unsigned u = 0; u < kAcc; ++u) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 16 * u), acc[u]);
  }
  for (; n - x >= 16; x += 16) {
    __m128i acc = _mm_setzero_si128();
    for (unsigned j = 0; j < m; ++j) {
      if (!coef[j]) continue;
      const z_ui8 *t = all + ZGFV_TAB * coef[j];
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(vec + j * vpitch + x));
      const __m128i lo = _mm_and_si128(a, m0f), hi = _mm_and_si128(_mm_srli_epi16(a, 4), m0f);
      acc = _mm_xor_si128(acc, _mm_xor_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)), lo), _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)), hi)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), acc);
  }
  // Fewer than 16 bytes are left, too few for a whole vector load or store.
  if (x < n) zgfv_combine_base(coef, m, vec + x, vpitch, out + x, n - x);
}

namespace {

// Eight 16-bit lanes for the checksums.
struct Lanes8 {
  typedef __m128i T;
  // This is the step of sums_lanes, so it must equal the number of bytes that widen reads and ok
  // writes.
  enum : unsigned { N = 8 };
  static T zero() { return _mm_setzero_si128(); }
  static T widen(const z_ui8 *p) {
    // Only eight bytes are loaded, and interleaving with zero makes each one a 16-bit lane of the
    // same value.
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
  }
  // The addition wraps at 65536, but up to 256 words it cannot get there: 256 * 255 = 65280 plus a
  // carry of at most 255 gives 65535.
  static T add(T a, T b) { return _mm_add_epi16(a, b); }
  static T low(T a) { return _mm_and_si128(a, _mm_set1_epi16(0xFF)); }
  // For a lane of 1234 hex, low gives 34, the byte compared with the stored one, and high gives
  // 12, the carry into the next place.
  static T high(T a) { return _mm_srli_epi16(a, 8); }
  static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
  static T or_(T a, T b) { return _mm_or_si128(a, b); }
  static void ok(T bad, z_ui8 *out) {
    // A lane without differences compares to FFFF and is cut to 1, others become 0, so the
    // saturating pack to bytes changes no value. The store writes the low eight bytes only.
    const T good = _mm_and_si128(_mm_cmpeq_epi16(bad, zero()), _mm_set1_epi16(1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(good, zero()));
  }
};

#include "zgfv_sums.h"

}  // namespace

// Eight columns a pass.
void zgfv_sums_ssse3(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t ncols, z_ui8 *ok) {
  // The result is the number of columns done, a multiple of eight: for ncols = 20 it is 16, and
  // the portable kernel takes the last 4. The stored sums lie in later rows of the same columns,
  // so moving rows by c moves them too.
  const std::size_t c = sums_lanes<Lanes8>(rows, pitch, nwords, ncols, ok);
  if (c < ncols) zgfv_sums_base(rows + c, pitch, nwords, ncols - c, ok + c);
}

namespace {

// Sixteen bytes a vector for the transpositions.
struct Bytes16 {
  typedef __m128i T;
  // One half a vector, so the templates work on blocks of 16 by 16 bytes.
  enum : z_ui32 { HALVES = 1 };
  static T load(const z_ui8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  // Gives a0 b0 a1 b1 up to a7 b7; hi continues with a8 b8 up to a15 b15. transpose16 relies on
  // this order.
  static T lo(T a, T b) { return _mm_unpacklo_epi8(a, b); }
  static T hi(T a, T b) { return _mm_unpackhi_epi8(a, b); }
  // The half number is ignored because with HALVES = 1 it can only be 0.
  static void store(z_ui8 *p, T v, z_ui32) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
};

#include "zgfv_transpose.h"

}  // namespace

// With ncols = 20 and nrows = 40, vector blocks cover 16 columns by 32 rows; the portable kernel
// then does the 8 rows left of those columns and all 40 rows of the last 4.
void zgfv_columns_to_rows_ssse3(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  columns_to_rows<Bytes16>(col, ncols, nrows, rows, pitch);
}

// The inverse direction: column i is written from cols + i * stride on, so stride must be at least
// nrows to keep the columns from overwriting each other.
void zgfv_rows_to_columns_ssse3(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                                std::size_t stride) {
  rows_to_columns<Bytes16>(rows, pitch, ncols, nrows, cols, stride);
}

#elif defined(__x86_64__) || defined(__i386__)
#error "zgfv_ssse3.cpp must be compiled with -mssse3"
#else

// No SSSE3 on this architecture; the dispatcher never selects these.
void zgfv_parity_ssse3(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                       z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  // These forwards take the same arguments as the vector versions, so the names still link and
  // give the portable kernels' results.
  zgfv_parity_base(tab, r, k, info, ipitch, par, ppitch, ncols);
}

void zgfv_differ_ssse3(const z_ui8 *a, std::size_t apitch, const z_ui8 *b, std::size_t bpitch,
                       unsigned rows, std::size_t ncols, z_ui8 *flags) {
  zgfv_differ_base(a, apitch, b, bpitch, rows, ncols, flags);
}

void zgfv_sums_ssse3(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t ncols, z_ui8 *ok) {
  zgfv_sums_base(rows, pitch, nwords, ncols, ok);
}

void zgfv_columns_to_rows_ssse3(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  zgfv_columns_to_rows_base(col, ncols, nrows, rows, pitch);
}

void zgfv_rows_to_columns_ssse3(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                                std::size_t stride) {
  zgfv_rows_to_columns_base(rows, pitch, ncols, nrows, cols, stride);
}

void zgfv_evaluate_ssse3(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch,
                        z_ui8 *out, std::size_t opitch, std::size_t ncols) {
  zgfv_evaluate_base(tab, r, k, in, ipitch, out, opitch, ncols);
}

void zgfv_combine_ssse3(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out,
                       std::size_t n) {
  zgfv_combine_base(coef, m, vec, vpitch, out, n);
}

#endif

// The locator gains little from 16-byte vectors: the portable one.
unsigned zgfv_locator_ssse3(const z_ui8 *syn, unsigned r, z_ui8 *lam) { return zgfv_locator_base(syn, r, lam); }
