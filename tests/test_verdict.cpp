// Verdicts from evidence. The rules for damage past the bound, each as a table of
// evidence and the verdict it must give, on small synthetic cases, so that a
// rule's failure names the rule; the weighing of readings by the digest; and
// whole images of the kinds that lost data before the digest decided, through the
// container, both engines and the streaming driver alike, and through vx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxdamage.h"
#include "vxtest.h"
#include "zdigest.h"
#include "zfiller.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zjudge.h"
#include "zperem.h"
#include "zrsco.h"
#include "zverdict.h"

namespace {
using vxcontainer::depth_of;
using vxcontainer::encode;
using vxcontainer::rows_burst;
using vxcontainer::text_file;
using vxdamage::Bytes;

// A codeword of the container's code for 128 data bytes.
Bytes codeword(const Bytes &data) {
  z_ui8 col[300] = {0};
  std::copy(data.begin(), data.end(), col);
  Z_rsco rsc(128);
  rsc.code(col);
  return Bytes(col, col + ZGEOM_COLUMN);
}

Bytes random_block(std::mt19937 &rng) {
  Bytes b(ZGEOM_BLOCK);
  for (auto &x : b) x = static_cast<z_ui8>(rng());
  return b;
}

Bytes word_of(const Bytes &cw) {
  Bytes w(cw);
  w.resize(300, 0);
  return w;
}

// ---------------------------------------------------------------- shared rules

// A span is the rows one adds one by one, clipped to the codeword's rows 0..254,
// across the boundaries of its 64-row words.
TEST(JudgeRules, SpansOfRows) {
  const int table[][2] = {{60, 159}, {0, 0},   {0, 63},  {63, 64},  {64, 127}, {1, 254},  {-5, 3},
                          {-1, -1},  {10, 9},  {200, 300}, {254, 254}, {255, 260}, {0, 254}, {127, 192}};
  for (const auto &t : table) {
    Zrows one_by_one;
    for (int j = std::max(t[0], 0); j <= t[1] && j < static_cast<int>(ZGEOM_CODE); ++j) one_by_one.add(static_cast<z_ui32>(j));
    const Zrows s = Zrows::span(t[0], t[1]);
    EXPECT_TRUE(s == one_by_one) << t[0] << ".." << t[1];
    EXPECT_EQ(s.count(), one_by_one.count()) << t[0] << ".." << t[1];
  }
}

TEST(JudgeRules, SpareCheckSymbols) {
  const struct {
    z_ui32 erasures, errors;
    bool left;
  } table[] = {{107, 0, true}, {108, 0, false}, {99, 4, true}, {99, 5, false}, {0, 53, true}, {0, 54, false}};
  for (const auto &r : table)
    EXPECT_EQ(zjudge_spare_left(r.erasures, r.errors), r.left) << r.erasures << " erasures, " << r.errors << " errors";
}

TEST(JudgeRules, NeverANonzeroWordToZeros) {
  Bytes zero(ZGEOM_COLUMN, 0), one(ZGEOM_COLUMN, 0);
  one[200] = 7;
  EXPECT_TRUE(zjudge_to_zeros(one.data(), zero.data()));
  EXPECT_FALSE(zjudge_to_zeros(zero.data(), zero.data()));
  EXPECT_FALSE(zjudge_to_zeros(one.data(), one.data()));
  // The filler byte is no part of the word.
  Bytes filler(ZGEOM_COLUMN, 0);
  filler[255] = 9;
  EXPECT_FALSE(zjudge_to_zeros(filler.data(), zero.data()));
}

// A burst of `rows` rows from `first` on over a codeword, taken as erasures through
// rows that cover it, some of them, or more than a correction may take; over a
// block of zeros, accepted only where zeros may be proposed.
TEST(JudgeRules, BurstWindowAccepted) {
  std::mt19937 rng(3);
  const Bytes data = random_block(rng);
  const Bytes cw = codeword(data);
  Z_rsco rsc(128);
  const struct {
    const char *what;
    int first, last;      // the burst
    int wfirst, wlast;    // the window taken as erasures
    bool zeros;           // over the block of zeros
    bool allow_zero;
    bool accepted;
  } table[] = {
      {"a 60-row burst in its window", 20, 79, 20, 79, false, false, true},
      {"a 60-row burst, 10 of its rows as erasures: 8 check symbols not to spare", 20, 79, 20, 29, false, false, false},
      {"a 60-row burst, half its rows as erasures", 20, 79, 20, 49, false, false, true},
      {"the window wider than 107 rows", 20, 79, 0, 110, false, false, false},
      {"a 100-row burst with 7 rows to spare", 0, 99, 0, 99, false, false, true},
      {"over zeros, zeros not allowed", 30, 89, 30, 89, true, false, false},
      {"over zeros, zeros allowed", 30, 89, 30, 89, true, true, true},
  };
  for (const auto &t : table) {
    SCOPED_TRACE(t.what);
    Bytes w = word_of(t.zeros ? Bytes(ZGEOM_COLUMN, 0) : cw);
    for (int j = t.first; j <= t.last; ++j) w[j] ^= static_cast<z_ui8>(1 + rng() % 255);
    const Bytes before = w;
    const z_ui16 rc = zjudge_accept(rsc, w.data(), Zrows::span(t.wfirst, t.wlast), Zrows(), t.allow_zero);
    EXPECT_EQ(rc != Z_FAIL, t.accepted);
    const Bytes want = t.zeros ? Bytes(ZGEOM_COLUMN, 0) : cw;
    if (t.accepted) {
      EXPECT_TRUE(std::equal(w.begin(), w.begin() + 255, want.begin()));
    } else {
      EXPECT_TRUE(w == before) << "a refused correction leaves the word";
    }
  }
}

TEST(JudgeRules, WindowSolutionStands) {
  std::mt19937 rng(5);
  const Bytes cw = codeword(random_block(rng));
  Bytes bad_sums = cw;
  bad_sums[3] ^= 1;  // data changed, its sums not
  Bytes received = cw;
  received[0] ^= 1;
  Z_rsco rsc(128);
  const Zrows window = Zrows::span(10, 79);
  const struct {
    const char *what;
    const Bytes *solution;
    Zrows rows;
    bool first, proofs, stands;
  } table[] = {
      {"the first window", &cw, window, true, false, true},
      {"a later window", &cw, window, false, false, false},
      {"where zeros proven damage decide", &cw, window, true, true, false},
      {"more rows than a correction may take", &cw, Zrows::span(0, 107), true, false, false},
      {"checksums that do not match", &bad_sums, window, true, false, false},
  };
  for (const auto &t : table)
    EXPECT_EQ(zjudge_window_stands(rsc, received.data(), t.solution->data(), t.rows, t.first, t.proofs), t.stands)
        << t.what;
  const Bytes zero(ZGEOM_COLUMN, 0);
  EXPECT_FALSE(zjudge_window_stands(rsc, received.data(), zero.data(), window, true, false)) << "to zeros";
}

// ---------------------------------------------------------------- fill-ins

TEST(JudgeFill, LongRunsOfZerosAsErasures) {
  std::mt19937 rng(7);
  const Bytes cw = codeword(random_block(rng));
  Z_rsco rsc(128);
  const struct {
    const char *what;
    z_ui32 zeroed;     // rows zeroed, in runs the tile shows
    z_ui32 errors;     // further wrong bytes
    bool restores;
  } table[] = {
      {"77 rows zeroed", 77, 0, true},
      {"100 rows zeroed and 5 errors", 100, 5, true},
      {"115 rows zeroed", 115, 0, true},
      {"116 rows zeroed: no check symbol left", 116, 0, false},
      {"no row zeroed: nothing to add", 0, 0, false},
      {"60 rows zeroed and 30 errors", 60, 30, false},
  };
  for (const auto &t : table) {
    SCOPED_TRACE(t.what);
    Bytes w = word_of(cw);
    std::vector<z_ui32> rows(255);
    for (z_ui32 j = 0; j < 255; ++j) rows[j] = j;
    std::shuffle(rows.begin(), rows.end(), rng);
    Zrows runs;
    for (z_ui32 i = 0; i < t.zeroed; ++i) {
      w[rows[i]] = 0;
      runs.add(rows[i]);
    }
    for (z_ui32 i = t.zeroed; i < t.zeroed + t.errors; ++i) w[rows[i]] ^= static_cast<z_ui8>(1 + rng() % 255);
    const z_ui16 rc = zjudge_fill_zero_runs(rsc, w.data(), runs, Zrows());
    EXPECT_EQ(rc != Z_FAIL, t.restores);
    if (t.restores) {
      EXPECT_TRUE(std::equal(w.begin(), w.begin() + 255, cw.begin()));
    }
  }
}

TEST(JudgeFill, ZeroRunsOfATile) {
  const z_ui32 W = 40;
  std::vector<z_ui8> rows(ZGEOM_COLUMN * W, 0x55);
  auto row = [&](z_ui32 j) { return rows.data() + j * W; };
  std::fill(row(3) + 10, row(3) + 18, 0);  // 8 in a row
  std::fill(row(4) + 10, row(4) + 17, 0);  // 7 in a row: chance
  std::fill(row(5), row(5) + W, 0);        // the whole row
  std::vector<Zrows> runs(W);
  zjudge_zero_runs(rows.data(), W, W, runs.data());
  for (z_ui32 q = 0; q < W; ++q) {
    EXPECT_EQ(runs[q].has(3), q >= 10 && q < 18) << q;
    EXPECT_FALSE(runs[q].has(4)) << q;
    EXPECT_TRUE(runs[q].has(5)) << q;
  }
}

TEST(JudgeFill, DataRowsAsReceived) {
  std::mt19937 rng(11);
  const Bytes cw = codeword(random_block(rng));
  Bytes wrong_data = cw, wrong_sum = cw;
  wrong_data[5] ^= 0x20;
  wrong_sum[133] ^= 0x20;
  const struct {
    const char *what;
    const Bytes *word;
    Zrows missing;
    bool stand;
  } table[] = {
      {"every row as sent", &cw, Zrows(), true},
      {"parity rows lost", &cw, Zrows::span(140, 254), true},
      {"cut behind row 130: one sum whole", &cw, Zrows::span(131, 254), true},
      {"a data row lost", &cw, Zrows::span(127, 254), false},
      {"a data byte wrong", &wrong_data, Zrows::span(140, 254), false},
      {"a sum wrong", &wrong_sum, Zrows(), false},
      {"a wrong sum that did not arrive whole", &wrong_sum, Zrows::span(134, 254), true},
  };
  for (const auto &t : table) EXPECT_EQ(zjudge_data_rows_stand(t.word->data(), t.missing), t.stand) << t.what;
}

// ---------------------------------------------------------------- blocks of zeros

// A tile of data columns and zero blocks: received zeros that decode to zeros, and
// what the columns that decoded to a nonzero block prove of the runs of zeros.
TEST(JudgeZeros, SuspectsDecidedByTheRunsTheyLieIn) {
  std::mt19937 rng(13);
  Z_rsco rsc(128);
  const z_ui32 W = 64;
  const struct {
    const char *what;
    bool sectors_zeroed;  // lost sectors: rows 40..79 of every column, 80..239 of the first 16
  } table[] = {{"zeroed sectors across data", true}, {"noise over true zero blocks", false}};
  for (const auto &c : table) {
    SCOPED_TRACE(c.what);
    // Even columns data, odd ones zero blocks.
    std::vector<Bytes> sent(W);
    for (z_ui32 q = 0; q < W; ++q) sent[q] = q % 2 == 0 ? codeword(random_block(rng)) : Bytes(ZGEOM_COLUMN, 0);
    std::vector<z_ui8> rows(ZGEOM_COLUMN * W);
    for (z_ui32 q = 0; q < W; ++q)
      for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) rows[j * W + q] = sent[q][j];
    if (c.sectors_zeroed) {
      for (z_ui32 j = 40; j < 80; ++j) std::fill(rows.begin() + j * W, rows.begin() + (j + 1) * W, 0);
      for (z_ui32 j = 80; j < 240; ++j) std::fill(rows.begin() + j * W, rows.begin() + j * W + 16, 0);
    } else {
      for (z_ui32 q = 1; q < W; q += 2)
        for (z_ui32 e = 0; e < 3; ++e) rows[(e * 80 + q) % 255 * W + q] = static_cast<z_ui8>(1 + rng() % 255);
    }
    // The unique decode of every column.
    std::vector<z_ui8> words(ZGEOM_COLUMN * W);
    std::vector<z_ui16> res(W);
    for (z_ui32 q = 0; q < W; ++q) {
      z_ui8 w[300] = {0};
      zgeom_gather(rows.data(), W, q, w);
      res[q] = rsc.decode(w);
      std::memcpy(words.data() + q * ZGEOM_COLUMN, w, ZGEOM_COLUMN);
    }
    Zjudge_tile t;
    t.rows = rows.data();
    t.pitch = W;
    t.W = W;
    t.words = words.data();
    t.res = res.data();
    std::vector<Zjudge_unique> unique;
    zjudge_zero_tile(rsc, t, &unique);
    if (c.sectors_zeroed) {
      // The data columns zeroed in 200 rows decode to zeros; the columns that still
      // decode show the zeros of rows 40..79 to be damage, and the first ones can
      // then be told neither from zeros nor from their blocks: lost, their unique
      // decode (zeros) kept for the digest.
      for (z_ui32 q = 0; q < 16; q += 2) EXPECT_EQ(res[q], Z_FAIL) << q;
      for (z_ui32 q = 16; q < W; q += 2)
        EXPECT_EQ(res[q], std::count_if(sent[q].begin() + 40, sent[q].begin() + 80, [](z_ui8 b) { return b != 0; })) << q;
      ASSERT_EQ(unique.size(), 8u);
      for (const Zjudge_unique &u : unique) {
        EXPECT_EQ(u.q % 2, 0u);
        EXPECT_TRUE(std::all_of(u.bytes, u.bytes + ZGEOM_BLOCK, [](z_ui8 b) { return b == 0; }));
      }
    } else {
      // Without lost sectors, random errors over zero blocks are corrected.
      for (z_ui32 q = 1; q < W; q += 2) EXPECT_EQ(res[q], 3u) << q;
      EXPECT_TRUE(unique.empty());
    }
  }
}

