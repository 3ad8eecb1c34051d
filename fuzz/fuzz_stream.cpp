// The streaming driver over an image in a memory file (memfd: real reads at
// offsets, no disk), against the decoder of an image held in memory. The input
// chooses the plain length, the band width, the workers, and damage within the
// bound: scattered errors, short bursts, an image cut short or grown, 512-byte
// sectors that cannot be read. Within the bound nothing fails, so no column goes
// to the burst search, whose misses cost a hundred times a decoding (fuzz_burst
// and fuzz_decode take that part).
// Built twice. fuzz_stream: images of up to 25 blocks (depth 512, one band), a few
// milliseconds a run. fuzz_bands (FUZZ_BANDS): 511 to 1,054 blocks, depths up to
// 1,055, which take two or three bands of 512 columns; their damage reaches every
// column, ten times the cost of a run, so they have a target of their own rather
// than crowding out the small images in one corpus.
// Checked:
//  - the restored bytes, counts and status of the stream are those of the
//    in-memory decoder given the unreadable sectors as missing bytes;
//  - both restore the plain bytes exactly, with every damaged symbol of the data
//    columns counted.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "fuzz_check.h"
#include "fuzz_memfile.h"
#include "zband.h"
#include "zrun.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zmiss.h"
#include "zperem.h"
#include "zplat.h"

namespace {
const unsigned kT = 57;
const z_ui32 kSector = 512;

// Clean images of the plain texts, by length: coding them again for every input
// would cost more than the decoding.
struct Clean {
  std::vector<z_ui8> plain, image;
};
const Clean &clean_of(z_ui32 len) {
  static std::map<z_ui32, Clean> cache;
  auto it = cache.find(len);
  if (it != cache.end()) return it->second;
  if (cache.size() >= 512) cache.clear();
  Clean c;
  std::mt19937 rng(len);
  c.plain.resize(len);
  for (auto &b : c.plain) b = static_cast<z_ui8>(rng());
  c.image = fuzz_image_of(c.plain);
  return cache.emplace(len, std::move(c)).first->second;
}

// Damage kept within the bound: per column 2 x errors + missing symbols <= 115.
struct Damage {
  std::vector<z_ui8> img;
  z_ui32 depth;
  std::vector<z_ui32> weight;  // per column
  std::vector<z_ui8> hit;      // per byte: changed or missing
  z_ui32 missing_rows = 0;     // rows cut off, missing in every column
  // A limit of the search (see fuzz_head): an image cut short by more than a few
  // columns' worth whose first four length copies all lost a byte loses its depth,
  // and then every column fails (seconds of burst search). A cut image keeps rows
  // 0..3 of its header column intact.
  bool keep_copy0 = false;
  bool kept(z_ui64 off) const { return keep_copy0 && off % depth == 0 && off / depth < 4; }
  bool fits(z_ui32 c, z_ui32 w) const { return weight[c] + w + missing_rows <= ZGEOM_NPAR; }
  void error(z_ui32 row, z_ui32 c, z_ui8 x) {
    const z_ui64 off = zgeom_offset(row, c, depth);
    if (x == 0 || off >= img.size() || hit[off] || kept(off) || (row < ZGEOM_CODE && !fits(c, 2))) return;
    img[off] ^= x;
    hit[off] = 1;
    if (row < ZGEOM_CODE) weight[c] += 2;
  }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Memfile image_file("vx-image"), out_file("vx-out");
  static Z_perem ref, streams[2];
  FuzzReader in(data, size);
  const z_ui8 flags = in.u8();
  // 256 short lengths, or 64 long ones, so that their images come from the cache.
  const z_ui8 pick = in.u8();
#ifdef FUZZ_BANDS
  const z_ui32 len = 65409u + (pick % 64) * 1100u;
#else
  const z_ui32 len = pick * 12u + (pick % 7);
#endif
  const Clean &c = clean_of(len);
  const z_ui32 depth = zgeom_depth(len), blocks = zgeom_blocks(len);

