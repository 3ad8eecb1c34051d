// The shift register of the GFNI parity kernels taken four information rows a step,
// for any vector width: included inside the anonymous namespace of each kernel file
// (zgfv_gfni.cpp, zgfv_avx512.cpp), so that every copy is compiled with its file's
// instruction set and stays in it. Vec gives the vector type T and its operations:
// zero(), load(p), store(p, x), xor_(a, b), times(a, mat) (the product of every
// symbol by the constant whose bit matrix mat holds) and matrix(m) (a bit matrix in
// every lane); Vec::BYTES symbols a vector.
//
// After four shifts with the feedbacks fb_0 .. fb_3 (rows from the top down), stage j
// holds
//   bb_(j-4) ^ g_(j-3) fb_0 ^ g_(j-2) fb_1 ^ g_(j-1) fb_2 ^ g_j fb_3
// (terms of a negative index left out), and the feedbacks come first from the top
// stages: fb_t = d_t ^ bb_(r-1-t) ^ (g_(r-t+s) fb_s over s < t). The same products as
// one row a step, with a quarter of the register's loads and stores; each stage's four
// matrices are the last one's moved down by one. NV chains of Vec::BYTES columns share
// every matrix; gm holds the matrices of the generator's coefficients; r >= 4.
#ifndef ZGFV_SHIFT4_H
#define ZGFV_SHIFT4_H

template <typename Vec, unsigned NV>
inline __attribute__((always_inline)) void shift4_chain(const unsigned long long *gm, unsigned r, unsigned k,
                                                        const z_ui8 *info, std::size_t ipitch, z_ui8 *par,
                                                        std::size_t ppitch, typename Vec::T *bb) {
  typedef typename Vec::T T;
  const unsigned W = Vec::BYTES;
  for (unsigned j = 0; j < r * NV; ++j) bb[j] = Vec::zero();
  unsigned i = k;
  for (; i >= 4; i -= 4) {
    T fb[4][NV];
    for (unsigned t = 0; t < 4; ++t) {
      const z_ui8 *src = info + (i - 1 - t) * ipitch;
      _mm_prefetch(reinterpret_cast<const char *>(src + 2 * W * NV), _MM_HINT_T0);
      for (unsigned v = 0; v < NV; ++v) {
        T x = Vec::xor_(Vec::load(src + W * v), bb[(r - 1 - t) * NV + v]);
        for (unsigned q = 0; q < t; ++q) x = Vec::xor_(x, Vec::times(fb[q][v], Vec::matrix(gm[r - t + q])));
        fb[t][v] = x;
      }
    }
    T m0 = Vec::matrix(gm[r - 4]), m1 = Vec::matrix(gm[r - 3]), m2 = Vec::matrix(gm[r - 2]),
      m3 = Vec::matrix(gm[r - 1]);
    for (unsigned j = r - 1; j >= 4; --j) {
      for (unsigned v = 0; v < NV; ++v) {
        const T a = Vec::xor_(Vec::times(fb[0][v], m0), Vec::times(fb[1][v], m1));
        const T b = Vec::xor_(Vec::times(fb[2][v], m2), Vec::times(fb[3][v], m3));
        bb[j * NV + v] = Vec::xor_(bb[(j - 4) * NV + v], Vec::xor_(a, b));
      }
      m3 = m2;
      m2 = m1;
      m1 = m0;
      m0 = Vec::matrix(gm[j - 4]);
    }
    // Stages 3 .. 0: only the terms of the coefficients g_0 .. g_j.
    for (unsigned j = 4; j-- > 0;)
      for (unsigned v = 0; v < NV; ++v) {
        T x = Vec::zero();
        for (unsigned t = 3 - j; t < 4; ++t) x = Vec::xor_(x, Vec::times(fb[t][v], Vec::matrix(gm[j + t - 3])));
        bb[j * NV + v] = x;
      }
  }
  // The rows left, one a step.
  for (; i-- > 0;) {
    const z_ui8 *src = info + i * ipitch;
    T fb[NV];
    for (unsigned v = 0; v < NV; ++v) fb[v] = Vec::xor_(Vec::load(src + W * v), bb[(r - 1) * NV + v]);
    for (unsigned j = r - 1; j > 0; --j) {
      const T mat = Vec::matrix(gm[j]);
      for (unsigned v = 0; v < NV; ++v) bb[j * NV + v] = Vec::xor_(bb[(j - 1) * NV + v], Vec::times(fb[v], mat));
    }
    const T mat = Vec::matrix(gm[0]);
    for (unsigned v = 0; v < NV; ++v) bb[v] = Vec::times(fb[v], mat);
  }
  for (unsigned j = 0; j < r; ++j)
    for (unsigned v = 0; v < NV; ++v) Vec::store(par + j * ppitch + W * v, bb[j * NV + v]);
}

#endif
