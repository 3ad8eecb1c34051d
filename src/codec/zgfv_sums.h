// The checksums of zgfv_sums in 16-bit lanes, for any vector width: included inside
// the anonymous namespace of each kernel file (zgfv_ssse3.cpp, zgfv_avx2.cpp), so that
// every copy is compiled with its file's instruction set and stays in it. Lanes gives
// the vector type T and its operations on 16-bit lanes: zero(), widen(p) (Lanes::N
// bytes from p on, one a lane), add(a, b), low(a) (the low byte of each lane),
// xor_/or_(a, b), high(a) (each lane shifted down by 8), and ok(bad, out) (1 into
// out[x] where lane x of bad is zero, else 0, Lanes::N bytes).
//
// Per place k of the words, the bytes in it are summed (at most 256 * 255) and added to
// the carry out of place k - 1: the low byte of that is byte k of the sum modulo 2^32,
// the rest carries on to place k + 1.
#ifndef ZGFV_SUMS_H
#define ZGFV_SUMS_H

// One place of the words' sums against the byte stored (bad gets the difference).
template <typename Lanes>
inline __attribute__((always_inline)) void sums_place(typename Lanes::T a, typename Lanes::T &carry,
                                                      const z_ui8 *stored, typename Lanes::T &bad) {
  const typename Lanes::T t = Lanes::add(a, carry);
  bad = Lanes::or_(bad, Lanes::xor_(Lanes::low(t), Lanes::widen(stored)));
  carry = Lanes::high(t);
}

// The columns of rows a whole vector at a time; the rest (fewer than Lanes::N) are
// left to the caller. The number of columns done.
template <typename Lanes>
inline __attribute__((always_inline)) std::size_t sums_lanes(const z_ui8 *rows, std::size_t pitch, unsigned nwords,
                                                             std::size_t ncols, z_ui8 *ok) {
  typedef typename Lanes::T T;
  const z_ui8 *stored = rows + 4 * nwords * pitch;
  const std::size_t step = 4 * pitch;
  std::size_t c = 0;
  for (; ncols - c >= Lanes::N; c += Lanes::N) {
    T carry1 = Lanes::zero(), carry3 = Lanes::zero(), carry5 = Lanes::zero(), bad = Lanes::zero();
    for (unsigned k = 0; k < 4; ++k) {
      T a1 = Lanes::zero(), a3 = Lanes::zero(), a5 = Lanes::zero();
      const z_ui8 *at = rows + k * pitch + c;
      unsigned i = 0;
      // Fifteen words at a time, the words of each sum fixed among them.
      for (; i + 15 <= nwords; i += 15, at += 15 * step) {
#pragma GCC unroll 15
        for (unsigned u = 0; u < 15; ++u) {
          const T v = Lanes::widen(at + u * step);
          a1 = Lanes::add(a1, v);
          if (u % 3 == 0) a3 = Lanes::add(a3, v);
          if (u % 5 == 0) a5 = Lanes::add(a5, v);
        }
      }
      for (; i < nwords; ++i, at += step) {
        const T v = Lanes::widen(at);
        a1 = Lanes::add(a1, v);
        if (i % 3 == 0) a3 = Lanes::add(a3, v);
        if (i % 5 == 0) a5 = Lanes::add(a5, v);
      }
      sums_place<Lanes>(a1, carry1, stored + k * pitch + c, bad);
      sums_place<Lanes>(a3, carry3, stored + (4 + k) * pitch + c, bad);
      sums_place<Lanes>(a5, carry5, stored + (8 + k) * pitch + c, bad);
    }
    Lanes::ok(bad, ok + c);
  }
  return c;
}

#endif
