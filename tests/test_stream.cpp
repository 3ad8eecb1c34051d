// The streaming file driver against the whole image in memory: the same image, the
// same restored bytes, the same counts and the same progress text, over the depth
// and band boundaries, for damaged images and for any number of threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxdamage.h"
#include "vxtest.h"
#include "zband.h"
#include "zdrive.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zhead.h"
#include "zhealth.h"
#include "zrow.h"
#include "zperem.h"
#include "zplat.h"
#ifdef __linux__
#include <sched.h>
#endif

namespace {
using namespace vxdamage;

struct Streamed {
  z_ui16 rc;
  int status;
  Bytes out;
  std::string progress;
  z_ui64 corrected, failed;
};

// fcode over files in dir, with bands of at most `width` columns (0: the default).
Streamed stream(unsigned threads, z_ui32 width, bool decode, const Bytes &in, const vxtest::TempDir &dir) {
  vxtest::write_file(dir.file("in"), in);
  // A restore with failed blocks would keep an existing output: each run makes one.
  std::remove(dir.file("out").c_str());
  Z_perem z;
  z.set_threads(threads);
  zband_set_width(width);
  testing::internal::CaptureStdout();
  Streamed s;
  const Zrun run = zdrive_fcode(z, dir.file("in").c_str(), dir.file("out").c_str(), decode);
  s.rc = run.end == ZRUN_DONE ? 0 : Z_FAIL;
  s.status = zrun_status(run);
  s.progress = testing::internal::GetCapturedStdout();
  zband_set_width(0);
  s.out = vxtest::read_file(dir.file("out"));
  z.get_stat(s.corrected, s.failed);
  return s;
}

void expect_same(const vxcontainer::Result &ref, const Streamed &got, const std::string &what) {
  EXPECT_EQ(got.corrected, ref.corrected) << what;
  EXPECT_EQ(got.failed, ref.failed) << what;
  if (got.status == ZRUN_NOT_IMAGE) {
    // No header block, nothing decoded: no image, and no output made of it; the
    // decode that found so ran without progress lines.
    EXPECT_TRUE(ref.guessed && ref.content == 0) << what;
    EXPECT_TRUE(got.out.empty()) << what;
    EXPECT_EQ(got.progress, "") << what;
    return;
  }
  EXPECT_EQ(got.rc, 0) << what;
  EXPECT_TRUE(got.out == ref.out) << what << ": " << got.out.size() << " bytes against " << ref.out.size();
  EXPECT_EQ(got.progress, ref.progress) << what;
}

std::vector<unsigned> all_threads() {
  std::vector<unsigned> t = thread_counts();
  t.insert(t.begin(), 0);
  return t;
}

// Lengths around the depth's and the bands' boundaries for bands of 512 columns:
// a band holds 65,536 plain bytes.
std::vector<size_t> boundary_lengths() {
  return {0,      1,      127,    128,    129,    65407,  65408,  65409,  65535, 65536,
          65537,  131071, 131072, 131073, 196608, 196609, 200000, 300001, 1000000};
}
}  // namespace

TEST(Stream, EncodingMatchesTheWholeImage) {
  vxtest::TempDir dir;
  std::mt19937 rng(51);
  std::vector<size_t> lengths = boundary_lengths();
  for (int i = 0; i < 3; ++i) lengths.push_back(rng() % 500000);
  for (size_t len : lengths) {
    const Bytes in = random_bytes(len, rng);
    Z_perem z;
    const vxcontainer::Result ref = vxcontainer::run(z, in, false);
    for (unsigned t : all_threads())
      for (z_ui32 width : {512u, 1536u, 0u})
        expect_same(ref, stream(t, width, false, in, dir),
                    "length " + std::to_string(len) + ", " + std::to_string(t) + " threads, bands of " +
                        std::to_string(width));
  }
}

namespace {
// Runs f with the calling thread (and the workers it starts) on the first `n` of
// the processors it may use; false when it cannot (not Linux, fewer processors).
bool on_processors(unsigned n, const std::function<void()> &f) {
#ifdef __linux__
  cpu_set_t was, few;
  if (sched_getaffinity(0, sizeof was, &was) != 0) return false;
  CPU_ZERO(&few);
  unsigned taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < n; ++c)
    if (CPU_ISSET(c, &was)) {
      CPU_SET(c, &few);
      ++taken;
    }
  if (taken < n || sched_setaffinity(0, sizeof few, &few) != 0) return false;
  f();
  sched_setaffinity(0, sizeof was, &was);
  return true;
#else
  (void)n;
  (void)f;
  return false;
#endif
}
}  // namespace