TEST(JudgeZeros, HeaderRowsReceivedAsZero) {
  // A length whose header block has no parity byte that is zero: every zero in
  // the parity rows below is damage.
  z_ui32 length = 1000;
  z_ui8 truth[300];
  for (;; ++length) {
    std::memset(truth, 0, sizeof truth);
    for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(truth + 4 * k, length);
    Z_rsco rsc(128);
    rsc.code(truth);
    if (std::none_of(truth + ZGEOM_INFO, truth + ZGEOM_CODE, [](z_ui8 b) { return b == 0; })) break;
  }
  const struct {
    const char *what;
    std::vector<z_ui32> zeroed;
    bool decoded;
    z_ui32 proven;
  } table[] = {
      {"two copy bytes and a parity byte zeroed, the block known", {0, 1, 150}, true, 3},
      {"one zero is chance", {150}, true, 0},
      {"copies known, parity taken for nonzero", {0, 200, 201}, false, 3},
      {"the zero bytes of the copies are no proof", {2, 3}, false, 0},
  };
  for (const auto &t : table) {
    Bytes received(truth, truth + ZGEOM_COLUMN);
    for (z_ui32 j : t.zeroed) received[j] = 0;
    const Zrows z = zjudge_head_zeroed(received.data(), Zrows(), t.decoded ? truth : nullptr, length, true);
    EXPECT_EQ(z.count(), t.proven) << t.what;
  }
}

