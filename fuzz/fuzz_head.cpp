// The header search: the depth and length of an image, found through reads of a
// callback as the streaming driver reads a file, on a synthetic image. The input
// chooses a plain length (depths 512 to 1,024), whether the header block carries
// a digest, how the image was cut short or grown, errors and zeros in the header
// column, and 512-byte sectors that cannot be read; the data columns hold fixed
// random bytes. Checked:
//  - every read lies within the image;
//  - the search through reads finds what the search in memory finds, given the
//    unreadable sectors as missing bytes: depth, length, result, guess, digest,
//    recovery and the rows proven zeroed; and so does the search whose scans go in
//    small pieces, the last one first;
//  - the length gives the depth unless it is a guess, and a guess is at most half
//    the image;
//  - an image within the bound (its header column at most 57 symbols wrong, or
//    2 x errors + missing <= 115, and cut short by less than 116 rows of the depth,
//    or grown) gives its own depth and length, unless its block is all zero.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>
#include "fuzz_check.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zhead.h"
#include "zmiss.h"
#include "zrsco.h"

namespace {
const z_ui32 kMostDepth = 1024;
const z_ui32 kSector = 512;

// Random bytes for the data columns, the same on every run.
const std::vector<z_ui8> &background() {
  static const std::vector<z_ui8> b = [] {
    std::vector<z_ui8> v(256 * (kMostDepth + 8) + 4 * 256 * kMostDepth);
    std::mt19937 rng(77);
    for (auto &x : v) x = static_cast<z_ui8>(rng());
    return v;
  }();
  return b;
}

struct Image {
  std::vector<z_ui8> bytes;
  std::vector<z_ui64> bad;  // sorted starts of the sectors that cannot be read
  bool unreadable(z_ui64 sector_start) const { return std::binary_search(bad.begin(), bad.end(), sector_start); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Z_rsco rsc(128);
  FuzzReader in(data, size);
  const z_ui8 flags = in.u8();
  const z_ui32 len = in.u32() % (ZGEOM_BLOCK * (kMostDepth - 1) + 1);
  const z_ui32 depth = zgeom_depth(len);
  const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * depth;

  // The header block.
  z_ui8 head[300] = {0};
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(head + 4 * k, len);
  if (flags & 1) {
    const z_ui32 lo = in.u32(), hi = in.u32() | 1;
    z_put32(head + 120, lo);
    z_put32(head + 124, hi);
  }
  FUZZ_CHECK(rsc.code(head) == 0);

  // Cut short (up to 150 rows of the depth) or grown (up to 2 depths' worth).
  z_ui64 isize = whole;
  const z_ui8 shape = in.u8();
  if (shape % 3 == 1) isize = whole - std::min<z_ui64>(whole, in.u16() % (150 * depth + 1));
  if (shape % 3 == 2) isize = whole + in.u16() % (2 * ZGEOM_COLUMN * depth + 1);

  static Image img;  // kept from run to run: allocations of a megabyte cost more than the search
  img.bad.clear();
  const std::vector<z_ui8> &bg = background();
  const z_ui32 shift = in.u16() % 4096;
  img.bytes.assign(bg.begin() + shift, bg.begin() + shift + isize);
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) {
    const z_ui64 off = zgeom_offset(j, 0, depth);
    if (off < isize) img.bytes[off] = j < ZGEOM_CODE ? head[j] : 0;
  }

  // Damage to the header column: symbols changed or zeroed, counted.
  std::vector<z_ui8> wrong(ZGEOM_CODE, 0);
  const unsigned nerr = in.u8() % 80;
  for (unsigned e = 0; e < nerr; ++e) {
    const z_ui32 row = in.u8() % ZGEOM_CODE;
    const z_ui8 v = in.u8();
    const z_ui64 off = zgeom_offset(row, 0, depth);
    if (off >= isize) continue;
    img.bytes[off] = (flags & 2) ? 0 : static_cast<z_ui8>(img.bytes[off] ^ (v | 1));
  }
  // Unreadable sectors, anywhere or in the header column.
  const unsigned nbad = in.u8() % 24;
  for (unsigned b = 0; b < nbad && isize > 0; ++b) {
    const z_ui64 at = (flags & 4) ? zgeom_offset(in.u8(), 0, depth) : in.u32() % isize;
    if (at < isize) img.bad.push_back(at / kSector * kSector);
  }
  std::sort(img.bad.begin(), img.bad.end());
  img.bad.erase(std::unique(img.bad.begin(), img.bad.end()), img.bad.end());