// On a few processors each worker keeps one of them (and the encoder's writer of
// rows, from 3 workers on, the last one): the image, the restored bytes and the
// counts are the whole image's still, with as many workers as processors and with
// other counts.
TEST(Stream, FewProcessorsMatchTheWholeImage) {
  vxtest::TempDir dir;
  std::mt19937 rng(57);
  bool ran = false;
  for (unsigned cpus : {2u, 1u, 3u, 4u}) {
    const bool could = on_processors(cpus, [&] {
      EXPECT_EQ(zplat_cpus(), cpus);
      for (size_t len : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(300001), size_t((1u << 20) + 3)}) {
        const Bytes in = random_bytes(len, rng);
        Z_perem z;
        const vxcontainer::Result ref = vxcontainer::run(z, in, false);
        Bytes img = ref.out;
        damage(img, len, BURST, rng);
        Z_perem zd;
        const vxcontainer::Result fixed = vxcontainer::run(zd, img, true);
        for (unsigned t : {cpus, 2u})
          for (z_ui32 width : {512u, 0u}) {
            const std::string what = "length " + std::to_string(len) + " on " + std::to_string(cpus) +
                                     " processors, " + std::to_string(t) + " threads, bands of " +
                                     std::to_string(width);
            expect_same(ref, stream(t, width, false, in, dir), what);
            expect_same(fixed, stream(t, width, true, img, dir), what + ", decoding");
          }
      }
    });
    ran = ran || could;
  }
  if (!ran) GTEST_SKIP() << "cannot keep the test on fewer processors (not Linux, or fewer than 2 of them)";
}

// One test a case, so that they run side by side; each has a seed of its own.
namespace {
struct Decode_case {
  size_t len;
  Kind kind;
};
const Decode_case kDecodeCases[] = {{0, NONE},        {1, NONE},        {65536, NONE},    {65537, NONE},  {131073, NONE},
                                    {300001, NONE},   {1000, BURST},    {200000, BURST},  {600000, BURST}, {90000, SCATTERED},
                                    {400000, BEYOND}, {3000, HEADER},   {250000, HEADER}, {1, NOISE},      {150000, NOISE},
                                    {300001, FEW},    {200000, BOUND},  {150000, BUDGET}, {300001, GARBAGE},
                                    {201728, GARBAGE}, {400000, LONG_BURST}, {600000, ROWS}, {600000, ROWS_MIXED}};

class StreamDecoding : public testing::TestWithParam<size_t> {};
}  // namespace

TEST_P(StreamDecoding, MatchesTheWholeImage) {
  const Decode_case c = kDecodeCases[GetParam()];
  vxtest::TempDir dir;
  std::mt19937 rng(53 + 1000 * static_cast<unsigned>(GetParam()));
  Z_perem enc;
  Bytes img = vxcontainer::run(enc, random_bytes(c.len, rng), false).out;
  damage(img, c.len, c.kind, rng);
  if (c.kind == HEADER) img.resize(img.size() + 100, 0x42);  // bytes past the last whole column too
  Z_perem z;
  const vxcontainer::Result ref = vxcontainer::run(z, img, true);
  for (unsigned t : all_threads())
    for (z_ui32 width : {512u, 1536u, 0u})
      if (t > 0 || width == 512)  // the one-column path is slow, and the same for every width
        expect_same(ref, stream(t, width, true, img, dir),
                    "length " + std::to_string(c.len) + ", damage " + std::to_string(c.kind) + ", " +
                        std::to_string(t) + " threads, bands of " + std::to_string(width));
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamDecoding, testing::Range<size_t>(0, sizeof kDecodeCases / sizeof kDecodeCases[0]),
                         [](const testing::TestParamInfo<size_t> &i) {
                           return "length_" + std::to_string(kDecodeCases[i.param].len) + "_damage_" +
                                  std::to_string(kDecodeCases[i.param].kind);
                         });

// Inputs that are no images, among them lengths that need the one or two columns
// beyond the image and inputs shorter than a column.
TEST(Stream, ForeignInputsMatchTheWholeImage) {
  vxtest::TempDir dir;
  std::mt19937 rng(57);
  for (size_t len : {0u, 3u, 255u, 256u, 257u, 511u, 131072u + 200u, 131072u + 255u, 400000u}) {
    for (int variant = 0; variant < 3; ++variant) {
      Bytes in(len, static_cast<z_ui8>(variant == 0 ? 'a' : 0));
      if (variant == 2) in = random_bytes(len, rng);
      Z_perem z;
      const vxcontainer::Result ref = vxcontainer::run(z, in, true);
      for (unsigned t : {0u, 3u})
        expect_same(ref, stream(t, 512, true, in, dir), std::to_string(len) + " " + std::to_string(variant));
    }
  }
}

// What the streaming driver holds at once: two bands, whatever the depth.
TEST(Stream, BandsInFlightAreBounded) {
  struct Row {
    z_ui32 columns;
    z_ui32 width, bands;
  } table[] = {{0, 1, 0}, {511, 511, 1}, {65536, 65536, 1}, {65537, 65536, 2}, {16777211, 65536, 256}};
  for (const Row &r : table) {
    const Zband_plan p = zband_plan(r.columns);
    EXPECT_EQ(p.width, r.width) << r.columns;
    EXPECT_EQ(p.bands, r.bands) << r.columns;
    EXPECT_EQ(p.in_flight, 2u);
    // 48 MiB, and two sectors and a cache line behind each row of the image buffers.
    EXPECT_LE(p.bytes, (48u << 20) + 2u * (ZGEOM_COLUMN + 1) * 1088) << r.columns;
    EXPECT_GE(static_cast<z_ui64>(p.width) * p.bands, r.columns);
  }
}

