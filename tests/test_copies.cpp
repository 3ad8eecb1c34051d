// Several damaged copies of one image restored together: the merge rule byte for
// byte, and through the binary the cases no copy restores alone, the refusal of
// images of other files, and that no copy changes under a decode.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "vxfuse.h"
#include "vxtest.h"
#include "zgeom.h"
#include "zmerge.h"
#include "zmiss.h"

using vxtest::Bytes;
using vxtest::TempDir;

namespace {

// ---------------------------------------------------------------- the merge rule

// What the copies say of one byte: a value, or -1 for none (missing).
struct Byte_case {
  std::vector<int> says;
  int pooled;  // the pooled byte, or -1: an erasure
};

TEST(MergeRule, ByteByByte) {
  const std::vector<Byte_case> table = {
      {{7, 7}, 7},            // agreement is trusted
      {{7, 9}, -1},           // two readings that disagree: an erasure
      {{-1, 9}, 9},           // one copy lacks it: the other's reading
      {{7, -1}, 7},
      {{-1, -1}, -1},         // no copy has it
      {{0, 0}, 0},            // zeros on which both agree stand (the decoder's rules judge them)
      {{7, 7, 9}, 7},         // two of three agree: the majority decides
      {{9, 7, 7}, 7},
      {{7, 8, 9}, -1},        // three readings, no two alike
      {{7, -1, 9}, -1},       // two readings left, and they disagree
      {{-1, 7, 7}, 7},
      {{-1, -1, 4}, 4},
      {{5, 5, 6, 6}, -1},     // a tie of two pairs decides nothing
      {{5, 5, 6, 6, 5}, 5},
      {{5, 6, 6, 7}, 6},      // two alike against single readings
  };
  for (const Byte_case &t : table) {
    std::vector<Zmerge_say> says;
    for (int v : t.says) says.push_back(Zmerge_say{static_cast<z_ui8>(v < 0 ? 0xAB : v), v < 0});
    const Zmerge_byte m = zmerge_byte(says.data(), static_cast<unsigned>(says.size()));
    std::string what;
    for (int v : t.says) what += std::to_string(v) + " ";
    EXPECT_EQ(m.erased, t.pooled < 0) << what;
    EXPECT_EQ(m.byte, t.pooled < 0 ? 0 : t.pooled) << what;
  }
}

// A row of `n` copies merged, with the zeros they prove damage, and a copy proposed.
struct Row {
  std::vector<Bytes> reads, missing;
  Bytes out, erased;
  void merge(int prefer = -1) {
    std::vector<const z_ui8 *> r;
    std::vector<z_ui8 *> m;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      r.push_back(reads[i].data());
      m.push_back(missing[i].data());
    }
    const z_ui32 len = static_cast<z_ui32>(reads[0].size());
    out.assign(len, 0xEE);
    erased.assign(len, 0xEE);
    zmerge_prove_zeros(r.data(), m.data(), static_cast<unsigned>(r.size()), len);
    std::vector<const z_ui8 *> mc(m.begin(), m.end());
    zmerge_row(r.data(), mc.data(), static_cast<unsigned>(r.size()), len, out.data(), erased.data(), prefer);
  }
};

Row row_of(const std::vector<Bytes> &reads) {
  Row r;
  r.reads = reads;
  for (const Bytes &b : reads) r.missing.push_back(Bytes(b.size(), 0));
  return r;
}

// Bytes that are never zero, as an image's rows of random data nearly are.
Bytes nonzero_bytes(std::size_t n, unsigned seed) {
  Bytes b = vxtest::random_bytes(n, seed);
  for (auto &x : b) x = x ? x : 1;
  return b;
}

TEST(MergeRule, ZerosAnotherCopyReadsAsDataAreDamage) {
  const Bytes truth = nonzero_bytes(1024, 1);
  Bytes zeroed = truth;
  std::fill(zeroed.begin() + 200, zeroed.begin() + 712, 0);  // a zeroed sector
  Row r = row_of({zeroed, truth});
  r.merge();
  EXPECT_EQ(r.out, truth);
  EXPECT_EQ(r.erased, Bytes(1024, 0));
  // Zeroed in both, partly overlapping: where one copy reads data it stands; the
  // zeros of both stand as zeros, for the decoder's rules of zeros.
  Bytes other = truth;
  std::fill(other.begin() + 456, other.begin() + 968, 0);
  Row both = row_of({zeroed, other});
  both.merge();
  for (std::size_t q = 0; q < truth.size(); ++q) {
    const bool zero_in_both = q >= 456 && q < 712;
    EXPECT_EQ(both.out[q], zero_in_both ? 0 : truth[q]) << q;
  }
  // A run too short to be a zeroed sector is a disagreement like any other.
  Bytes short_run = truth;
  std::fill(short_run.begin() + 10, short_run.begin() + 10 + ZMERGE_ZERO_RUN - 1, 0);
  Row s = row_of({short_run, truth});
  s.merge();
  for (std::size_t q = 10; q < 10 + ZMERGE_ZERO_RUN - 1; ++q) EXPECT_EQ(s.erased[q], 1) << q;
}

