// GFNI bulk GF(2^8) kernels (with AVX2 for the 32-byte vectors); this file alone is
// compiled with -mgfni -mavx2 and only runs when the dispatcher has seen both on
// the CPU.
//
// A product by a constant c is linear over GF(2) in the other factor, whatever the
// field's polynomial: one vgf2p8affineqb with c's 8 x 8 bit matrix multiplies 32
// symbols, where the split-nibble tables take two shuffles, two masks and a shift.
// (The instruction set's own multiplication, vgf2p8mulb, is bound to the AES
// polynomial 0x11B and is of no use for this field's 0x11D.) The kernels keep the
// shapes of the AVX2 ones: the shift register and the accumulators of NV*32
// columns in L1-resident stack buffers, each matrix loaded once per stage for all
// chains. The differences and the locator are the AVX2 kernels' (see zgfv.cpp):
// they do few products, or products that the tables serve as well.
//
// Everything here stays in an anonymous namespace and uses no inline library
// templates: an out-of-line copy compiled with -mgfni must never be picked by the
// linker for code running elsewhere.
#include <cstring>
#include "zgfv.h"

#if defined(__GFNI__) && defined(__AVX2__)
#include <immintrin.h>

namespace {

const unsigned kNV = 4;
// Chains of the four-rows-a-step register: their feedbacks stay in registers.
const unsigned kNV4 = 2;

// The bit matrices of every constant, in vgf2p8affineqb's layout: byte 7 - i of the
// qword is output bit i, whose bit j is bit i of c * x^j.
struct Matrices {
  unsigned long long of[256];
  Matrices() {
    const z_ui8 *all = zgfv_constant_tables();
    for (unsigned c = 0; c < 256; ++c) {
      const z_ui8 *t = all + ZGFV_TAB * c;
      z_ui8 col[8];  // c * x^j
      for (unsigned j = 0; j < 8; ++j) col[j] = j < 4 ? t[1u << j] : t[16 + (1u << (j - 4))];
      unsigned long long m = 0;
      for (unsigned i = 0; i < 8; ++i) {
        unsigned row = 0;
        for (unsigned j = 0; j < 8; ++j) row |= ((col[j] >> i) & 1u) << j;
        m |= static_cast<unsigned long long>(row) << (8 * (7 - i));
      }
      of[c] = m;
    }
  }
};

const Matrices &matrices() {
  static const Matrices m;
  return m;
}

inline __m256i times(__m256i a, __m256i mat) { return _mm256_gf2p8affine_epi64_epi8(a, mat, 0); }

inline __m256i matrix(const Matrices &m, z_ui8 c) { return _mm256_set1_epi64x(static_cast<long long>(m.of[c])); }

// A coefficient back from its split-nibble tables (see zgfv_tables): its product by 1.
inline z_ui8 coefficient(const z_ui8 *tab, unsigned j) { return tab[ZGFV_TAB * j + 1]; }

inline __m256i load_part(const z_ui8 *src, std::size_t rem) {
  alignas(32) z_ui8 tmp[32] = {};
  std::memcpy(tmp, src, rem);
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(tmp));
}

inline void store_part(z_ui8 *dst, __m256i y, std::size_t rem) {
  alignas(32) z_ui8 tmp[32];
  _mm256_store_si256(reinterpret_cast<__m256i *>(tmp), y);
  std::memcpy(dst, tmp, rem);
}

// The shift register of NV*32 columns, or only rem < 32 of them (NV == 1) when Part;
// gm holds the matrices of the generator's coefficients.
template <unsigned NV, bool Part>
inline __attribute__((always_inline)) void parity_chain(const unsigned long long *gm, unsigned r, unsigned k,
                                                        const z_ui8 *info, std::size_t ipitch, z_ui8 *par,
                                                        std::size_t ppitch, std::size_t rem, __m256i *bb) {
  for (unsigned j = 0; j < r * NV; ++j) bb[j] = _mm256_setzero_si256();
  __m256i *top = bb + (r - 1) * NV;
  for (unsigned i = k; i-- > 0;) {
    const z_ui8 *src = info + i * ipitch;
    if (!Part) {
      _mm_prefetch(reinterpret_cast<const char *>(src + 2 * 32 * NV), _MM_HINT_T0);
      if (i < r) _mm_prefetch(reinterpret_cast<const char *>(par + i * ppitch + 2 * 32 * NV), _MM_HINT_T0);
    }
    __m256i fb[NV];
    for (unsigned v = 0; v < NV; ++v) {
      const __m256i d = Part ? load_part(src, rem) : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32 * v));
      fb[v] = _mm256_xor_si256(d, top[v]);
    }
    const unsigned long long *g = gm + (r - 1);
    for (__m256i *dst = top; dst != bb; dst -= NV, --g) {
      const __m256i mat = _mm256_set1_epi64x(static_cast<long long>(*g));
      for (unsigned v = 0; v < NV; ++v) dst[v] = _mm256_xor_si256((dst - NV)[v], times(fb[v], mat));
    }
    const __m256i mat = _mm256_set1_epi64x(static_cast<long long>(gm[0]));
    for (unsigned v = 0; v < NV; ++v) bb[v] = times(fb[v], mat);
  }
  for (unsigned j = 0; j < r; ++j) {
    z_ui8 *dst = par + j * ppitch;
    for (unsigned v = 0; v < NV; ++v) {
      if (Part)
        store_part(dst, bb[j * NV + v], rem);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32 * v), bb[j * NV + v]);
    }
  }
}

