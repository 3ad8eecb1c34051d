// The edges of the evidence: images made before the digest and the records
// damaged within the bound, images cut short, shifted by whole rows, or with
// records that disagree with the columns. Each as a table of evidence and the
// verdict it must give, in memory by both engines and through vx.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxdamage.h"
#include "vxtest.h"
#include "zdigest.h"
#include "zfiller.h"
#include "zgeom.h"
#include "zjudge.h"
#include "zmiss.h"
#include "zperem.h"
#include "zrsco.h"

namespace {
using vxcontainer::depth_of;
using vxcontainer::encode;
using vxcontainer::rows_burst;
using vxcontainer::text_file;
using vxdamage::Bytes;

// A disk image: runs of 4 KiB of data among runs of zero blocks seven times as long.
Bytes sparse_file(size_t len, std::mt19937 &rng) {
  Bytes b = vxdamage::random_bytes(len, rng);
  for (size_t i = 0; i < len; ++i)
    if ((i / 4096) % 8 != 0) b[i] = 0;
  return b;
}

// The image decoded in memory by the one-column path and by the bulk engine: the
// two agree in every count; the result of the first.
vxcontainer::Result decoded_by_both(const Bytes &img) {
  vxcontainer::Result ref;
  for (unsigned threads : {0u, 4u}) {
    Z_perem z;
    z.set_threads(threads);
    const vxcontainer::Result r = vxcontainer::run(z, img, true);
    if (threads == 0)
      ref = r;
    else
      EXPECT_TRUE(r == ref) << "the engines agree";
  }
  return ref;
}

// The image through vx -d: the status and the output it must give; what it said.
vxtest::Run decoded_by_vx(const vxtest::TempDir &dir, const Bytes &img, int status, const Bytes &out) {
  vxtest::write_file(dir.file("img.vx"), img);
  std::remove(dir.file("out").c_str());
  std::remove(dir.file("out.damaged").c_str());
  const vxtest::Run d = vxtest::run_vx("-d img.vx out", dir.path());
  EXPECT_EQ(d.status, status) << d.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("out")) == out);
  return d;
}
}  // namespace

// ---------------------------------------------------------------- within the bound

// Rows of a column's own evidence against its decode: only the rows it corrected,
// lost and those proven zeroed, together more than 57, let a rule overrule it.
TEST(EdgesOwnEvidence, PastTheBoundOnlyByItsOwnRows) {
  Bytes received(ZGEOM_COLUMN, 0), decoded(ZGEOM_COLUMN, 0);
  const struct {
    const char *what;
    z_ui32 corrected, lost, proven;
    bool past;
  } table[] = {
      {"57 rows corrected", 57, 0, 0, false},
      {"58 rows corrected", 58, 0, 0, true},
      {"30 corrected, 27 proven zeroed", 30, 0, 27, false},
      {"30 corrected, 28 proven zeroed", 30, 0, 28, true},
      {"40 corrected, 20 lost", 40, 20, 0, true},
      {"nothing corrected, 57 lost and proven", 0, 30, 27, false},
      {"a proof in the rows it corrected counts once", 57, 0, 57, false},
  };
  for (const auto &t : table) {
    Bytes r = received;
    for (z_ui32 j = 0; j < t.corrected; ++j) r[j] = 0x77;
    // Proven rows after the corrected ones, except where the table overlaps them.
    const z_ui32 p0 = t.proven == t.corrected ? 0 : t.corrected + t.lost;
    const Zrows lost = t.lost ? Zrows::span(static_cast<int>(t.corrected), static_cast<int>(t.corrected + t.lost - 1)) : Zrows();
    const Zrows proven = t.proven ? Zrows::span(static_cast<int>(p0), static_cast<int>(p0 + t.proven - 1)) : Zrows();
    EXPECT_EQ(zjudge_own_past_bound(r.data(), decoded.data(), lost, proven), t.past) << t.what;
  }
}

