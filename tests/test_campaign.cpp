// Damage campaign: images of random texts hit by bursts, scattered errors and
// header damage, decoded, and every number checked. Within the code's power (at
// most 57 wrong symbols among bytes 0..254 of every column; the header either
// correctable or outvoted) the text comes back exactly and the corrected count is
// the number of damaged symbols of the data columns. Columns hit harder fail, one
// block each, and the blocks around them still come back. Every case is fixed by
// its seed, so a failure names a case that can be run again on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxtest.h"
#include "zgeom.h"
#include "zgeneral.h"
#include "zperem.h"

namespace {
using vxtest::Bytes;

const unsigned kT = 57;         // wrong symbols a column can take
const z_ui32 kRows = 255;       // symbols of a codeword; row 255 is filler

z_ui32 blocks_of(z_ui32 len) { return zgeom_blocks(len); }
z_ui32 depth_of(z_ui32 len) { return zgeom_depth(len); }

// Mostly short texts, some up to 300 KB, and the depth boundaries now and then.
z_ui32 pick_length(std::mt19937 &rng) {
  static const z_ui32 edges[] = {0, 1, 127, 128, 129, 65407, 65408, 65409, 65535, 65536, 65537};
  switch (rng() % 20) {
    case 0:
      return edges[rng() % (sizeof edges / sizeof edges[0])];
    case 1:
      return 150000 + rng() % 150001;
    case 2:
    case 3:
    case 4:
      return 16384 + rng() % 100000;
    default:
      return rng() % 16384;
  }
}

struct Decoded {
  z_ui16 rc = 0;
  z_ui64 fixed = 0, failed = 0;
  Bytes out;
};

// The image of plain, made in-process. The encoder's buffer holds the text and the
// five bytes behind it, as the file driver hands it over.
Bytes encode(const Bytes &plain) {
  Bytes in(plain);
  in.resize(plain.size() + 5, 0);
  Z_perem z;
  testing::internal::CaptureStdout();
  const z_ui16 rc = z.code(in.data(), static_cast<z_ui32>(plain.size()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  z_pui8 p;
  z_ui32 n;
  z.get_out(p, n);
  return Bytes(p, p + n);
}

// threads < 0 leaves the engine at its default.
Decoded decode(const Bytes &img, int threads) {
  Bytes in(img);
  in.resize(img.size() + 5, 0);
  Z_perem z;
  if (threads >= 0) z.set_threads(static_cast<unsigned>(threads));
  Decoded d;
  testing::internal::CaptureStdout();
  d.rc = z.decode(in.data(), static_cast<z_ui32>(img.size()));
  testing::internal::GetCapturedStdout();
  z.get_stat(d.fixed, d.failed);
  z_pui8 p;
  z_ui32 n;
  z.get_out(p, n);
  d.out.assign(p, p + n);
  return d;
}

// An image being damaged, with the bookkeeping the expected results come from.
class Damage {
 public:
  explicit Damage(const Bytes &image)
      : img(image), kper(static_cast<z_ui32>(image.size() / 256)), hit_(image.size(), 0), cnt_(kper, 0),
        over_(kper, 0) {}

  // XORs x into byte (row, col) unless the byte was hit before or its column holds
  // kT wrong symbols already (columns marked `over` take any number).
  void hit(z_ui32 row, z_ui32 col, z_ui8 x) {
    const size_t off = static_cast<size_t>(row) * kper + col;
    if (x == 0 || hit_[off] || (col == 0 && row < 120 && locked_word_[row / 4])) return;
    if (row < kRows && cnt_[col] >= kT && !over_[col]) return;
    img[off] ^= x;
    hit_[off] = 1;
    if (row < kRows) ++cnt_[col];
  }
  void hit_offset(size_t off, z_ui8 x) { hit(static_cast<z_ui32>(off / kper), static_cast<z_ui32>(off % kper), x); }
  void allow_over(z_ui32 col) { over_[col] = 1; }
  // Keeps the header's length word k as it is from now on.
  void lock_word(unsigned k) { locked_word_[k] = true; }
  unsigned wrong(z_ui32 col) const { return cnt_[col]; }

  // Damaged symbols of the data columns 1..blocks that stay within the limit.
  z_ui64 correctable_in_data(z_ui32 blocks) const {
    z_ui64 n = 0;
    for (z_ui32 c = 1; c <= blocks; ++c)
      if (!over_[c]) n += cnt_[c];
    return n;
  }

  Bytes img;
  const z_ui32 kper;

 private:
  std::vector<z_ui8> hit_;
  std::vector<unsigned> cnt_;
  std::vector<z_ui8> over_;
  bool locked_word_[30] = {};
};

z_ui8 nonzero(std::mt19937 &rng) { return static_cast<z_ui8>(1 + rng() % 255); }

// n distinct rows out of 0..254.
std::vector<z_ui32> some_rows(std::mt19937 &rng, unsigned n) {
  std::vector<z_ui32> rows(kRows);
  for (z_ui32 j = 0; j < kRows; ++j) rows[j] = j;
  std::shuffle(rows.begin(), rows.end(), rng);
  rows.resize(n);
  return rows;
}

// One contiguous burst of at most kT * kper bytes, which puts at most kT wrong
// bytes into any column; now and then the longest one.
void burst(Damage &d, std::mt19937 &rng) {
  const size_t size = d.img.size();
  const size_t longest = static_cast<size_t>(kT) * d.kper;
  const size_t len = rng() % 4 == 0 ? longest : 1 + rng() % longest;
  const size_t start = rng() % size;
  const bool fill = rng() % 3 == 0;  // overwritten with one value, or random XOR
  const z_ui8 v = static_cast<z_ui8>(rng());
  for (size_t o = start; o < start + len && o < size; ++o) d.hit_offset(o, fill ? static_cast<z_ui8>(d.img[o] ^ v) : nonzero(rng));
}

// Up to kT errors at random rows of every column (header, data and unused ones),
// some columns at exactly kT, and a few filler bytes.
void scatter(Damage &d, std::mt19937 &rng) {
  for (z_ui32 c = 0; c < d.kper; ++c) {
    unsigned n = rng() % 5 == 0 ? kT : rng() % (kT + 1);
    for (z_ui32 row : some_rows(rng, n)) d.hit(row, c, nonzero(rng));
    if (rng() % 8 == 0) d.hit(kRows, c, nonzero(rng));
  }
}

enum class Kind { Burst, Scatter, Mixed, HeaderVote, BeyondBound };

struct Case {
  Kind kind;
  unsigned seed;
};

std::string kind_name(Kind k) {
  static const char *const names[] = {"Burst", "Scatter", "Mixed", "HeaderVote", "BeyondBound"};
  return names[static_cast<int>(k)];
}

std::string case_name(const testing::TestParamInfo<Case> &info) {
  return kind_name(info.param.kind) + "_" + std::to_string(info.param.seed);
}

void PrintTo(const Case &c, std::ostream *os) { *os << kind_name(c.kind) << " seed " << c.seed; }

// The header beyond correction while the length still wins the vote: with 16 or
// more of the 30 words intact whatever the others hold, with fewer only when
// every damaged word is different from all others.
void outvote_header(Damage &d, std::mt19937 &rng, z_ui32 len) {
  d.allow_over(0);
  std::vector<unsigned> words(30);
  for (unsigned k = 0; k < 30; ++k) words[k] = k;
  std::shuffle(words.begin(), words.end(), rng);
  const unsigned intact = 2 + rng() % 28;
  std::vector<z_ui32> used{len};
  for (unsigned i = 0; i < 30 - intact; ++i) {
    const unsigned k = words[i];
    if (intact >= 16) {
      for (z_ui32 j = 0; j < 4; ++j) d.hit(4 * k + j, 0, rng() % 2 ? nonzero(rng) : 0);
    } else {
      z_ui32 w;
      do {
        w = static_cast<z_ui32>(rng());
      } while (std::find(used.begin(), used.end(), w) != used.end());
      used.push_back(w);
      for (z_ui32 j = 0; j < 4; ++j) d.hit(4 * k + j, 0, static_cast<z_ui8>((w ^ len) >> (8 * j)));
    }
  }
  // Later damage leaves the words alone, so the vote stays as arranged here.
  for (unsigned k = 0; k < 30; ++k) d.lock_word(k);
  // Enough wrong bytes behind the words that the column cannot be decoded.
  for (z_ui32 row : some_rows(rng, kRows)) {
    if (row >= 120 && d.wrong(0) < kT + 20) d.hit(row, 0, nonzero(rng));
  }
}

class Campaign : public testing::TestWithParam<Case> {};

TEST_P(Campaign, RestoresWithinTheBoundAndCountsExactly) {
  const Case cs = GetParam();
  std::mt19937 rng(0x5eed0000u + cs.seed * 7919u + static_cast<unsigned>(cs.kind) * 104729u);
  const z_ui32 len = pick_length(rng);
  const Bytes plain = vxtest::random_bytes(len, rng());
  const Bytes image = encode(plain);
  const z_ui32 blocks = blocks_of(len), kper = depth_of(len);
  ASSERT_EQ(image.size(), 256u * kper);

  Damage d(image);
  std::vector<z_ui32> ruined;
  switch (cs.kind) {
    case Kind::Burst:
      burst(d, rng);
      break;
    case Kind::Scatter:
      scatter(d, rng);
      break;
    case Kind::Mixed:
      for (unsigned i = 1 + rng() % 3; i > 0; --i) burst(d, rng);
      scatter(d, rng);
      break;
    case Kind::HeaderVote:
      outvote_header(d, rng, len);
      scatter(d, rng);
      ASSERT_GT(d.wrong(0), kT);
      break;
    case Kind::BeyondBound:
      if (blocks == 0) break;
      for (unsigned i = 1 + rng() % 6; i > 0; --i) {
        const z_ui32 c = 1 + rng() % blocks;
        if (std::find(ruined.begin(), ruined.end(), c) != ruined.end()) continue;
        ruined.push_back(c);
        d.allow_over(c);
        for (z_ui32 row : some_rows(rng, kT + 3 + rng() % (kRows - kT - 2))) d.hit(row, c, nonzero(rng));
      }
      scatter(d, rng);
      break;
  }

  const z_ui64 expect_fixed = d.correctable_in_data(blocks);
  // Half the cases on the one-column path, half on the default engine.
  const int threads = cs.seed % 2 ? -1 : 0;
  SCOPED_TRACE("threads=" + std::to_string(threads) + " length=" + std::to_string(len));
  {
    const Decoded r = decode(d.img, threads);
    ASSERT_EQ(r.out.size(), len);
    EXPECT_EQ(r.failed, ruined.size());
    EXPECT_EQ(r.fixed, expect_fixed);
    if (ruined.empty()) {
      EXPECT_EQ(r.rc, std::min<z_ui64>(expect_fixed, Z_FAIL - 1));
      EXPECT_TRUE(r.out == plain);
    } else {
      EXPECT_EQ(r.rc, Z_FAIL);
      for (z_ui32 c = 1; c <= blocks; ++c) {
        if (std::find(ruined.begin(), ruined.end(), c) != ruined.end()) continue;
        const size_t o = static_cast<size_t>(c - 1) * 128;
        const size_t n = std::min<size_t>(128, len - o);
        ASSERT_TRUE(std::equal(plain.begin() + o, plain.begin() + o + n, r.out.begin() + o)) << "block " << c;
      }
    }
  }
}

std::vector<Case> cases(Kind k, unsigned n) {
  std::vector<Case> v;
  for (unsigned s = 0; s < n; ++s) v.push_back({k, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Burst, Campaign, testing::ValuesIn(cases(Kind::Burst, 60)), case_name);
INSTANTIATE_TEST_SUITE_P(Scatter, Campaign, testing::ValuesIn(cases(Kind::Scatter, 60)), case_name);
INSTANTIATE_TEST_SUITE_P(Mixed, Campaign, testing::ValuesIn(cases(Kind::Mixed, 50)), case_name);
INSTANTIATE_TEST_SUITE_P(HeaderVote, Campaign, testing::ValuesIn(cases(Kind::HeaderVote, 50)), case_name);
// Columns past the bound go through the burst search, each case a second or more:
// a default run takes the first 20 of the 60 (ctest -C long runs them all).
INSTANTIATE_TEST_SUITE_P(BeyondBound, Campaign, testing::ValuesIn(cases(Kind::BeyondBound, vxtest::full_length() ? 60 : 20)),
                         case_name);

// 58 errors are one more than the code guarantees, but its 115 syndromes can still
// pin down a locator of degree 58, and then the column is corrected. (From 59 on,
// as in the campaign's ruined columns with 60 or more, that does not happen.) So a
// column with exactly 58 errors either fails or comes back right, counted in full.
TEST(CampaignEdge, FiftyEightErrorsAreCorrectedExactlyOrReported) {
  const z_ui32 len = 30000;
  const z_ui32 blocks = blocks_of(len);
  z_ui64 corrected_columns = 0;
  for (unsigned seed = 0; seed < 10; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(900 + seed);
    const Bytes plain = vxtest::random_bytes(len, rng());
    Damage d(encode(plain));
    std::vector<z_ui32> cols;
    while (cols.size() < 20) {
      const z_ui32 c = 1 + rng() % blocks;
      if (std::find(cols.begin(), cols.end(), c) != cols.end()) continue;
      cols.push_back(c);
      d.allow_over(c);
      for (z_ui32 row : some_rows(rng, kT + 1)) d.hit(row, c, nonzero(rng));
    }
    const Decoded r = decode(d.img, seed % 2 ? -1 : 0);
    ASSERT_LE(r.failed, cols.size());
    EXPECT_EQ(r.fixed, (kT + 1) * (cols.size() - r.failed));
    EXPECT_EQ(r.rc, r.failed ? z_ui64{Z_FAIL} : r.fixed);
    ASSERT_EQ(r.out.size(), len);
    z_ui64 wrong_blocks = 0;
    for (z_ui32 c = 1; c <= blocks; ++c) {
      const size_t o = static_cast<size_t>(c - 1) * 128;
      const size_t n = std::min<size_t>(128, len - o);
      const bool same = std::equal(plain.begin() + o, plain.begin() + o + n, r.out.begin() + o);
      if (!same) {
        ++wrong_blocks;
        EXPECT_NE(std::find(cols.begin(), cols.end(), c), cols.end()) << "block " << c;
      }
    }
    EXPECT_LE(wrong_blocks, r.failed);
    corrected_columns += cols.size() - r.failed;
  }
  RecordProperty("corrected_of_200", static_cast<int>(corrected_columns));
}

// A tie in the vote goes to the word that comes first. With the header column
// beyond correction and its words split 15 to 15 between the true length and
// another one, the first word decides; the data columns are intact, so a shorter
// length gives a prefix of the text, a longer one adds the last block's padding
// (byte p of a block is p) and unused, all-zero columns.
TEST(CampaignVote, TieGoesToTheFirstWord) {
  const z_ui32 len = 5000;
  const Bytes plain = vxtest::random_bytes(len, 77);
  // As images were before their filler row carried records of the length.
  const Bytes image = vxcontainer::without_records(encode(plain));
  struct Row {
    z_ui32 other;
    bool first_is_true;
  };
  const Row table[] = {{len, true}, {3000, true}, {3000, false}, {9000, false}, {4999, false}};
  for (const Row &row : table) {
    SCOPED_TRACE("other=" + std::to_string(row.other) + " first_true=" + std::to_string(row.first_is_true));
    Damage d(image);
    d.allow_over(0);
    for (unsigned k = 0; k < 30; ++k) {
      const bool is_true = (k % 2 == 0) == row.first_is_true;
      if (is_true) continue;
      for (z_ui32 j = 0; j < 4; ++j) d.hit(4 * k + j, 0, static_cast<z_ui8>((row.other ^ len) >> (8 * j)));
    }
    std::mt19937 rng(row.other);
    for (z_ui32 r : some_rows(rng, kRows))
      if (r >= 120 && d.wrong(0) < 100) d.hit(r, 0, nonzero(rng));

    const z_ui32 want = row.first_is_true ? len : row.other;
    Bytes expect(plain.begin(), plain.begin() + std::min(want, len));
    if (len % 128 != 0) {
      for (z_ui32 p = len % 128; expect.size() < want && p < 128; ++p) expect.push_back(static_cast<z_ui8>(p));
    }
    expect.resize(want, 0);
    const Decoded r = decode(d.img, 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_TRUE(r.out == expect) << "length " << r.out.size();
  }
}

// Through the real program: the exit status and the last progress line, which
// carries the final counters.
struct BinaryCase {
  const char *name;
  z_ui32 len;
  unsigned ruin;  // data columns given more than kT errors
  bool bursts;
  bool header;
};

using vxtest::last_line;

TEST(CampaignBinary, StatusOutputAndCounters) {
  const BinaryCase table[] = {
      {"clean", 20000, 0, false, false},   {"bursts", 70000, 0, true, false}, {"vote", 3000, 0, false, true},
      {"ruined", 40000, 3, true, false},   {"all_ruined", 300, 3, false, true}, {"edge", 65409, 1, true, true},
  };
  unsigned seed = 1;
  for (const BinaryCase &bc : table) {
    SCOPED_TRACE(bc.name);
    std::mt19937 rng(seed++);
    vxtest::TempDir dir;
    const Bytes plain = vxtest::random_bytes(bc.len, rng());
    vxtest::write_file(dir.file("plain"), plain);
    vxtest::Run enc = vxtest::run_vx("-c plain image", dir.path());
    ASSERT_EQ(enc.status, 0) << enc.err;
    const Bytes image = vxtest::read_file(dir.file("image"));
    ASSERT_TRUE(image == encode(plain));

    const z_ui32 blocks = blocks_of(bc.len);
    Damage d(image);
    std::vector<z_ui32> ruined;
    for (unsigned i = 0; i < bc.ruin && i < blocks; ++i) {
      const z_ui32 c = blocks - i * (blocks / bc.ruin > 0 ? blocks / bc.ruin : 1);
      if (std::find(ruined.begin(), ruined.end(), c) != ruined.end()) continue;
      ruined.push_back(c);
      d.allow_over(c);
      for (z_ui32 row : some_rows(rng, 100)) d.hit(row, c, nonzero(rng));
    }
    if (bc.header) outvote_header(d, rng, bc.len);
    if (bc.bursts)
      for (int i = 0; i < 3; ++i) burst(d, rng);
    vxtest::write_file(dir.file("image"), d.img);

    vxtest::Run dec = vxtest::run_vx("-d image restored", dir.path());
    const Bytes out = vxtest::read_file(dir.file("restored"));
    // A ruined block's bytes as received can still be the file's (those of the
    // last, short block of the edge case): the digest proves them, or shows them
    // wrong.
    EXPECT_EQ(dec.status, out == plain ? 0 : 3) << dec.err;
    if (ruined.empty()) {
      EXPECT_EQ(dec.status, 0);
    }
    if (dec.status == 0) {
      EXPECT_EQ(dec.err, "");
    }
    // The last line's counts are the verdict's: a block the digest proved is no
    // block lost.
    char want[160];
    std::snprintf(want, sizeof want, "Decode %2.2d%%  Error corrected=%llu  Non correctable block=%zu",
                  blocks > 1 ? static_cast<int>(static_cast<z_ui64>(blocks - 1) * 128 * 100 / bc.len) : 0,
                  static_cast<unsigned long long>(d.correctable_in_data(blocks)), dec.status == 0 ? 0 : ruined.size());
    EXPECT_EQ(last_line(dec.out), want);
    ASSERT_EQ(out.size(), bc.len);
    if (ruined.empty()) {
      EXPECT_TRUE(out == plain);
    }
  }
}

}  // namespace
