// The Reed-Solomon codec: sizes, field tables, generator, encoder, decoder, self-test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zgfv.h"
#include "zplat.h"
#include "zrsal.h"

// Exercises a Reed-Solomon codec through its public calls and through a probe that reads its
// tables and can switch it to the decoding steps for any field. Most decoder tests follow one
// path: fill and encode a random word, keep a copy, damage chosen symbols, decode, then compare
// the returned count and every byte. Symbol j of a word is the coefficient of x^j, information
// first and parity from kk on. Wherever a test makes the platform refuse memory regions it lifts
// the refusal again, because that setting outlives the call that made it.
struct Z_rsal_probe {
  static const z_ui16 *alpha_to(const Z_rsal &c) { return c.alpha_to; }
  static const z_ui16 *index_of(const Z_rsal &c) { return c.index_of; }
  static const z_ui16 *gg(const Z_rsal &c) { return c.gg; }
  static z_ui16 modnn(const Z_rsal &c, z_ui32 x) { return c.modnn(x); }
  static bool nomem(const Z_rsal &c) { return c.flg_nomem != 0; }
  // The decoding steps for any field, also for byte symbols.
  static void generic_steps(Z_rsal &c) { c.flg_generic = 1; }
};

namespace {
typedef Z_rsal_probe P;

struct Sizes {
  z_ui16 n, k, m;
};

// get_par fills its arguments in place and gives mm as a byte; the copy widens it, so comparisons
// and failure messages treat it as a number.
Sizes sizes_of(Z_rsal &c) {
  Sizes s;
  z_ui8 m;
  c.get_par(s.n, s.k, m);
  s.m = m;
  return s;
}

// A word of nn symbols held as 16-bit values, converted to the codec's layout.
struct Word {
  // The buffer starts as zeros and has 8 spare symbols past nn: 263 bytes for nn = 255, and 2 *
  // 519 = 1038 bytes for nn = 511, where symbols take two bytes.
  explicit Word(Z_rsal &c) : codec(c) {
    z_ui8 m;
    c.get_par(nn, kk, m);
    mm = m;
    bytes.assign((nn + 8u) * (mm <= 8 ? 1 : 2), 0);
  }
  // Two-byte symbols are copied out with memcpy because the storage is a byte vector; the value is
  // in the machine's own byte order. The index is not checked.
  z_ui16 get(z_ui32 i) const {
    if (mm <= 8) return bytes[i];
    z_ui16 v;
    std::memcpy(&v, &bytes[2 * i], 2);
    return v;
  }
  // With byte symbols only the low 8 bits of v are kept, so the caller has to pass values that
  // fit.
  void set(z_ui32 i, z_ui16 v) {
    if (mm <= 8)
      bytes[i] = static_cast<z_ui8>(v);
    else
      std::memcpy(&bytes[2 * i], &v, 2);
  }
  void *data() { return bytes.data(); }
  // A reference member allows copy construction but not assignment, which is why the tests make
  // their copies as in Word a = w.
  Z_rsal &codec;
  z_ui16 nn, kk;
  int mm;
  std::vector<z_ui8> bytes;
};

// A random codeword of the codec.
Word random_codeword(Z_rsal &c, std::mt19937 &rng) {
  Word w(c);
  // The modulus nn + 1 is a power of two, so every field element from 0 to nn can occur.
  for (z_ui32 i = 0; i < w.kk; ++i) w.set(i, static_cast<z_ui16>(rng() % (w.nn + 1u)));
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a Word. The null second argument puts the parity behind the information.
  EXPECT_EQ(c.encode_rs(w.data(), nullptr), 0);
  return w;
}

// Distinct random positions in 0..nn-1.
std::vector<z_ui16> positions(std::mt19937 &rng, z_ui32 nn, z_ui32 count) {
  // Shuffling the whole range and keeping its front makes the positions distinct without retries.
  // count must not exceed nn: resize would then append zeros, which repeat position 0.
  std::vector<z_ui16> all(nn);
  for (z_ui32 i = 0; i < nn; ++i) all[i] = static_cast<z_ui16>(i);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(count);
  return all;
}

// Gives 1..nn. As nn is all one bits, XOR with this value changes a symbol and still keeps it
// within 0..nn; for nn = 7, 5 ^ 3 = 6.
z_ui16 nonzero(std::mt19937 &rng, z_ui32 nn) { return static_cast<z_ui16>(1 + rng() % nn); }

// Evaluates a word (16-bit values) at alpha^e using the codec's own tables.
z_ui16 evaluate(const Z_rsal &c, const Word &w, z_ui32 e) {
  z_ui16 acc = 0;
  for (z_ui32 j = 0; j < w.nn; ++j) {
    z_ui16 v = w.get(j);
    // Multiplication adds exponents and XOR adds the products. Zero has to be skipped: its index
    // is nn, which modnn reduces to 0, so it would count as the element 1.
    if (v) acc ^= P::alpha_to(c)[P::modnn(c, P::index_of(c)[v] + e * j)];
  }
  return acc;
}
}  // namespace

// In these cases mm is the smallest value from 2 up with 2^mm >= the requested length, and nn =
// 2^mm - 1. So 256 still gives 255, while 257 needs mm = 9 and gives 511. A kk that is not below
// nn becomes nn / 2 rounded down, as 1000 becomes 127.
TEST(RsalSizes, DerivedFromTheRequest) {
  struct Case {
    z_ui16 nnn, kkk, nn, kk, mm;
  } cases[] = {
      {255, 140, 255, 140, 8}, {256, 140, 255, 140, 8}, {257, 140, 511, 140, 9}, {0, 0, 3, 0, 2},
      {4, 1, 3, 1, 2},         {5, 2, 7, 2, 3},         {8, 3, 7, 3, 3},         {100, 50, 127, 50, 7},
      {255, 255, 255, 127, 8}, {255, 1000, 255, 127, 8}, {255, 254, 255, 254, 8}, {255, 0, 255, 0, 8},
      {65535, 65531, 65535, 65531, 16}, {32769, 65530, 65535, 65530, 16}, {512, 600, 511, 255, 9},
  };
  for (const Case &t : cases) {
    Z_rsal c(t.nnn, t.kkk);
    Sizes s = sizes_of(c);
    EXPECT_EQ(s.n, t.nn) << t.nnn << "," << t.kkk;
    EXPECT_EQ(s.k, t.kk) << t.nnn << "," << t.kkk;
    EXPECT_EQ(s.m, t.mm) << t.nnn << "," << t.kkk;
  }
}