// Images made before the digest and the records (no digest can speak), damaged
// within the bound over files with zero blocks: a burst of random bytes over zero
// blocks leaves runs of nonzero bytes beside data, which the rule for zeroed
// sectors took for data that survived; it may doubt no column that decodes
// within the bound. Status 0, every byte, in memory by both engines and through vx.
TEST(EdgesOldImages, WithinTheBoundTheUniqueDecodeStands) {
  const struct {
    const char *what;
    size_t len;
    size_t first, rows;
    int fill;
    size_t first2, rows2;  // a second burst, zeros, or none
  } table[] = {
      {"65,408 bytes, a 57-row random burst", 65408, 100, 57, -1, 0, 0},
      {"65,408 bytes, a 57-row random burst at row 0", 65408, 0, 57, -1, 0, 0},
      {"65,408 bytes, a 40-row burst of 0xFF", 65408, 190, 40, 0xFF, 0, 0},
      {"1 MB, 30 zeroed rows and 27 random", 1000000, 60, 27, -1, 30, 30},
      {"300,000 bytes, a 50-row random burst", 300000, 150, 50, -1, 0, 0},
  };
  std::mt19937 rng(71);
  vxtest::TempDir dir;
  for (const auto &t : table) {
    SCOPED_TRACE(t.what);
    const Bytes plain = sparse_file(t.len, rng);
    Bytes img = vxcontainer::without_digest(encode(plain));
    rows_burst(img, t.first, t.rows, t.fill, rng);
    if (t.rows2) rows_burst(img, t.first2, t.rows2, 0, rng);
    const vxcontainer::Result r = decoded_by_both(img);
    EXPECT_NE(r.rc, Z_FAIL);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_TRUE(r.out == plain);
    decoded_by_vx(dir, img, 0, plain);
  }
}

// ---------------------------------------------------------------- cut short

namespace {
// The plain bytes whose image bytes lie before `size` in the image of depth D, and
// how many of them the output holds in their places.
struct Arrived {
  size_t bytes = 0, in_place = 0;
};
Arrived arrived_in_place(const Bytes &plain, const Bytes &out, size_t D, size_t size) {
  Arrived a;
  for (size_t i = 0; i < plain.size(); ++i) {
    const size_t off = (i % ZGEOM_BLOCK) * D + i / ZGEOM_BLOCK + 1;
    if (off >= size) continue;
    ++a.bytes;
    a.in_place += i < out.size() && out[i] == plain[i];
  }
  return a;
}
}  // namespace

