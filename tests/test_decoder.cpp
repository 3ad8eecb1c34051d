// The decoder of one image (zdecoder.h) over a memory source and sinks of its own:
// restored bytes that go out through writes are those the whole-image decode leaves
// in its buffer, with the same counts and progress lines, for damaged images and
// both engines; a sink that refuses its room or a write ends the decode so.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxdamage.h"
#include "zdecoder.h"
#include "zgeom.h"
#include "zmiss.h"
#include "zperem.h"

namespace {
using vxcontainer::Bytes;

// Restored bytes written to memory at their offsets, none of them in place; what
// no write reached keeps a byte no decode gives there by chance alone.
class Written : public Zplain_sink {
 public:
  Bytes bytes;
  bool room = true;                // whether take gives the room asked for
  z_ui64 fail_from = ~z_ui64{0};   // writes fail once this many bytes went out
  z_ui64 written = 0;
  unsigned rewritten = 0;          // writes over bytes written before: a patch
  bool in_order = false;           // an output that takes bytes only once
  bool rewrites() const override { return !in_order; }
  bool take(z_ui64 len) override {
    if (!room) return false;
    bytes.assign(len, 0xE7);
    seen.assign(len, false);
    return true;
  }
  bool write(z_ui32 c, const z_ui8 *b, z_ui64 n) override {
    const z_ui64 off = zgeom_plain_offset(c);
    EXPECT_LE(off + n, bytes.size()) << "a write past the restored bytes, column " << c;
    if (written + n > fail_from || off + n > bytes.size()) return false;
    written += n;
    rewritten += seen[off] ? 1 : 0;
    std::copy(b, b + n, bytes.begin() + static_cast<std::ptrdiff_t>(off));
    const auto from = seen.begin() + static_cast<std::ptrdiff_t>(off);
    std::fill(from, from + static_cast<std::ptrdiff_t>(n), true);
    return true;
  }