// 32-byte vectors for the register taken four rows a step.
struct Vec256 {
  typedef __m256i T;
  enum : unsigned { BYTES = 32 };
  static T zero() { return _mm256_setzero_si256(); }
  static T load(const z_ui8 *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static void store(z_ui8 *p, T x) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), x); }
  static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  static T times(T a, T mat) { return _mm256_gf2p8affine_epi64_epi8(a, mat, 0); }
  static T matrix(unsigned long long m) { return _mm256_set1_epi64x(static_cast<long long>(m)); }
};

#include "zgfv_shift4.h"

// Syndromes i .. i + B of NV*32 columns (or of rem < 32 when Part) by Horner's rule:
// their B*NV accumulators stay in registers through the k input rows, which are read
// once a block, and the matrices (whole vectors) are taken from memory by the products.
template <unsigned B, unsigned NV, bool Part>
inline __attribute__((always_inline)) void evaluate_block(const __m256i *step, const __m256i *last, unsigned k,
                                                          const z_ui8 *in, std::size_t ipitch, z_ui8 *out,
                                                          std::size_t opitch, std::size_t rem) {
  __m256i acc[B * NV];
  for (unsigned j = 0; j < B * NV; ++j) acc[j] = _mm256_setzero_si256();
  for (unsigned j = k; j-- > 0;) {
    const z_ui8 *src = in + j * ipitch;
    __m256i d[NV];
    for (unsigned v = 0; v < NV; ++v)
      d[v] = Part ? load_part(src, rem) : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32 * v));
    for (unsigned i = 0; i < B; ++i)
      for (unsigned v = 0; v < NV; ++v) acc[i * NV + v] = _mm256_xor_si256(times(acc[i * NV + v], step[i]), d[v]);
  }
  for (unsigned i = 0; i < B; ++i) {
    z_ui8 *dst = out + i * opitch;
    for (unsigned v = 0; v < NV; ++v) {
      const __m256i y = times(acc[i * NV + v], last[i]);
      if (Part)
        store_part(dst, y, rem);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32 * v), y);
    }
  }
}

// All r syndromes of NV*32 columns: five at a time, then one at a time.
template <unsigned NV, bool Part>
inline __attribute__((always_inline)) void evaluate_columns(const __m256i *step, const __m256i *last, unsigned r,
                                                            unsigned k, const z_ui8 *in, std::size_t ipitch,
                                                            z_ui8 *out, std::size_t opitch, std::size_t rem) {
  const unsigned B = 5;
  unsigned i = 0;
  for (; r - i >= B; i += B)
    evaluate_block<B, NV, Part>(step + i, last + i, k, in, ipitch, out + i * opitch, opitch, rem);
  for (; i < r; ++i) evaluate_block<1, NV, Part>(step + i, last + i, k, in, ipitch, out + i * opitch, opitch, rem);
}

// The combination of the rows for ACC*32 symbols from x on.
template <unsigned ACC>
inline __attribute__((always_inline)) void combine_block(const Matrices &mats, const z_ui8 *coef, unsigned m,
                                                         const z_ui8 *vec, std::size_t vpitch, z_ui8 *out) {
  __m256i acc[ACC];
  for (unsigned u = 0; u < ACC; ++u) acc[u] = _mm256_setzero_si256();
  for (unsigned j = 0; j < m; ++j) {
    if (!coef[j]) continue;
    const __m256i mat = matrix(mats, coef[j]);
    const z_ui8 *v = vec + j * vpitch;
    for (unsigned u = 0; u < ACC; ++u)
      acc[u] = _mm256_xor_si256(acc[u], times(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + 32 * u)), mat));
  }
  for (unsigned u = 0; u < ACC; ++u) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * u), acc[u]);
}

}  // namespace