// Cut at every kind of row: the copies of the length that arrived give the depth
// and the length (eight that agree, or two), and every data byte that arrived is
// written in its place. With the data rows and the digest bytes received the digest
// proves them (status 0); otherwise the blocks are lost (status 3), none guessed.
TEST(EdgesCut, LengthAndDepthKeptArrivedBytesInPlace) {
  const struct {
    const char *what;
    size_t len;
    size_t size;  // bytes of the image kept, in rows (of 256ths of it) and bytes
    size_t extra;
    bool digest;
  } table[] = {
      {"300,000 bytes cut to 139 rows", 300000, 139, 0, true},
      {"300,000 bytes cut to 128 rows and a half", 300000, 128, 1000, true},
      {"300,000 bytes cut to 125 rows", 300000, 125, 0, true},
      {"300,000 bytes cut to 119 rows", 300000, 119, 0, true},
      {"300,000 bytes cut to 100 rows, no digest", 300000, 100, 17, false},
      {"300,000 bytes cut to 32 rows", 300000, 32, 0, true},
      {"1 MB cut to 8 rows: two copies", 1000000, 8, 0, true},
      {"1 MB cut to 60,000 bytes: two copies", 1000000, 7, 5302, true},
      {"65,408 bytes cut to 90 rows, no digest", 65408, 90, 0, false},
      {"65,408 bytes cut to 10 rows", 65408, 10, 300, true},
  };
  std::mt19937 rng(73);
  vxtest::TempDir dir;
  for (const auto &t : table) {
    SCOPED_TRACE(t.what);
    const Bytes plain = vxdamage::random_bytes(t.len, rng);
    const Bytes whole = t.digest ? encode(plain) : vxcontainer::without_digest(encode(plain));
    const size_t D = depth_of(whole), size = t.size * D + t.extra;
    const Bytes img(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const bool proven = t.digest && t.size >= ZGEOM_BLOCK;
    const vxcontainer::Result r = decoded_by_both(img);
    EXPECT_FALSE(r.guessed);
    EXPECT_EQ(r.out.size(), plain.size());
    const Arrived a = arrived_in_place(plain, r.out, D, size);
    EXPECT_EQ(a.in_place, a.bytes);
    EXPECT_EQ(r.rc != Z_FAIL, proven && r.out == plain);
    const vxtest::Run d = decoded_by_vx(dir, img, r.rc != Z_FAIL ? 0 : 3, r.out);
    if (d.status == 3) {
      EXPECT_NE(d.err.find(" may be wrong in bytes"), std::string::npos) << d.err;
    }
  }
}

// ---------------------------------------------------------------- the length from the padding

// The header block and the records destroyed, nothing else: the last block gives
// the length. A full one (its last byte no pad) gives it for certain; behind a pad
// the last data bytes may be pad-like too, so the length is the shortest the pad
// allows, a guess (status 3) with every byte there, or one short where the file's
// last byte equals its position.
TEST(EdgesPadding, TheLastBlockGivesTheLength) {
  const struct {
    const char *what;
    size_t len;
    int last;  // the file's last byte, or -1: random
    size_t out;
    bool guessed;
  } table[] = {
      {"a full last block", 300032, 5, 300032, false},
      {"96 bytes in the last block", 300000, 200, 300000, true},
      {"one byte in the last block", 299905, 9, 299905, true},
      {"the last byte equal to its position", 300000, 95, 299999, true},
  };
  std::mt19937 rng(79);
  vxtest::TempDir dir;
  for (const auto &t : table) {
    SCOPED_TRACE(t.what);
    Bytes plain = vxdamage::random_bytes(t.len, rng);
    plain.back() = static_cast<z_ui8>(t.last);
    Bytes img = encode(plain);
    const size_t D = depth_of(img);
    for (size_t j = 0; j < ZGEOM_CODE; ++j) img[j * D] = static_cast<z_ui8>(rng());
    std::fill(img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_FILLER * D), img.end(), 0);
    const vxcontainer::Result r = decoded_by_both(img);
    EXPECT_EQ(r.guessed, t.guessed);
    EXPECT_EQ(r.rc != Z_FAIL, !t.guessed);
    ASSERT_EQ(r.out.size(), t.out);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), plain.begin()));
    decoded_by_vx(dir, img, t.guessed ? 3 : 0, r.out);
  }
}

// ---------------------------------------------------------------- shifts of whole rows

namespace {
// Bytes inserted (by > 0) or dropped at offset `at` of an image.
Bytes shifted_at(const Bytes &img, size_t at, long long by) {
  Bytes b = img;
  if (by > 0)
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<size_t>(by), 0x5A);
  else
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at - by));
  return b;
}
}  // namespace