// Shows that alpha^0 to alpha^(nn-1) are the nn nonzero elements, each once, and that index_of
// inverts alpha_to. Any repeat would mean that alpha does not generate the field.
TEST(RsalField, EveryFieldSizeIsAField) {
  for (z_ui16 m = 2; m <= 16; ++m) {
    // Few parity symbols keep the generator cheap to build for the large fields.
    Z_rsal c(static_cast<z_ui16>((1u << m) - 1), static_cast<z_ui16>((1u << m) - 3));
    const z_ui32 nn = (1u << m) - 1;
    const z_ui16 *a = P::alpha_to(c), *ix = P::index_of(c);
    std::vector<bool> seen(nn + 1, false);
    for (z_ui32 e = 0; e < nn; ++e) {
      // The range checks have to stop the test, since the value is used as an index into seen
      // right after.
      ASSERT_GE(a[e], 1u);
      ASSERT_LE(a[e], nn);
      ASSERT_FALSE(seen[a[e]]) << "mm=" << m << " e=" << e;
      seen[a[e]] = true;
      ASSERT_EQ(ix[a[e]], e);
    }
    // Zero has no logarithm, so nn serves as its index, and alpha_to maps nn back to 0. The last
    // loop can therefore include v = 0.
    EXPECT_EQ(a[nn], 0u);
    EXPECT_EQ(ix[0], nn);
    for (z_ui32 v = 0; v <= nn; ++v) ASSERT_EQ(a[ix[v]], v);
  }
}

TEST(RsalField, KnownValuesOfGF256) {
  Z_rsal c(255, 140);
  // Each entry doubles the one before; a result above 255 is reduced by XOR with 285. So 128
  // becomes 256 ^ 285 = 29, and 232 becomes 464 ^ 285 = 205.
  const z_ui16 head[] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232, 205, 135, 19, 38};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(P::alpha_to(c)[i], head[i]);
  // The last power is the inverse of alpha: 142 doubled is 284, and 284 ^ 285 = 1.
  EXPECT_EQ(P::alpha_to(c)[254], 142);
  EXPECT_EQ(P::index_of(c)[3], 25);
  EXPECT_EQ(P::index_of(c)[255], 175);
}