 private:
  std::vector<bool> seen;
};

struct Counts {
  z_ui64 corrected, failed, fixed, content;
  bool guessed, confirmed, differs;
  long long shift;
  bool operator==(const Counts &o) const {
    return corrected == o.corrected && failed == o.failed && fixed == o.fixed && content == o.content &&
           guessed == o.guessed && confirmed == o.confirmed && differs == o.differs && shift == o.shift;
  }
};

Counts counts_of(const Z_perem &z) {
  Counts k;
  z.get_stat(k.corrected, k.failed);
  k.fixed = z.corrected_blocks();
  k.content = z.content_blocks();
  k.guessed = z.length_guessed();
  k.confirmed = z.digest_confirmed();
  k.differs = z.digest_differs();
  k.shift = z.shift_seen();
  return k;
}

// A damaged image and the bytes of it that could not be had (zeros in it).
struct Damaged {
  std::string name;
  Bytes image;
  Z_missing missing;
};

std::vector<Damaged> damaged_images() {
  using namespace vxdamage;
  std::mt19937 rng(29);
  const size_t len = 200000;
  const Bytes plain = vxcontainer::text_file(len, rng);
  const Bytes clean = vxcontainer::encode(plain);
  const z_ui32 depth = zgeom_depth(len);
  std::vector<Damaged> cases;
  const std::pair<const char *, Kind> kinds[] = {{"clean", NONE},     {"few", FEW},       {"bound", BOUND},
                                                 {"beyond", BEYOND},  {"header", HEADER}, {"burst", LONG_BURST},
                                                 {"budget", BUDGET},  {"noise", NOISE}};
  for (const auto &k : kinds) {
    Damaged d{k.first, clean, Z_missing()};
    damage(d.image, len, k.second, rng);
    cases.push_back(d);
  }
  Damaged cut{"cut short", clean, Z_missing()};
  cut.image.resize(cut.image.size() - 20 * depth);
  cases.push_back(cut);
  Damaged shifted{"byte inserted", clean, Z_missing()};
  shifted.image.insert(shifted.image.begin() + 50 * depth + 77, 0x5A);
  cases.push_back(shifted);
  Damaged lost{"sectors lost", clean, Z_missing()};
  for (z_ui64 at = 4096 * 3; at + 4096 <= lost.image.size(); at += 4096 * 7) {
    const auto from = lost.image.begin() + static_cast<std::ptrdiff_t>(at);
    std::fill(from, from + 4096, 0);
    lost.missing.add(at, at + 4096);
  }
  cases.push_back(lost);
  {
    // Blocks of few nonzero bytes whose checksum and parity rows were zeroed: each
    // decodes to zeros on its own, while the columns between them, zeroed in fewer
    // rows, decode and prove those zeros damage.
    Bytes few(300000, 0);
    for (size_t b = 0; b < few.size() / 128; ++b)
      for (int k = 0; k < 20; ++k) few[b * 128 + rng() % 128] = static_cast<z_ui8>(1 + rng() % 255);
    Damaged f{"zeros over sparse blocks", vxcontainer::encode(few), Z_missing()};
    const size_t Df = zgeom_depth(few.size());
    for (size_t c = 100; c <= 140; ++c)
      for (size_t j = 128; j < (c % 2 ? 255 : 171); ++j) f.image[j * Df + c] = 0;
    cases.push_back(f);
  }
  return cases;
}

TEST(ImageDecoder, WritesWhatTheWholeImageDecodeLeaves) {
  unsigned patched = 0;
  for (const Damaged &d : damaged_images()) {
    for (unsigned threads : {0u, 2u}) {
      const std::string what = d.name + ", " + std::to_string(threads) + " threads";
      Bytes held(d.image);
      held.resize(held.size() + 5, 0);
      const z_ui32 size = static_cast<z_ui32>(d.image.size());
      Z_perem ref;
      ref.set_threads(threads);
      testing::internal::CaptureStdout();
      const z_ui16 rc = ref.decode(held.data(), size, &d.missing);
      const std::string ref_progress = testing::internal::GetCapturedStdout();
      z_pui8 p;
      z_ui32 n;
      ref.get_out(p, n);
      const Bytes ref_out(p, p + n);

      Z_perem z;
      z.set_threads(threads);
      Written sink;
      testing::internal::CaptureStdout();
      const Zdecoder_end end = Z_decoder::decode_in_memory(z, held.data(), size, &d.missing, sink);
      const std::string progress = testing::internal::GetCapturedStdout();
      EXPECT_EQ(end, ZDECODER_DONE) << what;
      EXPECT_TRUE(sink.bytes == ref_out) << what;
      EXPECT_TRUE(counts_of(z) == counts_of(ref)) << what;
      EXPECT_EQ(progress, ref_progress) << what;
      EXPECT_EQ(z.incomplete(), rc == Z_FAIL) << what;
      patched += sink.rewritten > 0;
    }
  }
  // The table reaches the patch of a reading that stands over the one that went out.
  EXPECT_GT(patched, 0u);
}

// An output that takes bytes only once keeps the reading that went out, and the
// decode does not claim the digest it does not match.
TEST(ImageDecoder, InOrderOutputKeepsTheReadingThatWentOut) {
  const Damaged d = damaged_images().back();
  const z_ui32 size = static_cast<z_ui32>(d.image.size());
  for (bool in_order : {false, true}) {
    Z_perem z;
    z.set_progress(nullptr);
    Written sink;
    sink.in_order = in_order;
    ASSERT_EQ(Z_decoder::decode_in_memory(z, d.image.data(), size, nullptr, sink), ZDECODER_DONE);
    EXPECT_EQ(sink.rewritten > 0, !in_order);
    EXPECT_EQ(z.digest_confirmed(), !in_order);
    EXPECT_EQ(z.incomplete(), in_order);
  }
}

TEST(ImageDecoder, RefusedRoomRestoresNothing) {
  const Damaged d = damaged_images()[0];
  Z_perem z;
  z.set_progress(nullptr);
  Written sink;
  sink.room = false;
  EXPECT_EQ(Z_decoder::decode_in_memory(z, d.image.data(), static_cast<z_ui32>(d.image.size()), nullptr, sink),
            ZDECODER_NO_MEMORY);
  EXPECT_EQ(sink.written, 0u);
}

TEST(ImageDecoder, FailedWriteEndsTheDecode) {
  for (const Damaged &d : damaged_images()) {
    // The first write, one in the middle, and the patch's when there is one.
    Written full;
    Z_perem z0;
    z0.set_progress(nullptr);
    const z_ui32 size = static_cast<z_ui32>(d.image.size());
    ASSERT_EQ(Z_decoder::decode_in_memory(z0, d.image.data(), size, &d.missing, full), ZDECODER_DONE) << d.name;
    for (z_ui64 from : {z_ui64{0}, full.written / 2, full.written - 1}) {
      if (full.written == 0) continue;
      Z_perem z;
      z.set_progress(nullptr);
      Written sink;
      sink.fail_from = from;
      EXPECT_EQ(Z_decoder::decode_in_memory(z, d.image.data(), size, &d.missing, sink), ZDECODER_WRITE_FAILED)
          << d.name << ", writes failing from byte " << from;
      EXPECT_LE(sink.written, from) << d.name;
    }
  }
}
}  // namespace