// A budget too small for every group of garbage sectors: the groups it pays for are
// the same, in column order, for every band width and thread count, and fewer
// columns restore than with the whole budget. The same for rows of garbage over every
// column, which bands settle ahead of the location where the budget pays for it.
TEST(Stream, JointLocationBudgetSettlesTheSameColumns) {
  for (Kind kind : {GARBAGE, ROWS}) {
    vxtest::TempDir dir;
    std::mt19937 rng(61);
    const size_t len = 700000;
    Z_perem enc;
    Bytes img = vxcontainer::run(enc, random_bytes(len, rng), false).out;
    damage(img, len, kind, rng);
    Z_perem whole;
    const vxcontainer::Result full = vxcontainer::run(whole, img, true);
    zjudge_set_budget(6, 1u << 30);
    Z_perem z;
    const vxcontainer::Result ref = vxcontainer::run(z, img, true);
    for (unsigned t : all_threads())
      for (z_ui32 width : {512u, 1536u, 0u})
        if (t > 0 || width == 512)
          expect_same(ref, stream(t, width, true, img, dir),
                      "damage " + std::to_string(kind) + ", " + std::to_string(t) + " threads, bands of " +
                          std::to_string(width));
    zjudge_set_budget(0, 0);
    EXPECT_EQ(full.failed, 0u);
    if (kind == GARBAGE) {
      EXPECT_GT(ref.failed, full.failed);
    }
  }
}

// A decode, a test and a refresh of one image search for its header once, however
// its header column is damaged: the window check's search over the image's bytes
// is the one locating it begins with, and the bytes restored are the whole image's.
TEST(Stream, OneHeaderSearchPerImage) {
  vxtest::TempDir dir;
  std::mt19937 rng(67);
  const size_t len = 300001;
  Z_perem enc;
  const Bytes fresh = vxcontainer::run(enc, random_bytes(len, rng), false).out;
  const size_t D = vxcontainer::depth_of(fresh);
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
  };
  const Case cases[] = {
      {"clean", [](Bytes &) {}},
      {"a burst of 100 rows from row 0", [&](Bytes &b) { vxcontainer::rows_burst(b, 0, 100, -1, rng); }},
      {"the header block zeroed",
       [&](Bytes &b) {
         for (size_t j = 0; j < ZGEOM_COLUMN; ++j) b[j * D] = 0;
       }},
      {"cut by 40 rows", [&](Bytes &b) { b.resize(b.size() - 40 * D); }},
      {"no header block and no copy of the length, which the decode finds only by decoding",
       [&](Bytes &b) {
         b = vxcontainer::without_records(b);
         for (size_t j = 0; j < 200; ++j) b[j * D] = j < 120 ? 0 : static_cast<z_ui8>(b[j * D] ^ 0x5a);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes img = fresh;
    c.damage(img);
    Z_perem z;
    const vxcontainer::Result ref = vxcontainer::run(z, img, true);
    for (unsigned t : {0u, 3u}) {
      const z_ui64 before = zhead_searches();
      expect_same(ref, stream(t, 512, true, img, dir), std::to_string(t) + " threads");
      EXPECT_EQ(zhead_searches() - before, 1u) << "decode, " << t << " threads";
    }
    vxtest::write_file(dir.file("x.vx"), img);
    for (const char *out : {static_cast<const char *>(nullptr), "y.vx"}) {
      Z_perem zt;
      const std::string to = out ? dir.file(out) : std::string();
      if (out) std::remove(to.c_str());
      const z_ui64 before = zhead_searches();
      testing::internal::CaptureStdout();
      zhealth_run(zt, dir.file("x.vx").c_str(), out ? to.c_str() : nullptr);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(zhead_searches() - before, 1u) << (out ? "refresh" : "test");
    }
  }
}

// The pieces of a row of one image in memory, its header column damaged: one header
// search, the window check's, which locating the image begins with.
TEST(Stream, OneHeaderSearchForTheRowInMemory) {
  std::mt19937 rng(71);
  Z_perem enc;
  Bytes img = vxcontainer::run(enc, random_bytes(200000, rng), false).out;
  vxcontainer::rows_burst(img, 0, 100, -1, rng);
  Z_perem z;
  const z_ui64 before = zhead_searches();
  const std::vector<Zrow_piece> pieces = zrow_pieces_in_memory(z, img.data(), img.size());
  EXPECT_EQ(zhead_searches() - before, 1u);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_FALSE(pieces[0].left_out);
  EXPECT_EQ(pieces[0].size, img.size());
  EXPECT_EQ(pieces[0].end, img.size());
}