// gg holds exponents of alpha, not coefficients, for the product of (x + alpha^i) with i =
// 1..nn-kk. The constant term is alpha to the sum of the roots' exponents: 1 + ... + 115 = 6670,
// which is 40 modulo 255. The leading coefficient 1 has exponent 0.
TEST(RsalGenerator, KnownCoefficients) {
  Z_rsal c(255, 140);
  const z_ui16 *g = P::gg(c);
  EXPECT_EQ(g[0], 40);
  EXPECT_EQ(g[1], 143);
  EXPECT_EQ(g[2], 145);
  EXPECT_EQ(g[3], 140);
  EXPECT_EQ(g[4], 190);
  EXPECT_EQ(g[113], 82);
  EXPECT_EQ(g[114], 219);
  EXPECT_EQ(g[115], 0);

  Z_rsal c73(7, 3);
  // The constant term again checks by hand: 1 + 2 + 3 + 4 = 10, which is 3 modulo 7.
  const z_ui16 g73[] = {3, 1, 0, 3, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(P::gg(c73)[i], g73[i]);

  Z_rsal one(255, 254);
  // One parity symbol leaves the single root alpha, so g(x) = x + alpha with exponents 1 and 0.
  EXPECT_EQ(P::gg(one)[0], 1);
  EXPECT_EQ(P::gg(one)[1], 0);

  // kk = 0: g(x) = x^255 + 1.
  Z_rsal none(255, 0);
  // Here every nonzero element is a root. The coefficients between the two ends are zero, and zero
  // is stored as index 255.
  for (int i = 0; i <= 255; ++i) EXPECT_EQ(P::gg(none)[i], (i == 0 || i == 255) ? 0 : 255) << i;
}

TEST(RsalModnn, ReducesWithoutDivision) {
  for (z_ui16 m : {2, 3, 8, 9, 16}) {
    Z_rsal c(static_cast<z_ui16>((1u << m) - 1), static_cast<z_ui16>((1u << m) - 3));
    const z_ui32 nn = (1u << m) - 1;
    EXPECT_EQ(P::modnn(c, 0), 0);
    // A multiple of nn must come out as 0 and not as nn, because nn as an index means the zero
    // element.
    EXPECT_EQ(P::modnn(c, nn), 0);
    EXPECT_EQ(P::modnn(c, 2 * nn - 1), nn - 1);
    std::mt19937 rng(m);
    // The random values use the full 32 bits, far above the sum of two exponents, so the reduction
    // must hold for any input and not just after one addition.
    for (int i = 0; i < 2000; ++i) {
      z_ui32 x = rng();
      ASSERT_EQ(P::modnn(c, x), x % nn) << x;
    }
  }
}

TEST(RsalEncoder, WorkedExamples) {
  struct Case {
    z_ui16 n, k;
    std::vector<z_ui16> info, parity_head, parity_tail;
  };
  std::vector<z_ui16> seq140(140), seq11(11);
  for (int i = 0; i < 140; ++i) seq140[i] = static_cast<z_ui16>(i + 1);
  for (int i = 0; i < 11; ++i) seq11[i] = static_cast<z_ui16>(i + 1);
  // The first case can be checked by hand. The word 1 2 3 0 2 0 1 evaluated at alpha = 2 in the
  // field of 8 elements gives 1 ^ 4 ^ 7 ^ 0 ^ 7 ^ 0 ^ 5 = 0, as a codeword must.
  Case cases[] = {
      {7, 3, {1, 2, 3}, {0, 2, 0, 1}, {}},
      {15, 11, seq11, {8, 4, 6, 9}, {}},
      {255, 140, seq140, {59, 241, 178, 224, 4, 198, 60, 158}, {116, 144, 230, 23}},
  };
  for (const Case &t : cases) {
    Z_rsal c(t.n, t.k);
    Word w(c);
    for (size_t i = 0; i < t.info.size(); ++i) w.set(i, t.info[i]);
    // Parity into a separate buffer, and behind the information part: the same.
    std::vector<z_ui8> bb(w.nn - w.kk, 0xEE);
    // The separate buffer starts as 0xEE, so a parity byte the encoder failed to write would
    // differ from the parity that the second call puts into the word.
    ASSERT_EQ(c.encode_rs(w.data(), bb.data()), 0);
    ASSERT_EQ(c.encode_rs(w.data(), nullptr), 0);
    for (size_t j = 0; j < bb.size(); ++j) ASSERT_EQ(bb[j], w.get(w.kk + j));
    for (size_t j = 0; j < t.parity_head.size(); ++j) EXPECT_EQ(w.get(w.kk + j), t.parity_head[j]) << j;
    for (size_t j = 0; j < t.parity_tail.size(); ++j)
      EXPECT_EQ(w.get(w.nn - t.parity_tail.size() + j), t.parity_tail[j]) << j;
  }
}

TEST(RsalEncoder, CodewordsVanishAtTheGeneratorRoots) {
  std::mt19937 rng(7);
  for (Sizes sz : {Sizes{255, 140, 8}, Sizes{15, 9, 4}, Sizes{511, 380, 9}, Sizes{65535, 65531, 16}}) {
    Z_rsal c(sz.n, sz.k);
    Word w = random_codeword(c, rng);
    // Codes with more than 20 parity symbols are sampled at every seventh root to save time: for
    // 115 roots that is l = 1, 8, ..., 113.
    for (z_ui32 l = 1; l <= static_cast<z_ui32>(sz.n - sz.k); l += (sz.n - sz.k > 20 ? 7 : 1))
      EXPECT_EQ(evaluate(c, w, l), 0) << sz.n << " l=" << l;
  }
  Z_rsal c(255, 140);
  Word zero(c);
  ASSERT_EQ(c.encode_rs(zero.data(), nullptr), 0);
  for (z_ui32 j = 0; j < 255; ++j) EXPECT_EQ(zero.get(j), 0);
  // kk = 0 writes 255 zero parity symbols.
  Z_rsal k0(255, 0);
  std::vector<z_ui8> bb(255, 0x5A);
  // The same buffer can serve as both arguments because with kk = 0 there is no information to
  // overwrite. The 0x5A fill makes the count of zeros prove that all 255 symbols were written.
  EXPECT_EQ(k0.encode_rs(bb.data(), bb.data()), 0);
  EXPECT_EQ(std::count(bb.begin(), bb.end(), 0), 255);
}

// The byte-symbol encoder against the encoder for any field: the same parity behind
// the information and apart from it; a register that overlaps the information is
// fed by it as the shift register runs, for both.
TEST(RsalEncoder, ByteStepsAgreeWithTheStepsForAnyField) {
  std::mt19937 rng(41);
  for (z_ui16 k : {140, 139, 223, 5, 254}) {
    Z_rsal fast(255, k), ref(255, k);
    P::generic_steps(ref);
    const z_ui32 np = 255u - k;
    for (int trial = 0; trial < 200; ++trial) {
      // The first 256 bytes hold the word and the second 256 the separate parity, so comparing
      // whole vectors also catches a write outside the expected place.
      std::vector<z_ui8> a(2 * 256), b;
      // One trial in ten encodes all zeros and another all 0xFF; the rest are random.
      for (z_ui32 i = 0; i < k; ++i) a[i] = trial % 10 == 0 ? 0 : static_cast<z_ui8>(rng() % 256);
      if (trial % 10 == 1) std::fill(a.begin(), a.begin() + k, 0xFF);
      b = a;
      ASSERT_EQ(fast.encode_rs(a.data(), nullptr), ref.encode_rs(b.data(), nullptr));
      ASSERT_EQ(a, b) << k;
      ASSERT_EQ(fast.encode_rs(a.data(), a.data() + 256), ref.encode_rs(b.data(), b.data() + 256));
      ASSERT_EQ(a, b) << k;
      for (z_ui32 j = 0; j < np; ++j) ASSERT_EQ(a[256 + j], a[k + j]) << k;
      // The parity starts inside the information and ends at index (k - 1) + (255 - k) = 254 at
      // the latest, so it stays within the first half of the buffer.
      const z_ui32 at = rng() % k;
      ASSERT_EQ(fast.encode_rs(a.data(), a.data() + at), ref.encode_rs(b.data(), b.data() + at));
      ASSERT_EQ(a, b) << k << " at " << at;
    }
  }
}

TEST(RsalEncoder, RefusesSymbolsAboveNn) {
  Z_rsal c(15, 11);
  std::vector<z_ui8> w(20, 0);
  for (int i = 0; i < 11; ++i) w[i] = static_cast<z_ui8>(i + 1);
  w[10] = 16;  // the first symbol processed
  std::fill(w.begin() + 11, w.end(), 0x77);
  EXPECT_EQ(c.encode_rs(w.data(), nullptr), 0xFFFF);
  // Although the call fails, the four parity symbols are zero afterwards instead of 0x77, so only
  // the return value tells a refused word from an encoded one.
  for (int j = 11; j < 15; ++j) EXPECT_EQ(w[j], 0) << j;
  w[10] = 11;
  // The bad symbol now sits where valid ones have already been processed, so the check has to
  // cover the later symbols too.
  w[3] = 200;
  EXPECT_EQ(c.encode_rs(w.data(), nullptr), 0xFFFF);
  // 16-bit symbols above nn for mm = 9.
  Z_rsal c9(511, 380);
  Word w9(c9);
  w9.set(5, 512);
  EXPECT_EQ(c9.encode_rs(w9.data(), nullptr), 0xFFFF);
  // Every byte is a symbol for mm = 8.
  Z_rsal c8(255, 140);
  std::vector<z_ui8> w8(256);
  for (int i = 0; i < 140; ++i) w8[i] = static_cast<z_ui8>(255 - i);
  EXPECT_EQ(c8.encode_rs(w8.data(), nullptr), 0);
}

TEST(RsalNoTables, EveryCallFailsAndTouchesNothing) {
  for (z_ui32 skip : {0u, 5u, 11u}) {  // the first, a middle and the last table refused
    // Lets the given number of region requests pass and refuses the next one. The refusal is
    // lifted right after the constructor, so it hits the codec's tables and nothing later.
    zplat_refuse_regions(skip, 1);
    Z_rsal c(255, 140);
    zplat_refuse_regions(0, 0);
    EXPECT_TRUE(P::nomem(c));
    // The sizes do not depend on the tables and are still reported, while encoding and decoding
    // return 0xFFFF and leave both buffers as they were.
    Sizes s = sizes_of(c);
    EXPECT_EQ(s.n, 255);
    EXPECT_EQ(s.k, 140);
    EXPECT_EQ(s.m, 8);
    std::vector<z_ui8> w(260, 0x33), bb(120, 0x44);
    std::vector<z_ui8> w0 = w, bb0 = bb;
    EXPECT_EQ(c.encode_rs(w.data(), bb.data()), 0xFFFF);
    EXPECT_EQ(c.eras_dec_rs(w.data(), nullptr, 0), 0xFFFF);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(bb, bb0);
  }
}

// ---------------------------------------------------------------- decoder

TEST(RsalDecoder, CodewordsAreLeftAlone) {
  std::mt19937 rng(11);
  Z_rsal c(255, 140);
  for (int trial = 0; trial < 20; ++trial) {
    Word w = random_codeword(c, rng);
    std::vector<z_ui8> before = w.bytes;
    EXPECT_EQ(c.eras_dec_rs(w.data(), nullptr, 0), 0);
    std::vector<z_ui16> eras = positions(rng, 255, 1 + rng() % 115);
    // Erasures listed for an undamaged word give 0, not the length of the list.
    EXPECT_EQ(c.eras_dec_rs(w.data(), eras.data(), static_cast<z_ui16>(eras.size())), 0);
    EXPECT_EQ(w.bytes, before);
  }
}

// Random mixes of e errors and f erasures with 2e + f <= nn - kk.
TEST(RsalDecoder, CorrectsEveryMixWithinTheBound) {
  struct Case {
    z_ui16 n, k;
    int trials;
  } cases[] = {{255, 140, 300}, {255, 223, 100}, {15, 9, 200}, {7, 3, 100}, {511, 380, 60}, {65535, 65531, 3}};
  std::mt19937 rng(2024);
  for (const Case &t : cases) {
    Z_rsal c(t.n, t.k);
    const z_ui32 np = t.n - t.k;
    for (int trial = 0; trial < t.trials; ++trial) {
      Word w = random_codeword(c, rng);
      const std::vector<z_ui8> good = w.bytes;
      z_ui32 f = rng() % (np + 1);
      // An error costs two parity symbols and an erasure one. With 115 parity symbols and f = 51
      // at most (115 - 51) / 2 = 32 errors can be corrected.
      z_ui32 e = rng() % ((np - f) / 2 + 1);
      if (trial == 0) f = 0, e = np / 2;  // errors only, the full bound
      if (trial == 1) f = np, e = 0;      // erasures only, the full bound
      std::vector<z_ui16> pos = positions(rng, t.n, e + f);
      // Positions 0 and nn - 1 take part regularly.
      if (e + f >= 2 && trial % 3 == 0) {
        // An end position is put in only when absent, so the positions stay distinct and e + f is
        // still their number.
        if (std::find(pos.begin(), pos.end(), 0) == pos.end()) pos[0] = 0;
        if (std::find(pos.begin(), pos.end(), t.n - 1) == pos.end()) pos[1] = static_cast<z_ui16>(t.n - 1);
      }
      // Errors at the first e positions; erasures at the rest, some of them right.
      z_ui32 wrong_erasures = 0;
      for (z_ui32 i = 0; i < e + f; ++i) {
        bool damage = i < e || rng() % 4 != 0;
        if (!damage) continue;
        w.set(pos[i], w.get(pos[i]) ^ nonzero(rng, t.n));
        if (i >= e) ++wrong_erasures;
      }
      std::vector<z_ui16> eras(pos.begin() + e, pos.end());
      z_ui16 rc = c.eras_dec_rs(w.data(), eras.empty() ? nullptr : eras.data(), static_cast<z_ui16>(f));
      ASSERT_EQ(w.bytes, good) << t.n << "," << t.k << " e=" << e << " f=" << f;
      // For a damaged word the result counts the located positions, and those include erasures
      // whose symbol was right. So e = 5 and f = 10 give 15 even if some of the ten were
      // undamaged.
      if (e + wrong_erasures == 0)
        ASSERT_EQ(rc, 0);
      else
        ASSERT_EQ(rc, e + f) << "e=" << e << " f=" << f;
    }
  }
}

TEST(RsalDecoder, NamedCasesOfThe255_140Code) {
  Z_rsal c(255, 140);
  std::mt19937 rng(5);
  struct Case {
    z_ui32 f, e;
  } mixes[] = {{1, 57}, {51, 32}, {113, 1}, {115, 0}, {0, 57}};
  // For these mixes 2e + f is 115, 115, 115, 115 and 114, so each uses the whole bound or all but
  // one parity symbol.
  for (const Case &m : mixes) {
    Word w = random_codeword(c, rng);
    const std::vector<z_ui8> good = w.bytes;
    std::vector<z_ui16> pos = positions(rng, 255, m.f + m.e);
    for (z_ui16 p : pos) w.set(p, w.get(p) ^ nonzero(rng, 255));
    std::vector<z_ui16> eras(pos.begin(), pos.begin() + m.f);
    EXPECT_EQ(c.eras_dec_rs(w.data(), eras.data(), static_cast<z_ui16>(m.f)), m.f + m.e);
    EXPECT_EQ(w.bytes, good);
  }
  // The self-test's damage: 0x99 into symbols 0..56.
  {
    Word w = random_codeword(c, rng);
    const std::vector<z_ui8> good = w.bytes;
    for (int i = 0; i < 57; ++i) w.set(i, w.get(i) ^ 0x99);
    EXPECT_EQ(c.eras_dec_rs(w.data(), nullptr, 0), 57);
    EXPECT_EQ(w.bytes, good);
  }
  // 10 erasures of which only 3 are wrong, plus 5 other wrong symbols: 15 located.
  {
    Word w = random_codeword(c, rng);
    const std::vector<z_ui8> good = w.bytes;
    std::vector<z_ui16> pos = positions(rng, 255, 15);
    for (int i = 0; i < 3; ++i) w.set(pos[i], w.get(pos[i]) ^ 0x5C);
    for (int i = 10; i < 15; ++i) w.set(pos[i], w.get(pos[i]) ^ 0xA1);
    EXPECT_EQ(c.eras_dec_rs(w.data(), pos.data(), 10), 15);
    EXPECT_EQ(w.bytes, good);
  }
  // Erasures at the word's two ends.
  {
    Word w = random_codeword(c, rng);
    const std::vector<z_ui8> good = w.bytes;
    w.set(0, w.get(0) ^ 1);
    w.set(254, w.get(254) ^ 2);
    z_ui16 eras[] = {0, 254};
    EXPECT_EQ(c.eras_dec_rs(w.data(), eras, 2), 2);
    EXPECT_EQ(w.bytes, good);
  }
}

TEST(RsalDecoder, RejectsMostPatternsBeyondTheBound) {
  Z_rsal c(255, 140);
  std::mt19937 rng(99);
  int rejected = 0, trials = 300;
  for (int trial = 0; trial < trials; ++trial) {
    Word w = random_codeword(c, rng);
    // Draws 58 to 117 errors, where 57 is the most that can be corrected without erasures.
    std::vector<z_ui16> pos = positions(rng, 255, 58 + rng() % 60);
    for (z_ui16 p : pos) w.set(p, w.get(p) ^ nonzero(rng, 255));
    const std::vector<z_ui8> damaged = w.bytes;
    z_ui16 rc = c.eras_dec_rs(w.data(), nullptr, 0);
    if (rc == 0xFFFF) {
      ++rejected;
      // A word the root test rejects is never changed.
      ASSERT_EQ(w.bytes, damaged);
    }
  }
  // Not every pattern can be refused: damage beyond the bound may land close enough to another
  // codeword and be decoded to that one. At least 294 of the 300 must be rejected.
  EXPECT_GE(rejected, trials * 98 / 100);
}

TEST(RsalDecoder, FullErasureListsAlwaysYieldACodeword) {
  Z_rsal c(255, 140);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    Word w = random_codeword(c, rng);
    std::vector<z_ui16> pos = positions(rng, 255, 116);
    for (z_ui16 p : pos) w.set(p, w.get(p) ^ nonzero(rng, 255));  // the 116th lies outside the list
    std::vector<z_ui8> damaged = w.bytes;
    // 115 erasures use up all parity symbols, so values that satisfy every syndrome exist for the
    // listed positions. The result is a codeword but not the original, since the 116th damaged
    // symbol stays as it was.
    EXPECT_EQ(c.eras_dec_rs(w.data(), pos.data(), 115), 115);
    for (z_ui32 j = 0; j < 255; ++j) {
      bool erased = std::find(pos.begin(), pos.begin() + 115, j) != pos.begin() + 115;
      if (!erased) {
        ASSERT_EQ(w.bytes[j], damaged[j]);
      }
    }
    EXPECT_EQ(c.eras_dec_rs(w.data(), nullptr, 0), 0);  // a codeword now
  }
}

