// Encode, damage, decode. The input chooses a plain text (its length around the
// depth boundaries too), the damage (scattered errors, bursts, filler bytes,
// unused columns, the header), a few extra bytes behind the image and the engine.
// Damage within the code's power (at most 57 symbols of bytes 0..254 per column,
// the header either correctable or with at least 16 of its 30 length words intact)
// must be undone exactly, with the corrected count equal to the damaged symbols of
// the data columns. Columns hit beyond that must be reported, one failed block each,
// while every other block still comes back intact; a column with exactly 58 errors
// may go either way, but only to the right text.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include "fuzz_check.h"
#include "zgeneral.h"
#include "zmem.h"
#include "zperem.h"

namespace {
const unsigned kT = 57;

struct Damage {
  std::vector<z_ui8> img;     // the image being damaged
  std::vector<z_ui8> hit;     // 1 where a byte was changed
  std::vector<unsigned> cnt;  // changed bytes among rows 0..254, per column
  z_ui32 kper;
  std::vector<z_ui8> over;    // columns allowed beyond the limit
  std::vector<z_ui8> closed;  // columns that take no more damage
  bool hdr_words[30];         // header length words that may be changed


  // Changes byte (row, col) by x unless that would push a column past the limit.
  void hit_byte(z_ui32 row, z_ui32 col, z_ui8 x) {
    if (x == 0) return;
    const z_ui64 off = static_cast<z_ui64>(row) * kper + col;
    if (hit[off] || closed[col]) return;
    if (col == 0 && row < 120 && !hdr_words[row / 4]) return;
    if (row < 255 && cnt[col] >= kT && !over[col]) return;
    img[off] ^= x;
    hit[off] = 1;
    if (row < 255) ++cnt[col];
  }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The progress lines are of no interest here.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzReader in(data, size);
  const z_ui8 flags = in.u8();
  // Mostly short texts (depth 512); with bits 0 and 6 lengths across 65408/65409
  // and 65536, which take much longer.
  const z_ui32 len = (flags & 0x41) == 0x41 ? 65300u + in.u8() : in.u16() % 6000u;
  std::mt19937 rng(in.u32());
  std::vector<z_ui8> plain(len);
  for (auto &b : plain) b = static_cast<z_ui8>(rng());
  for (z_ui32 i = 0; i < len && in.left() > 0 && i < 64; ++i) plain[i] = in.u8();

  Z_perem enc;
  enc.set_threads(0);
  std::vector<z_ui8> pbuf(plain);
  pbuf.resize(len + 5);
  FUZZ_CHECK(enc.code(pbuf.data(), len) == 0);
  z_pui8 img;
  z_ui32 isize;
  enc.get_out(img, isize);
  const z_ui32 blocks = (len + 127) / 128;
  const z_ui32 kper = std::max<z_ui32>(blocks + 1, 512);
  FUZZ_CHECK(isize == 256 * kper);

  Damage dm;
  dm.img.assign(img, img + isize);
  dm.hit.assign(isize, 0);
  dm.cnt.assign(kper, 0);
  dm.over.assign(kper, 0);
  dm.closed.assign(kper, 0);
  dm.kper = kper;
  for (bool &w : dm.hdr_words) w = true;
  const z_ui8 extra_sel = in.u8();

  // Data columns to destroy: each gets 60 or more random errors. (With 58 the
  // decoder may still find the codeword: 115 syndromes can pin down a locator of
  // degree 58. From 59 on a locator that splits into distinct roots is out of reach.)
  std::vector<z_ui32> ruined;
  if ((flags & 2) && blocks > 0) {
    const unsigned nr = 1 + in.u8() % 4;
    for (unsigned i = 0; i < nr; ++i) {
      z_ui32 c = 1 + in.below(blocks);
      if (dm.over[c]) continue;
      dm.over[c] = 1;
      ruined.push_back(c);
      const unsigned ne = kT + 3 + in.u8() % 100;
      std::vector<z_ui32> rows(255);
      for (z_ui32 j = 0; j < 255; ++j) rows[j] = j;
      std::shuffle(rows.begin(), rows.end(), rng);
      for (unsigned e = 0; e < ne; ++e) dm.hit_byte(rows[e], c, static_cast<z_ui8>(1 + rng() % 255));
    }
  }
  // One column with exactly 58 errors: corrected exactly or failed, nothing else.
  z_ui32 edge = 0;
  if ((flags & 0x10) && blocks > 0) {
    z_ui32 c = 1 + in.below(blocks);
    if (!dm.over[c]) {
      edge = c;
      dm.over[c] = 1;
      std::vector<z_ui32> rows(255);
      for (z_ui32 j = 0; j < 255; ++j) rows[j] = j;
      std::shuffle(rows.begin(), rows.end(), rng);
      for (unsigned e = 0; e < kT + 1; ++e) dm.hit_byte(rows[e], c, static_cast<z_ui8>(1 + in.u8() % 255));
      dm.closed[c] = 1;
    }
  }
  // The header beyond correction, with 16 or more of its length words left alone.
  if (flags & 4) {
    dm.over[0] = 1;
    std::vector<z_ui32> words(30);
    for (z_ui32 k = 0; k < 30; ++k) words[k] = k;
    std::shuffle(words.begin(), words.end(), rng);
    const unsigned nw = in.u8() % 15;
    for (bool &w : dm.hdr_words) w = false;
    for (unsigned k = 0; k < nw; ++k) dm.hdr_words[words[k]] = true;
    for (unsigned k = 0; k < nw; ++k)
      for (z_ui32 j = 0; j < 4; ++j) dm.hit_byte(4 * words[k] + j, 0, static_cast<z_ui8>(1 + rng() % 255));
    for (z_ui32 j = 120; j < 255; ++j)
      if (rng() % 2) dm.hit_byte(j, 0, static_cast<z_ui8>(1 + rng() % 255));
  }