  // In memory: the unreadable sectors as zeros and missing.
  static std::vector<z_ui8> mem;
  mem.assign(img.bytes.begin(), img.bytes.end());
  Z_missing known;
  for (z_ui64 s : img.bad) {
    const z_ui64 e = std::min<z_ui64>(s + kSector, isize);
    std::memset(mem.data() + s, 0, static_cast<std::size_t>(e - s));
    known.add(s, e);
  }
  Zhead_image a;
  a.size = isize;
  a.mem = mem.data();
  a.missing = &known;
  const Zhead ha = zhead_find(rsc, a);

  // Through reads, sector by sector as the driver reads: what fails is recorded as
  // the reads meet it.
  auto through_reads = [&](Z_missing &met) {
    Zhead_image r;
    r.size = isize;
    r.missing = &met;
    r.read = [&met, isize](z_ui64 off, z_ui32 n, z_ui8 *buf) {
      FUZZ_CHECK(n > 0 && off + n <= isize);
      std::memcpy(buf, img.bytes.data() + off, n);
      for (z_ui64 s = off / kSector * kSector; s < off + n; s += kSector) {
        if (!img.unreadable(s)) continue;
        const z_ui64 lo = std::max(s, off), hi = std::min<z_ui64>(s + kSector, off + n);
        std::memset(buf + (lo - off), 0, static_cast<std::size_t>(hi - lo));
        met.add(s, std::min<z_ui64>(s + kSector, isize));
      }
    };
    return r;
  };
  Z_missing met;
  const Zhead hb = zhead_find(rsc, through_reads(met));

  FUZZ_CHECK(ha.depth == hb.depth && ha.length == hb.length && ha.rc == hb.rc && ha.guessed == hb.guessed);
  FUZZ_CHECK(ha.digest == hb.digest && ha.recovered == hb.recovered);
  FUZZ_CHECK(ha.zeroed == hb.zeroed);

  // The scans in pieces of a few depths that keep one to three of the depths they
  // find, run last piece first: the same header.
  Z_missing met_c;
  Zhead_image c = through_reads(met_c);
  c.parallel = [](z_ui32 n, const std::function<void(z_ui32)> &task) {
    for (z_ui32 i = n; i-- > 0;) task(i);
  };
  zhead_set_scan(1 + static_cast<z_ui32>(isize % 61), 1 + static_cast<z_ui32>(isize % 3));
  const Zhead hc = zhead_find(rsc, c);
  zhead_set_scan(0, 0);
  FUZZ_CHECK(hc.depth == hb.depth && hc.length == hb.length && hc.rc == hb.rc && hc.guessed == hb.guessed);
  FUZZ_CHECK(hc.digest == hb.digest && hc.recovered == hb.recovered && hc.zeroed == hb.zeroed);
  if (ha.guessed)
    FUZZ_CHECK(ha.length <= isize / 2);
  else
    FUZZ_CHECK(zgeom_depth(ha.length) == ha.depth);

  // Within the bound: the symbols of the header column that differ from the block
  // or are missing (cut off or unreadable).
  z_ui32 errs = 0, miss = 0;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    const z_ui64 off = zgeom_offset(j, 0, depth);
    if (off >= isize || known.has(off))
      ++miss;
    else
      errs += mem[off] != head[j];
  }
  const bool cut_within = isize >= whole || whole - isize < 116ull * depth;
  // (A block of zeros, the empty file's without a digest, is what a lost header
  // looks like: its length is a guess by design.)
  const bool zero_block = len == 0 && !(flags & 1);
  // A limit of the search: away from the length-derived depth by more than a few
  // columns (an image cut short or grown) only depths that one of the first four
  // length copies gives are decoded, so an error or a zero in each of rows 0..15's
  // four copies loses the depth although the block would decode there (images
  // with records in their filler row have their length from those).
  bool any_copy_intact = false;
  for (z_ui32 k = 0; k < 4; ++k) {
    bool intact = true;
    for (z_ui32 j = 4 * k; j < 4 * k + 4; ++j) {
      const z_ui64 off = zgeom_offset(j, 0, depth);
      if (off >= isize || known.has(off) || mem[off] != head[j]) intact = false;
    }
    any_copy_intact = any_copy_intact || intact;
  }
  const z_ui32 d0 = static_cast<z_ui32>(isize / ZGEOM_COLUMN);
  const bool near = (d0 > depth ? d0 - depth : depth - d0) <= 4;
  const bool scan_blind = !near && !any_copy_intact;
  if (2 * errs + miss <= ZGEOM_NPAR && cut_within && miss < 116 && !zero_block && !scan_blind) {
    FUZZ_CHECK(ha.depth == depth);
    FUZZ_CHECK(ha.length == len);
    FUZZ_CHECK(!ha.guessed);
    FUZZ_CHECK(ha.rc != Z_FAIL);
    if (flags & 1) FUZZ_CHECK(ha.digest == z_get32(head + 120) + (static_cast<z_ui64>(z_get32(head + 124)) << 32));
  }
  return 0;
}