TEST(MergeRule, TrueZerosAreNotProvenDamageByAFewNoisyBytes) {
  // A run of zeros the file holds, and a copy with some random bytes in it: its
  // bytes mostly zero prove nothing, and where they differ the byte is an erasure.
  Bytes zeros(512, 0), noisy(512, 0);
  for (std::size_t q = 0; q < noisy.size(); q += 7) noisy[q] = 0x5A;
  Row r = row_of({zeros, noisy});
  r.merge();
  for (std::size_t q = 0; q < zeros.size(); ++q) {
    EXPECT_EQ(r.out[q], 0) << q;
    EXPECT_EQ(r.erased[q], q % 7 == 0 ? 1 : 0) << q;
  }
  // Zeros in two of three copies and data in the third: the zeros are what lost
  // sectors leave, and they do not outvote the data.
  const Bytes data = nonzero_bytes(512, 2);
  Row g = row_of({zeros, data, zeros});
  g.merge();
  EXPECT_EQ(g.out, data);
  EXPECT_EQ(g.erased, Bytes(512, 0));
}

TEST(MergeRule, MissingBytesAndProposals) {
  const Bytes a = nonzero_bytes(64, 3), b = nonzero_bytes(64, 4);
  Row r = row_of({a, b});
  std::fill(r.missing[0].begin(), r.missing[0].begin() + 10, 1);
  std::fill(r.missing[1].begin() + 5, r.missing[1].begin() + 10, 1);
  r.merge();
  for (std::size_t q = 0; q < a.size(); ++q) {
    const bool only_b = q < 5, none = q >= 5 && q < 10;
    EXPECT_EQ(r.erased[q], none || (!only_b && a[q] != b[q]) ? 1 : 0) << q;
    if (only_b) {
      EXPECT_EQ(r.out[q], b[q]) << q;
    }
  }
  // Copy 0 proposed: its readings of the erasures, where it has them.
  r.merge(0);
  for (std::size_t q = 0; q < a.size(); ++q) {
    const bool none = q >= 5 && q < 10;
    EXPECT_EQ(r.erased[q], none ? 1 : 0) << q;
    EXPECT_EQ(r.out[q], q < 5 ? b[q] : none ? 0 : a[q]) << q;
  }
  // Of three, the copy proposed stands even against two that agree (by chance, as
  // garbage in two copies does one byte in 256).
  Row t = row_of({a, b, b});
  t.merge();
  EXPECT_EQ(t.out, b);
  t.merge(0);
  EXPECT_EQ(t.out, a);
  EXPECT_EQ(t.erased, Bytes(a.size(), 0));
}

// A band's erasures given as each column's rows are missing bytes as the same
// bytes given as spans are, to every question the decoder asks of them, beside
// spans of their own: inside the band and around its edges.
TEST(MergeRule, BandRowsAreMissingAsTheirSpansAre) {
  std::mt19937 rng(17);
  const z_ui32 depth = 2345, c0 = 100, W = 700;
  std::vector<Zrows> sets(W);
  Z_missing dense, spans;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    for (z_ui32 q = 0; q < W; ++q) {
      if (rng() % 100 >= 30) continue;
      sets[q].add(j);
      spans.add(zgeom_offset(j, c0 + q, depth), zgeom_offset(j, c0 + q, depth) + 1);
    }
  for (z_ui64 from : {zgeom_offset(3, 1000, depth), zgeom_offset(250, 1500, depth), zgeom_offset(254, c0 + W + 1, depth)}) {
    dense.add(from, from + 700);
    spans.add(from, from + 700);
  }
  dense.over_band(depth, c0, W, sets.data(), true);
  EXPECT_FALSE(dense.empty());
  EXPECT_EQ(dense.bytes(), spans.bytes());
  EXPECT_EQ(dense.ranges(), spans.ranges());
  for (z_ui32 c : {0u, c0 - 1, c0, c0 + 1, c0 + W / 2, c0 + W - 1, c0 + W, 1000u, 1500u, depth - 1}) {
    z_ui16 a[ZGEOM_COLUMN], b[ZGEOM_COLUMN];
    const z_ui32 na = dense.column_rows(depth, c, a), nb = spans.column_rows(depth, c, b);
    EXPECT_EQ(std::vector<z_ui16>(a, a + na), std::vector<z_ui16>(b, b + nb)) << c;
    for (z_ui32 j = 0; j < ZGEOM_CODE; j += 7) EXPECT_EQ(dense.has(zgeom_offset(j, c, depth)), spans.has(zgeom_offset(j, c, depth)));
  }
  for (z_ui32 from : {0u, c0 + 300, c0 + W - 20, 990u}) {
    const z_ui32 n = 64;
    std::vector<Zrows> x(n), y(n);
    EXPECT_EQ(dense.band_rows(depth, from, n, x.data()), spans.band_rows(depth, from, n, y.data())) << from;
    for (z_ui32 q = 0; q < n; ++q)
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) EXPECT_EQ(x[q].has(j), y[q].has(j)) << from + q << " " << j;
    Bytes fx(3 * depth), fy(3 * depth);
    dense.flags(zgeom_offset(40, from, depth), 3 * depth, fx.data());
    spans.flags(zgeom_offset(40, from, depth), 3 * depth, fy.data());
    EXPECT_EQ(fx, fy) << from;
  }
  // A band without erasures adds nothing.
  Z_missing none;
  none.over_band(depth, c0, W, sets.data(), false);
  EXPECT_TRUE(none.empty());
}

