// AVX2 bulk GF(2^8) kernels; this file alone is compiled with -mavx2 and only
// runs when the dispatcher has seen AVX2 on the CPU.
//
// Products by a generator coefficient use the split-nibble tables: g*x =
// lo[x & 15] ^ hi[x >> 4], one vpshufb per half for 32 columns. The shift
// register of NV*32 columns lives in a stack buffer (r*NV ymm, L1-resident) and
// is updated in place from the top stage down, so each table pair loaded per
// stage serves all NV chains.
//
// Everything here stays in an anonymous namespace and uses no inline library
// templates: an out-of-line copy compiled with -mavx2 must never be picked by
// the linker for code running elsewhere.
#include <cstring>
#include "zgfv.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

// Chains per pass: four 32-column chains share each table pair and still
// leave the nibbles of all feedbacks in registers.
const unsigned kNV = 4;

// NV*32 columns from info/par on, or only rem < 32 of them (NV == 1) when Part,
// staged through a zero-padded vector so no byte past the rows is touched.
template <unsigned NV, bool Part>
inline __attribute__((always_inline)) void parity_chain(const z_ui8 *tab, unsigned r, unsigned k,
                                                        const z_ui8 *info, std::size_t ipitch,
                                                        z_ui8 *par, std::size_t ppitch,
                                                        std::size_t rem, __m256i *bb) {
  const __m256i m0f = _mm256_set1_epi8(0x0F);
  for (unsigned j = 0; j < r * NV; ++j) bb[j] = _mm256_setzero_si256();
  __m256i *top = bb + (r - 1) * NV;
  for (unsigned i = k; i-- > 0;) {
    const z_ui8 *src = info + i * ipitch;
    if (!Part) {
      // Rows are far apart at large pitches; fetch this row's bytes for the
      // pass after next, and the parity row it will write, ahead of use
      // (prefetches never fault, even past the end of a row).
      _mm_prefetch(reinterpret_cast<const char *>(src + 2 * 32 * NV), _MM_HINT_T0);
      if (i < r) _mm_prefetch(reinterpret_cast<const char *>(par + i * ppitch + 2 * 32 * NV), _MM_HINT_T0);
    }
    __m256i lo[NV], hi[NV];
    for (unsigned v = 0; v < NV; ++v) {
      __m256i d;
      if (Part) {
        alignas(32) z_ui8 tmp[32] = {};
        std::memcpy(tmp, src, rem);
        d = _mm256_load_si256(reinterpret_cast<const __m256i *>(tmp));
      } else {
        d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32 * v));
      }
      const __m256i fb = _mm256_xor_si256(d, top[v]);
      lo[v] = _mm256_and_si256(fb, m0f);
      hi[v] = _mm256_and_si256(_mm256_srli_epi16(fb, 4), m0f);
    }
    // Pointers, not indices: keeps the loop to the table loads, the shuffles
    // and one counter.
    const z_ui8 *t = tab + ZGFV_TAB * (r - 1);
    for (__m256i *dst = top; dst != bb; dst -= NV, t -= ZGFV_TAB) {
      const __m256i tl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
      const __m256i th = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)));
      for (unsigned v = 0; v < NV; ++v) {
        const __m256i p = _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo[v]), _mm256_shuffle_epi8(th, hi[v]));
        dst[v] = _mm256_xor_si256((dst - NV)[v], p);
      }
    }
    const __m256i tl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(tab)));
    const __m256i th = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(tab + 16)));
    for (unsigned v = 0; v < NV; ++v)
      bb[v] = _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo[v]), _mm256_shuffle_epi8(th, hi[v]));
  }
  for (unsigned j = 0; j < r; ++j) {
    z_ui8 *dst = par + j * ppitch;
    for (unsigned v = 0; v < NV; ++v) {
      if (Part) {
        alignas(32) z_ui8 tmp[32];
        _mm256_store_si256(reinterpret_cast<__m256i *>(tmp), bb[j * NV + v]);
        std::memcpy(dst, tmp, rem);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32 * v), bb[j * NV + v]);
      }
    }
  }
}

}  // namespace