// A small image (depth 512): a sector of 512 bytes is a whole row, and 2,048 bytes
// four, the period at which the copies of the length repeat, so that the header
// column looks the same through such a shift wherever it lies among them. The data
// columns tell the row: realigned at the place, every byte back, status 0 with the
// digest, by both engines and through vx.
TEST(EdgesShifts, WholeRowsInSmallImages) {
  std::mt19937 rng(83);
  const struct {
    size_t len, row, col;
    long long by;
  } table[] = {
      {65408, 0, 7, 2048},   {65408, 1, 100, -2048}, {65408, 3, 100, 2048},  {65408, 10, 0, -2048},
      {65408, 3, 300, 4096}, {65408, 5, 50, -4096},  {30000, 2, 1, 512},     {30000, 9, 200, -1024},
      {65408, 60, 5, 2048},
  };
  vxtest::TempDir dir;
  for (const auto &t : table) {
    SCOPED_TRACE(std::to_string(t.by) + " bytes at row " + std::to_string(t.row) + " of " + std::to_string(t.len));
    const Bytes plain = vxdamage::random_bytes(t.len, rng);
    const Bytes img = encode(plain);
    const size_t at = t.row * depth_of(img) + t.col;
    const Bytes bad = shifted_at(img, at, t.by);
    Z_perem z;
    const vxcontainer::Result r = decoded_by_both(bad);
    EXPECT_NE(r.rc, Z_FAIL);
    EXPECT_TRUE(r.out == plain);
    vxcontainer::run(z, bad, true);
    ASSERT_EQ(z.realignment().size(), 1u);
    EXPECT_EQ(z.realignment()[0].by, t.by);
    // The place lies in its row, or the next one.
    EXPECT_LE(z.realignment()[0].from / depth_of(img), t.row + 1);
    EXPECT_GE(z.realignment()[0].to / depth_of(img) + 1, t.row);
    const vxtest::Run d = decoded_by_vx(dir, bad, 0, plain);
    EXPECT_NE(d.err.find("Note: image realigned: "), std::string::npos) << d.err;
  }
}

// Images made before the digest and the records, a sector's worth of bytes dropped
// or inserted among their first rows: behind the place the copies of the length
// lie elsewhere (the first must be left where it was, or the copies all at one
// distance at the smallest depth, where they repeat), and the header column made from the
// length, zero digest bytes and its parity shows the place, which its block's
// decoding realigned bears out. Every byte, status 0, through vx too.
TEST(EdgesShifts, OldImagesRealignedByTheirHeaderColumn) {
  std::mt19937 rng(101);
  const struct {
    size_t len, row, col;
    long long by;
  } table[] = {
      {300000, 3, 50, -2048}, {300000, 6, 9, 2048}, {65408, 3, 50, -2048}, {5000, 2, 300, 2048}, {65408, 7, 1, -4096},
  };
  vxtest::TempDir dir;
  for (const auto &t : table) {
    SCOPED_TRACE(std::to_string(t.by) + " bytes at row " + std::to_string(t.row) + " of an old image of " +
                 std::to_string(t.len));
    const Bytes plain = vxdamage::random_bytes(t.len, rng);
    const Bytes img = vxcontainer::without_digest(encode(plain));
    const Bytes bad = shifted_at(img, t.row * depth_of(img) + t.col, t.by);
    const vxcontainer::Result r = decoded_by_both(bad);
    EXPECT_NE(r.rc, Z_FAIL);
    EXPECT_TRUE(r.out == plain);
    const vxtest::Run d = decoded_by_vx(dir, bad, 0, plain);
    EXPECT_NE(d.err.find("Note: image realigned: "), std::string::npos) << d.err;
  }
}

// ---------------------------------------------------------------- proposals checked

// Records of the filler row that propose a shift no data column bears out: row 255
// moved by 24 bytes (the header block lost, so that only the records speak). Every
// data column decodes where it lies; a realignment through them would lose them
// all. No realignment, every byte, status 0 by the digest of the records.
TEST(EdgesProposals, RecordsAgainstCleanColumns) {
  std::mt19937 rng(89);
  vxtest::TempDir dir;
  for (size_t len : {300000u, 1000000u}) {
    for (long long by : {24ll, -48ll}) {
      SCOPED_TRACE(std::to_string(len) + " bytes, row 255 moved by " + std::to_string(by));
      const Bytes plain = vxdamage::random_bytes(len, rng);
      Bytes img = encode(plain);
      const size_t D = depth_of(img);
      for (size_t j = 0; j < ZGEOM_CODE; ++j) img[j * D] = static_cast<z_ui8>(rng());
      const Bytes row(img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_FILLER * D), img.end());
      std::fill(img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_FILLER * D), img.end(), 0);
      for (size_t i = 0; i < D; ++i) {
        const long long to = static_cast<long long>(i) + by;
        if (to >= 0 && to < static_cast<long long>(D)) img[ZGEOM_FILLER * D + static_cast<size_t>(to)] = row[i];
      }
      Z_perem z;
      const vxcontainer::Result r = decoded_by_both(img);
      EXPECT_NE(r.rc, Z_FAIL);
      EXPECT_TRUE(r.out == plain);
      vxcontainer::run(z, img, true);
      EXPECT_TRUE(z.realignment().empty());
      decoded_by_vx(dir, img, 0, plain);
    }
  }
}

