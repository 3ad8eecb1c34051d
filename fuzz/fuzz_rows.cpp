// The streaming driver over a row of two or three small images put one after the
// other (`cat a.vx b.vx c.vx`), in a memory file, each image damaged in its own
// way: bytes inserted, dropped or duplicated in rows 0..250, rows overwritten, its
// header block and records lost, cut short (the last), junk before or behind it.
// The damage leaves each image recognisable by itself (some of its header column,
// its records or its data rows), so that none may vanish into bytes "appended".
// Checked:
//  - an image decoded alone with its junk that loses nothing restored its bytes;
//  - a row whose decode ends with nothing lost (status 0) restored every image's
//    bytes exactly, in order: no image left out, no wrong byte;
//  - when every image, decoded alone with its junk, restores exactly with nothing
//    lost, so does the row: one image's damage never hides the next (save junk
//    before an image that is also shifted or lost its header block and records,
//    whose start is not looked for yet).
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
#include "zgeom.h"
#include "zperem.h"
#include "zplat.h"
#include "zrun.h"

namespace {
typedef std::vector<z_ui8> Bytes;

// Plain texts of four kinds (random, text, sparse, random-zeros-random) and their
// images, by kind and length.
struct Clean {
  Bytes plain, image;
};
const Clean &clean_of(z_ui32 kind, z_ui32 len) {
  static std::map<std::pair<z_ui32, z_ui32>, Clean> cache;
  const auto key = std::make_pair(kind, len);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= 256) cache.clear();
  Clean c;
  std::mt19937 rng(len * 4 + kind);
  c.plain.resize(len);
  for (z_ui32 i = 0; i < len; ++i) {
    const z_ui8 r = static_cast<z_ui8>(rng());
    switch (kind) {
      case 0: c.plain[i] = r; break;
      case 1: c.plain[i] = static_cast<z_ui8>(" etaoinshrdlu\n"[r % 14]); break;
      case 2: c.plain[i] = r % 97 == 0 ? r : 0; break;
      default: c.plain[i] = i < len / 3 || i >= len - len / 3 ? r : 0; break;
    }
  }
  c.image = fuzz_image_of(c.plain);
  return cache.emplace(key, std::move(c)).first->second;
}

// One image of the row as damaged, with the junk before and behind it.
struct Piece {
  Bytes plain, before, image, behind;
  bool moved = false;  // bytes inserted, dropped or duplicated, its header block and records lost, or cut
  Bytes all() const {
    Bytes b(before);
    b.insert(b.end(), image.begin(), image.end());
    b.insert(b.end(), behind.begin(), behind.end());
    return b;
  }
};

Bytes junk(FuzzReader &in, std::mt19937 &rng) {
  // Up to 200,000 bytes: past what realignment reaches, and more than an image.
  const z_ui32 n = in.u16() % 50001 * (1 + in.u8() % 4);
  Bytes b(n);
  const bool zeros = in.u8() % 4 == 0;
  for (auto &x : b) x = zeros ? 0 : static_cast<z_ui8>(rng());
  return b;
}