  // Damage operations, as many as the input describes (up to a few dozen, which
  // keeps a run fast).
  for (int ops = 0; ops < 32 && in.left() >= 4; ++ops) {
    const z_ui8 op = in.u8();
    switch (op % 4) {
      case 0: {  // scattered errors in one column (data, header or unused)
        z_ui32 c = in.below(kper);
        unsigned ne = in.u8() % (kT + 1);
        for (unsigned e = 0; e < ne; ++e) dm.hit_byte(rng() % 255, c, static_cast<z_ui8>(1 + rng() % 255));
        break;
      }
      case 1: {  // a contiguous burst of at most 57 * kper bytes
        z_ui64 start = in.below(isize);
        z_ui64 blen = in.below(kT * kper + 1);
        for (z_ui64 o = start; o < start + blen && o < isize; ++o)
          dm.hit_byte(static_cast<z_ui32>(o / kper), static_cast<z_ui32>(o % kper), static_cast<z_ui8>(1 + rng() % 255));
        break;
      }
      case 2: {  // filler bytes, which carry nothing
        z_ui32 c = in.below(kper);
        dm.hit_byte(255, c, static_cast<z_ui8>(1 + in.u8() % 255));
        break;
      }
      default: {  // one chosen byte
        z_ui32 row = in.u8();
        z_ui32 c = in.below(kper);
        dm.hit_byte(row, c, in.u8());
        break;
      }
    }
  }

  z_ui64 expect_fixed = 0;
  for (z_ui32 c = 1; c <= blocks; ++c)
    if (!dm.over[c]) expect_fixed += dm.cnt[c];

  // A few bytes behind the image change nothing.
  const z_ui32 extra = (flags & 8) ? 1 + extra_sel % 255 : 0;
  const z_ui32 dsize = isize + extra;
  z_pui8 dbuf = static_cast<z_pui8>(z_alloc(dsize + 5, 1));
  FUZZ_CHECK(dbuf != nullptr);
  std::memcpy(dbuf, dm.img.data(), isize);
  for (z_ui32 i = 0; i < extra; ++i) dbuf[isize + i] = static_cast<z_ui8>(rng());

  Z_perem dec;
  if (flags & 0x80) dec.set_threads(0);
  const z_ui16 rc = dec.decode(dbuf, dsize);
  z_free(dbuf);
  z_ui64 fixed, failed;
  dec.get_stat(fixed, failed);
  z_pui8 out;
  z_ui32 osize;
  dec.get_out(out, osize);
  FUZZ_CHECK(osize == len);
  if (edge) {
    FUZZ_CHECK(dm.cnt[edge] == kT + 1);
    // The edge column either failed, or it was corrected and counted in full.
    const bool edge_fixed = failed == ruined.size();
    if (edge_fixed) {
      expect_fixed += dm.cnt[edge];
      dm.over[edge] = 0;
    } else {
      FUZZ_CHECK(failed == ruined.size() + 1);
      ruined.push_back(edge);
    }
  }
  FUZZ_CHECK(failed == ruined.size());
  FUZZ_CHECK(fixed == expect_fixed);
  // An empty file's header beyond correction: its copies are zeros, which is what
  // lost sectors leave, so its length (nothing) is a guess, unless a record of the
  // filler row gives it (with the digest, which the empty output then matches).
  if ((flags & 4) && len == 0 && dec.length_guessed()) {
    FUZZ_CHECK(rc == Z_FAIL);
  } else if (ruined.empty()) {
    FUZZ_CHECK(rc == (expect_fixed >= Z_FAIL ? Z_FAIL - 1 : expect_fixed));
    FUZZ_CHECK(len == 0 || std::memcmp(out, plain.data(), len) == 0);
  } else {
    FUZZ_CHECK(rc == Z_FAIL);
    for (z_ui32 c = 1; c <= blocks; ++c) {
      if (dm.over[c]) continue;
      const z_ui32 o = (c - 1) * 128;
      const z_ui32 nb = std::min<z_ui32>(128, len - o);
      FUZZ_CHECK(std::memcmp(out + o, plain.data() + o, nb) == 0);
    }
  }
  return 0;
}