// ---------------------------------------------------------------- through the binary

const std::size_t PLAIN = 2000000;
const std::size_t SECTOR = 4096;

enum Kind { RANDOM, ZEROED, CUT_ROWS, DROPPED };

// One copy's damage: random bytes (share), sectors zeroed (share), cut to `rows`
// rows, or a sector dropped, with random bytes (share) behind that.
struct Damage {
  Kind kind;
  double share;
  unsigned rows = 0;
};

Bytes damaged(const Bytes &img, const Damage &d, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b = img;
  const std::size_t depth = img.size() / 256;
  if (d.kind == CUT_ROWS) {
    b.resize(d.rows * depth);
    return b;
  }
  if (d.kind == ZEROED) {
    for (std::size_t s = 0; s < b.size(); s += SECTOR)
      if (std::uniform_real_distribution<double>(0, 1)(rng) < d.share)
        std::fill(b.begin() + s, b.begin() + std::min(b.size(), s + SECTOR), 0);
    return b;
  }
  if (d.kind == DROPPED) {
    const std::size_t at = (rng() % (b.size() / SECTOR - 2) + 1) * SECTOR;
    b.erase(b.begin() + at, b.begin() + at + SECTOR);
  }
  std::uniform_int_distribution<std::size_t> where(0, b.size() - 1);
  const std::size_t n = static_cast<std::size_t>(d.share * b.size());
  for (std::size_t i = 0; i < n; ++i) b[where(rng)] = static_cast<z_ui8>(rng());
  return b;
}

std::string vx(const std::string &args) { return std::string(VX_BINARY) + " " + args; }

// A random file of PLAIN bytes and its image, in dir.
struct Original {
  explicit Original(const TempDir &dir, unsigned seed = 7) : dir(dir) {
    plain = vxtest::random_bytes(PLAIN, seed);
    vxtest::write_file(dir.file("f.bin"), plain);
    EXPECT_EQ(vxtest::run_shell(vx("-c f.bin f.vx"), dir.path()).status, 0);
    image = vxtest::read_file(dir.file("f.vx"));
  }
  const TempDir &dir;
  Bytes plain, image;
};

// Whether `name` alone restores the original exactly.
bool exact_alone(const Original &o, const std::string &name) {
  const std::string out = o.dir.file("alone.out");
  std::remove(out.c_str());
  std::remove((out + ".damaged").c_str());
  const int st = vxtest::run_shell(vx("-d " + name + " alone.out"), o.dir.path()).status;
  return st == 0 && vxtest::read_file(out) == o.plain;
}

struct Target {
  const char *what;
  std::vector<Damage> copies;
};

const std::vector<Target> &targets() {
  static const std::vector<Target> t = {
      {"two copies, 16% random bytes each", {{RANDOM, 0.16}, {RANDOM, 0.16}}},
      {"three copies, 25% random bytes each", {{RANDOM, 0.25}, {RANDOM, 0.25}, {RANDOM, 0.25}}},
      {"two copies, 55% of the sectors zeroed each", {{ZEROED, 0.55}, {ZEROED, 0.55}}},
      {"a copy cut to 110 rows, a copy with 20% random bytes", {{CUT_ROWS, 0, 110}, {RANDOM, 0.20}}},
      {"a sector dropped and 16% random bytes, and 16% random bytes", {{DROPPED, 0.16}, {RANDOM, 0.16}}},
  };
  return t;
}

TEST(Copies, RestoreTogetherWhatNoCopyRestoresAlone) {
  TempDir dir;
  const Original o(dir);
  for (const Target &t : targets()) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      std::string names;
      std::vector<Bytes> kept;
      for (std::size_t i = 0; i < t.copies.size(); ++i) {
        const std::string name = "c" + std::to_string(i) + ".vx";
        kept.push_back(damaged(o.image, t.copies[i], seed * 100 + static_cast<unsigned>(i)));
        vxtest::write_file(dir.file(name), kept.back());
        EXPECT_FALSE(exact_alone(o, name)) << t.what << ", seed " << seed << ": " << name << " alone";
        names += name + " ";
      }
      std::remove(dir.file("out.bin").c_str());
      const vxtest::Outcome r = vxtest::run_shell(vx("-d " + names + "out.bin"), dir.path());
      EXPECT_EQ(r.status, 0) << t.what << ", seed " << seed << "\n" << r.err;
      EXPECT_TRUE(vxtest::read_file(dir.file("out.bin")) == o.plain) << t.what << ", seed " << seed;
      for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(vxtest::read_file(dir.file("c" + std::to_string(i) + ".vx")) == kept[i])
            << t.what << ": copy " << i << " changed";
    }
  }
}

