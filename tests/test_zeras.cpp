// The erasure-pattern solver, checked against the full decoder Z_rsal::eras_dec_rs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zeras.h"
#include "zrsal.h"

namespace {

const z_ui32 NN = 255, KK = 140, NP = 115;
typedef std::vector<z_ui8> Bytes;
typedef std::vector<z_ui16> Rows;

// How a pattern is drawn: a fixed window of rows (listed from the top down, so the
// solver sees them out of order), or a random set of a size among some rows.
enum Kind { WINDOW, INFO, PARITY, MIXED };

struct Pattern {
  std::string name;
  Kind kind;
  z_ui32 lo, hi;  // WINDOW: rows lo..hi; otherwise size lo
};

Rows draw(const Pattern &p, std::mt19937 &rng) {
  Rows rows;
  if (p.kind == WINDOW) {
    for (z_ui32 r = p.hi + 1; r-- > p.lo;) rows.push_back(static_cast<z_ui16>(r));
    return rows;
  }
  const z_ui32 from = p.kind == PARITY ? KK : 0, to = p.kind == INFO ? KK : NN;
  for (z_ui32 r = from; r < to; ++r) rows.push_back(static_cast<z_ui16>(r));
  std::shuffle(rows.begin(), rows.end(), rng);
  rows.resize(p.lo);
  // A mixed pattern always holds both ends of the word.
  if (p.kind == MIXED && p.lo >= 2) {
    for (z_ui16 end : {z_ui16(0), z_ui16(NN - 1)})
      if (std::find(rows.begin(), rows.end(), end) == rows.end()) rows[end ? 1 : 0] = end;
  }
  return rows;
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> all = {
      {"rows 30..129", WINDOW, 30, 129}, {"rows 140..254", WINDOW, 140, 254}, {"rows 139..253", WINDOW, 139, 253},
      {"rows 25..139", WINDOW, 25, 139}, {"rows 0..114", WINDOW, 0, 114},     {"rows 83..197", WINDOW, 83, 197},
      {"row 0", WINDOW, 0, 0},           {"row 254", WINDOW, 254, 254},       {"row 139", WINDOW, 139, 139},
      {"row 140", WINDOW, 140, 140},
  };
  const char *names[] = {"info", "parity", "mixed"};
  const Kind kinds[] = {INFO, PARITY, MIXED};
  for (z_ui32 size : {0u, 1u, 2u, 3u, 57u, 58u, 100u, 114u, 115u})
    for (int k = 0; k < 3; ++k) all.push_back({std::string(names[k]) + " " + std::to_string(size), kinds[k], size, 0});
  return all;
}

// What the erased symbols hold on arrival.
enum Fill { ZERO, RANDOM, TRUE_VALUES, SOME_TRUE };
const Fill fills[] = {ZERO, RANDOM, TRUE_VALUES, SOME_TRUE};

class ErasSolve : public testing::Test {
 protected:
  // A random codeword with a random filler byte behind it.
  Bytes codeword() {
    Bytes w(NN + 1);
    for (z_ui32 i = 0; i < KK; ++i) w[i] = static_cast<z_ui8>(rng());
    EXPECT_EQ(rs.encode_rs(w.data(), nullptr), 0);
    w[NN] = static_cast<z_ui8>(rng());
    return w;
  }

  // The received parity XOR the parity of the received information part.
  Bytes pdiff_of(const Bytes &word) {
    Bytes info(word.begin(), word.begin() + KK + 8), par(NP);
    EXPECT_EQ(rs.encode_rs(info.data(), par.data()), 0);
    for (z_ui32 j = 0; j < NP; ++j) par[j] ^= word[KK + j];
    return par;
  }

  void fill(Bytes &word, const Rows &rows, Fill how) {
    for (size_t i = 0; i < rows.size(); ++i) {
      z_ui8 &s = word[rows[i]];
      if (how == ZERO) s = 0;
      if (how == RANDOM) s = static_cast<z_ui8>(rng());
      if (how == SOME_TRUE && i % 2) s ^= static_cast<z_ui8>(1 + rng() % 255);
    }
  }

  // Damages count symbols outside rows; returns them.
  Rows add_errors(Bytes &word, const Rows &rows, z_ui32 count) {
    Rows outside;
    for (z_ui32 r = 0; r < NN; ++r)
      if (std::find(rows.begin(), rows.end(), r) == rows.end()) outside.push_back(static_cast<z_ui16>(r));
    std::shuffle(outside.begin(), outside.end(), rng);
    outside.resize(count);
    for (z_ui16 r : outside) word[r] ^= static_cast<z_ui8>(1 + rng() % 255);
    return outside;
  }