// ---------------------------------------------------------------- shifts

TEST(JudgeShift, CorrectionsThatAreTheBytesBesideThem) {
  std::mt19937 rng(17);
  Bytes image(200000);
  for (auto &b : image) b = static_cast<z_ui8>(rng());
  const auto read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) {
    for (z_ui32 i = 0; i < n; ++i) buf[i] = off + i < image.size() ? image[off + i] : 0;
  };
  const struct {
    const char *what;
    long long d;  // the samples are the bytes this far away; 0: random values
    bool repeat;  // the image a repeating block
    long long seen;
  } table[] = {
      {"a byte inserted", -1, false, -1},
      {"a sector dropped", 512, false, 512},
      {"4 KiB inserted", -4096, false, -4096},
      {"a burst of random bytes", 0, false, 0},
      {"blocks that repeat", 1, true, 0},
  };
  for (const auto &t : table) {
    SCOPED_TRACE(t.what);
    if (t.repeat) std::fill(image.begin(), image.end(), 0x41);
    std::vector<Zshift_sample> s;
    for (int i = 0; i < 64; ++i) {
      const z_ui64 off = 50000 + 1000 * i;
      s.push_back({off, t.d ? image[off + t.d] : static_cast<z_ui8>(1 + rng() % 255)});
    }
    EXPECT_EQ(zjudge_shift(s, read), t.seen);
  }
}

// ---------------------------------------------------------------- the verdict

