// The decoder of a tile's damaged columns against the one-word decoders: for every
// word the same corrections, the same count and the same failures as
// Z_rsal::eras_dec_par (errors only) and Z_rsal::eras_dec_rs (with erasures), with
// one error, two, the boundary at 57 and 58, noise, and syndromes made to reach
// the closed forms' corner cases (a double root, a locator without roots).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "zgfv.h"
#include "zrsal.h"
#include "zrsbulk.h"
#include "zrsco.h"

namespace {
typedef std::vector<z_ui8> Bytes;
const z_ui32 NN = 255, KK = 140, NP = 115;

struct Gf {
  z_ui8 exp[512];
  int log[256];
  Gf() {
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = exp[i + 255] = static_cast<z_ui8>(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    log[0] = -1;
  }
  z_ui8 mul(z_ui8 a, z_ui8 b) const { return a && b ? exp[log[a] + log[b]] : 0; }
  z_ui8 inv(z_ui8 a) const { return exp[255 - log[a]]; }
  z_ui8 pow(z_ui32 i) const { return exp[i % 255]; }
};
const Gf &gf() {
  static const Gf g;
  return g;
}

Z_rsal &codec() {
  static Z_rsal c(255, 140);
  return c;
}

// The parity difference of a received word: its parity XOR that of its information part.
Bytes pdiff_of(const Bytes &w) {
  Bytes info(w.begin(), w.begin() + KK);
  info.resize(NN + 8, 0);
  EXPECT_EQ(codec().encode_rs(info.data(), nullptr), 0);
  Bytes d(NP);
  for (z_ui32 j = 0; j < NP; ++j) d[j] = w[KK + j] ^ info[KK + j];
  return d;
}

Bytes codeword(std::mt19937 &rng) {
  Bytes w(NN + 8, 0);
  for (z_ui32 i = 0; i < KK; ++i) w[i] = static_cast<z_ui8>(rng());
  EXPECT_EQ(codec().encode_rs(w.data(), nullptr), 0);
  w.resize(NN);
  return w;
}

std::vector<z_ui16> positions(std::mt19937 &rng, z_ui32 lo, z_ui32 hi, z_ui32 n) {
  std::vector<z_ui16> all;
  for (z_ui32 p = lo; p < hi; ++p) all.push_back(static_cast<z_ui16>(p));
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(std::min<std::size_t>(n, all.size()));
  std::sort(all.begin(), all.end());
  return all;
}

void add_errors(Bytes &w, std::mt19937 &rng, z_ui32 lo, z_ui32 hi, z_ui32 n) {
  for (z_ui16 p : positions(rng, lo, hi, n)) w[p] ^= static_cast<z_ui8>(1 + rng() % 255);
}

// The words' syndromes through one load, their parity differences as rows.
std::vector<Bytes> bulk_syndromes(const std::vector<Bytes> &words) {
  const z_ui32 n = static_cast<z_ui32>(words.size());
  Bytes rows(NP * n);
  for (z_ui32 q = 0; q < n; ++q) {
    const Bytes d = pdiff_of(words[q]);
    for (z_ui32 j = 0; j < NP; ++j) rows[j * n + q] = d[j];
  }
  Z_rsbulk bulk;
  bulk.load(rows.data(), n, n);
  std::vector<Bytes> syn(n, Bytes(NP));
  for (z_ui32 q = 0; q < n; ++q) bulk.syndromes(q, syn[q].data());
  return syn;
}

// Every word decoded both ways: the same bytes, the same result.
void expect_same(const std::vector<Bytes> &words, const std::string &what) {
  for (std::size_t a = 0; a < words.size(); a += ZRSBULK_MOST) {
    const std::vector<Bytes> part(words.begin() + a, words.begin() + std::min(words.size(), a + ZRSBULK_MOST));
    const std::vector<Bytes> syn = bulk_syndromes(part);
    for (std::size_t q = 0; q < part.size(); ++q) {
      Bytes ref = part[q], got = part[q];
      ref.resize(NN + 8, 0);
      const z_ui16 want = codec().eras_dec_par(ref.data(), pdiff_of(part[q]).data());
      const z_ui16 have = Z_rsbulk::decode(got.data(), syn[q].data());
      ref.resize(NN);
      ASSERT_EQ(have, want) << what << ", word " << a + q;
      ASSERT_EQ(got, ref) << what << ", word " << a + q;
    }
  }
}

// S_i = sum_j pdiff_j alpha^(i (140 + j)) solved for pdiff (Gauss over GF(256)):
// a word whose syndromes are any chosen ones.
Bytes word_of_syndromes(const Bytes &syn, std::mt19937 &rng) {
  std::vector<Bytes> m(NP, Bytes(NP + 1));
  for (z_ui32 i = 0; i < NP; ++i) {
    for (z_ui32 j = 0; j < NP; ++j) m[i][j] = gf().pow((i + 1) * (KK + j));
    m[i][NP] = syn[i];
  }
  for (z_ui32 c = 0; c < NP; ++c) {
    z_ui32 p = c;
    while (!m[p][c]) ++p;
    std::swap(m[p], m[c]);
    const z_ui8 s = gf().inv(m[c][c]);
    for (z_ui8 &x : m[c]) x = gf().mul(x, s);
    for (z_ui32 i = 0; i < NP; ++i)
      if (i != c && m[i][c]) {
        const z_ui8 f = m[i][c];
        for (z_ui32 j = 0; j <= NP; ++j) m[i][j] ^= gf().mul(f, m[c][j]);
      }
  }
  Bytes w = codeword(rng);
  for (z_ui32 j = 0; j < NP; ++j) w[KK + j] ^= m[j][NP];
  return w;
}

// Syndromes that follow S_k = a S_(k-1) + b S_(k-2) from S_1, S_2.
Bytes recurrent(z_ui8 s1, z_ui8 s2, z_ui8 a, z_ui8 b) {
  Bytes s(NP);
  s[0] = s1;
  s[1] = s2;
  for (z_ui32 k = 2; k < NP; ++k) s[k] = gf().mul(a, s[k - 1]) ^ gf().mul(b, s[k - 2]);
  return s;
}

z_ui8 trace(z_ui8 c) {
  z_ui8 t = 0, x = c;
  for (int i = 0; i < 8; ++i) {
    t ^= x;
    x = gf().mul(x, x);
  }
  return t;
}
}  // namespace

TEST(Rsbulk, SameAsTheParityDecoderForEveryCount) {
  std::mt19937 rng(71);
  struct Case {
    z_ui32 errors, lo, hi;
    const char *where;
  } cases[] = {{0, 0, NN, "none"},           {1, 0, NN, "one"},         {1, 0, KK, "one in the information"},
               {1, KK, NN, "one in the parity"}, {2, 0, NN, "two"},       {2, 0, KK, "two in the information"},
               {2, KK, NN, "two in the parity"}, {3, 0, NN, "three"},     {4, 0, NN, "four"},
               {10, 0, NN, "ten"},           {25, 0, NN, "25"},         {56, 0, NN, "56"},
               {57, 0, NN, "57, the bound"}, {57, KK - 20, NN, "57 in 135 rows"}, {58, 0, NN, "58, past it"},
               {59, 0, NN, "59"},            {70, 0, NN, "70"},         {115, 0, NN, "115"},
               {200, 0, NN, "200"}};
  for (const Case &c : cases) {
    std::vector<Bytes> words;
    for (int i = 0; i < 700; ++i) {
      Bytes w = codeword(rng);
      add_errors(w, rng, c.lo, c.hi, c.errors);
      words.push_back(w);
    }
    expect_same(words, c.where);
    if (HasFatalFailure()) return;
  }
}

// A tile's mix: each word with its own number of errors, 0 to 60.
TEST(Rsbulk, SameAsTheParityDecoderOnMixedWords) {
  std::mt19937 rng(73);
  std::vector<Bytes> words;
  for (int i = 0; i < 3000; ++i) {
    Bytes w = codeword(rng);
    add_errors(w, rng, 0, NN, rng() % 61);
    words.push_back(w);
  }
  expect_same(words, "mixed");
}

// Syndromes of two-error form whose locator has no two distinct roots in the
// field (a double root, an irreducible quadratic), of one-error form with an
// error at position 0, and of the degenerate forms around them.
TEST(Rsbulk, CornerCasesOfTheClosedForms) {
  std::mt19937 rng(79);
  std::vector<Bytes> words;
  for (int i = 0; i < 40; ++i) {
    const z_ui8 s1 = static_cast<z_ui8>(1 + rng() % 255), s2 = static_cast<z_ui8>(1 + rng() % 255);
    const z_ui8 x = static_cast<z_ui8>(1 + rng() % 255);
    words.push_back(word_of_syndromes(recurrent(s1, s2, 0, gf().mul(x, x)), rng));  // (1 + x X)^2
    z_ui8 a = static_cast<z_ui8>(1 + rng() % 255), b;
    do b = static_cast<z_ui8>(1 + rng() % 255);
    while (!trace(gf().mul(b, gf().inv(gf().mul(a, a)))));
    words.push_back(word_of_syndromes(recurrent(s1, s2, a, b), rng));               // no roots
    words.push_back(word_of_syndromes(recurrent(s1, gf().mul(s1, x), x, 0), rng));  // one error
    words.push_back(word_of_syndromes(recurrent(s1, s1, 1, 0), rng));               // one error at 0
    words.push_back(word_of_syndromes(recurrent(s1, 0, 0, 0), rng));                // S_1 alone
    words.push_back(word_of_syndromes(recurrent(0, s2, a, b), rng));                // S_1 = 0
    Bytes s = recurrent(s1, s2, a, gf().mul(b, b));
    s[NP - 1] ^= 1;  // two-error form but for the last syndrome
    words.push_back(word_of_syndromes(s, rng));
    s = recurrent(s1, gf().mul(s1, x), x, 0);
    s[60] ^= 1;  // one-error form but for one syndrome
    words.push_back(word_of_syndromes(s, rng));
  }
  expect_same(words, "corner cases");
}

// The errors-and-erasures decoder from the syndromes a load gives (in index form)
// decodes as it does from the word itself.
TEST(Rsbulk, SyndromesServeTheErasureDecoder) {
  std::mt19937 rng(83);
  Z_rsco rsco(128);
  std::vector<Bytes> words;
  std::vector<std::vector<z_ui16>> eras;
  for (int i = 0; i < 1500; ++i) {
    Bytes w = codeword(rng);
    const std::vector<z_ui16> e = positions(rng, 0, NN, rng() % 116);
    for (z_ui16 p : e) w[p] = 0;  // missing bytes read as zero
    add_errors(w, rng, 0, NN, rng() % 40);
    words.push_back(w);
    eras.push_back(e);
  }
  for (std::size_t a = 0; a < words.size(); a += ZRSBULK_MOST) {
    const std::vector<Bytes> part(words.begin() + a, words.begin() + std::min(words.size(), a + ZRSBULK_MOST));
    const std::vector<Bytes> syn = bulk_syndromes(part);
    for (std::size_t q = 0; q < part.size(); ++q) {
      const std::vector<z_ui16> &e = eras[a + q];
      Bytes ref = part[q], got = part[q];
      ref.resize(300, 0);
      got.resize(300, 0);
      z_ui16 idx[NP + 1];
      Z_rsbulk::index_form(syn[q].data(), idx);
      const z_ui32 n = static_cast<z_ui32>(e.size());
      const z_ui16 want = rsco.decode_eras(ref.data(), e.data(), n);
      const z_ui16 have = rsco.decode_syn(got.data(), idx, e.data(), n);
      ASSERT_EQ(have, want) << a + q;
      ASSERT_EQ(got, ref) << a + q;
    }
  }
}

// The checksummed codec's bulk entry: what decode gives, checksums included.
TEST(Rsbulk, BlockCodecEntryMatchesDecode) {
  std::mt19937 rng(89);
  Z_rsco rsco(128);
  std::vector<Bytes> words;
  for (int i = 0; i < 2000; ++i) {
    Bytes w(300, 0);
    for (z_ui32 j = 0; j < 128; ++j) w[j] = static_cast<z_ui8>(rng());
    ASSERT_EQ(rsco.code(w.data()), 0);
    w.resize(NN);
    // One in eight a codeword whose checksums do not match.
    if (i % 8 == 0) {
      w[5] ^= 1;
      Bytes c(w);
      c.resize(NN + 8, 0);
      ASSERT_EQ(codec().encode_rs(c.data(), nullptr), 0);
      c.resize(NN);
      w = c;
    }
    add_errors(w, rng, 0, NN, (i / 8) % 4 == 3 ? 57 + rng() % 3 : rng() % 4);
    words.push_back(w);
  }
  for (std::size_t a = 0; a < words.size(); a += ZRSBULK_MOST) {
    const std::vector<Bytes> part(words.begin() + a, words.begin() + std::min(words.size(), a + ZRSBULK_MOST));
    const std::vector<Bytes> syn = bulk_syndromes(part);
    for (std::size_t q = 0; q < part.size(); ++q) {
      Bytes ref = part[q], got = part[q];
      ref.resize(300, 0);
      got.resize(300, 0);
      const z_ui16 want = rsco.decode(ref.data());
      const z_ui16 have = rsco.decode_bulk(got.data(), syn[q].data());
      ASSERT_EQ(have, want) << a + q;
      ASSERT_EQ(got, ref) << a + q;
    }
  }
}

// The parity of one word as a combination of the unit words' parities: what the
// shift register gives, for random words, unit words and the zero word.
TEST(Rsbulk, ParityMatchesTheEncoder) {
  std::mt19937 rng(97);
  for (z_ui32 i = 0; i < 2000; ++i) {
    Bytes w(NN + 8, 0);
    if (i < KK)
      w[i] = static_cast<z_ui8>(1 + rng() % 255);
    else if (i > KK)
      for (z_ui32 j = 0; j < KK; ++j) w[j] = static_cast<z_ui8>(rng());
    Bytes par(NP, 0xEE);
    Z_rsbulk::parity(w.data(), par.data());
    ASSERT_EQ(codec().encode_rs(w.data(), nullptr), 0);
    ASSERT_EQ(par, Bytes(w.begin() + KK, w.begin() + NN)) << i;
  }
}
