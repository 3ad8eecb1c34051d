#include "zband.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
#include "zband_int.h"
#include "zgeom.h"
#include "zmem.h"
#include "zplat.h"

using namespace zband_int;

namespace {
// The pass over an input that charges for seeks reads pieces of this size, in order;
// inputs shorter than STAGE_FROM are read as they are.
const z_ui32 STAGE_PIECE = 8u << 20;
const z_ui64 STAGE_FROM = 4u << 20;
// Probes of the input: a read that jumps must cost this much, and this many times
// a read that follows the one before, for the input to charge for seeks.
const double SEEK_SECONDS = 0.002;
const double SEEK_RATIO = 8;
const z_ui32 PROBE = 4096;

z_ui32 width_limit = 0;
int staging = -1;  // test seam: -1 as the input charges, 0 never, 1 always

// A failed piece [lo, hi) at buf, read again in halves cut at page boundaries: the
// pieces within one page that still fail are listed, in order.
template <typename Get>
void failed_pages(const Get &get, z_ui64 lo, z_ui64 hi, z_ui8 *buf, std::vector<std::pair<z_ui64, z_ui64>> &out) {
  if (lo / PAGE == (hi - 1) / PAGE) {
    out.emplace_back(lo, hi);
    return;
  }
  z_ui64 mid = (lo + (hi - lo) / 2) / PAGE * PAGE;
  if (mid <= lo) mid = (lo / PAGE + 1) * PAGE;
  if (!get(buf, lo, static_cast<z_ui32>(mid - lo))) failed_pages(get, lo, mid, buf, out);
  if (!get(buf + (mid - lo), mid, static_cast<z_ui32>(hi - mid))) failed_pages(get, mid, hi, buf + (mid - lo), out);
}

// Reads [lo, hi) through get(buf, off, n); what fails is read again in halves down
// to the page, a page that fails in 512-byte sectors while the run finds that worth
// it, and what still fails reads as zero and goes to lose(from, to): only what
// really fails is lost, after a few requests.
template <typename Get, typename Lose>
void read_salvaging(const Get &get, z_ui64 lo, z_ui64 hi, z_ui8 *buf, const Lose &lose, Subpage &subpage) {
  if (get(buf, lo, static_cast<z_ui32>(hi - lo))) return;
  std::vector<std::pair<z_ui64, z_ui64>> pages;
  failed_pages(get, lo, hi, buf, pages);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const z_ui64 a = pages[i].first, z = pages[i].second;
    z_ui8 *at = buf + (a - lo);
    if (z - a <= SECTOR || !subpage.worth()) {
      std::memset(at, 0, static_cast<std::size_t>(z - a));
      lose(a, z);
      continue;
    }
    bool any = false;
    for (z_ui64 p = a, next; p < z; p = next) {
      next = std::min((p / SECTOR + 1) * SECTOR, z);
      if (get(at + (p - a), p, static_cast<z_ui32>(next - p))) {
        any = true;
        continue;
      }
      std::memset(at + (p - a), 0, static_cast<std::size_t>(next - p));
      lose(p, next);
    }
    if (any) {
      subpage.sector_read();
      continue;
    }
    // A whole page that failed with readable pieces on both sides.
    const bool alone = z - a == PAGE && a > lo && z < hi && (i == 0 || pages[i - 1].second < a) &&
                       (i + 1 == pages.size() || pages[i + 1].first > z);
    if (alone) subpage.page_lost_alone();
  }
}

// Whether reads of the input that jump cost far more than a read that follows the
// one before (a rotating disk, a file system that serves as one): three probes
// across it against one that follows the last. Only the time of the run depends on
// the answer, never its result.
bool charges_seeks(std::FILE *in, z_ui64 len) {
  z_ui8 buf[PROBE];
  typedef std::chrono::steady_clock Clock;
  const z_ui64 at[] = {len / 2 / PROBE * PROBE, len / 4 / PROBE * PROBE, len / 4 * 3 / PROBE * PROBE};
  const Clock::time_point t0 = Clock::now();
  for (z_ui64 a : at)
    if (!zplat_read_at(in, buf, a, PROBE)) return false;
  const Clock::time_point t1 = Clock::now();
  if (!zplat_read_at(in, buf, at[2] + PROBE, PROBE)) return false;
  const double jump = std::chrono::duration<double>(t1 - t0).count() / 3;
  const double follow = std::chrono::duration<double>(Clock::now() - t1).count();
  return jump >= SEEK_SECONDS && jump >= SEEK_RATIO * follow;
}
}  // namespace