// A band of four columns weighed by the digest: what each source gave for the one
// column they differ on, which bytes are the file's, and what must stand.
TEST(Verdict, TheDigestDecides) {
  std::mt19937 rng(19);
  const Bytes block = random_block(rng), other = random_block(rng), zeros(ZGEOM_BLOCK, 0);
  struct Case {
    const char *what;
    z_ui16 unique, rules, fill;
    const Bytes *unique_bytes, *rules_bytes, *fill_bytes;
    const Bytes *truth;  // column 2 of the file
    bool trusted;        // the digest read for certain (not only as received)
    Zreading winner;
    bool confirmed;
    z_ui64 lost;
  };
  const Case table[] = {
      {"the rules doubt a block of zeros", 0, Z_FAIL, Z_FAIL, &zeros, &block, nullptr, &zeros, true, ZREAD_UNIQUE, true, 0},
      {"the rules' block as received is the file's", 0, Z_FAIL, Z_FAIL, &zeros, &block, nullptr, &block, true, ZREAD_RULES,
       true, 0},
      {"the rules restore the block the decoder took for zeros", 0, 90, Z_FAIL, &zeros, &block, nullptr, &block, true,
       ZREAD_RULES_FIRST, true, 0},
      {"a fill-in where nothing restores", Z_FAIL, Z_FAIL, 80, &other, &other, &block, &block, true, ZREAD_UNIQUE, true, 0},
      {"nothing matches a trusted digest: the doubtful block", 0, Z_FAIL, Z_FAIL, &zeros, &block, nullptr, &other, true,
       ZREAD_RULES, false, 1},
      {"nothing matches a digest as received: the rules' failures", 0, 12, Z_FAIL, &zeros, &block, nullptr, &other, false,
       ZREAD_RULES, false, 0},
  };
  for (const Case &c : table) {
    SCOPED_TRACE(c.what);
    // Columns 1..4: 1, 3 and 4 alike in every reading.
    Bytes file;
    std::vector<Bytes> cols = {random_block(rng), *c.truth, random_block(rng), random_block(rng)};
    for (const Bytes &b : cols) file.insert(file.end(), b.begin(), b.end());
    Z_verdict v;
    v.begin_image(file.size(), 0, Z_digest::of(file.data(), file.size()), c.trusted);
    Bytes plain = file;
    std::copy(c.rules_bytes->begin(), c.rules_bytes->end(), plain.begin() + ZGEOM_BLOCK);
    const std::vector<z_ui16> res = {0, c.rules, 0, 0};
    Zverdict_column col;
    col.q = 1;
    col.unique = c.unique;
    col.rules = c.rules;
    col.fill = c.fill;
    col.unique_bytes = c.unique_bytes->data();
    col.fill_bytes = c.fill_bytes ? c.fill_bytes->data() : nullptr;
    v.compose(0, 1, 4, plain.data(), plain.size(), res.data(), {col});
    v.feed(0, plain.data(), plain.size());
    v.decide();
    EXPECT_EQ(v.winner(), c.winner);
    EXPECT_EQ(v.confirmed(), c.confirmed);
    EXPECT_EQ(v.lost(), c.lost);
    // What went out, with the standing reading's bytes put in place.
    v.patch([&](z_ui32 cc, const z_ui8 *b, z_ui32 n) { std::copy(b, b + n, plain.begin() + zgeom_plain_offset(cc)); },
            [&](z_ui32, z_ui32) { ADD_FAILURE() << "no block was kept as received"; });
    if (c.confirmed) {
      EXPECT_TRUE(plain == file);
    } else {
      EXPECT_TRUE(std::equal(c.rules_bytes->begin(), c.rules_bytes->end(), plain.begin() + ZGEOM_BLOCK))
          << "nothing proven: the rules' reading, as ever";
    }
  }
}

TEST(Verdict, WithoutADigestTheRulesDecide) {
  Z_verdict v;
  v.begin_image(256, 0, 0, false);
  EXPECT_FALSE(v.judging());
  EXPECT_EQ(v.primary(), ZREAD_RULES);
  Bytes plain(256, 1);
  const std::vector<z_ui16> res = {Z_FAIL, 3};
  v.compose(0, 1, 2, plain.data(), plain.size(), res.data(), {});
  v.feed(0, plain.data(), plain.size());
  v.decide();
  EXPECT_EQ(v.winner(), ZREAD_RULES);
  EXPECT_FALSE(v.confirmed());
  EXPECT_EQ(v.lost(), 1u);
  EXPECT_EQ(v.counts().corrected, 3u);
  ASSERT_EQ(v.lost_ranges().kept(), 1u);
  EXPECT_EQ(v.lost_ranges().from(0), 0u);
  EXPECT_EQ(v.lost_ranges().to(0), 128u);
}

TEST(Verdict, RangesKeepTheFirstFew) {
  Zranges r;
  for (z_ui64 b = 1; b < 20; ++b)
    if (b != 3 && (b < 9 || b % 2 == 0)) r.add(128 * b, 128 * b + 128);
  // Blocks 1-2, 4-8, then 10, 12, ..., 18: 7 ranges of 12 blocks, the first 5 kept.
  EXPECT_EQ(r.count(), 7u);
  EXPECT_EQ(r.blocks(), 12u);
  ASSERT_EQ(r.kept(), Zranges::KEPT);
  EXPECT_EQ(r.from(0), 128u);
  EXPECT_EQ(r.to(0), 384u);
  EXPECT_EQ(r.from(1), 512u);
  EXPECT_EQ(r.to(1), 1152u);
  EXPECT_EQ(r.from(4), 1792u);
  // Block 0 before them: the first range goes on from it.
  Zranges all;
  all.add(0, 128);
  all.add_all(r);
  EXPECT_EQ(all.count(), 7u);
  EXPECT_EQ(all.blocks(), 13u);
  EXPECT_EQ(all.from(0), 0u);
  EXPECT_EQ(all.to(0), 384u);
}

}  // namespace