void zgfv_parity_avx2(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                      z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  if (ncols == 0 || r == 0) return;
  alignas(32) __m256i bb[254 * kNV];
  std::size_t c = 0;
  for (; ncols - c >= 32 * kNV; c += 32 * kNV)
    parity_chain<kNV, false>(tab, r, k, info + c, ipitch, par + c, ppitch, 32 * kNV, bb);
  for (; ncols - c >= 32; c += 32) parity_chain<1, false>(tab, r, k, info + c, ipitch, par + c, ppitch, 32, bb);
  if (c < ncols) parity_chain<1, true>(tab, r, k, info + c, ipitch, par + c, ppitch, ncols - c, bb);
}

void zgfv_differ_avx2(const z_ui8 *a, std::size_t apitch, const z_ui8 *b, std::size_t bpitch,
                      unsigned rows, std::size_t ncols, z_ui8 *flags) {
  const __m256i one = _mm256_set1_epi8(1);
  std::size_t c = 0;
  // 256 columns per pass: 8 accumulators, 4 cache lines per row and image each pass.
  const unsigned kAcc = 8;
  for (; ncols - c >= 32 * kAcc; c += 32 * kAcc) {
    __m256i acc[kAcc];
    for (unsigned v = 0; v < kAcc; ++v) acc[v] = _mm256_setzero_si256();
    for (unsigned i = 0; i < rows; ++i) {
      const z_ui8 *pa = a + i * apitch + c;
      const z_ui8 *pb = b + i * bpitch + c;
      for (unsigned v = 0; v < kAcc; ++v) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + 32 * v));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb + 32 * v));
        acc[v] = _mm256_or_si256(acc[v], _mm256_xor_si256(x, y));
      }
    }
    for (unsigned v = 0; v < kAcc; ++v) {
      const __m256i z = _mm256_cmpeq_epi8(acc[v], _mm256_setzero_si256());
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(flags + c + 32 * v), _mm256_andnot_si256(z, one));
    }
  }
  for (; ncols - c >= 32; c += 32) {
    __m256i acc = _mm256_setzero_si256();
    for (unsigned i = 0; i < rows; ++i) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i * apitch + c));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i * bpitch + c));
      acc = _mm256_or_si256(acc, _mm256_xor_si256(x, y));
    }
    const __m256i z = _mm256_cmpeq_epi8(acc, _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(flags + c), _mm256_andnot_si256(z, one));
  }
  if (c < ncols) zgfv_differ_base(a + c, apitch, b + c, bpitch, rows, ncols - c, flags + c);
}

namespace {

// Sixteen 16-bit lanes for the checksums.
struct Lanes16 {
  typedef __m256i T;
  enum : unsigned { N = 16 };
  static T zero() { return _mm256_setzero_si256(); }
  static T widen(const z_ui8 *p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))); }
  static T add(T a, T b) { return _mm256_add_epi16(a, b); }
  static T low(T a) { return _mm256_and_si256(a, _mm256_set1_epi16(0xFF)); }
  static T high(T a) { return _mm256_srli_epi16(a, 8); }
  static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  static T or_(T a, T b) { return _mm256_or_si256(a, b); }
  static void ok(T bad, z_ui8 *out) {
    const T good = _mm256_and_si256(_mm256_cmpeq_epi16(bad, zero()), _mm256_set1_epi16(1));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(good), _mm256_extracti128_si256(good, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
  }
};

#include "zgfv_sums.h"

}  // namespace

// Sixteen columns a pass.
void zgfv_sums_avx2(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t ncols, z_ui8 *ok) {
  const std::size_t c = sums_lanes<Lanes16>(rows, pitch, nwords, ncols, ok);
  if (c < ncols) zgfv_sums_base(rows + c, pitch, nwords, ncols - c, ok + c);
}