// Strips: the same columns damaged over rows 5..134 of one copy, other columns of
// the other. Every codeword is whole in one copy, yet where the copies disagree the
// pool has 130 erasures, more than a codeword takes: the copy whose reading decodes
// gives the codeword.
Bytes striped(const Bytes &img, std::size_t c0, std::size_t w, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b = img;
  const std::size_t depth = img.size() / 256;
  for (std::size_t r = 5; r < 135; ++r)
    for (std::size_t c = c0; c < c0 + w; ++c) b[r * depth + c] ^= static_cast<z_ui8>(1 + rng() % 255);
  return b;
}

TEST(Copies, StripsOfDamageWholeInOneCopy) {
  TempDir dir;
  Original o(dir);
  // Zeros in the file's second half: garbage over them in one copy makes the other
  // copy's zeros look like a zeroed sector.
  std::fill(o.plain.begin() + PLAIN / 2, o.plain.end(), 0);
  vxtest::write_file(dir.file("f.bin"), o.plain);
  ASSERT_EQ(vxtest::run_shell(vx("-cf f.bin f.vx"), dir.path()).status, 0);
  o.image = vxtest::read_file(dir.file("f.vx"));
  const std::size_t blocks = PLAIN / 128, w = blocks / 4;
  struct Case {
    const char *what;
    std::vector<std::size_t> starts;  // each copy's strip
  };
  const Case cases[] = {{"two copies, strips apart", {1, 1 + 2 * w}},
                        {"two copies, strips side by side", {1 + w, 1 + 2 * w}},
                        {"three copies, one strip each", {1, 1 + w, 1 + 2 * w}}};
  for (const Case &t : cases) {
    std::string names;
    std::vector<Bytes> kept;
    for (std::size_t i = 0; i < t.starts.size(); ++i) {
      const std::string name = "s" + std::to_string(i) + ".vx";
      kept.push_back(striped(o.image, t.starts[i], w, 40 + static_cast<unsigned>(i)));
      vxtest::write_file(dir.file(name), kept.back());
      EXPECT_FALSE(exact_alone(o, name)) << t.what << ": " << name << " alone";
      names += name + " ";
    }
    std::remove(dir.file("out.bin").c_str());
    const vxtest::Outcome r = vxtest::run_shell(vx("-d " + names + "out.bin"), dir.path());
    EXPECT_EQ(r.status, 0) << t.what << "\n" << r.err;
    EXPECT_TRUE(vxtest::read_file(dir.file("out.bin")) == o.plain) << t.what;
    for (std::size_t i = 0; i < kept.size(); ++i)
      EXPECT_TRUE(vxtest::read_file(dir.file("s" + std::to_string(i) + ".vx")) == kept[i]) << t.what << ": copy " << i;
  }
}

// The counts of a pooled restore: a byte the copies disagree on is an erasure, and
// its erasure is no correction, as the erasures of bytes cut off are none; bytes
// both copies read alike and wrong are corrections, as in a single image.
TEST(Copies, CorrectionsCountedAreWhatTheCopiesAgreeOn) {
  TempDir dir;
  const Original o(dir);
  const std::size_t depth = o.image.size() / 256;
  Bytes a = o.image;
  std::vector<std::size_t> wrong;
  for (std::size_t k = 0; k < 10; ++k) wrong.push_back(3 * depth + 1 + 997 * k);
  for (std::size_t at : wrong) a[at] ^= 0x5A;
  // The other copy: the first one's ten errors and its own 5 % of random bytes.
  Bytes b = damaged(a, {RANDOM, 0.05}, 9);
  for (std::size_t at : wrong) b[at] = a[at];
  vxtest::write_file(dir.file("a.vx"), a);
  vxtest::write_file(dir.file("b.vx"), b);
  const std::string line = "10 bytes corrected in 10 blocks, 0 blocks lost, 0 bytes unreadable, digest matches";
  const vxtest::Outcome alone = vxtest::run_shell(vx("-t a.vx"), dir.path());
  EXPECT_EQ(alone.out, "a.vx: " + line + "; refresh advised\n");
  const vxtest::Outcome d = vxtest::run_shell(vx("-d a.vx b.vx out.bin"), dir.path());
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(vxtest::last_line(d.out), "Decode 99%  Error corrected=10  Non correctable block=0");
  EXPECT_TRUE(vxtest::read_file(dir.file("out.bin")) == o.plain);
  const vxtest::Outcome r = vxtest::run_shell(vx("-r a.vx b.vx"), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.vx: " + line + "; refreshed\nb.vx: " + line + "; refreshed\n");
}

// Copies shifted where nothing of one shows it: bytes inserted early in one copy
// (its header column's rows move with the rest, so that neither its header block
// nor its records are found), later in the other. The first is realigned alone at
// the depth and length the other's header gives, then pooled, not taken for an
// image of another file.
TEST(Copies, ACopyShiftedBeforeItsHeaderShowsIsRealignedByTheOthers) {
  TempDir dir;
  const Bytes plain = vxtest::random_bytes(300000, 12);
  vxtest::write_file(dir.file("f.bin"), plain);
  ASSERT_EQ(vxtest::run_shell(vx("-c f.bin f.vx"), dir.path()).status, 0);
  const Bytes image = vxtest::read_file(dir.file("f.vx"));
  const std::size_t depth = image.size() / 256;
  struct Shift {
    std::size_t row, column;
    double share;
    unsigned seed;
  };
  std::string names;
  for (const Shift &s : {Shift{120, 661, 0.16, 21}, Shift{4, 2007, 0.20, 22}}) {
    Bytes b = image;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(s.row * depth + s.column), 512, 0x33);
    b = damaged(b, {RANDOM, s.share}, s.seed);
    // The records of its filler row lost to garbage too.
    if (s.row == 120) {
      const Bytes garbage = vxtest::random_bytes(b.size() - 255 * depth, s.seed);
      std::copy(garbage.begin(), garbage.end(), b.begin() + static_cast<std::ptrdiff_t>(255 * depth));
    }
    const std::string name = "shifted" + std::to_string(s.row) + ".vx";
    vxtest::write_file(dir.file(name), b);
    names += name + " ";
  }
  const vxtest::Outcome alone = vxtest::run_shell(vx("-t shifted120.vx"), dir.path());
  EXPECT_NE(alone.out.find("header block uncorrectable"), std::string::npos) << alone.out;
  const vxtest::Outcome r = vxtest::run_shell(vx("-d " + names + "out.bin"), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("out.bin")) == plain);
}