  Z_rsal rs{255, 140};
  std::mt19937 rng{20240611};
};

// Every consistent word: the decoder's codeword and result code. One object serves
// all patterns in turn, so nothing of an earlier pattern may linger.
TEST_F(ErasSolve, AgreesWithTheDecoderOnEveryPattern) {
  Z_eras z;
  for (const Pattern &p : patterns()) {
    const Rows rows = draw(p, rng);
    const z_ui16 f = static_cast<z_ui16>(rows.size());
    ASSERT_TRUE(z.prepare(rows.data(), f)) << p.name;
    ASSERT_EQ(z.size(), f);
    ASSERT_EQ(z.info_size(),
              static_cast<z_ui32>(std::count_if(rows.begin(), rows.end(), [](z_ui16 r) { return r < KK; })));
    for (Fill how : fills) {
      for (int trial = 0; trial < 2; ++trial) {
        const Bytes good = codeword();
        Bytes word = good;
        fill(word, rows, how);
        const Bytes pd = pdiff_of(word);
        Bytes ref = word, mine = word;
        const z_ui16 rc_ref = rs.eras_dec_rs(ref.data(), const_cast<z_ui16 *>(rows.data()), f);
        const z_ui16 rc = z.solve(mine.data(), pd.data());
        ASSERT_EQ(rc, rc_ref) << p.name << " fill " << how;
        ASSERT_EQ(mine, ref) << p.name << " fill " << how;
        ASSERT_EQ(mine, good) << p.name << " fill " << how;
        ASSERT_EQ(rc, word == good ? 0 : f) << p.name << " fill " << how;
        EXPECT_TRUE(z.may_solve(pd.data())) << p.name << " fill " << how;
        // Without the first check row ahead of the rest: the same.
        Bytes plain = word;
        ASSERT_EQ(z.solve(plain.data(), pd.data(), false), rc) << p.name << " fill " << how;
        ASSERT_EQ(plain, mine) << p.name << " fill " << how;
      }
    }
  }
}

// Errors outside the pattern: refused, word untouched, as long as f + errors stay
// within the distance 116; the decoder, the caller's fallback, still corrects those
// with 2e + f <= 115.
TEST_F(ErasSolve, RefusesErrorsOutsideThePattern) {
  Z_eras z;
  for (const Pattern &p : patterns()) {
    const Rows rows = draw(p, rng);
    const z_ui32 f = static_cast<z_ui32>(rows.size());
    if (f == NP) continue;  // every word agrees with a codeword there
    ASSERT_TRUE(z.prepare(rows.data(), f)) << p.name;
    const std::set<z_ui32> counts = {1u, 2u, std::max(1u, (NP - f) / 2), NP - f};
    for (z_ui32 e : counts) {
      const Bytes good = codeword();
      Bytes word = good;
      fill(word, rows, RANDOM);
      add_errors(word, rows, e);
      const Bytes pd = pdiff_of(word);
      // A word the first check refuses: so does may_solve, and solve alike either way.
      if (!z.may_solve(pd.data())) {
        Bytes mine = word;
        ASSERT_EQ(z.solve(mine.data(), pd.data()), 0xFFFF) << p.name << " e=" << e;
      }
      for (bool first : {true, false}) {
        Bytes mine = word;
        ASSERT_EQ(z.solve(mine.data(), pd.data(), first), 0xFFFF) << p.name << " e=" << e << " first " << first;
        ASSERT_EQ(mine, word) << p.name << " e=" << e << " first " << first;
      }
      if (2 * e + f > NP) continue;
      Bytes ref = word;
      const z_ui16 rc_ref = rs.eras_dec_rs(ref.data(), const_cast<z_ui16 *>(rows.data()), static_cast<z_ui16>(f));
      ASSERT_EQ(rc_ref, f + e) << p.name << " e=" << e;
      ASSERT_EQ(ref, good) << p.name << " e=" << e;
    }
  }
}

// The empty pattern: a codeword passes with 0, any damage is refused.
TEST_F(ErasSolve, EmptyPatternOnlyPassesCodewords) {
  Z_eras z;
  ASSERT_TRUE(z.prepare(nullptr, 0));
  Bytes word = codeword();
  EXPECT_EQ(z.solve(word.data(), pdiff_of(word).data()), 0);
  for (z_ui16 r : {0, 139, 140, 254}) {
    Bytes bad = word;
    bad[r] ^= 0x40;
    const Bytes before = bad;
    EXPECT_EQ(z.solve(bad.data(), pdiff_of(bad).data()), 0xFFFF) << r;
    EXPECT_EQ(bad, before);
  }
}

// A refused prepare leaves an object that fails every solve until the next prepare.
TEST_F(ErasSolve, PrepareRefusesPatternsOutsideTheCode) {
  Rows r139_254;
  for (z_ui16 r = 139; r < NN; ++r) r139_254.push_back(r);
  struct Case {
    const char *name;
    Rows rows;
  } cases[] = {
      {"116 rows 139..254", r139_254},   {"row 255", {3, 255}}, {"row 65535", {65535}}, {"a repeat", {7, 100, 7}},
      {"a repeated end", {254, 0, 254}},
  };
  const Rows good_rows = {5, 150};
  const Bytes good = codeword();
  Bytes word = good;
  word[5] ^= 1;
  word[150] ^= 2;
  const Bytes pd = pdiff_of(word);

  Z_eras fresh;
  Bytes w = word;
  EXPECT_FALSE(fresh.ready());
  EXPECT_EQ(fresh.solve(w.data(), pd.data()), 0xFFFF);
  EXPECT_EQ(w, word);

  for (const Case &c : cases) {
    Z_eras z;
    ASSERT_TRUE(z.prepare(good_rows.data(), 2));
    EXPECT_FALSE(z.prepare(c.rows.data(), static_cast<z_ui32>(c.rows.size()))) << c.name;
    EXPECT_FALSE(z.ready()) << c.name;
    EXPECT_EQ(z.size(), 0u) << c.name;
    Bytes v = word;
    EXPECT_EQ(z.solve(v.data(), pd.data()), 0xFFFF) << c.name;
    EXPECT_EQ(v, word) << c.name;
    ASSERT_TRUE(z.prepare(good_rows.data(), 2));
    EXPECT_EQ(z.solve(v.data(), pd.data()), 2) << c.name;
    EXPECT_EQ(v, good) << c.name;
  }
}

}  // namespace