// Records of an older image of the same depth left in the first part of row 255,
// the header block lost: among records that disagree, the one whose digest a
// reading matches proves it, however many the others are; the last data block's
// padding tells lengths apart. Every byte, status 0, by both engines and through vx.
TEST(EdgesProposals, StaleRecordsEvenAMajority) {
  std::mt19937 rng(97);
  const struct {
    size_t len;
    int older;      // the older image's length, against this one's
    double share;   // of row 255 its records cover
  } table[] = {
      {300000, 0, 0.6}, {300000, -50, 0.6}, {1000000, 0, 0.3}, {1000000, -50, 0.6}, {1000000, 20, 0.6},
  };
  vxtest::TempDir dir;
  for (const auto &t : table) {
    SCOPED_TRACE(std::to_string(t.len) + " bytes, an older image of " + std::to_string(t.older) +
                 " more, its records over " + std::to_string(t.share) + " of the row");
    const Bytes plain = vxdamage::random_bytes(t.len, rng);
    Bytes older = plain;
    older.resize(static_cast<size_t>(static_cast<long long>(t.len) + t.older));
    older[7] ^= 0x10;
    Bytes img = encode(plain);
    const size_t D = depth_of(img);
    ASSERT_EQ(D, zgeom_depth(older.size()));
    for (size_t j = 0; j < ZGEOM_CODE; ++j) img[j * D] = static_cast<z_ui8>(rng());
    zfiller_bytes(static_cast<z_ui32>(older.size()), Z_digest::of(older.data(), older.size()), 0,
                  static_cast<z_ui32>(t.share * static_cast<double>(D)), img.data() + ZGEOM_FILLER * D);
    const vxcontainer::Result r = decoded_by_both(img);
    EXPECT_NE(r.rc, Z_FAIL);
    EXPECT_TRUE(r.out == plain);
    decoded_by_vx(dir, img, 0, plain);
  }
}

// ---------------------------------------------------------------- campaigns