namespace {

// Horner's rule for NV*32 columns, or only rem < 32 of them (NV == 1) when Part;
// one accumulator per point and chain in an L1-resident stack buffer.
template <unsigned NV, bool Part>
inline __attribute__((always_inline)) void evaluate_chain(const z_ui8 *tab, unsigned r, unsigned k,
                                                          const z_ui8 *in, std::size_t ipitch,
                                                          z_ui8 *out, std::size_t opitch,
                                                          std::size_t rem, __m256i *acc) {
  const __m256i m0f = _mm256_set1_epi8(0x0F);
  for (unsigned j = 0; j < r * NV; ++j) acc[j] = _mm256_setzero_si256();
  for (unsigned j = k; j-- > 0;) {
    const z_ui8 *src = in + j * ipitch;
    __m256i d[NV];
    for (unsigned v = 0; v < NV; ++v) {
      if (Part) {
        alignas(32) z_ui8 tmp[32] = {};
        std::memcpy(tmp, src, rem);
        d[v] = _mm256_load_si256(reinterpret_cast<const __m256i *>(tmp));
      } else {
        d[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32 * v));
      }
    }
    const z_ui8 *t = tab;
    for (__m256i *a = acc; a != acc + r * NV; a += NV, t += 2 * ZGFV_TAB) {
      const __m256i tl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
      const __m256i th = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)));
      for (unsigned v = 0; v < NV; ++v) {
        const __m256i lo = _mm256_and_si256(a[v], m0f), hi = _mm256_and_si256(_mm256_srli_epi16(a[v], 4), m0f);
        a[v] = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(th, hi)), d[v]);
      }
    }
  }
  for (unsigned i = 0; i < r; ++i) {
    const z_ui8 *t = tab + 2 * ZGFV_TAB * i + ZGFV_TAB;
    const __m256i tl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
    const __m256i th = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)));
    z_ui8 *dst = out + i * opitch;
    for (unsigned v = 0; v < NV; ++v) {
      const __m256i x = acc[i * NV + v];
      const __m256i lo = _mm256_and_si256(x, m0f), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), m0f);
      const __m256i y = _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(th, hi));
      if (Part) {
        alignas(32) z_ui8 tmp[32];
        _mm256_store_si256(reinterpret_cast<__m256i *>(tmp), y);
        std::memcpy(dst, tmp, rem);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32 * v), y);
      }
    }
  }
}

}  // namespace

void zgfv_evaluate_avx2(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch,
                        z_ui8 *out, std::size_t opitch, std::size_t ncols) {
  if (ncols == 0 || r == 0) return;
  alignas(32) __m256i acc[254 * kNV];
  std::size_t c = 0;
  for (; ncols - c >= 32 * kNV; c += 32 * kNV)
    evaluate_chain<kNV, false>(tab, r, k, in + c, ipitch, out + c, opitch, 32 * kNV, acc);
  for (; ncols - c >= 32; c += 32) evaluate_chain<1, false>(tab, r, k, in + c, ipitch, out + c, opitch, 32, acc);
  if (c < ncols) evaluate_chain<1, true>(tab, r, k, in + c, ipitch, out + c, opitch, ncols - c, acc);
}

void zgfv_combine_avx2(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out,
                       std::size_t n) {
  const z_ui8 *all = zgfv_constant_tables();
  const __m256i m0f = _mm256_set1_epi8(0x0F);
  const unsigned kAcc = 8;
  std::size_t x = 0;
  for (; n - x >= 32 * kAcc; x += 32 * kAcc) {
    __m256i acc[kAcc];
    for (unsigned u = 0; u < kAcc; ++u) acc[u] = _mm256_setzero_si256();
    for (unsigned j = 0; j < m; ++j) {
      if (!coef[j]) continue;
      const z_ui8 *t = all + ZGFV_TAB * coef[j];
      const __m256i tl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
      const __m256i th = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)));
      const z_ui8 *v = vec + j * vpitch + x;
      for (unsigned u = 0; u < kAcc; ++u) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + 32 * u));
        const __m256i lo = _mm256_and_si256(a, m0f), hi = _mm256_and_si256(_mm256_srli_epi16(a, 4), m0f);
        acc[u] = _mm256_xor_si256(acc[u], _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(th, hi)));
      }
    }
    for (unsigned u = 0; u < kAcc; ++u) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 32 * u), acc[u]);
  }
  for (; n - x >= 32; x += 32) {
    __m256i acc = _mm256_setzero_si256();
    for (unsigned j = 0; j < m; ++j) {
      if (!coef[j]) continue;
      const z_ui8 *t = all + ZGFV_TAB * coef[j];
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(vec + j * vpitch + x));
      const __m256i lo = _mm256_and_si256(a, m0f), hi = _mm256_and_si256(_mm256_srli_epi16(a, 4), m0f);
      acc = _mm256_xor_si256(acc, _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t))), lo), _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16))), hi)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), acc);
  }
  if (x < n) zgfv_combine_base(coef, m, vec + x, vpitch, out + x, n - x);
}

