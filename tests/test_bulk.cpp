// The bulk engine against the one-column-at-a-time path: the same image, the same
// output, the same counts and the same progress text, for any number of threads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "zperem.h"
#include "vxdamage.h"
#include "zperem_bulk.h"
#include "zplat.h"
#include "zrsal.h"

namespace {
typedef std::vector<z_ui8> Bytes;

typedef vxcontainer::Result Outcome;

Outcome run(unsigned threads, bool decode, const Bytes &in) {
  Z_perem z;
  z.set_threads(threads);
  return vxcontainer::run(z, in, decode);
}

using namespace vxdamage;
}  // namespace

TEST(Bulk, EncodingMatchesThePerColumnPath) {
  std::mt19937 rng(41);
  std::vector<size_t> lengths = {0, 1, 127, 128, 129, 1000, 65408, 65409, 65536, 65537, 76800,
                                 ZGEOM_TILE * 128u - 1, ZGEOM_TILE * 128u, ZGEOM_TILE * 128u + 1, 3 * ZGEOM_TILE * 128u + 77};
  for (int i = 0; i < 6; ++i) lengths.push_back(rng() % 400000);
  lengths.push_back(12u << 20);
  for (size_t len : lengths) {
    Bytes in = random_bytes(len, rng);
    Outcome ref = run(0, false, in);
    for (unsigned t : thread_counts()) {
      Outcome got = run(t, false, in);
      ASSERT_TRUE(got == ref) << "length " << len << ", " << t << " threads";
    }
  }
}

// One test a case, so that they run side by side; each has a seed of its own.
namespace {
struct Decode_case {
  size_t len;
  Kind kind;
};
const Decode_case kDecodeCases[] = {
    {0, NONE},         {1, NONE},       {1000, NONE},     {65537, NONE},   {200000, NONE},     {12u << 20, NONE},
    {1000, BURST},     {70000, BURST},  {300001, BURST},  {1000, SCATTERED}, {90000, SCATTERED}, {5000, BEYOND},
    {150000, BEYOND},  {3000, HEADER},  {100000, HEADER}, {1, NOISE},      {20000, NOISE},     {1000, FEW},
    {200000, FEW},     {1000, BOUND},   {150000, BOUND},  {150000, BUDGET},   {300001, GARBAGE},  {20000, GARBAGE},
    {201728, GARBAGE}, {400000, LONG_BURST}, {600000, ROWS}, {600000, ROWS_MIXED}};

class BulkDecoding : public testing::TestWithParam<size_t> {};
}  // namespace

TEST_P(BulkDecoding, MatchesThePerColumnPath) {
  const Decode_case t = kDecodeCases[GetParam()];
  std::mt19937 rng(43 + 1000 * static_cast<unsigned>(GetParam()));
  Bytes in = random_bytes(t.len, rng);
  Bytes img = run(0, false, in).out;
  damage(img, t.len, t.kind, rng);
  // Trailing bytes past the last whole column, too.
  if (t.kind == HEADER) img.resize(img.size() + 100, 0x42);
  Outcome ref = run(0, true, img);
  for (unsigned th : thread_counts()) {
    Outcome got = run(th, true, img);
    ASSERT_TRUE(got == ref) << "length " << t.len << ", damage " << t.kind << ", " << th << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Bulk, BulkDecoding, testing::Range<size_t>(0, sizeof kDecodeCases / sizeof kDecodeCases[0]),
                         [](const testing::TestParamInfo<size_t> &i) {
                           return "length_" + std::to_string(kDecodeCases[i.param].len) + "_damage_" +
                                  std::to_string(kDecodeCases[i.param].kind);
                         });

// Inputs that are no images: lengths that need the one or two columns beyond the
// image, and every depth from none up.
TEST(Bulk, ForeignInputsMatchThePerColumnPath) {
  std::mt19937 rng(47);
  for (size_t len : {0u, 3u, 100u, 255u, 256u, 257u, 511u, 131072u + 200u, 131072u + 255u}) {
    for (int variant = 0; variant < 3; ++variant) {
      Bytes in(len, static_cast<z_ui8>(variant == 0 ? 'a' : 0xFF));
      if (variant == 2) in = random_bytes(len, rng);
      Outcome ref = run(0, true, in);
      for (unsigned th : {1u, 3u}) ASSERT_TRUE(run(th, true, in) == ref) << len << " " << variant;
    }
  }
}

// A column that is a codeword, or lies within the bound of one, whose checksums do
// not match: the block fails in the bulk engine as in the one-column path, whether
// it arrives as that codeword or with errors the decoder corrects back to it.
TEST(Bulk, CodewordsWithWrongChecksumsFail) {
  std::mt19937 rng(59);
  const size_t len = 200000;
  const Bytes plain = random_bytes(len, rng);
  Bytes img = run(0, false, plain).out;
  const z_ui32 kper = zgeom_depth(len);
  for (z_ui32 errors : {0u, 1u, 30u, 57u}) {
    Bytes bad = img;
    const z_ui32 c = 100 + errors;
    z_ui8 col[300] = {0};
    zgeom_gather(bad.data(), kper, c, col);
    col[7] ^= 0x40;  // data changed, checksums kept, parity made valid again
    Z_rsal rs(255, 140);
    ASSERT_EQ(rs.encode_rs(col, col + 140), 0);
    for (z_ui32 e = 0; e < errors; ++e) col[(e * 7 + 3) % 255] ^= static_cast<z_ui8>(1 + rng() % 255);
    zgeom_scatter(col, bad.data(), kper, c);
    const Outcome ref = run(0, true, bad);
    EXPECT_EQ(ref.failed, 1u) << errors;
    EXPECT_EQ(ref.rc, 0xFFFF) << errors;
    for (unsigned t : thread_counts()) EXPECT_TRUE(run(t, true, bad) == ref) << errors << " errors, " << t << " threads";
  }
}
