// Beyond the bound, honestly: bursts of more than 57 rows restored through the
// windows inferred from the failing columns; zero-filled damage (lost sectors, a
// partial copy) that is never passed off as success; true zero blocks with random
// errors that keep restoring; and a seeded campaign that counts what comes back
// with status 0 and wrong bytes (there must be none). VX_CAMPAIGN_TRIALS sets the
// campaign's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxdamage.h"
#include "vxtest.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zjudge.h"
#include "zperem.h"
#include "zrsco.h"

namespace {
using vxdamage::errors_in_column;
using vxdamage::Bytes;

// A file of random bytes, or a sparse one: one nonzero byte in each 128.
Bytes file_of(size_t len, bool sparse, std::mt19937 &rng) {
  Bytes b = vxdamage::random_bytes(len, rng);
  if (sparse)
    for (size_t i = 0; i < len; ++i) b[i] = i % 128 == 37 ? static_cast<z_ui8>(1 + rng() % 255) : 0;
  return b;
}

Bytes encode(const Bytes &plain) {
  Z_perem z;
  return vxcontainer::run(z, plain, false).out;
}

using vxcontainer::without_digest;

struct Decoded {
  vxcontainer::Result r;
  bool complete;  // status 0
};

Decoded decode(const Bytes &img, unsigned threads) {
  Z_perem z;
  z.set_threads(threads);
  Decoded d;
  d.r = vxcontainer::run(z, img, true);
  d.complete = !z.incomplete();
  return d;
}

enum Fill { RANDOM, ZEROS, ONES };

// A burst of `rows` rows' worth of bytes from the image offset `at` on.
void burst(Bytes &img, size_t at, size_t rows, Fill fill, std::mt19937 &rng) {
  const size_t depth = img.size() / ZGEOM_COLUMN;
  for (size_t i = at; i < at + rows * depth && i < img.size(); ++i)
    img[i] = fill == RANDOM ? static_cast<z_ui8>(rng()) : fill == ZEROS ? 0 : 0xFF;
}

// `percent` of the image's sectors of `sector` bytes set to zero.
void zero_sectors(Bytes &img, size_t sector, unsigned percent, std::mt19937 &rng) {
  for (size_t s = 0; s < img.size(); s += sector)
    if (rng() % 100 < percent)
      for (size_t i = s; i < s + sector && i < img.size(); ++i) img[i] = 0;
}
}  // namespace

// Single bursts past the bound, of random bytes, zeros and 0xFF, at the start (over
// the header rows), in the middle and ending on row 254, in dense and sparse files:
// restored exactly, with status 0, by both engines alike. One test for each
// length of burst, so that they run side by side.
namespace {
class BurstRows : public testing::TestWithParam<size_t> {};
}  // namespace