namespace {
// Random, text, sparse, and random with a zero third.
Bytes file_of_kind(unsigned kind, size_t len, std::mt19937 &rng) {
  if (kind == 1) return text_file(len, rng);
  if (kind == 2) return sparse_file(len, rng);
  Bytes b = vxdamage::random_bytes(len, rng);
  if (kind == 3) std::fill(b.begin() + static_cast<std::ptrdiff_t>(len / 3), b.begin() + static_cast<std::ptrdiff_t>(2 * len / 3), 0);
  return b;
}

struct Tally {
  unsigned runs = 0, exact0 = 0, wrong0 = 0, exact3 = 0, exact3_known = 0, lost_within = 0, five = 0;
  z_ui64 arrived = 0, in_place = 0;
  void print(const char *what) const {
    std::printf("%s: %u runs: status 0 exact %u, status 0 wrong %u, status 3 exact %u (%u with the digest known), "
                "lost within the bound %u, status 5 %u",
                what, runs, exact0, wrong0, exact3, exact3_known, lost_within, five);
    if (arrived) std::printf("; arrived data bytes in place %.4f %%", 100.0 * static_cast<double>(in_place) / static_cast<double>(arrived));
    std::printf("\n");
  }
};

// One decode in memory, judged: the status vx gives (5 as the driver finds it), the
// bytes, and for an image cut short at `cut` the arrived data bytes in place.
void judge(const Bytes &img, const Bytes &plain, bool within, size_t cut, size_t D, Tally &t, const std::string &what) {
  Z_perem z;
  z.set_threads(4);
  const vxcontainer::Result r = vxcontainer::run(z, img, true);
  bool five = false;
  if (r.guessed && r.content == 0) {
    Zhead_image im;
    im.size = img.size();
    im.mem = img.data();
    five = !z.image_remains(im);
  }
  const bool ok = r.rc != Z_FAIL && !five, exact = r.out == plain && !five;
  const bool known = z.image_verdict().judging() && !z.length_guessed();
  ++t.runs;
  t.exact0 += ok && exact;
  t.wrong0 += ok && !exact;
  t.exact3 += !ok && exact;
  t.exact3_known += !ok && exact && known;
  t.lost_within += within && !(ok && exact);
  t.five += five;
  if (cut) {
    const Arrived a = arrived_in_place(plain, r.out, D, cut);
    t.arrived += a.bytes;
    t.in_place += a.in_place;
    EXPECT_EQ(a.in_place, a.bytes) << "arrived bytes out of place: " << what;
  }
  EXPECT_FALSE(ok && !exact) << "status 0 with wrong bytes: " << what;
  EXPECT_FALSE(within && !(ok && exact)) << "damage within the bound lost data: " << what;
  EXPECT_FALSE(!ok && exact && known) << "status 3 with the file's bytes and its digest known: " << what;
  EXPECT_FALSE(five) << "a real image called no image: " << what;
}

const char *const kDamage[] = {"bytes inserted, dropped or doubled", "bursts of 1-57 rows", "zeroed runs",
                               "bursts of 58-107 rows", "10-40 % of sectors zeroed", "cut at rows 100-255"};

// Damage of kind k (kDamage) to an image; whether it stays within the bound, and
// where the image was cut (0: not).
bool damage(Bytes &img, unsigned k, std::mt19937 &rng, size_t &cut, std::string &what) {
  const size_t D = depth_of(img);
  cut = 0;
  switch (k) {
    case 0: {
      const size_t at = (rng() % 251) * D + rng() % D, n = std::vector<size_t>{1, 2, 3, 512, 2048, 4096}[rng() % 6];
      const unsigned how = rng() % 3;
      if (how == 0) img.insert(img.begin() + static_cast<std::ptrdiff_t>(at), n, 0x33);
      if (how == 1) img.erase(img.begin() + static_cast<std::ptrdiff_t>(at), img.begin() + static_cast<std::ptrdiff_t>(std::min(img.size(), at + n)));
      if (how == 2) {
        const Bytes twice(img.begin() + static_cast<std::ptrdiff_t>(at), img.begin() + static_cast<std::ptrdiff_t>(std::min(img.size(), at + n)));
        img.insert(img.begin() + static_cast<std::ptrdiff_t>(at), twice.begin(), twice.end());
      }
      what = std::to_string(n) + (how == 1 ? " dropped" : " inserted") + " at " + std::to_string(at);
      return false;
    }
    case 1: {
      const size_t rows = 1 + rng() % 57;
      rows_burst(img, rng() % (256 - rows), rows, std::vector<int>{-1, 0, 0xFF}[rng() % 3], rng);
      what = std::to_string(rows) + "-row burst";
      return true;
    }
    case 2:
      for (int i = 0; i < 20; ++i) {
        const size_t at = (rng() % 200) * D + rng() % D;
        std::fill(img.begin() + static_cast<std::ptrdiff_t>(at), img.begin() + static_cast<std::ptrdiff_t>(std::min(img.size(), at + 512)), 0);
      }
      what = "zeroed runs";
      return true;
    case 3: {
      const size_t rows = 58 + rng() % 50;
      rows_burst(img, rng() % (256 - rows), rows, std::vector<int>{-1, 0, 0xFF}[rng() % 3], rng);
      what = std::to_string(rows) + "-row burst";
      return false;
    }
    case 4: {
      const unsigned pct = 10 + rng() % 31;
      for (size_t s = 0; s < img.size(); s += 4096)
        if (rng() % 100 < pct) std::fill(img.begin() + static_cast<std::ptrdiff_t>(s), img.begin() + static_cast<std::ptrdiff_t>(std::min(img.size(), s + 4096)), 0);
      what = std::to_string(pct) + "% of sectors zeroed";
      return false;
    }
    default: {
      const size_t row = 100 + rng() % 156;
      cut = row * D + rng() % D;
      img.resize(cut);
      what = "cut at row " + std::to_string(row);
      return false;
    }
  }
}
}  // namespace

