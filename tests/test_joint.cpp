// The joint location of the rows in error against groups built with chosen rows and
// error values: the rows found are the rows in error exactly when the rank proves
// them, never a row outside them, and the erasure decode with the rows found gives
// every column back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zgeom.h"
#include "zgfv.h"
#include "zjoint.h"
#include "zrsco.h"

namespace {
typedef std::vector<z_ui8> Bytes;

// A group of l codewords, rows 0..254 side by side (byte j of column q at j * l + q).
struct Group {
  z_ui32 l;
  Bytes clean, rows;
};

Group codewords(z_ui32 l, std::mt19937 &rng) {
  Group g{l, Bytes(static_cast<size_t>(ZGEOM_COLUMN) * l), {}};
  Z_rsco rsc(128);
  for (z_ui32 q = 0; q < l; ++q) {
    z_ui8 word[300] = {0};
    for (z_ui32 j = 0; j < ZGEOM_BLOCK; ++j) word[j] = static_cast<z_ui8>(rng());
    rsc.code(word);
    zgeom_scatter(word, g.clean.data(), l, q);
  }
  g.rows = g.clean;
  return g;
}

// How the error values of a row are drawn across the columns.
enum Values { VARIED, CONSTANT };

void damage(Group &g, const std::vector<z_ui32> &rows, z_ui32 qa, z_ui32 qb, Values v, std::mt19937 &rng) {
  for (z_ui32 j : rows) {
    const z_ui8 c = static_cast<z_ui8>(1 + rng() % 255);
    for (z_ui32 q = qa; q < qb; ++q) g.rows[j * g.l + q] ^= v == CONSTANT ? c : static_cast<z_ui8>(1 + rng() % 255);
  }
}

std::vector<z_ui32> pick_rows(z_ui32 n, std::mt19937 &rng, std::vector<z_ui32> must = {}) {
  std::vector<z_ui32> all;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (std::find(must.begin(), must.end(), j) == must.end()) all.push_back(j);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(n - must.size());
  all.insert(all.end(), must.begin(), must.end());
  std::sort(all.begin(), all.end());
  return all;
}

Zrows set_of(const std::vector<z_ui32> &rows) {
  Zrows r;
  for (z_ui32 j : rows) r.add(j);
  return r;
}

Bytes syndromes(const Group &g) {
  Bytes syn(static_cast<size_t>(g.l) * 128);
  zjoint_syndromes(g.rows.data(), g.l, g.l, syn.data(), 128);
  return syn;
}

// Every column decoded with the rows found and the erased ones as erasures gives its
// codeword back.
void expect_decodes(const Group &g, const Zrows &eras, z_ui32 qa, z_ui32 qb) {
  Z_rsco rsc(128);
  z_ui16 pos[ZGEOM_COLUMN];
  const z_ui32 f = eras.list(pos);
  for (z_ui32 q = qa; q < qb; ++q) {
    z_ui8 word[300] = {0}, want[ZGEOM_COLUMN];
    zgeom_gather(g.rows.data(), g.l, q, word);
    zgeom_gather(g.clean.data(), g.l, q, want);
    ASSERT_NE(rsc.decode_eras(word, pos, f), 0xFFFF) << "column " << q;
    ASSERT_EQ(0, std::memcmp(word, want, ZGEOM_CODE)) << "column " << q;
  }
}

struct Case {
  std::string name;
  z_ui32 rows;     // rows in error
  z_ui32 l;        // columns
  Values values;
  z_ui32 erased;   // rows known missing besides (disjoint from the rows in error)
  bool edges;      // rows 0 and 254 among the rows in error
  bool proven;     // what the location must come to
};

const Case kCases[] = {
    {"Sixty_rows_256_columns", 60, 256, VARIED, 0, false, true},
    {"Rows_114_columns_114", 114, 114, VARIED, 0, false, true},
    {"Rows_114_columns_113", 114, 113, VARIED, 0, false, false},
    {"Rows_114_columns_256", 114, 256, VARIED, 0, true, true},
    {"Rows_115_columns_256", 115, 256, VARIED, 0, false, false},
    {"Rows_115_columns_115", 115, 115, VARIED, 0, false, false},
    {"Constant_values", 40, 256, CONSTANT, 0, false, false},
    {"Edge_rows", 80, 128, VARIED, 0, true, true},
    {"Erased_and_located", 70, 128, VARIED, 40, true, true},
    {"Erased_114_in_all", 84, 100, VARIED, 30, false, true},
    {"Erased_115_in_all", 85, 128, VARIED, 30, false, false},
    {"Columns_8192", 100, 8192, VARIED, 0, false, true},
    {"No_row_in_error", 0, 64, VARIED, 20, false, true},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Locate : public testing::TestWithParam<Case> {};
}  // namespace

TEST_P(Locate, AgainstTheRowsInError) {
  const Case &k = GetParam();
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(k.name)));
  for (int round = 0; round < 3; ++round) {
    Group g = codewords(k.l, rng);
    const std::vector<z_ui32> edge_rows = k.edges ? std::vector<z_ui32>{0, 254} : std::vector<z_ui32>{};
    std::vector<z_ui32> both = pick_rows(k.rows + k.erased, rng, edge_rows);
    // The erased rows are the last ones drawn, never the edge rows.
    std::vector<z_ui32> bad, gone;
    std::vector<z_ui32> order = both;
    std::shuffle(order.begin(), order.end(), rng);
    for (z_ui32 j : order) {
      const bool edge = k.edges && (j == 0 || j == 254);
      (gone.size() < k.erased && !edge ? gone : bad).push_back(j);
    }
    damage(g, bad, 0, k.l, k.values, rng);
    // The erased rows read as zero, whatever the columns held there.
    for (z_ui32 j : gone)
      for (z_ui32 q = 0; q < k.l; ++q) g.rows[j * k.l + q] = 0;
    const Bytes syn = syndromes(g);
    const Zjoint_found f = zjoint_locate(syn.data(), 128, k.l, set_of(gone));
    const Zrows truth = set_of(bad);
    // Never a row outside the rows in error, nor an erased one, when they are few
    // enough to prove anything.
    if (k.rows + k.erased <= ZJOINT_MOST) {
      EXPECT_EQ(f.rows.minus(truth), Zrows()) << k.name;
    }
    EXPECT_EQ(f.proven, k.proven) << k.name << " rank " << f.rank << " found " << f.rows.count();
    if (!k.proven) continue;
    EXPECT_EQ(f.used, k.l);
    EXPECT_EQ(f.rows, truth);
    EXPECT_EQ(f.rank, k.rows);
    expect_decodes(g, f.rows | set_of(gone), 0, k.l);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, Locate, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

// A burst that moves by a row inside the group: its union is one row more than
// either side has. The location stops at the column where the rank would pass what
// it can prove, and each side located alone gives its own rows.
TEST(Locate, BurstMovedByARowPartsTheGroup) {
  std::mt19937 rng(7);
  const z_ui32 l = 300, split = 150;
  Group g = codewords(l, rng);
  std::vector<z_ui32> left, right;
  for (z_ui32 j = 60; j < 174; ++j) left.push_back(j + 1), right.push_back(j);
  damage(g, left, 0, split, VARIED, rng);
  damage(g, right, split, l, VARIED, rng);
  const Bytes syn = syndromes(g);
  const Zjoint_found a = zjoint_locate(syn.data(), 128, l, Zrows());
  ASSERT_EQ(a.used, split);
  EXPECT_TRUE(a.proven);
  EXPECT_EQ(a.rows, set_of(left));
  expect_decodes(g, a.rows, 0, split);
  const Zjoint_found b = zjoint_locate(syn.data() + split * 128, 128, l - split, Zrows());
  EXPECT_EQ(b.used, l - split);
  EXPECT_TRUE(b.proven);
  EXPECT_EQ(b.rows, set_of(right));
  expect_decodes(g, b.rows, split, l);
}

namespace {
// Whether the error values of columns span all f rows, against a rank worked out
// byte by byte: vectors drawn at random, drawn from fewer dimensions than f, with
// zero and repeated columns among them, and fewer columns than rows.
z_ui8 gf_mul(z_ui8 a, z_ui8 b) { return zgfv_exp()[zgfv_log()[a] + zgfv_log()[b]]; }

z_ui32 rank_of(std::vector<Bytes> v, z_ui32 f) {
  z_ui32 r = 0;
  for (z_ui32 c = 0; c < f && r < v.size(); ++c) {
    size_t p = r;
    while (p < v.size() && !v[p][c]) ++p;
    if (p == v.size()) continue;
    std::swap(v[r], v[p]);
    const z_ui8 inv = zgfv_exp()[255 - zgfv_log()[v[r][c]]];
    for (size_t i = r + 1; i < v.size(); ++i) {
      const z_ui8 k = gf_mul(v[i][c], inv);
      for (z_ui32 x = 0; x < f; ++x) v[i][x] ^= gf_mul(k, v[r][x]);
    }
    ++r;
  }
  return r;
}

struct Span {
  const char *name;
  z_ui32 f, n;  // rows, columns
  z_ui32 dims;  // dimensions the values are drawn from (f: at random)
};

const Span kSpans[] = {
    {"OneRow", 1, 3, 1},          {"Rows17", 17, 40, 17},         {"Rows100", 100, 256, 100},
    {"Rows114", 114, 256, 114},   {"Rows100OneShort", 100, 256, 99}, {"Rows33Of20", 33, 256, 20},
    {"FewerColumns", 64, 63, 64}, {"AsManyColumns", 48, 48, 48},   {"Rows114OneShort", 114, 200, 113},
};

class Spans : public testing::TestWithParam<Span> {};

TEST_P(Spans, AgainstTheRankByteByByte) {
  const Span &k = GetParam();
  std::mt19937 rng(k.f * 1000 + k.n + k.dims);
  for (int round = 0; round < 4; ++round) {
    std::vector<Bytes> base(k.dims, Bytes(k.f));
    for (Bytes &b : base)
      for (z_ui8 &x : b) x = static_cast<z_ui8>(rng());
    std::vector<Bytes> cols(k.n, Bytes(k.f, 0));
    for (z_ui32 q = 0; q < k.n; ++q) {
      if (q % 37 == 5) continue;  // a column with no error in these rows
      if (q % 41 == 7 && q > 0) {
        cols[q] = cols[q - 1];
        continue;
      }
      if (k.dims == k.f) {
        for (z_ui8 &x : cols[q]) x = static_cast<z_ui8>(rng());
        continue;
      }
      for (const Bytes &b : base) {
        const z_ui8 c = static_cast<z_ui8>(rng());
        for (z_ui32 x = 0; x < k.f; ++x) cols[q][x] ^= gf_mul(c, b[x]);
      }
    }
    Bytes err(static_cast<size_t>(k.n) * 128, 0);
    for (z_ui32 q = 0; q < k.n; ++q) std::copy(cols[q].begin(), cols[q].end(), err.begin() + q * 128);
    EXPECT_EQ(zjoint_errors_span(err.data(), k.n, k.f), rank_of(cols, k.f) == k.f) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Joint, Spans, testing::ValuesIn(kSpans),
                         [](const testing::TestParamInfo<Span> &i) { return i.param.name; });

TEST(Spans, NoRowsOrMoreThanALocationTakes) {
  Bytes err(256 * 128, 1);
  EXPECT_FALSE(zjoint_errors_span(err.data(), 256, 0));
  EXPECT_FALSE(zjoint_errors_span(err.data(), 256, ZJOINT_MOST + 1));
}
}  // namespace

// ---------------------------------------------------------------- through the binary

#include "vxtest.h"

namespace {
enum File { RANDOM_FILE, TEXT_FILE, SPARSE_FILE };
enum Fill { GARBAGE, ONES, BURST, BURST_AND_ERRORS };

struct Target {
  const char *name;
  File file;
  size_t len;
  Fill fill;
  z_ui32 sector;   // bytes of a sector (a burst: its rows)
  unsigned percent;
  bool restores;   // exact with status 0; otherwise never status 0 with wrong bytes
};

void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }

Bytes file_of(File f, size_t len, std::mt19937 &rng) {
  Bytes b(len, 0);
  static const char *words[] = {"the ", "rows ", "of ", "an ", "image ", "lie ", "apart, ", "and ", "sectors\n"};
  size_t i = 0;
  switch (f) {
    case RANDOM_FILE:
      for (auto &x : b) x = static_cast<z_ui8>(rng());
      break;
    case TEXT_FILE:
      while (i < len)
        for (const char *w = words[rng() % 9]; *w && i < len; ++w) b[i++] = static_cast<z_ui8>(*w);
      break;
    case SPARSE_FILE:  // runs of random bytes among long runs of zeros
      while (i < len) {
        const size_t n = (1 + rng() % 64) * 1024;
        if (rng() % 5 == 0)
          for (size_t k = i; k < std::min(len, i + n); ++k) b[k] = static_cast<z_ui8>(rng());
        i += n + (16 + rng() % 240) * 1024;
      }
      break;
  }
  return b;
}

void damage_image(Bytes &img, const Target &t, std::mt19937 &rng) {
  const size_t depth = img.size() / ZGEOM_COLUMN;
  if (t.fill == BURST || t.fill == BURST_AND_ERRORS) {
    const size_t n = t.sector * depth, at = rng() % (img.size() - n);
    for (size_t i = at; i < at + n; ++i) img[i] = static_cast<z_ui8>(rng());
    if (t.fill == BURST_AND_ERRORS)
      for (size_t c = 0; c < depth; ++c)
        for (int e = 0; e < 5; ++e) img[(rng() % ZGEOM_CODE) * depth + c] ^= static_cast<z_ui8>(1 + rng() % 255);
    return;
  }
  for (size_t at = 0; at < img.size(); at += t.sector) {
    if (rng() % 100 >= t.percent) continue;
    for (size_t i = at; i < std::min(img.size(), at + t.sector); ++i)
      img[i] = t.fill == ONES ? 0xFF : static_cast<z_ui8>(rng());
  }
}

const Target kTargets[] = {
    {"random_4k_20", RANDOM_FILE, 1000000, GARBAGE, 4096, 20, true},
    {"random_4k_25", RANDOM_FILE, 1000000, GARBAGE, 4096, 25, true},
    {"random_4k_30", RANDOM_FILE, 1000000, GARBAGE, 4096, 30, true},
    {"text_4k_25", TEXT_FILE, 1000000, GARBAGE, 4096, 25, true},
    {"text_4k_30", TEXT_FILE, 1000000, GARBAGE, 4096, 30, true},
    {"sparse_4k_25", SPARSE_FILE, 1000000, GARBAGE, 4096, 25, true},
    {"random_2k_25", RANDOM_FILE, 1000000, GARBAGE, 2048, 25, true},
    {"ones_over_random_4k_25", RANDOM_FILE, 1000000, ONES, 4096, 25, true},
    {"ones_over_text_4k_25", TEXT_FILE, 1000000, ONES, 4096, 25, true},
    {"random_4k_30_narrow_last_tile", RANDOM_FILE, 3 * 65536 + 40 * 128, GARBAGE, 4096, 30, true},
    {"burst_110_rows", RANDOM_FILE, 1000000, BURST, 110, 0, true},
    {"burst_114_rows", RANDOM_FILE, 1000000, BURST, 114, 0, true},
    {"burst_100_rows_and_errors", RANDOM_FILE, 1000000, BURST_AND_ERRORS, 100, 0, false},
};

class Targets : public testing::TestWithParam<Target> {};
}  // namespace

TEST_P(Targets, RestoreThroughTheBinary) {
  const Target &t = GetParam();
  for (unsigned seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE(std::string(t.name) + ", seed " + std::to_string(seed));
    std::mt19937 rng(seed * 7 + static_cast<unsigned>(t.percent) + t.sector);
    vxtest::TempDir dir;
    const Bytes plain = file_of(t.file, t.len, rng);
    vxtest::write_file(dir.file("plain"), plain);
    ASSERT_EQ(vxtest::run_vx("-c plain image", dir.path()).status, 0);
    Bytes img = vxtest::read_file(dir.file("image"));
    damage_image(img, t, rng);
    vxtest::write_file(dir.file("image"), img);
    const vxtest::Outcome dec = vxtest::run_vx("-d image restored", dir.path());
    const Bytes out = vxtest::read_file(dir.file("restored"));
    if (t.restores) {
      EXPECT_EQ(dec.status, 0) << dec.err;
      EXPECT_TRUE(out == plain);
    } else {
      EXPECT_NE(dec.status == 0 && out != plain, true) << "status 0 with wrong bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Joint, Targets, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target> &i) { return std::string(i.param.name); });