TEST(Copies, UnreadableSectorsOfTwoCopiesOnFailingMedia) {
  TempDir dir;
  const Original o(dir);
  std::vector<std::unique_ptr<vxfuse::EioMount>> mounts;
  std::string names;
  for (unsigned i = 0; i < 2; ++i) {
    const std::string backing = dir.file("disk" + std::to_string(i) + ".vx");
    vxtest::write_file(backing, o.image);
    std::mt19937 rng(70 + i);
    std::vector<vxfuse::Range> failing;
    for (std::size_t s = 0; s < o.image.size(); s += SECTOR)
      if (std::uniform_real_distribution<double>(0, 1)(rng) < 0.40) failing.push_back({s, SECTOR});
    mounts.emplace_back(new vxfuse::EioMount(backing, failing));
    if (!mounts.back()->ok()) GTEST_SKIP() << mounts.back()->why();
    EXPECT_FALSE(exact_alone(o, mounts.back()->path()));
    names += vxtest::shell_quoted(mounts.back()->path()) + " ";
  }
  const vxtest::Outcome r = vxtest::run_shell(vx("-d " + names + "out.bin"), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("out.bin")) == o.plain);
  EXPECT_NE(r.err.find("bytes unreadable"), std::string::npos) << r.err;
}

TEST(Copies, ImagesOfTwoVersionsAreRefusedAndKept) {
  TempDir dir;
  const Original o(dir);
  Bytes v2 = o.plain;
  v2[1000] ^= 1;
  vxtest::write_file(dir.file("v2.bin"), v2);
  ASSERT_EQ(vxtest::run_shell(vx("-c v2.bin v2.vx"), dir.path()).status, 0);
  const Bytes image2 = vxtest::read_file(dir.file("v2.vx"));
  // Of another length too, and with the second copy's header block damaged.
  vxtest::write_file(dir.file("short.bin"), Bytes(o.plain.begin(), o.plain.end() - 1000));
  ASSERT_EQ(vxtest::run_shell(vx("-c short.bin short.vx"), dir.path()).status, 0);
  const Bytes image3 = vxtest::read_file(dir.file("short.vx"));
  for (const char *other : {"v2.vx", "short.vx"}) {
    for (const std::string &out : {std::string(" out.bin"), std::string()}) {
      const vxtest::Outcome r = vxtest::run_shell(vx(std::string("-d f.vx ") + other + out), dir.path());
      EXPECT_EQ(r.status, 2) << other << out;
      EXPECT_NE(r.err.find(std::string("f.vx and ") + other), std::string::npos) << r.err;
      EXPECT_FALSE(vxtest::file_exists(dir.file("out.bin")));
      EXPECT_FALSE(vxtest::file_exists(dir.file("f.vx.out")));
    }
  }
  // An image of another file of the same length whose header block and records
  // are lost: matched by its bytes, which disagree.
  vxtest::write_file(dir.file("g.bin"), vxtest::random_bytes(PLAIN, 99));
  ASSERT_EQ(vxtest::run_shell(vx("-c g.bin g.vx"), dir.path()).status, 0);
  Bytes g = vxtest::read_file(dir.file("g.vx"));
  const std::size_t depth = g.size() / 256;
  for (std::size_t j = 0; j < 256; ++j) g[j * depth] = 0x55;
  std::fill(g.begin() + 255 * depth, g.end(), 0);
  vxtest::write_file(dir.file("g.vx"), g);
  for (const char *names : {"f.vx g.vx out.bin", "g.vx f.vx out.bin"}) {
    const vxtest::Outcome r = vxtest::run_shell(vx(std::string("-d ") + names), dir.path());
    EXPECT_EQ(r.status, 2) << names;
    EXPECT_NE(r.err.find("are images of different files: their bytes disagree"), std::string::npos) << r.err;
    EXPECT_FALSE(vxtest::file_exists(dir.file("out.bin")));
  }
  EXPECT_TRUE(vxtest::read_file(dir.file("g.vx")) == g);
  EXPECT_TRUE(vxtest::read_file(dir.file("f.vx")) == o.image);
  EXPECT_TRUE(vxtest::read_file(dir.file("v2.vx")) == image2);
  EXPECT_TRUE(vxtest::read_file(dir.file("short.vx")) == image3);
  // The same file's copy without its header block is a copy.
  Bytes headless = damaged(o.image, {RANDOM, 0.16}, 5);
  for (std::size_t j = 0; j < 256; ++j) headless[j * depth] = 0x55;
  std::fill(headless.begin() + 255 * depth, headless.end(), 0);
  vxtest::write_file(dir.file("h.vx"), headless);
  vxtest::write_file(dir.file("a.vx"), damaged(o.image, {RANDOM, 0.16}, 6));
  EXPECT_EQ(vxtest::run_shell(vx("-d h.vx a.vx out.bin"), dir.path()).status, 0);
  EXPECT_TRUE(vxtest::read_file(dir.file("out.bin")) == o.plain);
}