TEST_P(BurstRows, RestoredBeyondTheBound) {
  const size_t rows = GetParam();
  std::mt19937 rng(101 + static_cast<unsigned>(rows));
  const size_t len = 300000;
  for (bool sparse : {false, true}) {
    const Bytes plain = file_of(len, sparse, rng);
    const Bytes img = encode(plain);
    const size_t D = img.size() / ZGEOM_COLUMN;
    for (Fill fill : {RANDOM, ZEROS, ONES}) {
      for (size_t at : {size_t{0}, 70 * D + 1234, (255 - rows) * D}) {
        SCOPED_TRACE((sparse ? "sparse, " : "dense, ") + std::to_string(rows) + " rows of " +
                     std::to_string(fill) + " at " + std::to_string(at));
        Bytes bad = img;
        burst(bad, at, rows, fill, rng);
        const Decoded d = decode(bad, 4);
        EXPECT_TRUE(d.complete) << d.r.failed << " failed";
        EXPECT_TRUE(d.r.out == plain);
        if (rows == 100 && fill == RANDOM) {
          EXPECT_TRUE(decode(bad, 0).r == d.r) << "the one-column path";
          EXPECT_TRUE(decode(bad, 1).r == d.r) << "one worker";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BurstRows, testing::Values(58u, 60u, 80u, 100u, 107u),
                         [](const testing::TestParamInfo<size_t> &i) { return std::to_string(i.param) + "_rows"; });

// Two bursts in different rows, more than one window can hold, restored; a burst
// of 130 rows is past what any window leaves room for, and says so.
TEST(Bursts, TwoBurstsAndOneTooLong) {
  std::mt19937 rng(103);
  const Bytes plain = file_of(200000, false, rng);
  const Bytes img = encode(plain);
  const size_t D = img.size() / ZGEOM_COLUMN;
  Bytes two = img;
  burst(two, 10 * D + 77, 40, RANDOM, rng);
  burst(two, 150 * D + 5, 30, RANDOM, rng);
  const Decoded d = decode(two, 4);
  EXPECT_TRUE(d.complete);
  EXPECT_TRUE(d.r.out == plain);
  EXPECT_TRUE(decode(two, 0).r == d.r);

  Bytes long_one = img;
  burst(long_one, 20 * D, 130, RANDOM, rng);
  const Decoded l = decode(long_one, 4);
  EXPECT_FALSE(l.complete);
  EXPECT_GT(l.r.failed, 0u);
}

// The budget of the searches past the bound. Damage that no window restores (a
// burst of 100 rows and 5 wrong bytes besides in every column) spends it and ends
// with status 3, with and without the digest; a burst that every column needs a
// charged decoder run for is restored as far as the budget goes, and the rest is
// status 3: never wrong bytes with status 0, and both engines and any number of
// workers settle the same columns at every budget.
TEST(Budget, WhatItCannotSettleIsLost) {
  std::mt19937 rng(109);
  const Bytes plain = file_of(150000, false, rng);
  const Bytes img = encode(plain);
  const size_t D = img.size() / ZGEOM_COLUMN;
  Bytes crafted = img;
  vxdamage::damage(crafted, plain.size(), vxdamage::BUDGET, rng);
  for (const Bytes &bad : {crafted, without_digest(crafted)}) {
    const Decoded d = decode(bad, 4);
    EXPECT_FALSE(d.complete);
    EXPECT_GT(d.r.failed, 0u);
    EXPECT_TRUE(decode(bad, 0).r == d.r) << "the one-column path";
  }

  // A burst of 100 rows and 2 wrong bytes besides in every column: the rows of the
  // burst and the decoder for the two restore each column.
  Bytes charged = img;
  burst(charged, 60 * D, 100, RANDOM, rng);
  for (size_t c = 1; c < D; ++c)
    for (z_ui32 e = 0; e < 2; ++e) charged[(rng() % 50) * D + c] ^= static_cast<z_ui8>(1 + rng() % 255);
  bool some_lost = false;
  for (z_ui64 fixed : {0u, 300u, 610u, 640u, 1000000u}) {
    zjudge_set_budget(fixed, 1u << 30);
    const Decoded d = decode(charged, 4);
    if (d.complete) {
      EXPECT_TRUE(d.r.out == plain) << fixed;
    }
    some_lost = some_lost || !d.complete;
    if (fixed == 1000000u) {
      EXPECT_TRUE(d.complete && d.r.out == plain) << "a budget that suffices";
    }
    EXPECT_TRUE(decode(charged, 0).r == d.r) << "the one-column path, budget " << fixed;
    EXPECT_TRUE(decode(charged, 1).r == d.r) << "one worker, budget " << fixed;
  }
  zjudge_set_budget(0, 0);
  EXPECT_TRUE(some_lost) << "no budget ran out";  // none at all: every column failed
}

// True zero blocks with up to 57 random errors, among zero blocks and among data
// blocks, and noise over the whole image: restored exactly with status 0, as ever.
TEST(ZeroBlocks, TrueZerosWithErrorsKeepRestoring) {
  std::mt19937 rng(107);
  const size_t len = 400000;
  Bytes plain = file_of(len, false, rng);
  for (size_t i = 100000; i < 180000; ++i) plain[i] = 0;  // a run of 625 zero blocks
  for (size_t i = 256000; i < 256128; ++i) plain[i] = 0;  // one zero block among data
  const Bytes img = encode(plain);
  const size_t D = img.size() / ZGEOM_COLUMN;
  for (bool old : {false, true}) {
    const Bytes base = old ? without_digest(img) : img;
    for (z_ui32 errors : {1u, 10u, 57u}) {
      SCOPED_TRACE(std::to_string(errors) + " errors" + (old ? ", no digest" : ""));
      Bytes bad = base;
      for (size_t c : {100000 / 128 + 1 + 7, 100000 / 128 + 300, 256000 / 128 + 1})
        errors_in_column(bad, c, errors, rng);
      const Decoded d = decode(bad, 4);
      EXPECT_TRUE(d.complete);
      EXPECT_TRUE(d.r.out == plain);
    }
  }
  // A row of garbage across the run of zero blocks (a bad sector's worth in one
  // row, and one in each of two more): one error a column, restored.
  for (size_t rows : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(rows) + " rows of garbage over the zero blocks");
    Bytes bad = img;
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 100000 / 128 + 2; c < 100000 / 128 + 600; ++c)
        bad[(40 + 70 * r) * D + c] ^= static_cast<z_ui8>(1 + rng() % 255);
    const Decoded d = decode(bad, 4);
    EXPECT_TRUE(d.complete);
    EXPECT_TRUE(d.r.out == plain);
  }
  for (bool sparse : {false, true}) {
    const Bytes p = file_of(len, sparse, rng);
    const Bytes i = encode(p);
    for (unsigned percent : {1u, 5u, 10u}) {
      SCOPED_TRACE(std::to_string(percent) + "% noise" + (sparse ? ", sparse" : ""));
      Bytes bad = i;
      for (auto &b : bad)
        if (rng() % 100 < percent) b ^= static_cast<z_ui8>(1 + rng() % 255);
      const Decoded d = decode(bad, 4);
      EXPECT_TRUE(d.complete);
      EXPECT_TRUE(d.r.out == p);
    }
  }
}

// Files of few data blocks among zero blocks (a disk image, a preallocated file)
// with k random errors in every column, and a file of data, zeros and data with a
// few errors in the first zero block: within the bound, so restored exactly with
// status 0 and every error counted, by the one-column path and the bulk engine
// alike. A random error that turns one byte of a data column into zero, a few
// errors next to data, or garbage over zero blocks is no sign of lost sectors.
TEST(ZeroBlocks, FewDataBlocksWithErrorsInEveryColumn) {
  std::mt19937 rng(131);
  Bytes rare(600000, 0);
  for (size_t i = 0; i < rare.size(); i += 7 * 4096) rare[i] = static_cast<z_ui8>(1 + rng() % 255);
  // A dense file with 8 to 16 errors a column besides: the corrections of one column
  // hint at the rows of the next, and a hint of as many rows as there are check
  // symbols must not decide a column that the decoder corrects.
  const Bytes dense = file_of(300000, false, rng);
  const struct {
    const char *what;
    const Bytes &plain;
    std::vector<z_ui32> ks;
  } files[] = {{"few data blocks", rare, {3, 10, 20, 50, 57}}, {"dense", dense, {8, 12, 16}}};
  for (const auto &f : files) {
    const Bytes img = encode(f.plain);
    for (z_ui32 k : f.ks) {
      Bytes bad = img;
      for (size_t c = 0; c < img.size() / ZGEOM_COLUMN; ++c) errors_in_column(bad, c, k, rng);
      for (unsigned threads : {0u, 4u}) {
        SCOPED_TRACE(std::string(f.what) + ", " + std::to_string(k) + " errors a column, " + std::to_string(threads) +
                     " threads");
        const Decoded d = decode(bad, threads);
        EXPECT_TRUE(d.complete);
        EXPECT_TRUE(d.r.out == f.plain);
        EXPECT_EQ(d.r.corrected, static_cast<z_ui64>(k) * zgeom_blocks(f.plain.size()));
      }
    }
  }
  // Garbage written over zero blocks, 4 KiB to 24 KiB of it across several rows,
  // in an image that lost no sectors: a few errors a column, restored.
  Bytes one(1000000, 0);
  one[0] = 'x';
  const Bytes one_img = encode(one);
  for (size_t kib : {4u, 16u, 24u}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB of garbage over zero blocks");
    Bytes bad = one_img;
    for (size_t i = 100 * 4096; i < (100 + kib) * 4096; ++i) bad[i] = static_cast<z_ui8>(rng());
    for (unsigned threads : {0u, 4u}) {
      const Decoded d = decode(bad, threads);
      EXPECT_TRUE(d.complete);
      EXPECT_TRUE(d.r.out == one);
    }
  }
  Bytes mixed = file_of(300000, false, rng);
  for (size_t i = 100000; i < 200000; ++i) mixed[i] = 0;
  const Bytes mixed_img = encode(mixed);
  const size_t M = mixed_img.size() / ZGEOM_COLUMN;
  const size_t first_zero = 100000 / 128 + 2;  // the first block wholly in the zeros
  for (z_ui32 from : {10u, 130u, 200u}) {
    SCOPED_TRACE("3 errors from row " + std::to_string(from) + " of the first zero block");
    Bytes bad = mixed_img;
    for (z_ui32 j = from; j < from + 3; ++j) bad[j * M + first_zero] ^= static_cast<z_ui8>(1 + rng() % 255);
    for (unsigned threads : {0u, 4u}) {
      const Decoded d = decode(bad, threads);
      EXPECT_TRUE(d.complete);
      EXPECT_TRUE(d.r.out == mixed);
      EXPECT_EQ(d.r.corrected, 3u);
    }
  }
}

// Zero-filled damage beyond the bound, in images with and without a digest: a
// partial copy, zero bursts past what a window holds, and 10 to 95 % of the 4 KiB
// and 64 KiB sectors zeroed, in dense and sparse files of several lengths. Whatever
// comes back with status 0 must be the file; the counts are the campaign's figures.
// A default run decodes every 7th trial (23 of 160, every kind of damage, length
// and file among them); --long decodes them all. The trials left out are still
// drawn, so each decoded one is the trial of that number in the full campaign.
TEST(ZeroFilled, NeverStatusZeroWithWrongBytes) {
  const char *e = std::getenv("VX_CAMPAIGN_TRIALS");
  const unsigned trials = e && *e ? static_cast<unsigned>(std::strtoul(e, nullptr, 10)) : 160;
  std::mt19937 rng(109);
  const size_t lengths[] = {34, 5000, 60000, 300000, 1200000};
  unsigned wrong = 0, honest = 0, exact = 0, decoded = 0;
  z_ui64 columns_beyond = 0;
  for (unsigned t = 0; t < trials; ++t) {
    const size_t len = lengths[t % 5];
    const bool sparse = (t / 5) % 2 == 1, old = (t / 10) % 2 == 1;
    const Bytes plain = file_of(len, sparse, rng);
    Bytes img = encode(plain);
    if (old) img = without_digest(img);
    const size_t D = img.size() / ZGEOM_COLUMN;
    std::string what;
    switch ((t / 20) % 4) {
      case 0: {  // a partial copy: the first rows arrived, the rest are zeros
        const size_t rows = 1 + rng() % 120;
        for (size_t i = rows * D; i < img.size(); ++i) img[i] = 0;
        what = "first " + std::to_string(rows) + " rows";
        break;
      }
      case 1: {  // a zero burst longer than a window
        const size_t rows = 108 + rng() % 100, at = rng() % (img.size() - std::min(img.size(), rows * D) + 1);
        burst(img, at, rows, ZEROS, rng);
        what = std::to_string(rows) + " zero rows";
        break;
      }
      default: {  // lost sectors
        const size_t sector = (t / 20) % 4 == 2 ? 4096 : 65536;
        const unsigned percent = 10 + rng() % 86;
        zero_sectors(img, sector, percent, rng);
        what = std::to_string(percent) + "% of " + std::to_string(sector) + "-byte sectors";
        break;
      }
    }
    if (!vxtest::in_sample(t, 7)) continue;
    ++decoded;
    // Columns damaged beyond the bound, counted against the encoder's image.
    const Bytes clean = old ? without_digest(encode(plain)) : encode(plain);
    for (size_t c = 0; c < D; ++c) {
      z_ui32 diff = 0;
      for (size_t j = 0; j < ZGEOM_CODE; ++j) diff += img[j * D + c] != clean[j * D + c];
      columns_beyond += diff > 57;
    }
    const Decoded d = decode(img, 4);
    if (d.complete && d.r.out != plain) {
      ++wrong;
      ADD_FAILURE() << "status 0 with wrong bytes: " << len << (sparse ? " sparse" : " dense")
                    << (old ? ", no digest, " : ", ") << what;
    }
    if (!d.complete) ++honest;
    if (d.complete && d.r.out == plain) ++exact;
  }
  std::printf("campaign: %u of %u trials, %llu columns beyond the bound; status 0 exact %u, status 3 %u, status 0 wrong %u\n",
              decoded, trials, static_cast<unsigned long long>(columns_beyond), exact, honest, wrong);
  EXPECT_EQ(wrong, 0u);
}