// The byte-symbol steps against the steps for any field, on the same words: the
// result and every symbol agree, within the bound, beyond it (where the root test
// or Forney's step fail) and for arbitrary syndromes, through every kernel variant.
TEST(RsalDecoder, ByteStepsAgreeWithTheStepsForAnyField) {
  // Forcing a kernel variant affects the later tests as well, so the name of the current one is
  // kept and forced again at the end.
  const std::string was = zgfv_name();
  for (const char *variant : {"base", "ssse3", "avx2", "gfni", "avx512"}) {
    if (!zgfv_supported(variant)) continue;
    ASSERT_TRUE(zgfv_force(variant));
    struct Code {
      z_ui16 n, k;
      int trials;
    } codes[] = {{255, 140, 1500}, {255, 139, 500}, {255, 223, 500}, {255, 5, 60}};
    // The generator is seeded anew for each variant, so all variants are tested on the same words
    // and damage.
    std::mt19937 rng(77);
    for (const Code &code : codes) {
      Z_rsal fast(code.n, code.k), ref(code.n, code.k);
      P::generic_steps(ref);
      const z_ui32 np = code.n - code.k;
      int located = 0, failed = 0;
      for (int trial = 0; trial < code.trials; ++trial) {
        Word w = random_codeword(fast, rng);
        // Two trials in seven are fixed extremes, a full erasure list and none at all; the others
        // draw any number up to np.
        const z_ui32 f = trial % 7 == 0 ? np : trial % 7 == 1 ? 0 : rng() % (np + 1);
        const z_ui32 bound = (np - f) / 2;
        // Half within the bound, half beyond it by up to 20 errors.
        const z_ui32 e = trial % 2 ? rng() % (bound + 1) : bound + 1 + rng() % 20;
        // e + f can exceed the word: for k = 5, 250 erasures and 20 errors ask for 270 of 255
        // positions. The error and erasure ranges then overlap.
        std::vector<z_ui16> pos = positions(rng, code.n, std::min<z_ui32>(e + f, code.n));
        for (z_ui32 i = 0; i < pos.size(); ++i)
          if (i < e || rng() % 4 != 0) w.set(pos[i], w.get(pos[i]) ^ nonzero(rng, code.n));
        std::vector<z_ui16> eras(pos.end() - std::min<z_ui32>(f, static_cast<z_ui32>(pos.size())), pos.end());
        if (trial % 11 == 0 && eras.size() >= 2) eras[0] = eras[1];  // a repeated position
        Word a = w, b = w;
        const z_ui16 ra = fast.eras_dec_rs(a.data(), eras.data(), static_cast<z_ui16>(eras.size()));
        const z_ui16 rb = ref.eras_dec_rs(b.data(), eras.data(), static_cast<z_ui16>(eras.size()));
        ASSERT_EQ(ra, rb) << variant << " " << code.k << " e=" << e << " f=" << f;
        ASSERT_EQ(a.bytes, b.bytes) << variant << " " << code.k << " e=" << e << " f=" << f;
        // Counts words that were changed and words that were refused. A result of 0 goes into
        // neither.
        located += ra != 0 && ra != 0xFFFF;
        failed += ra == 0xFFFF;
        if (eras.empty() || trial % 5 == 0) {
          // The errors-only decoder of a parity difference shares Forney's step.
          std::vector<z_ui8> info(w.bytes.begin(), w.bytes.begin() + code.k), par(np);
          info.resize(code.n + 8u, 0);
          ASSERT_EQ(fast.encode_rs(info.data(), par.data()), 0);
          // Turns the re-encoded parity into its difference from the received parity, which is all
          // zero exactly when the received word is a codeword.
          for (z_ui32 j = 0; j < np; ++j) par[j] ^= w.bytes[code.k + j];
          Word c = w, d = w;
          const z_ui16 rc = fast.eras_dec_par(static_cast<z_ui8 *>(c.data()), par.data());
          ASSERT_EQ(rc, ref.eras_dec_par(static_cast<z_ui8 *>(d.data()), par.data())) << variant;
          ASSERT_EQ(c.bytes, d.bytes) << variant;
        }
        // Arbitrary syndromes (index form, nn for zero) with an arbitrary erasure list.
        std::vector<z_ui16> syn(np + 1);
        // Random values in 0..255 need not belong to any real word. They drive both versions into
        // states that damaged words seldom reach.
        for (z_ui32 i = 1; i <= np; ++i) syn[i] = static_cast<z_ui16>(rng() % 256);
        Word c = w, d = w;
        const z_ui16 rc = fast.eras_dec_syn(c.data(), syn.data(), eras.data(), static_cast<z_ui16>(eras.size()));
        ASSERT_EQ(rc, ref.eras_dec_syn(d.data(), syn.data(), eras.data(), static_cast<z_ui16>(eras.size())));
        ASSERT_EQ(c.bytes, d.bytes) << variant;
      }
      // Both outcomes were compared many times.
      EXPECT_GT(located, code.trials / 5) << code.k;
      EXPECT_GT(failed, code.trials / 5) << code.k;
    }
  }
  ASSERT_TRUE(zgfv_force(was.c_str()));
}