// ---------------------------------------------------------------- whole images

namespace {
enum Kind { RANDOM, SPARSE, THIRDS };

// A file of random bytes; a sparse one (a disk image: runs of zero blocks between
// runs of data); random, then zeros, then random.
Bytes file_of(Kind k, size_t len, std::mt19937 &rng) {
  Bytes b = vxdamage::random_bytes(len, rng);
  if (k == SPARSE)
    for (size_t i = 0; i < len; ++i)
      if ((i / 4096) % 8 != 0) b[i] = 0;
  if (k == THIRDS) std::fill(b.begin() + len / 3, b.begin() + 2 * len / 3, 0);
  return b;
}

struct Trial {
  const char *what;
  Kind kind;
  size_t len;
  void (*damage)(Bytes &img, std::mt19937 &rng);
};

// Each kind of damage of the table: within the bound but doubted by the
// rules, past the bound where a proposal restores, data rows that arrived, images
// cut short or with a lost header block. The digest proves them all.
const Trial kTrials[] = {
    {"a 40-row burst of random bytes over a sparse file", SPARSE, 300000,
     [](Bytes &img, std::mt19937 &rng) { rows_burst(img, 100, 40, -1, rng); }},
    {"a 50-row burst of 0xFF over a file with a zero third", THIRDS, 300000,
     [](Bytes &img, std::mt19937 &rng) { rows_burst(img, 30, 50, 0xFF, rng); }},
    {"12 wrong bytes a column over a sparse file", SPARSE, 200000,
     [](Bytes &img, std::mt19937 &rng) {
       for (size_t c = 0; c < depth_of(img); ++c) vxdamage::errors_in_column(img, c, 12, rng);
     }},
    {"zeroed sectors across data into zero blocks, garbage over others", THIRDS, 300000,
     [](Bytes &img, std::mt19937 &rng) {
       const size_t D = depth_of(img);
       // Zeroed runs from the end of the first third on, in 40 rows.
       for (size_t j = 60; j < 100; ++j)
         for (size_t c = 100000 / 128 - 300; c < 100000 / 128 + 300; ++c) img[j * D + c] = 0;
       for (size_t j = 150; j < 153; ++j)
         for (size_t c = 120000 / 128; c < 120000 / 128 + 200; ++c) img[j * D + c] = static_cast<z_ui8>(rng());
     }},
    {"an 80-row burst of 0xFF over a sparse file", SPARSE, 300000,
     [](Bytes &img, std::mt19937 &rng) { rows_burst(img, 120, 80, 0xFF, rng); }},
    {"a 100-row burst of random bytes over a sparse file", SPARSE, 300000,
     [](Bytes &img, std::mt19937 &rng) { rows_burst(img, 10, 100, -1, rng); }},
    {"the parity rows destroyed", RANDOM, 100000,
     [](Bytes &img, std::mt19937 &rng) { rows_burst(img, 140, 115, -1, rng); }},
    {"30 % of the 4 KiB sectors zeroed in random data", RANDOM, 1000000,
     [](Bytes &img, std::mt19937 &rng) {
       for (size_t s = 0; s < img.size(); s += 4096)
         if (rng() % 100 < 30) std::fill(img.begin() + s, img.begin() + std::min(img.size(), s + 4096), 0);
     }},
    {"the header block destroyed, its copies too", RANDOM, 300000,
     [](Bytes &img, std::mt19937 &rng) {
       const size_t D = depth_of(img);
       for (size_t j = 0; j < ZGEOM_CODE; ++j) img[j * D] = static_cast<z_ui8>(rng());
     }},
    {"cut to 130 rows", RANDOM, 300000, [](Bytes &img, std::mt19937 &) { img.resize(130 * depth_of(img) + 17); }},
};

class Proven : public testing::TestWithParam<size_t> {};

// The image decoded in memory by the one-column path and by the bulk engine: status
// 0 and the file's bytes from both, the same results, and what `also` checks of
// each decoder. The result.
template <typename Also>
vxcontainer::Result restored_by_both_engines(const Bytes &img, const Bytes &plain, Also also) {
  vxcontainer::Result ref;
  for (unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Z_perem z;
    z.set_threads(threads);
    const vxcontainer::Result r = vxcontainer::run(z, img, true);
    EXPECT_NE(r.rc, Z_FAIL);
    EXPECT_TRUE(r.out == plain);
    also(z);
    if (threads == 0)
      ref = r;
    else
      EXPECT_TRUE(r == ref) << "the engines agree";
  }
  return ref;
}
}  // namespace

// In memory, by the one-column path and the bulk engine, and through vx (the
// streaming driver): the same bytes and counts, and status 0 with the file's
// bytes. The rules alone lost blocks in each, or said nothing certain.
TEST_P(Proven, ByTheDigest) {
  const Trial &t = kTrials[GetParam()];
  std::mt19937 rng(23 + static_cast<unsigned>(GetParam()));
  const Bytes plain = file_of(t.kind, t.len, rng);
  Bytes img = encode(plain);
  t.damage(img, rng);
  const vxcontainer::Result ref = restored_by_both_engines(img, plain, [](const Z_perem &) {});
  EXPECT_EQ(ref.failed, 0u);
  vxtest::TempDir dir;
  vxtest::write_file(dir.file("img.vx"), img);
  const vxtest::Run d = vxtest::run_vx("-d img.vx out", dir.path());
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("out")) == plain);
  EXPECT_EQ(vxtest::last_line(d.out), vxtest::last_line(ref.progress)) << "the progress lines count as ever";
  const vxtest::Run s = vxtest::run_vx("-t img.vx", dir.path());
  EXPECT_EQ(s.status, 4) << s.out;
  EXPECT_NE(s.out.find(", 0 blocks lost, "), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("digest matches; refresh advised"), std::string::npos) << s.out;
  // A refresh in the same one pass: the image vx -c makes of the file, whichever
  // reading stood.
  const vxtest::Run r = vxtest::run_vx("-r img.vx fresh.vx", dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("fresh.vx")) == encode(plain));
}

