// GFNI parity on 64-byte vectors (AVX-512); this file alone is compiled with -mgfni
// -mavx512f -mavx512bw -mavx2 and only runs when the dispatcher has seen them all on
// the CPU.
// The products are the GFNI kernel's (zgfv_gfni.cpp), twice as many columns an
// instruction; the other kernels are the GFNI variant's (see zgfv.cpp).
//
// Everything here stays in an anonymous namespace and uses no inline library
// templates: an out-of-line copy compiled with -mavx512f must never be picked by the
// linker for code running elsewhere.
#include <cstring>
#include "zgfv.h"

#if defined(__GFNI__) && defined(__AVX512F__) && defined(__AVX512BW__)
#include <immintrin.h>

namespace {

// 64-byte vectors for the register taken four rows a step.
struct Vec512 {
  typedef __m512i T;
  enum : unsigned { BYTES = 64 };
  static T zero() { return _mm512_setzero_si512(); }
  static T load(const z_ui8 *p) { return _mm512_loadu_si512(p); }
  static void store(z_ui8 *p, T x) { _mm512_storeu_si512(p, x); }
  static T xor_(T a, T b) { return _mm512_xor_si512(a, b); }
  static T times(T a, T mat) { return _mm512_gf2p8affine_epi64_epi8(a, mat, 0); }
  static T matrix(unsigned long long m) { return _mm512_set1_epi64(static_cast<long long>(m)); }
};

#include "zgfv_shift4.h"

// Chains a pass: their feedbacks stay in registers.
const unsigned kNV = 2;

}  // namespace

// 128 columns a pass, then 64; what is left over, and a register shorter than four
// stages, through the GFNI kernel.
void zgfv_parity_avx512(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                        z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  std::size_t c = 0;
  if (r >= 4) {
    unsigned long long gm[254];
    zgfv_gfni_matrices(tab, r, gm);
    alignas(64) __m512i bb[254 * kNV];
    for (; ncols - c >= 64 * kNV; c += 64 * kNV)
      shift4_chain<Vec512, kNV>(gm, r, k, info + c, ipitch, par + c, ppitch, bb);
    for (; ncols - c >= 64; c += 64) shift4_chain<Vec512, 1>(gm, r, k, info + c, ipitch, par + c, ppitch, bb);
  }
  if (c < ncols) zgfv_parity_gfni(tab, r, k, info + c, ipitch, par + c, ppitch, ncols - c);
}

#elif defined(__x86_64__) || defined(__i386__)
#error "zgfv_avx512.cpp must be compiled with -mgfni -mavx512f -mavx512bw"
#else

// No AVX-512 on this architecture; the dispatcher never selects this.
void zgfv_parity_avx512(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                        z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  zgfv_parity_base(tab, r, k, info, ipitch, par, ppitch, ncols);
}

#endif