TEST(RsalDecoder, RepeatedErasurePosition) {
  Z_rsal c(255, 140);
  std::mt19937 rng(8);
  Word w = random_codeword(c, rng);
  z_ui16 eras[] = {10, 20, 10};
  // The word is intact, so the result is 0 before the repeated entry can matter.
  EXPECT_EQ(c.eras_dec_rs(w.data(), eras, 3), 0);  // undamaged
  w.set(20, w.get(20) ^ 7);
  w.set(100, w.get(100) ^ 9);
  // One unlisted error and three entries need 2 + 3 = 5 parity symbols, far below 115, yet the
  // word is refused. Callers must therefore list each position once.
  EXPECT_EQ(c.eras_dec_rs(w.data(), eras, 3), 0xFFFF);
}

TEST(RsalDecoder, ErasureListsOutsideTheContractAreRefused) {
  Z_rsal c(255, 140);
  std::mt19937 rng(4);
  Word w = random_codeword(c, rng);
  w.set(3, w.get(3) ^ 1);
  const std::vector<z_ui8> damaged = w.bytes;
  // One entry more than there are parity symbols.
  std::vector<z_ui16> many = positions(rng, 255, 116);
  EXPECT_EQ(c.eras_dec_rs(w.data(), many.data(), 116), 0xFFFF);
  // The first entry is valid and even damaged, but positions end at 254. One bad entry refuses the
  // whole list, and symbol 3 stays uncorrected.
  z_ui16 outside[] = {3, 255};
  EXPECT_EQ(c.eras_dec_rs(w.data(), outside, 2), 0xFFFF);
  z_ui16 far[] = {65535};
  EXPECT_EQ(c.eras_dec_rs(w.data(), far, 1), 0xFFFF);
  EXPECT_EQ(w.bytes, damaged);
}