void zgfv_gfni_matrices(const z_ui8 *tab, unsigned r, unsigned long long *m) {
  const Matrices &mats = matrices();
  for (unsigned j = 0; j < r; ++j) m[j] = mats.of[coefficient(tab, j)];
}

void zgfv_parity_gfni(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                      z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  if (ncols == 0 || r == 0) return;
  unsigned long long gm[254];
  zgfv_gfni_matrices(tab, r, gm);
  alignas(32) __m256i bb[254 * kNV];
  std::size_t c = 0;
  if (r >= 4) {
    for (; ncols - c >= 32 * kNV4; c += 32 * kNV4)
      shift4_chain<Vec256, kNV4>(gm, r, k, info + c, ipitch, par + c, ppitch, bb);
    for (; ncols - c >= 32; c += 32) shift4_chain<Vec256, 1>(gm, r, k, info + c, ipitch, par + c, ppitch, bb);
  }
  for (; ncols - c >= 32 * kNV; c += 32 * kNV)
    parity_chain<kNV, false>(gm, r, k, info + c, ipitch, par + c, ppitch, 32 * kNV, bb);
  for (; ncols - c >= 32; c += 32) parity_chain<1, false>(gm, r, k, info + c, ipitch, par + c, ppitch, 32, bb);
  if (c < ncols) parity_chain<1, true>(gm, r, k, info + c, ipitch, par + c, ppitch, ncols - c, bb);
}

void zgfv_evaluate_gfni(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch,
                        z_ui8 *out, std::size_t opitch, std::size_t ncols) {
  if (ncols == 0 || r == 0) return;
  const Matrices &mats = matrices();
  // Per syndrome the matrix of its Horner step and that of its last product.
  alignas(32) __m256i step[254], last[254];
  for (unsigned i = 0; i < r; ++i) {
    step[i] = _mm256_set1_epi64x(static_cast<long long>(mats.of[coefficient(tab, 2 * i)]));
    last[i] = _mm256_set1_epi64x(static_cast<long long>(mats.of[coefficient(tab, 2 * i + 1)]));
  }
  std::size_t c = 0;
  for (; ncols - c >= 64; c += 64) evaluate_columns<2, false>(step, last, r, k, in + c, ipitch, out + c, opitch, 64);
  for (; ncols - c >= 32; c += 32) evaluate_columns<1, false>(step, last, r, k, in + c, ipitch, out + c, opitch, 32);
  if (c < ncols) evaluate_columns<1, true>(step, last, r, k, in + c, ipitch, out + c, opitch, ncols - c);
}

void zgfv_combine_gfni(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out,
                       std::size_t n) {
  const Matrices &mats = matrices();
  std::size_t x = 0;
  for (; n - x >= 32 * 8; x += 32 * 8) combine_block<8>(mats, coef, m, vec + x, vpitch, out + x);
  // A word's 128 rows (the erasure decoder's, the unit parities') in one pass.
  for (; n - x >= 32 * 4; x += 32 * 4) combine_block<4>(mats, coef, m, vec + x, vpitch, out + x);
  for (; n - x >= 32; x += 32) combine_block<1>(mats, coef, m, vec + x, vpitch, out + x);
  if (x < n) zgfv_combine_base(coef, m, vec + x, vpitch, out + x, n - x);
}

#elif defined(__x86_64__) || defined(__i386__)
#error "zgfv_gfni.cpp must be compiled with -mgfni -mavx2"
#else

// No GFNI on this architecture; the dispatcher never selects these.
void zgfv_gfni_matrices(const z_ui8 *, unsigned r, unsigned long long *m) {
  for (unsigned j = 0; j < r; ++j) m[j] = 0;
}

void zgfv_parity_gfni(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                      z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  zgfv_parity_base(tab, r, k, info, ipitch, par, ppitch, ncols);
}

void zgfv_evaluate_gfni(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch,
                        z_ui8 *out, std::size_t opitch, std::size_t ncols) {
  zgfv_evaluate_base(tab, r, k, in, ipitch, out, opitch, ncols);
}

void zgfv_combine_gfni(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out,
                       std::size_t n) {
  zgfv_combine_base(coef, m, vec, vpitch, out, n);
}

#endif