  // Buffers kept from run to run: fresh ones cost more page faults than decoding.
  static Damage dm;
  dm.missing_rows = 0;
  dm.keep_copy0 = false;
  dm.img.assign(c.image.begin(), c.image.end());
  dm.depth = depth;
  dm.weight.assign(depth, 0);
  dm.hit.assign(dm.img.size(), 0);
  // Cut short by up to 40 rows, or grown.
  const z_ui8 shape = in.u8();
  z_ui64 cut = 0;
  if (shape % 4 == 1) {
    cut = in.u16() % (40 * depth + 1);
    dm.missing_rows = static_cast<z_ui32>((cut + depth - 1) / depth);
    dm.keep_copy0 = cut > 0;
  }
  // Sectors that cannot be read, each costing its columns one symbol or two.
  std::vector<z_ui64> bad;
  const unsigned nbad = in.u8() % 8;
  for (unsigned b = 0; b < nbad; ++b) {
    const z_ui64 s = in.below(static_cast<z_ui32>(dm.img.size())) / kSector * kSector;
    bool room = true;
    for (z_ui64 o = s; o < s + kSector && o < dm.img.size(); ++o) room = room && !dm.kept(o);
    for (z_ui64 o = s; o < s + kSector && o < dm.img.size(); ++o)
      if (o / depth < ZGEOM_CODE) room = room && dm.fits(static_cast<z_ui32>(o % depth), 1 + (kSector + depth - 1) / depth);
    if (!room) continue;
    for (z_ui64 o = s; o < s + kSector && o < dm.img.size(); ++o) {
      if (o / depth < ZGEOM_CODE && !dm.hit[o]) dm.weight[o % depth] += 1;
      dm.hit[o] = 1;
    }
    bad.push_back(s);
    bad.push_back(std::min<z_ui64>(s + kSector, dm.img.size()));
  }
  // Damage operations.
  std::mt19937 rng(in.u32());
  for (int ops = 0; ops < 8 && in.left() >= 3; ++ops) {
    const z_ui8 op = in.u8();
    switch (op % 3) {
      case 0: {  // errors in one column (a data column, the header or a spare one)
        const z_ui32 col = in.below(depth);
        const unsigned ne = in.u8() % (kT + 1);
        for (unsigned e = 0; e < ne; ++e) dm.error(rng() % ZGEOM_CODE, col, static_cast<z_ui8>(1 + rng() % 255));
        break;
      }
      case 1: {  // a burst of up to 12 rows' worth
        const z_ui64 at = in.below(static_cast<z_ui32>(dm.img.size()));
        const z_ui64 n = in.below(12 * depth + 1);
        for (z_ui64 o = at; o < at + n && o < dm.img.size(); ++o)
          dm.error(static_cast<z_ui32>(o / depth), static_cast<z_ui32>(o % depth), static_cast<z_ui8>(1 + rng() % 255));
        break;
      }
      default:  // one byte, the filler row too
        dm.error(in.u8(), in.below(depth), in.u8());
        break;
    }
  }
  z_ui64 expect_fixed = 0;
  for (z_ui32 col = 1; col <= blocks; ++col)
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
      const z_ui64 off = zgeom_offset(j, col, depth);
      expect_fixed += off < dm.img.size() - cut && dm.hit[off] && dm.img[off] != c.image[off];
    }
  static std::vector<z_ui8> img;
  img.assign(dm.img.begin(), dm.img.end() - static_cast<std::ptrdiff_t>(cut));
  if (shape % 4 == 2)
    for (unsigned k = in.u8(); k > 0; --k) img.push_back(static_cast<z_ui8>(rng()));

  // In memory, the unreadable sectors as zeros and missing.
  static std::vector<z_ui8> mem;
  mem.assign(img.begin(), img.end());
  Z_missing lost;
  for (std::size_t i = 0; i + 1 < bad.size(); i += 2) {
    const z_ui64 e = std::min<z_ui64>(bad[i + 1], mem.size());
    if (bad[i] >= e) continue;
    std::memset(mem.data() + bad[i], 0, static_cast<std::size_t>(e - bad[i]));
    lost.add(bad[i], e);
  }
  mem.resize(mem.size() + 5, 0);
  ref.set_threads(1);
  ref.set_progress(nullptr);
  const z_ui16 rrc = ref.decode(mem.data(), static_cast<z_ui32>(img.size()), lost.empty() ? nullptr : &lost);
  z_pui8 rout;
  z_ui32 rn;
  ref.get_out(rout, rn);
  z_ui64 rfixed, rfailed;
  ref.get_stat(rfixed, rfailed);

  // Streamed, in bands of the chosen width, the failing sectors failing their reads.
  Z_perem &z = streams[(flags >> 6) & 1];
  z.set_threads(1 + ((flags >> 6) & 1));
  z.set_progress(nullptr);
  image_file.fill(img);
  out_file.fill({});
  zband_set_width(ZGEOM_TILE * (in.u8() % 4));
  zplat_fail_reads(bad.data(), static_cast<z_ui32>(bad.size() / 2));
  Zrun_findings found;
  const z_ui16 src = zband_decode(z, image_file.f, img.size(), "image", out_file.path.c_str(), found);
  zplat_fail_reads(nullptr, 0);
  zband_set_width(0);
  FUZZ_CHECK(src == 0);
  const std::vector<z_ui8> sout = out_file.contents();
  z_ui64 sfixed, sfailed;
  z.get_stat(sfixed, sfailed);

  FUZZ_CHECK(sout.size() == rn && (rn == 0 || std::memcmp(sout.data(), rout, rn) == 0));
  FUZZ_CHECK(sfixed == rfixed && sfailed == rfailed);
  FUZZ_CHECK(z.incomplete() == ref.incomplete() && z.length_guessed() == ref.length_guessed());
  // Within the bound both restore the text, every damaged data symbol counted.
  FUZZ_CHECK(rrc != Z_FAIL && rfailed == 0);
  FUZZ_CHECK(rn == len && (len == 0 || std::memcmp(rout, c.plain.data(), len) == 0));
  FUZZ_CHECK(rfixed >= expect_fixed);
  return 0;
}