TEST(RsalDecoder, DamageSeenOnlyByTheFirstSyndrome) {
  // Adding prod_{i=2..115} (x + alpha^i) leaves only s[1] nonzero: the iteration ends
  // with a locator of degree 0, and the word is returned unchanged with 0.
  Z_rsal c(255, 140);
  const z_ui16 *a = P::alpha_to(c), *ix = P::index_of(c);
  std::vector<z_ui16> poly(1, 1);
  for (z_ui32 i = 2; i <= 115; ++i) {
    std::vector<z_ui16> next(poly.size() + 1, 0);
    for (size_t d = 0; d < poly.size(); ++d) {
      // Multiplies by (x + alpha^i): the shifted copy is the product with x, and the second term
      // adds alpha^i times the coefficient. Zero coefficients are skipped because they have no
      // exponent.
      next[d + 1] ^= poly[d];
      if (poly[d]) next[d] ^= a[P::modnn(c, ix[poly[d]] + i)];
    }
    poly = next;
  }
  std::mt19937 rng(6);
  Word w = random_codeword(c, rng);
  // The 114 factors give 115 coefficients, so symbols 0 to 114 are altered.
  for (size_t d = 0; d < poly.size(); ++d) w.set(d, w.get(d) ^ poly[d]);
  const std::vector<z_ui8> damaged = w.bytes;
  // Here 0 means only that nothing was changed; the word is still not a codeword.
  EXPECT_EQ(c.eras_dec_rs(w.data(), nullptr, 0), 0);
  EXPECT_EQ(w.bytes, damaged);
}