// Images made before the digest and the records, and small images (65,408 bytes
// and less, depth 512), under the damage of the verdicts' campaign, on four kinds
// of file: never status 0 with wrong bytes, nothing lost within the bound, no
// status 3 with the file's bytes where the digest is known, no real image called
// none. A sample by default, every trial with --long; the figures are printed.
TEST(EdgesCampaign, OldAndSmallImages) {
  for (bool old : {true, false}) {
    const size_t lengths[] = {5000, 70000, 300000};
    const size_t small[] = {1000, 30000, 65408};
    Tally by_kind[6];
    std::mt19937 seeds(old ? 103 : 107);
    for (unsigned t = 0; t < 720; ++t) {
      std::mt19937 rng(seeds());
      if (!vxtest::in_sample(t, 12)) continue;
      const size_t len = old ? lengths[t % 3] : small[t % 3];
      const Bytes plain = file_of_kind((t / 3) % 4, len, rng);
      Bytes img = encode(plain);
      if (old) img = vxcontainer::without_digest(img);
      const size_t D = depth_of(img);
      size_t cut;
      std::string what;
      const unsigned k = (t / 12) % 6;
      const bool within = damage(img, k, rng, cut, what);
      judge(img, plain, within, cut, D, by_kind[k], (old ? "old, " : "small, ") + what + ", trial " + std::to_string(t));
    }
    for (unsigned k = 0; k < 6; ++k) by_kind[k].print((std::string(old ? "old images, " : "small images, ") + kDamage[k]).c_str());
  }
}

// Cuts at every row from 90 to 140, on the four kinds of file, with the digest and
// without (an image made before it): the arrived data bytes in their places, never
// status 0 with wrong bytes, nor status 5. A sample by default, every row with --long.
TEST(EdgesCampaign, CutsAtEveryRow) {
  std::mt19937 seeds(109);
  for (bool old : {false, true}) {
    Tally t;
    for (size_t row = 90; row <= 140; ++row)
      for (unsigned kind = 0; kind < 4; ++kind) {
        std::mt19937 rng(seeds());
        if (!vxtest::in_sample(static_cast<unsigned>(row * 4 + kind), 7)) continue;
        const Bytes plain = file_of_kind(kind, 300000, rng);
        Bytes img = encode(plain);
        if (old) img = vxcontainer::without_digest(img);
        const size_t D = depth_of(img), cut = row * D + rng() % D;
        img.resize(cut);
        judge(img, plain, false, cut, D, t, "cut at row " + std::to_string(row) + (old ? ", old" : ""));
      }
    t.print(old ? "cuts at rows 90-140, old images" : "cuts at rows 90-140");
  }
}

// ---------------------------------------------------------------- two bursts