INSTANTIATE_TEST_SUITE_P(Damage, Proven, testing::Range<size_t>(0, sizeof kTrials / sizeof kTrials[0]),
                         [](const testing::TestParamInfo<size_t> &i) { return std::to_string(i.param); });

// ---------------------------------------------------------------- shifts undone

namespace {
// Bytes inserted (by > 0) or dropped at column `col` of row `row` of an image.
Bytes shifted(const Bytes &img, size_t row, size_t col, long long by) {
  Bytes b = img;
  const size_t at = std::min(b.size(), row * depth_of(img) + col);
  if (by > 0)
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<size_t>(by), 0x5A);
  else
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
            b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + static_cast<size_t>(-by))));
  return b;
}
}  // namespace

// Bytes inserted or dropped at one place or two, from the first byte on to row
// 250, with errors within the bound besides: each column decodes from its own
// bytes again, in memory by both engines, and the places are found where they are.
// Images made before the digest and the records realign by their header column,
// once it is found: not when the first byte is gone or one put in front, which
// moves its every byte, nor at a second place behind the copies of the length,
// whose rows only the digest tells.
TEST(Realigned, ShiftsUndone) {
  std::mt19937 rng(37);
  const struct {
    const char *what;
    Kind kind;
    size_t row, col;
    long long by;
    size_t row2;  // a second place, or 0
    long long by2;
    bool errors;  // 20 wrong bytes a column besides
    bool old_too;  // also an image made before the digest and the records
  } table[] = {
      {"the first byte dropped", RANDOM, 0, 0, -1, 0, 0, false, false},
      {"a byte put in front", THIRDS, 0, 0, 1, 0, 0, false, false},
      {"a byte written twice in row 3", RANDOM, 3, 100, 1, 0, 0, false, true},
      {"512 bytes dropped in row 60", SPARSE, 60, 5, -512, 0, 0, false, true},
      {"2,048 bytes inserted in row 100, errors besides", RANDOM, 100, 1000, 2048, 0, 0, true, true},
      {"4,096 bytes dropped in row 150", THIRDS, 150, 77, -4096, 0, 0, false, true},
      {"3 bytes inserted in row 250", RANDOM, 250, 300, 3, 0, 0, false, true},
      {"2 dropped in row 30, 512 inserted in row 120", RANDOM, 30, 9, -2, 120, 512, false, false},
      // Two places among the copies of the length, which read alike a period of
      // them (4 rows) farther, in a sparse file, whose sampled columns are mostly zeros.
      {"2,048 dropped from the first byte on, 2,048 in row 96", SPARSE, 0, 0, -2048, 96, -2048, false, false},
      {"4,096 dropped from the first byte on, 4,096 in row 43", SPARSE, 0, 0, -4096, 43, -4096, false, false},
      {"4,096 dropped in row 3 and in row 73", SPARSE, 3, 782, -4096, 73, -4096, false, false},
  };
  for (const auto &t : table) {
    const Bytes plain = file_of(t.kind, 200000, rng);
    for (bool digest : {true, false}) {
      if (!digest && !t.old_too) continue;
      SCOPED_TRACE(std::string(t.what) + (digest ? "" : ", no digest"));
      const Bytes img = digest ? encode(plain) : vxcontainer::without_digest(encode(plain));
      Bytes bad = shifted(img, t.row, t.col, t.by);
      if (t.row2) bad = shifted(bad, t.row2, 0, t.by2);
      if (t.errors)
        for (size_t c = 0; c < depth_of(img); ++c) vxdamage::errors_in_column(bad, c, 20, rng);
      restored_by_both_engines(bad, plain, [&](const Z_perem &z) {
        // (An image made before the records whose header block still decodes
        // restores through its corrections alone.)
        if (!digest && z.realignment().empty()) return;
        ASSERT_EQ(z.realignment().size(), t.row2 ? 2u : 1u);
        EXPECT_EQ(z.realignment()[0].by, t.by);
        // The place lies in the rows found, or before the image.
        const size_t at = t.row * depth_of(img) + t.col;
        EXPECT_LE(z.realignment()[0].from, std::max<size_t>(at, 1));
        EXPECT_GE(z.realignment()[0].to + 1, at);
      });
    }
  }
}

// A file of one data block whose first word is a length of the image's depth (a
// sparse file's first bytes): a byte dropped early in the header column moves data
// column 1 under the header's places, and what is gathered there decodes to that
// block, which is no header block (its copies differ). Taken for the header, it
// gave a length of 225 and no digest: status 0 with 225 of the 5,000 bytes. With
// the records, the place is found and the file restored; an image made before them
// has three copies of its length left, two that agree give it, and the header
// block that decodes once realigned bears the place out.
TEST(Realigned, DataBlockUnderTheHeaderPlaces) {
  Bytes plain(5000, 0);
  plain[0] = 225;
  const Bytes img = encode(plain);
  restored_by_both_engines(shifted(img, 9, 84, -1), plain, [&](const Z_perem &z) {
    ASSERT_EQ(z.realignment().size(), 1u);
    EXPECT_EQ(z.realignment()[0].by, -1);
  });
  restored_by_both_engines(shifted(vxcontainer::without_digest(img), 9, 84, -1), plain, [&](const Z_perem &z) {
    ASSERT_EQ(z.realignment().size(), 1u);
    EXPECT_EQ(z.realignment()[0].by, -1);
  });
}