TEST(RsalDecoder, SymbolsAboveNnBecomeOne) {
  Z_rsal c(15, 9);
  std::mt19937 rng(12);
  for (int trial = 0; trial < 50; ++trial) {
    Word w = random_codeword(c, rng);
    const std::vector<z_ui8> good = w.bytes;
    z_ui16 p = static_cast<z_ui16>(rng() % 15);
    // Values from 16 to 255 fit the byte but are not elements of the field of 16.
    w.bytes[p] = static_cast<z_ui8>(16 + rng() % 240);
    z_ui16 rc = c.eras_dec_rs(w.data(), nullptr, 0);
    EXPECT_EQ(w.bytes, good);
    // The replacement value 1 is itself an error unless the symbol was 1 before, in which case
    // there is nothing left to correct.
    EXPECT_EQ(rc, good[p] == 1 ? 0 : 1);
  }
  Word all(c);
  std::fill(all.bytes.begin(), all.bytes.begin() + 15, 0xF0);
  // All symbols become 1, and the word of 15 ones is a codeword: the powers of alpha^l, summed
  // over the whole word, give 0 for l = 1..6. So no error is found, but the ones are written back.
  EXPECT_EQ(c.eras_dec_rs(all.data(), nullptr, 0), 0);
  for (int j = 0; j < 15; ++j) EXPECT_EQ(all.bytes[j], 1);
}

// ---------------------------------------------------------------- self-test

namespace {
// The exact text of one message on stderr; several messages are expected simply one after the
// other.
std::string box(const std::string &mes) { return "Warning: " + mes + "\\\\\\\\\\ Point=0 Str=0\n"; }

// GoogleTest allows one stderr capture at a time, so run must not start another.
template <typename F>
std::string boxes_of(F run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}
}  // namespace

// The number before the question mark is half the parity count rounded down, as 131 / 2 = 65 for
// the 511 code; the one before it is what was reached. A size complaint follows when the requested
// sizes differ from the derived ones, and "No decoder" when nothing was corrected.
TEST(RsalSelfTest, ReportsAsTheSizesDemand) {
  struct Case {
    z_ui16 n, k;
    z_ui8 m;
    std::vector<std::string> messages;
  } cases[] = {
      {255, 140, 8, {" Err_cor=57 (57 ?)  nn=255 kk=140 mm=8"}},
      {256, 140, 8,
       {" Err_cor=57 (57 ?)  nn=255 kk=140 mm=8", "Test no accepted. n1=256 n2=255  k1=140 k2=140  m1=8 m2=8"}},
      {255, 255, 8,
       {" Err_cor=64 (64 ?)  nn=255 kk=127 mm=8", "Test no accepted. n1=255 n2=255  k1=255 k2=127  m1=8 m2=8"}},
      {255, 254, 8, {" Err_cor=0 (0 ?)  nn=255 kk=254 mm=8", "No decoder"}},
      {15, 11, 4, {" Err_cor=1 (2 ?)  nn=15 kk=11 mm=4"}},
      {511, 380, 9, {" Err_cor=64 (65 ?)  nn=511 kk=380 mm=9"}},
      {63, 1, 6, {" Err_cor=0 (31 ?)  nn=63 kk=1 mm=6", "No decoder"}},
      {7, 3, 3, {" Err_cor=1 (2 ?)  nn=7 kk=3 mm=3"}},
      {8, 3, 3, {" Err_cor=1 (2 ?)  nn=7 kk=3 mm=3", "Test no accepted. n1=8 n2=7  k1=3 k2=3  m1=3 m2=3"}},
  };
  // One object is enough for all cases, since test takes the sizes to be tried as arguments.
  Z_rsal host(255, 140);
  for (const Case &t : cases) {
    std::string expected;
    for (const std::string &m : t.messages) expected += box(m);
    EXPECT_EQ(boxes_of([&] { host.test(t.n, t.k, t.m); }), expected) << t.n << "," << t.k;
  }
  EXPECT_EQ(boxes_of([&] { host.tests(); }), box(" Err_cor=57 (57 ?)  nn=255 kk=140 mm=8"));
}

TEST(RsalSelfTest, CodecWithoutTables) {
  // All twelve table requests fail. Lifting the refusal before the self-test lets it get its own
  // buffers, so it reaches the encoder and decoder.
  zplat_refuse_regions(0, 12);
  Z_rsal c(255, 140);
  zplat_refuse_regions(0, 0);
  // 65535 is the decoder's failure value 0xFFFF printed as a count. The damage to symbols 0..56
  // was never undone, hence 57 data errors.
  std::string expected = box("Not correct encode") + box(" Err_cor=65535 (57 ?)  nn=255 kk=140 mm=8");
  for (int i = 0; i < 57; ++i) expected += box("Error in data i=" + std::to_string(i));
  EXPECT_EQ(boxes_of([&] { c.test(); }), expected);
}

TEST(RsalSelfTest, BuffersRefused) {
  Z_rsal c(255, 140);
  for (z_ui32 skip : {0u, 1u}) {
    // The refusal must last while the self-test runs, because it requests its buffers there. The
    // two rounds refuse the first and the second buffer.
    zplat_refuse_regions(skip, 1);
    std::string got = boxes_of([&] { c.test(); });
    zplat_refuse_regions(0, 0);
    EXPECT_EQ(got, box(" No memory for test."));
  }
}

// ---------------------------------------------------------------- decoder from the parity difference