namespace zband_int {
Bands bands_over(z_ui32 first, z_ui32 last) {
  Bands b;
  b.first = first;
  b.last = last;
  b.width = zband_plan(last >= first ? last - first + 1 : 0).width;
  return b;
}

z_ui32 tasks_for(z_ui64 bytes, z_ui64 piece) { return static_cast<z_ui32>((bytes + piece - 1) / piece); }

// The plain bytes of band k of an image of `len` plain bytes: where they start in
// the image's plain bytes, and how many there are.
void plain_span(const Bands &b, z_ui32 k, z_ui64 len, z_ui64 &off, z_ui32 &n) {
  off = zgeom_plain_offset(b.c0(k));
  const z_ui64 want = static_cast<z_ui64>(ZGEOM_BLOCK) * b.columns(k);
  n = off >= len ? 0 : static_cast<z_ui32>(len - off < want ? len - off : want);
}

void Source::stage(z_ui64 len) {
  if (staging == 0 || len < STAGE_FROM || len < 4 * PROBE) return;
  if (staging < 0 && !charges_seeks(in, len)) return;
  std::vector<z_ui8> buf(STAGE_PIECE);
  if (!zplat_scratch_open(scratch)) return;
  auto get = [&](void *b, z_ui64 off, z_ui32 n) { return zplat_read_at(in, b, off, n); };
  auto lose = [&](z_ui64 from, z_ui64 to) { bad.emplace_back(from, to); };
  for (z_ui64 off = 0; off < len; off += STAGE_PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < STAGE_PIECE ? len - off : STAGE_PIECE);
    read_salvaging(get, off, off + n, buf.data(), lose, subpage);
    if (zplat_write_at(scratch.f, buf.data(), off, n)) continue;
    // No room for the copy: the input is read as it is.
    zplat_scratch_close(scratch);
    bad.clear();
    return;
  }
}

void Image_reader::read_received(z_ui64 off, z_ui32 n, z_ui8 *buf, long long delta, bool room) const {
  const z_ui32 have = off >= size ? 0 : static_cast<z_ui32>(size - off < n ? size - off : n);
  std::memset(buf + have, 0, n - have);
  if (have == 0) return;
  if (held) {
    std::memcpy(buf, held + off, have);
    return;
  }
  const z_ui64 lo = off / SECTOR * SECTOR, end = off + have;
  const z_ui64 hi = (end + SECTOR - 1) / SECTOR * SECTOR < size ? (end + SECTOR - 1) / SECTOR * SECTOR : size;
  if ((lo == off && hi == end) || room) {
    read_sectors(lo, hi, buf - (off - lo), delta);
    return;
  }
  z_ui8 *whole = static_cast<z_ui8 *>(zpool_thread_block(ZPOOL_BLOCK_READ, static_cast<std::size_t>(hi - lo)));
  read_sectors(lo, hi, whole, delta);
  std::memcpy(buf, whole + (off - lo), have);
}

void Image_reader::read_sectors(z_ui64 lo, z_ui64 hi, z_ui8 *buf, long long delta) const {
  read_salvaging([&](void *b, z_ui64 off, z_ui32 n) { return src.read(b, base + off, n); }, lo, hi, buf,
                 [&](z_ui64 from, z_ui64 to) {
                   const long long f = static_cast<long long>(from) - delta, t = static_cast<long long>(to) - delta;
                   if (t > 0) missing.add(f > 0 ? static_cast<z_ui64>(f) : 0, static_cast<z_ui64>(t));
                 }, src.subpages());
}

z_ui32 widest_band(z_ui32 columns) { return zband_plan(columns).width; }
}  // namespace zband_int

Zband_plan zband_plan(z_ui32 columns) {
  Zband_plan p;
  const z_ui32 most = width_limit ? width_limit : BAND_COLUMNS;
  p.width = columns < most ? columns : most;
  if (p.width == 0) p.width = 1;
  p.bands = columns == 0 ? 0 : (columns - 1) / p.width + 1;
  p.in_flight = IN_FLIGHT;
  p.bytes = static_cast<z_ui64>(IN_FLIGHT) * (ZGEOM_BLOCK * p.width + ZGEOM_COLUMN * Ring::pitch_for(p.width) +
                                              Ring::ROW_ROOM);
  return p;
}

void zband_set_staging(int mode) { staging = mode; }

// Whole tiles of the bulk engine: what is decided over a tile then lies in one band.
void zband_set_width(z_ui32 width) { width_limit = (width + ZGEOM_TILE - 1) / ZGEOM_TILE * ZGEOM_TILE; }

bool zband_can_code(std::FILE *in) { return zplat_in_positional(in); }

bool zband_can_decode(std::FILE *in) { return zplat_in_positional(in); }