// Two bursts of random bytes in different rows that together cover up to 107 rows,
// far apart or close: restored, by both engines and through vx; an image made
// before the digest too, where the rules alone decide.
TEST(EdgesBursts, TwoInDifferentRows) {
  const struct {
    size_t first, rows, first2, rows2;
  } table[] = {{10, 60, 150, 40}, {0, 57, 200, 50}, {30, 70, 120, 37}, {5, 20, 100, 87}};
  std::mt19937 rng(113);
  vxtest::TempDir dir;
  for (bool old : {false, true})
    for (const auto &t : table) {
      SCOPED_TRACE(std::to_string(t.rows) + " rows at " + std::to_string(t.first) + " and " + std::to_string(t.rows2) +
                   " at " + std::to_string(t.first2) + (old ? ", no digest" : ""));
      const Bytes plain = vxdamage::random_bytes(300000, rng);
      Bytes img = encode(plain);
      if (old) img = vxcontainer::without_digest(img);
      rows_burst(img, t.first, t.rows, -1, rng);
      rows_burst(img, t.first2, t.rows2, -1, rng);
      const vxcontainer::Result r = decoded_by_both(img);
      EXPECT_NE(r.rc, Z_FAIL);
      EXPECT_TRUE(r.out == plain);
      decoded_by_vx(dir, img, 0, plain);
    }
}

// ---------------------------------------------------------------- no image

// "Not a vx image" (status 5) only for inputs that show no sign of one; what is
// left of an image, however little, is "data lost" (3) at worst, with what it
// holds written, and -t says it is damaged (4) where everything restores.
TEST(EdgesNoImage, OnlyWithoutASign) {
  std::mt19937 rng(127);
  const Bytes empty_old = vxcontainer::without_digest(encode(Bytes()));
  Bytes million = encode(vxdamage::random_bytes(1000000, rng));
  million.resize(60000);
  const struct {
    const char *what;
    Bytes input;
    int status;
  } table[] = {
      {"nothing but zeros", Bytes(131072, 0), 5},
      {"random bytes", vxdamage::random_bytes(300000, rng), 5},
      {"a text", text_file(200000, rng), 5},
      {"the image of an empty file made before the digest", empty_old, 5},
      {"an image made before the digest, 2,048 bytes dropped in row 3", shifted_at(vxcontainer::without_digest(encode(vxdamage::random_bytes(300000, rng))), 3 * zgeom_depth(300000) + 50, -2048), 0},
      {"an image of 1 MB cut to 60,000 bytes", million, 3},
  };
  vxtest::TempDir dir;
  for (const auto &t : table) {
    SCOPED_TRACE(t.what);
    vxtest::write_file(dir.file("img.vx"), t.input);
    std::remove(dir.file("out").c_str());
    const vxtest::Run d = vxtest::run_vx("-d img.vx out", dir.path());
    EXPECT_EQ(d.status, t.status) << d.err;
    const vxtest::Run s = vxtest::run_vx("-t img.vx", dir.path());
    EXPECT_EQ(s.status, t.status == 0 ? 4 : t.status) << s.out;
    EXPECT_EQ(s.out.find("not a vx image") != std::string::npos, t.status == 5) << s.out;
  }
}

// ---------------------------------------------------------------- missing rows

// The missing rows of a column, found span by span, are the rows whose bytes are
// missing one by one: spans inside a row, across rows, at the ends, a cut, and the
// same set read again after it changed.
TEST(EdgesMissing, ColumnRowsAreTheBytesMissing) {
  std::mt19937 rng(131);
  for (z_ui32 depth : {512u, 2345u}) {
    Z_missing m;
    for (int k = 0; k < 40; ++k) {
      const z_ui64 at = rng() % (256ull * depth);
      m.add(at, at + 1 + rng() % (3 * depth));
    }
    for (int round = 0; round < 2; ++round) {
      for (z_ui32 c : {0u, 1u, depth / 2, depth - 1}) {
        z_ui16 rows[ZGEOM_COLUMN];
        const z_ui32 n = m.column_rows(depth, c, rows);
        std::vector<z_ui16> one_by_one;
        for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
          if (m.has(zgeom_offset(j, c, depth))) one_by_one.push_back(static_cast<z_ui16>(j));
        EXPECT_EQ(std::vector<z_ui16>(rows, rows + n), one_by_one) << depth << " " << c << " " << round;
      }
      m.add(200ull * depth, 256ull * depth);  // cut short at row 200
    }
  }
}