TEST(Copies, NamesThatAreNoImageComeOnlyLast) {
  TempDir dir;
  const Original o(dir);
  vxtest::write_file(dir.file("a.vx"), damaged(o.image, {RANDOM, 0.16}, 1));
  vxtest::write_file(dir.file("b.vx"), damaged(o.image, {RANDOM, 0.16}, 2));
  // A name that is no image before the last: neither copy nor output.
  for (const char *names : {"a.vx f.bin b.vx", "a.vx b.vx f.bin out.bin", "a.vx b.vx absent.vx out.bin"}) {
    const vxtest::Outcome r = vxtest::run_shell(vx(std::string("-d ") + names), dir.path());
    EXPECT_EQ(r.status, 2) << names;
    EXPECT_NE(r.err.find("One "), std::string::npos) << r.err;
    EXPECT_TRUE(vxtest::read_file(dir.file("f.bin")) == o.plain);
    EXPECT_FALSE(vxtest::file_exists(dir.file("out.bin")));
  }
  const vxtest::Outcome r = vxtest::run_shell(vx("-d a.vx b.vx f.bin out.bin"), dir.path());
  EXPECT_NE(r.err.find("f.bin is no vx image"), std::string::npos) << r.err;
  // The last name that is no image, or none, is the output; without one, the
  // first copy's default name.
  const Bytes a = vxtest::read_file(dir.file("a.vx")), b = vxtest::read_file(dir.file("b.vx"));
  ASSERT_EQ(vxtest::run_shell("cp a.vx a_bin.vx", dir.path()).status, 0);
  EXPECT_EQ(vxtest::run_shell(vx("-d a_bin.vx b.vx"), dir.path()).status, 0);
  EXPECT_TRUE(vxtest::read_file(dir.file("a.bin")) == o.plain);
  EXPECT_EQ(vxtest::run_shell(vx("-d a.vx b.vx new.out"), dir.path()).status, 0);
  EXPECT_TRUE(vxtest::read_file(dir.file("new.out")) == o.plain);
  vxtest::write_file(dir.file("old.txt"), Bytes{'o', 'l', 'd'});
  // Another file under the output's name is replaced on purpose only (-df).
  EXPECT_EQ(vxtest::run_shell(vx("-d a.vx b.vx old.txt"), dir.path()).status, 2);
  EXPECT_TRUE(vxtest::read_file(dir.file("old.txt")) == (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(vxtest::run_shell(vx("-df a.vx b.vx old.txt"), dir.path()).status, 0);
  EXPECT_TRUE(vxtest::read_file(dir.file("old.txt")) == o.plain);
  // More copies than the merge takes: refused before anything is written.
  std::string many;
  for (int i = 0; i < 17; ++i) {
    const std::string link = "l" + std::to_string(i) + ".vx";
    ASSERT_EQ(symlink(i % 2 ? "a.vx" : "b.vx", dir.file(link).c_str()), 0);
    many += link + " ";
  }
  const vxtest::Outcome m = vxtest::run_shell(vx("-d " + many + "many.out"), dir.path());
  EXPECT_EQ(m.status, 2);
  EXPECT_NE(m.err.find("At most 16 copies"), std::string::npos) << m.err;
  EXPECT_FALSE(vxtest::file_exists(dir.file("many.out")));
  EXPECT_TRUE(vxtest::read_file(dir.file("a.vx")) == a);
  EXPECT_TRUE(vxtest::read_file(dir.file("b.vx")) == b);
}

TEST(Copies, RefreshWritesEveryDamagedCopyFromThePooledRestore) {
  TempDir dir;
  const Original o(dir);
  vxtest::write_file(dir.file("a.vx"), damaged(o.image, {RANDOM, 0.16}, 1));
  vxtest::write_file(dir.file("b.vx"), damaged(o.image, {RANDOM, 0.16}, 2));
  vxtest::write_file(dir.file("c.vx"), o.image);
  ASSERT_EQ(chmod(dir.file("b.vx").c_str(), 0640), 0);
  const vxtest::Outcome r = vxtest::run_shell(vx("-r a.vx b.vx c.vx"), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a.vx: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; refreshed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("c.vx: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; clean\n"), std::string::npos) << r.out;
  for (const char *name : {"a.vx", "b.vx", "c.vx"}) EXPECT_TRUE(vxtest::read_file(dir.file(name)) == o.image) << name;
  struct stat st {};
  ASSERT_EQ(stat(dir.file("b.vx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A pooled decode that loses data writes no copy; with copies, no output name.
  const Bytes x = damaged(o.image, {RANDOM, 0.45}, 3), y = damaged(o.image, {RANDOM, 0.45}, 4);
  vxtest::write_file(dir.file("x.vx"), x);
  vxtest::write_file(dir.file("y.vx"), y);
  EXPECT_EQ(vxtest::run_shell(vx("-r x.vx y.vx"), dir.path()).status, 3);
  EXPECT_TRUE(vxtest::read_file(dir.file("x.vx")) == x);
  EXPECT_TRUE(vxtest::read_file(dir.file("y.vx")) == y);
  EXPECT_EQ(vxtest::run_shell(vx("-r a.vx b.vx fresh.vx"), dir.path()).status, 2);
  EXPECT_FALSE(vxtest::file_exists(dir.file("fresh.vx")));
}

}  // namespace

// ---------------------------------------------------------------- the campaign

namespace {
enum File_kind { F_RANDOM, F_TEXT, F_SPARSE, F_THIRDS };
const char *const kFiles[] = {"random", "text", "sparse", "thirds"};
enum Harm { H_BYTES, H_UNREADABLE, H_ZEROED, H_GARBAGE, H_CUT, H_SHIFT, H_MIXED };
const char *const kHarms[] = {"random bytes 5-35 %",  "unreadable sectors 10-60 %", "zeroed sectors 10-60 %",
                              "garbage sectors 10-60 %", "cut at rows 100-255",      "shifted, 5-20 % random bytes",
                              "a kind each"};

Bytes file_of(File_kind k, std::size_t len, std::mt19937 &rng) {
  Bytes b(len);
  for (auto &x : b) x = static_cast<z_ui8>(rng());
  static const char *const words[] = {"the ", "copies ", "of ", "an ", "image ", "agree, ", "and ", "differ\n"};
  if (k == F_TEXT)
    for (std::size_t i = 0; i < len;)
      for (const char *w = words[rng() % 8]; *w && i < len; ++w) b[i++] = static_cast<z_ui8>(*w);
  if (k == F_SPARSE)
    for (std::size_t i = 0; i < len; ++i)
      if ((i / 4096) % 8 != 0) b[i] = 0;
  if (k == F_THIRDS) std::fill(b.begin() + len / 3, b.begin() + 2 * len / 3, 0);
  return b;
}

double share(std::mt19937 &rng, int lo, int hi) { return (lo + static_cast<int>(rng() % (hi - lo + 1))) / 100.0; }

// One copy of img harmed by h; sectors that fail to read go to `failing`.
Bytes harmed(const Bytes &img, Harm h, std::mt19937 &rng, std::vector<vxfuse::Range> &failing) {
  Bytes b = img;
  const std::size_t depth = img.size() / 256;
  switch (h) {
    case H_BYTES:
      return damaged(img, {RANDOM, share(rng, 5, 35)}, static_cast<unsigned>(rng()));
    case H_UNREADABLE:
    case H_ZEROED:
    case H_GARBAGE: {
      const double s = share(rng, 10, 60);
      for (std::size_t at = 0; at < b.size(); at += SECTOR) {
        if (std::uniform_real_distribution<double>(0, 1)(rng) >= s) continue;
        const std::size_t end = std::min(b.size(), at + SECTOR);
        if (h == H_UNREADABLE) failing.push_back({at, end - at});
        for (std::size_t i = at; i < end && h != H_UNREADABLE; ++i) b[i] = h == H_ZEROED ? 0 : static_cast<z_ui8>(rng());
      }
      return b;
    }
    case H_CUT:
      b.resize((100 + rng() % 156) * depth + rng() % depth);
      return b;
    default: {
      const std::size_t n = std::vector<std::size_t>{1, 2, 3, 512, 2048, 4096}[rng() % 6];
      const std::size_t at = rng() % (b.size() - n);
      if (rng() % 2)
        b.erase(b.begin() + at, b.begin() + at + n);
      else
        b.insert(b.begin() + at, n, 0x33);
      return damaged(b, {RANDOM, share(rng, 5, 20)}, static_cast<unsigned>(rng()));
    }
  }
}

struct Tally {
  unsigned trials = 0, copies = 0, exact_alone = 0, wrong_alone = 0, exact_together = 0, wrong_together = 0;
  unsigned lost_a_lone_exact = 0;  // together not exact where a copy alone was
  double seconds_together = 0, seconds_clean = 0;
};

double seconds_of(const std::string &cmd, const std::string &dir, int &status, std::string *err = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  const vxtest::Outcome r = vxtest::run_shell(cmd, dir);
  status = r.status;
  if (err) *err = r.err;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

// A seeded campaign of pairs and triples of copies over four kinds of file, each
// copy harmed on its own: never status 0 with wrong bytes, alone or together. The
// default run takes a sample; the figures are printed (exact alone counts copies,
// exact together counts trials; times are of the whole runs, against a clean
// decode of the image).
TEST(CopiesCampaign, PairsAndTriples) {
  const bool fuse = [] {
    TempDir d;
    vxtest::write_file(d.file("probe"), Bytes(4096, 1));
    vxfuse::EioMount m(d.file("probe"));
    return m.ok();
  }();
  Tally tally[7][2];
  std::mt19937 seeds(33);
  const unsigned trials = 7 * 2 * 4 * 3;
  for (unsigned t = 0; t < trials; ++t) {
    std::mt19937 rng(seeds());
    if (!vxtest::in_sample(t, 13)) continue;
    const Harm harm = static_cast<Harm>(t % 7);
    const unsigned n = 2 + (t / 7) % 2;
    const File_kind file = static_cast<File_kind>((t / 14) % 4);
    if (harm == H_UNREADABLE && !fuse) continue;
    TempDir dir;
    const Bytes plain = file_of(file, 300000, rng);
    vxtest::write_file(dir.file("f.bin"), plain);
    ASSERT_EQ(vxtest::run_shell(vx("-c f.bin f.vx"), dir.path()).status, 0);
    const Bytes img = vxtest::read_file(dir.file("f.vx"));
    Tally &y = tally[harm][n - 2];
    ++y.trials;
    std::vector<std::unique_ptr<vxfuse::EioMount>> mounts;
    std::string names;
    bool exact_one = false;
    for (unsigned i = 0; i < n; ++i) {
      Harm h = harm;
      while (h == H_MIXED || (h == H_UNREADABLE && !fuse)) h = static_cast<Harm>(rng() % 6);
      std::vector<vxfuse::Range> failing;
      const std::string name = "c" + std::to_string(i) + ".vx";
      vxtest::write_file(dir.file(name), harmed(img, h, rng, failing));
      std::string path = name;
      if (!failing.empty()) {
        mounts.emplace_back(new vxfuse::EioMount(dir.file(name), failing));
        ASSERT_TRUE(mounts.back()->ok()) << mounts.back()->why();
        path = mounts.back()->path();
      }
      names += vxtest::shell_quoted(path) + " ";
      std::remove(dir.file("alone.out").c_str());
      const int st = vxtest::run_shell(vx("-d " + vxtest::shell_quoted(path) + " alone.out"), dir.path()).status;
      const bool exact = vxtest::read_file(dir.file("alone.out")) == plain;
      ++y.copies;
      y.exact_alone += st == 0 && exact;
      y.wrong_alone += st == 0 && !exact;
      exact_one = exact_one || (st == 0 && exact);
    }
    int st = 0, clean = 0;
    std::string err;
    y.seconds_together += seconds_of(vx("-d " + names + "out.bin"), dir.path(), st, &err);
    y.seconds_clean += seconds_of(vx("-d f.vx clean.bin"), dir.path(), clean);
    const bool exact = vxtest::read_file(dir.file("out.bin")) == plain;
    if (st == 0 && !exact) ADD_FAILURE() << "status 0 with wrong bytes, trial " << t << ": " << kHarms[harm];
    y.exact_together += st == 0 && exact;
    y.wrong_together += st == 0 && !exact;
    y.lost_a_lone_exact += exact_one && !(st == 0 && exact);
    if (exact_one && !(st == 0 && exact))
      std::printf("copies campaign, trial %u (%s file, %s, %u copies): a copy alone exact, together status %d\n%s", t,
                  kFiles[file], kHarms[harm], n, st, err.substr(std::min(err.size(), err.rfind("Warning"))).c_str());
  }
  for (unsigned h = 0; h < 7; ++h)
    for (unsigned k = 0; k < 2; ++k) {
      const Tally &y = tally[h][k];
      if (y.trials == 0) continue;
      std::printf("copies campaign, %s, %s: %u trials; exact alone %u of %u copies (status 0 wrong %u); exact "
                  "together %u (status 0 wrong %u, worse than a copy alone %u); time %.2f x a clean decode\n",
                  kHarms[h], k ? "triples" : "pairs", y.trials, y.exact_alone, y.copies, y.wrong_alone,
                  y.exact_together, y.wrong_together, y.lost_a_lone_exact,
                  y.seconds_clean > 0 ? y.seconds_together / y.seconds_clean : 0.0);
    }
  if (!fuse) std::printf("copies campaign: no unreadable sectors, no FUSE file system here\n");
}