namespace {
// The product of 32 symbols by one constant, from its split-nibble tables.
inline __m256i times(__m256i a, __m256i tl, __m256i th, __m256i m0f) {
  const __m256i lo = _mm256_and_si256(a, m0f), hi = _mm256_and_si256(_mm256_srli_epi16(a, 4), m0f);
  return _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(th, hi));
}

inline void tables_of(const z_ui8 *all, unsigned c, __m256i &tl, __m256i &th) {
  const z_ui8 *t = all + ZGFV_TAB * c;
  tl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
  th = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)));
}

// The inverses of the field's elements (of 0: 0), built once.
struct Inverses {
  z_ui8 of[256];
  Inverses() {
    const z_ui8 *all = zgfv_constant_tables();
    of[0] = 0;
    for (unsigned a = 1; a < 256; ++a)
      for (unsigned b = 1; b < 256; ++b)
        if ((all[ZGFV_TAB * a + (b & 15)] ^ all[ZGFV_TAB * a + 16 + (b >> 4)]) == 1) {
          of[a] = static_cast<z_ui8>(b);
          break;
        }
  }
};

const Inverses &inverses() {
  static const Inverses t;
  return t;
}
}  // namespace

// The first step from k on whose discrepancy (in d) is not zero, or r + 1: the steps
// between change nothing but the shift of B. d beyond r is not looked at.
inline unsigned next_step(const z_ui8 *d, unsigned k, unsigned r) {
  for (unsigned u = k / 32; 32 * u <= r; ++u) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(d + 32 * u));
    unsigned bits = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    if (u == k / 32) bits &= ~0u << (k % 32);
    if (bits) {
      const unsigned at = 32 * u + static_cast<unsigned>(__builtin_ctz(bits));
      return at <= r ? at : r + 1;
    }
  }
  return r + 1;
}

// The locator lam, the discrepancies to come D = lam S mod x^(r+1) (D_k is step k's),
// B(x) and G = B S mod x^(r+1), each 128 symbols in four vectors. A step adds
// discr x^(boff+1) B to lam and discr x^(boff+1) G to D; the shifted B and G are
// unaligned loads from behind 128 zeros. lam keeps nothing above x^r, as the
// register's updates drop it.
unsigned zgfv_locator_avx2(const z_ui8 *syn, unsigned r, z_ui8 *lam_out) {
  const unsigned V = ZGFV_LOCATOR / 32;
  const z_ui8 *all = zgfv_constant_tables();
  const Inverses &inv = inverses();
  const __m256i m0f = _mm256_set1_epi8(0x0F);
  alignas(32) z_ui8 d[ZGFV_LOCATOR];
  alignas(32) z_ui8 bb[2 * ZGFV_LOCATOR], gg[2 * ZGFV_LOCATOR];
  std::memset(d, 0, sizeof d);
  std::memcpy(d + 1, syn, r);
  std::memset(bb, 0, sizeof bb);
  bb[ZGFV_LOCATOR] = 1;
  std::memcpy(gg, bb, ZGFV_LOCATOR);
  std::memcpy(gg + ZGFV_LOCATOR, d, ZGFV_LOCATOR);
  __m256i lam[V], dv[V], mask[V];
  for (unsigned u = 0; u < V; ++u) {
    lam[u] = _mm256_setzero_si256();
    dv[u] = _mm256_load_si256(reinterpret_cast<const __m256i *>(d + 32 * u));
    // The bytes at x^0 .. x^r: in vector u those below r + 1 - 32 u, taken within 0 .. 32.
    const __m256i at = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                        22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const int below = static_cast<int>(r + 1) - 32 * static_cast<int>(u);
    mask[u] = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(below < 0 ? 0 : below > 32 ? 32 : below)), at);
  }
  lam[0] = _mm256_set_epi64x(0, 0, 0, 1);
  unsigned boff = 0, el = 0, hl = 0, bl = 1;  // lam zero above x^hl; B above x^(bl - 1)
  for (unsigned k = 1; k <= r; ++k) {
    if (!d[k]) {
      const unsigned next = next_step(d, k, r);
      if (next > r) break;
      boff += next - k;
      k = next;
    }
    const z_ui8 discr = d[k];
    __m256i tl, th;
    tables_of(all, discr, tl, th);
    const z_ui8 *bs = bb + ZGFV_LOCATOR - (boff + 1), *gs = gg + ZGFV_LOCATOR - (boff + 1);
    // What the step adds to lam is zero above x^top, lam above x^hl, and D below x^k
    // is read no more (nor what G takes of it: the shifts only move it up, and G is
    // read from where it was D's step on): only the vectors that hold the rest.
    const unsigned top = boff + bl < r ? boff + bl : r;
    const unsigned nl = (top > hl ? top : hl) / 32 + 1, d0 = k / 32;
    __m256i addl[V], addd[V];
    for (unsigned u = 0; u < nl; ++u)
      addl[u] = _mm256_and_si256(mask[u], times(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bs + 32 * u)), tl, th, m0f));
    for (unsigned u = d0; u < V; ++u)
      addd[u] = times(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(gs + 32 * u)), tl, th, m0f);
    if (2 * el <= k - 1) {
      el = k - el;
      __m256i il, ih;
      tables_of(all, inv.of[discr], il, ih);
      for (unsigned u = 0; u < V; ++u)
        _mm256_store_si256(reinterpret_cast<__m256i *>(bb + ZGFV_LOCATOR + 32 * u),
                           u <= hl / 32 ? times(lam[u], il, ih, m0f) : _mm256_setzero_si256());
      for (unsigned u = d0; u < V; ++u)
        _mm256_store_si256(reinterpret_cast<__m256i *>(gg + ZGFV_LOCATOR + 32 * u), times(dv[u], il, ih, m0f));
      bl = hl + 1;
      boff = 0;
    } else {
      ++boff;
    }
    for (unsigned u = 0; u < nl; ++u) lam[u] = _mm256_xor_si256(lam[u], addl[u]);
    if (top > hl) hl = top;
    for (unsigned u = d0; u < V; ++u) {
      dv[u] = _mm256_xor_si256(dv[u], addd[u]);
      _mm256_store_si256(reinterpret_cast<__m256i *>(d + 32 * u), dv[u]);
    }
  }
  for (unsigned u = 0; u < V; ++u) _mm256_storeu_si256(reinterpret_cast<__m256i *>(lam_out + 32 * u), lam[u]);
  return el;
}