// Through vx: -d restores and says where it realigned, -t names it (a refresh
// gives back the image as written), and -r writes it; the streaming driver agrees
// with the decode in memory.
TEST(Realigned, ThroughVx) {
  std::mt19937 rng(41);
  const Bytes plain = file_of(RANDOM, 300000, rng);
  const Bytes img = encode(plain);
  vxtest::TempDir dir;
  for (long long by : {-1ll, 2048ll}) {
    SCOPED_TRACE(std::to_string(by) + " bytes in row 60");
    const Bytes bad = shifted(img, 60, 33, by);
    vxtest::write_file(dir.file("img.vx"), bad);
    std::remove(dir.file("out").c_str());
    const vxtest::Run d = vxtest::run_vx("-d img.vx out", dir.path());
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(vxtest::read_file(dir.file("out")) == plain);
    const std::string n = by < 0 ? "1 byte dropped" : "2,048 bytes inserted";
    EXPECT_NE(d.err.find("Note: image realigned: " + n + " between offsets "), std::string::npos) << d.err;
    Z_perem z;
    EXPECT_EQ(vxtest::last_line(d.out), vxtest::last_line(vxcontainer::run(z, bad, true).progress));
    const vxtest::Run t = vxtest::run_vx("-t img.vx", dir.path());
    EXPECT_EQ(t.status, 4) << t.out;
    EXPECT_NE(t.out.find("image realigned, digest matches; refresh advised"), std::string::npos) << t.out;
    const vxtest::Run r = vxtest::run_vx("-r img.vx", dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(vxtest::read_file(dir.file("img.vx")) == img) << "the image as written";
  }
}

// Images in a row (cat a.vx b.vx): -d restores the bytes of each in turn, -t sums
// them in its one line, -r refreshes each and drops none, also when the first lost
// its header block, and when only the second is damaged (the first goes into the
// fresh images as it was read).
TEST(ImagesInARow, EachInTurn) {
  std::mt19937 rng(43);
  const Bytes a = file_of(RANDOM, 300000, rng), b = file_of(THIRDS, 70000, rng);
  const Bytes ia = encode(a), ib = encode(b);
  Bytes both = ia;
  both.insert(both.end(), ib.begin(), ib.end());
  Bytes plain = a;
  plain.insert(plain.end(), b.begin(), b.end());
  vxtest::TempDir dir;
  for (int ruined : {0, 1, 2}) {
    SCOPED_TRACE(ruined == 1 ? "the first image's header block and 80 rows ruined"
                 : ruined == 2 ? "ten bytes of the second image's column 5 wrong"
                               : "as written");
    Bytes img = both;
    if (ruined == 1) rows_burst(img, 20, 80, -1, rng);  // rows of the first image only
    for (size_t j = 0; ruined == 2 && j < 10; ++j) img[ia.size() + j * depth_of(ib) + 5] ^= 0x5A;
    vxtest::write_file(dir.file("ab.vx"), img);
    std::remove(dir.file("ab.out").c_str());
    const vxtest::Run d = vxtest::run_vx("-d ab.vx ab.out", dir.path());
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(vxtest::read_file(dir.file("ab.out")) == plain);
    const vxtest::Run t = vxtest::run_vx("-t ab.vx", dir.path());
    EXPECT_EQ(t.status, ruined ? 4 : 0) << t.out;
    EXPECT_NE(t.out.find(", 0 blocks lost, 0 bytes unreadable, "), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("appended"), std::string::npos) << t.out;
    const vxtest::Run r = vxtest::run_vx("-r ab.vx", dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(vxtest::read_file(dir.file("ab.vx")) == both) << "both images as written";
  }
}

// ---------------------------------------------------------------- the campaign

namespace {
struct Figures {
  unsigned exact0 = 0, wrong0 = 0, exact3 = 0, wrong3 = 0, lost_within = 0, exact3_known = 0;
};

const char *const kDamageKinds[] = {"bytes inserted, dropped or doubled", "bursts of 1-57 rows", "zeroed runs",
                                     "bursts of 58-107 rows", "10-40 % of sectors zeroed", "cut at rows 100-255"};

// One trial: a file of one of four kinds, one kind of damage (kDamageKinds), decoded
// in memory.
void trial(unsigned t, std::mt19937 &rng, Figures &f) {
  const size_t lengths[] = {5000, 70000, 300000};
  const size_t len = lengths[t % 3];
  const unsigned kind = (t / 3) % 4;
  const Bytes plain = kind == 0 ? file_of(RANDOM, len, rng) : kind == 1 ? text_file(len, rng)
                                                           : file_of(kind == 2 ? SPARSE : THIRDS, len, rng);
  Bytes img = encode(plain);
  const size_t D = depth_of(img);
  bool within = false;
  std::string what;
  switch ((t / 12) % 6) {
    case 0: {  // bytes inserted, dropped or written twice
      const size_t at = (rng() % 251) * D + rng() % D, n = std::vector<size_t>{1, 2, 3, 512, 2048, 4096}[rng() % 6];
      const unsigned how = rng() % 3;
      if (how == 0) img.insert(img.begin() + at, n, 0x33);
      if (how == 1) img.erase(img.begin() + at, img.begin() + std::min(img.size(), at + n));
      if (how == 2) img.insert(img.begin() + at, img.begin() + at, img.begin() + std::min(img.size(), at + n));
      what = "shifted";
      break;
    }
    case 1: {  // a burst within the bound
      const size_t rows = 1 + rng() % 57;
      rows_burst(img, rng() % (256 - rows), rows, std::vector<int>{-1, 0, 0xFF}[rng() % 3], rng);
      within = true;
      what = std::to_string(rows) + "-row burst";
      break;
    }
    case 2: {  // zeroed runs of 512 bytes and a little garbage, every column within the bound
      for (int i = 0; i < 20; ++i) {
        const size_t at = (rng() % 200) * D + rng() % D;
        std::fill(img.begin() + at, img.begin() + std::min(img.size(), at + 512), 0);
      }
      within = true;  // a run covers a column at most once: 20 wrong bytes a column at most
      what = "zeroed runs";
      break;
    }
    case 3: {  // a burst past the bound
      const size_t rows = 58 + rng() % 50;
      rows_burst(img, rng() % (256 - rows), rows, std::vector<int>{-1, 0, 0xFF}[rng() % 3], rng);
      what = std::to_string(rows) + "-row burst";
      break;
    }
    case 4: {  // lost sectors
      const unsigned pct = 10 + rng() % 31;
      for (size_t s = 0; s < img.size(); s += 4096)
        if (rng() % 100 < pct) std::fill(img.begin() + s, img.begin() + std::min(img.size(), s + 4096), 0);
      what = std::to_string(pct) + "% of sectors zeroed";
      break;
    }
    default: {  // cut short
      const size_t row = 100 + rng() % 156;
      img.resize(row * D + rng() % D);
      what = "cut at row " + std::to_string(row);
      break;
    }
  }
  Z_perem z;
  z.set_threads(4);
  const vxcontainer::Result r = vxcontainer::run(z, img, true);
  const bool ok = r.rc != Z_FAIL, exact = r.out == plain;
  const bool known = z.image_verdict().judging() && !z.length_guessed();
  if (ok && !exact) ADD_FAILURE() << "status 0 with wrong bytes, trial " << t << ": " << what;
  if (within && !(ok && exact)) ADD_FAILURE() << "damage within the bound lost data, trial " << t << ": " << what;
  if (!ok && exact && known) ADD_FAILURE() << "status 3 with the file's bytes and its digest, trial " << t << ": " << what;
  f.exact0 += ok && exact;
  f.wrong0 += ok && !exact;
  f.exact3 += !ok && exact;
  f.wrong3 += !ok && !exact;
  f.lost_within += within && !(ok && exact);
  f.exact3_known += !ok && exact && known;
}
}  // namespace

// A seeded campaign over the damage of the table on four kinds of file:
// never status 0 with wrong bytes, nothing lost within the bound, never status 3
// with the file's bytes where the digest is known. The default run takes a sample
// of the trials (ctest -C long, or --long, runs them all); the figures are printed.
TEST(Campaign, VerdictsRestOnEvidence) {
  std::mt19937 rng(31);
  Figures by_kind[6];
  const unsigned trials = 1440;
  for (unsigned t = 0; t < trials; ++t) {
    std::mt19937 one(rng());
    if (!vxtest::in_sample(t, 24)) continue;
    trial(t, one, by_kind[(t / 12) % 6]);
  }
  for (unsigned k = 0; k < 6; ++k) {
    const Figures &f = by_kind[k];
    std::printf("campaign, %s: status 0 exact %u, status 0 wrong %u, status 3 exact %u (%u with the digest known), "
                "status 3 wrong %u; lost within the bound %u\n",
                kDamageKinds[k], f.exact0, f.wrong0, f.exact3, f.exact3_known, f.wrong3, f.lost_within);
  }
}

// A seeded campaign of shifts: 1, 2, 3, 512, 2,048 and 4,096 bytes dropped,
// inserted or written twice, at rows 0, 1, 3, 60, 100, 150, 200 and 250, in the
// middle of a row and at its start, on the four kinds of file, at one place or two.
// Never status 0 with wrong bytes; the figures are printed. A sample by default,
// every trial with ctest -C long (or --long).
TEST(Campaign, Shifts) {
  const size_t sizes[] = {1, 2, 3, 512, 2048, 4096};
  const size_t rows[] = {0, 1, 3, 60, 100, 150, 200, 250};
  std::mt19937 seeds(47);
  unsigned exact0 = 0, wrong0 = 0, lost3 = 0, trials = 0, t = 0;
  for (size_t n : sizes)
    for (int how = 0; how < 3; ++how)
      for (size_t row : rows)
        for (bool mid : {true, false})
          for (unsigned kind = 0; kind < 4; ++kind)
            for (unsigned places = 1; places <= 2; ++places, ++t) {
              std::mt19937 rng(seeds());
              if (!vxtest::in_sample(t, 48)) continue;
              const Bytes plain = kind == 0 ? file_of(RANDOM, 200000, rng) : kind == 1 ? text_file(200000, rng)
                                                                        : file_of(kind == 2 ? SPARSE : THIRDS, 200000, rng);
              Bytes img = encode(plain);
              const size_t D = depth_of(img);
              for (unsigned p = 0; p < places; ++p) {
                const size_t r = p == 0 ? row : (row + 37 + rng() % 150) % 251;
                const size_t at = std::min(img.size(), r * D + (mid ? D / 2 : 0));
                if (how == 0) img.erase(img.begin() + at, img.begin() + std::min(img.size(), at + n));
                if (how == 1) img.insert(img.begin() + at, n, static_cast<z_ui8>(rng()));
                if (how == 2) img.insert(img.begin() + at, img.begin() + at, img.begin() + std::min(img.size(), at + n));
              }
              Z_perem z;
              z.set_threads(4);
              const vxcontainer::Result res = vxcontainer::run(z, img, true);
              const bool ok = res.rc != Z_FAIL, exact = res.out == plain;
              if (ok && !exact) ADD_FAILURE() << "status 0 with wrong bytes, trial " << t;
              exact0 += ok && exact;
              wrong0 += ok && !exact;
              lost3 += !ok;
              ++trials;
            }
  std::printf("shift campaign: %u trials: status 0 exact %u, status 3 %u, status 0 wrong %u\n", trials, exact0, lost3,
              wrong0);
}