namespace {
// Runs both decoders on copies of a received byte word and expects the same outcome.
void expect_same_decoding(Z_rsal &c, const std::vector<z_ui8> &received, z_ui16 kk, z_ui16 nn, const char *what) {
  std::vector<z_ui8> ref = received, fast = received, reenc(received.begin(), received.begin() + kk);
  reenc.resize(nn + 8, 0);
  ASSERT_EQ(c.encode_rs(reenc.data(), nullptr), 0);
  std::vector<z_ui8> pdiff(nn - kk);
  // Subtracting the re-encoded codeword leaves zeros in the information part and this difference
  // in the parity. A codeword adds nothing to the syndromes, so the difference has the same
  // syndromes as the received word.
  for (z_ui32 j = 0; j < pdiff.size(); ++j) pdiff[j] = received[kk + j] ^ reenc[kk + j];
  z_ui16 want = c.eras_dec_rs(ref.data(), nullptr, 0);
  z_ui16 got = c.eras_dec_par(fast.data(), pdiff.data());
  ASSERT_EQ(got, want) << what;
  ASSERT_EQ(fast, ref) << what;
}
}  // namespace

TEST(RsalParityDecoder, SameAsTheFullDecoder) {
  std::mt19937 rng(31);
  for (Sizes sz : {Sizes{255, 140, 8}, Sizes{255, 223, 8}, Sizes{255, 1, 8}, Sizes{255, 254, 8}}) {
    Z_rsal c(sz.n, sz.k);
    const z_ui32 np = sz.n - sz.k;
    for (int trial = 0; trial < 3000; ++trial) {
      Word w = random_codeword(c, rng);
      // Up to a little past the bound, anywhere, only in the information part, or only in the parity.
      z_ui32 e = rng() % (np / 2 + 12);
      int where = trial % 3;
      // Damage goes anywhere, only into the information or only into the parity, and lo shifts the
      // drawn positions into that part.
      z_ui32 lo = where == 2 ? sz.k : 0, hi = where == 1 ? sz.k : sz.n;
      // A part can be shorter than the number of errors, as the information of the 255,1 code with
      // a single symbol.
      if (hi - lo < e) e = hi - lo;
      std::vector<z_ui16> pos = positions(rng, hi - lo, e);
      for (z_ui16 p : pos) w.set(lo + p, w.get(lo + p) ^ nonzero(rng, 255));
      expect_same_decoding(c, w.bytes, sz.k, sz.n, "random");
    }
  }
  // Far beyond the bound, and the word whose syndromes vanish but the first.
  Z_rsal c(255, 140);
  for (int trial = 0; trial < 500; ++trial) {
    Word w = random_codeword(c, rng);
    for (z_ui32 j = 0; j < 255; ++j)
      if (rng() % 2) w.set(j, static_cast<z_ui16>(rng() % 256));
    expect_same_decoding(c, w.bytes, 140, 255, "noise");
  }
  Word w = random_codeword(c, rng);
  w.set(3, w.get(3) ^ 1);
  expect_same_decoding(c, w.bytes, 140, 255, "one");
}

// The syndromes taken once and reused for one set of erasures after another give
// what the full decoder gives for each set.
TEST(RsalSyndromeDecoder, SameAsTheFullDecoder) {
  std::mt19937 rng(37);
  Z_rsal c(255, 140);
  for (int trial = 0; trial < 2000; ++trial) {
    Word w = random_codeword(c, rng);
    const z_ui32 e = rng() % 80;
    for (z_ui16 p : positions(rng, 255, e)) w.set(p, w.get(p) ^ nonzero(rng, 255));
    z_ui16 syn[256];
    std::vector<z_ui8> base = w.bytes;
    // The syndromes are computed once, on a separate copy of the word, and serve all four erasure
    // sets below.
    const bool damaged = c.get_syndromes(base.data(), syn) != 0;
    for (int sets = 0; sets < 4; ++sets) {
      std::vector<z_ui16> eras = positions(rng, 255, rng() % 116);
      std::vector<z_ui8> ref = w.bytes, got = w.bytes;
      const z_ui16 want = c.eras_dec_rs(ref.data(), eras.data(), static_cast<z_ui16>(eras.size()));
      // The same syn array goes into each call, so the decoder must leave it unaltered; otherwise
      // the second set would already differ from the full decoder.
      const z_ui16 have = c.eras_dec_syn(got.data(), syn, eras.data(), static_cast<z_ui16>(eras.size()));
      ASSERT_EQ(have, want) << trial;
      ASSERT_EQ(got, ref) << trial;
      if (!damaged) {
        ASSERT_EQ(have, 0);
      }
    }
  }
}

TEST(RsalParityDecoder, RefusesOtherSymbolSizesAndMissingTables) {
  Z_rsal c(15, 9);
  std::vector<z_ui8> w(16, 0), d(6, 1);
  // The parity decoder accepts byte symbols with mm = 8 only in the sense tested here: for mm = 4
  // it returns 0xFFFF.
  EXPECT_EQ(c.eras_dec_par(w.data(), d.data()), 0xFFFF);
  zplat_refuse_regions(0, 1);
  Z_rsal bare(255, 140);
  zplat_refuse_regions(0, 0);
  std::vector<z_ui8> w8(256, 0), d8(115, 1);
  EXPECT_EQ(bare.eras_dec_par(w8.data(), d8.data()), 0xFFFF);
  z_ui16 g[300];
  // Without tables there is no generator to hand out, and the returned degree is 0.
  EXPECT_EQ(bare.get_gen(g), 0);
}

TEST(RsalGenerator, PolynomialFormForTheBulkKernels) {
  Z_rsal c(255, 140);
  z_ui16 g[300];
  // Returns the degree and writes degree + 1 = 116 coefficients as field elements, where gg holds
  // exponents: g[0] is alpha^40, and the leading exponent 0 becomes 1.
  ASSERT_EQ(c.get_gen(g), 115);
  EXPECT_EQ(g[115], 1);
  for (int i = 0; i <= 115; ++i) EXPECT_EQ(g[i], P::alpha_to(c)[P::gg(c)[i]]);
}