void damage(Piece &p, FuzzReader &in, std::mt19937 &rng, bool last) {
  Bytes &img = p.image;
  const z_ui32 depth = static_cast<z_ui32>(img.size() / ZGEOM_COLUMN);
  const z_ui8 op = in.u8();
  p.moved = op % 9 == 1 || op % 9 == 2 || op % 9 == 3 || op % 9 == 5 || (op % 9 == 6 && last);
  const z_ui64 at = static_cast<z_ui64>(in.u8() % 251) * depth + in.below(depth);
  const z_ui32 n = 1 + in.below(600);
  switch (op % 9) {
    case 1: {  // bytes inserted
      Bytes stray(n);
      for (auto &x : stray) x = static_cast<z_ui8>(rng());
      img.insert(img.begin() + static_cast<std::ptrdiff_t>(at), stray.begin(), stray.end());
      break;
    }
    case 2:  // bytes dropped
      img.erase(img.begin() + static_cast<std::ptrdiff_t>(at),
                img.begin() + static_cast<std::ptrdiff_t>(std::min<z_ui64>(at + n, img.size())));
      break;
    case 3: {  // bytes duplicated
      const Bytes twice(img.begin() + static_cast<std::ptrdiff_t>(at),
                        img.begin() + static_cast<std::ptrdiff_t>(std::min<z_ui64>(at + n, img.size())));
      img.insert(img.begin() + static_cast<std::ptrdiff_t>(at), twice.begin(), twice.end());
      break;
    }
    case 4: {  // up to 50 rows overwritten
      const z_ui64 from = static_cast<z_ui64>(in.u8() % 200) * depth, to = from + (1 + in.u8() % 50) * depth;
      for (z_ui64 o = from; o < to && o < img.size(); ++o) img[o] = static_cast<z_ui8>(rng());
      break;
    }
    case 5:  // the header block beyond correction, most copies of its length kept, and the records gone
      for (z_ui32 j = 120; j < ZGEOM_FILLER; ++j) img[static_cast<std::size_t>(j) * depth] ^= 0xA5;
      std::fill(img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_FILLER) * depth, img.end(), 0);
      break;
    case 6:  // cut short, to 140 rows or more: the last image only
      if (last) img.resize(static_cast<std::size_t>(140 + in.u8() % 116) * depth);
      break;
    case 7:
      p.before = junk(in, rng);
      break;
    case 8:
      p.behind = junk(in, rng);
      break;
    default:
      break;
  }
}

struct Decoded {
  bool lost;
  Bytes out;
};

Decoded decode(Z_perem &z, Memfile &image_file, Memfile &out_file, const Bytes &img) {
  image_file.fill(img);
  out_file.fill({});
  Zrun_findings found;
  const z_ui16 rc = zband_decode(z, image_file.f, img.size(), "row", out_file.path.c_str(), found);
  return Decoded{rc != 0 || zrun_lost(found), out_file.contents()};
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Memfile image_file("vx-row"), out_file("vx-out");
  static Z_perem z;
  z.set_threads(2);
  z.set_progress(nullptr);
  FuzzReader in(data, size);
  const unsigned images = 2 + in.u8() % 2;
  std::mt19937 rng(in.u32());
  std::vector<Piece> pieces(images);
  Bytes plain, row;
  for (unsigned k = 0; k < images; ++k) {
    const z_ui8 pick = in.u8();
    // Images of one band: up to 25 blocks at depth 512, or a little more.
    const Clean &c = clean_of(pick % 4, 1 + (pick / 4) * 70u + in.u8() % 70);
    plain.insert(plain.end(), c.plain.begin(), c.plain.end());
    pieces[k].plain = c.plain;
    pieces[k].image = c.image;
  }
  for (unsigned k = 0; k < images; ++k) damage(pieces[k], in, rng, k + 1 == images);
  bool each_alone = true;
  for (const Piece &p : pieces) {
    const Bytes all = p.all();
    row.insert(row.end(), all.begin(), all.end());
    if (!each_alone) continue;
    const Decoded alone = decode(z, image_file, out_file, all);
    if (!alone.lost) FUZZ_CHECK(alone.out == p.plain);
    each_alone = !alone.lost;
  }
  const Decoded d = decode(z, image_file, out_file, row);
  if (!d.lost) FUZZ_CHECK(d.out == plain);
  // Not yet found: the start of an image behind junk (of the one before, or its
  // own) when it is also shifted, or without header block and records.
  for (unsigned k = 0; k < images; ++k)
    if (pieces[k].moved && (!pieces[k].before.empty() || (k > 0 && !pieces[k - 1].behind.empty()))) each_alone = false;
  if (each_alone) FUZZ_CHECK(!d.lost);
  return 0;
}