namespace {

// Two halves of sixteen bytes a vector for the transpositions (the unpacks work half
// by half).
struct Bytes32 {
  typedef __m256i T;
  enum : z_ui32 { HALVES = 2 };
  static T load(const z_ui8 *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static T lo(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
  static T hi(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
  static void store(z_ui8 *p, T v, z_ui32 h) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), h ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
  }
};

#include "zgfv_transpose.h"

}  // namespace

void zgfv_columns_to_rows_avx2(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  columns_to_rows<Bytes32>(col, ncols, nrows, rows, pitch);
}

void zgfv_rows_to_columns_avx2(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                               std::size_t stride) {
  rows_to_columns<Bytes32>(rows, pitch, ncols, nrows, cols, stride);
}

#elif defined(__x86_64__) || defined(__i386__)
#error "zgfv_avx2.cpp must be compiled with -mavx2"
#else

// No AVX2 on this architecture; the dispatcher never selects these.
void zgfv_parity_avx2(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                      z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  zgfv_parity_base(tab, r, k, info, ipitch, par, ppitch, ncols);
}

void zgfv_differ_avx2(const z_ui8 *a, std::size_t apitch, const z_ui8 *b, std::size_t bpitch,
                      unsigned rows, std::size_t ncols, z_ui8 *flags) {
  zgfv_differ_base(a, apitch, b, bpitch, rows, ncols, flags);
}

void zgfv_sums_avx2(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t ncols, z_ui8 *ok) {
  zgfv_sums_base(rows, pitch, nwords, ncols, ok);
}

void zgfv_columns_to_rows_avx2(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  zgfv_columns_to_rows_base(col, ncols, nrows, rows, pitch);
}

void zgfv_rows_to_columns_avx2(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                               std::size_t stride) {
  zgfv_rows_to_columns_base(rows, pitch, ncols, nrows, cols, stride);
}

void zgfv_evaluate_avx2(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch,
                        z_ui8 *out, std::size_t opitch, std::size_t ncols) {
  zgfv_evaluate_base(tab, r, k, in, ipitch, out, opitch, ncols);
}

void zgfv_combine_avx2(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out,
                       std::size_t n) {
  zgfv_combine_base(coef, m, vec, vpitch, out, n);
}

unsigned zgfv_locator_avx2(const z_ui8 *syn, unsigned r, z_ui8 *lam) { return zgfv_locator_base(syn, r, lam); }

#endif
