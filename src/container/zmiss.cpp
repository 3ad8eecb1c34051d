/*
 * Keeps the missing bytes of an image in two forms: sorted half-open spans that it owns, and one
 * band of row sets that it only points to. Each change of either is made under the exclusive lock
 * and ends by stamping a new version. Questions about offsets search the spans by bisection and
 * then consult the band, while those about a single column go through a per-thread copy of the
 * spans that is renewed when the version differs.
 */
#include "zmiss.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include "zgeom.h"
#include "zpool.h"

namespace {
// One counter for all sets: a new set built at the address of a destroyed one still differs in
// version, so a thread's old copy can't pass for its spans. The first version given out is 1.
std::atomic<z_ui64> versions{0};
}  // namespace

void Z_missing::changed() { version.store(++versions, std::memory_order_release); }

// The reference is into this thread's one copy, so it holds only until the thread calls this
// again, for this set or another.
const Z_missing::Spans &Z_missing::seen() const {
  struct Copy {
    const Z_missing *of = nullptr;
    z_ui64 version = 0;
    Spans spans;
  };
  Copy &copy = zpool_local<Copy>();
  if (copy.of != this || copy.version != version.load(std::memory_order_acquire)) {
    std::shared_lock<std::shared_mutex> lk(mu);
    copy.spans = spans;
    // Relaxed is enough here: the version changes only under the exclusive lock, so under the
    // shared one it belongs to the spans just copied.
    copy.version = version.load(std::memory_order_relaxed);
    copy.of = this;
  }
  return copy.spans;
}

// The band's row sets are shared with the source, not duplicated, so they must outlive this copy
// too.
Z_missing::Z_missing(const Z_missing &o) {
  std::shared_lock<std::shared_mutex> lk(o.mu);
  spans = o.spans;
  dense = o.dense;
  changed();
}

void Z_missing::over_band(z_ui32 depth, z_ui32 c0, z_ui32 W, const Zrows *sets, bool any) {
  std::unique_lock<std::shared_mutex> lk(mu);
  dense.sets = sets;
  dense.depth = depth;
  dense.c0 = c0;
  dense.W = W;
  dense.any = any && sets != nullptr && W > 0;
  changed();
}

// With depth 100, c0 20 and W 8, offset 325 is row 3 of column 25, so sets[5] is asked for row 3.
// Testing c >= c0 first keeps the unsigned c - c0 from wrapping.
bool Z_missing::Dense::has(z_ui64 off) const {
  if (!any || depth == 0) return false;
  const z_ui64 j = off / depth, c = off % depth;
  return j < ZGEOM_CODE && c >= c0 && c - c0 < W && sets[c - c0].has(static_cast<z_ui32>(j));
}

// The source's lock is released before this set's is taken, so two threads assigning a pair of
// sets to each other can't deadlock.
Z_missing &Z_missing::operator=(const Z_missing &o) {
  if (this == &o) return *this;
  std::vector<std::pair<z_ui64, z_ui64>> copy;
  {
    std::shared_lock<std::shared_mutex> lk(o.mu);
    copy = o.spans;
  }
  Dense d;
  {
    std::shared_lock<std::shared_mutex> lk(o.mu);
    d = o.dense;
  }
  std::unique_lock<std::shared_mutex> lk(mu);
  spans.swap(copy);
  dense = d;
  changed();
  return *this;
}

// Spans that merely touch are joined as well: adding [10, 20) to [0, 10) and [20, 30) leaves the
// single span [0, 30).
void Z_missing::add(z_ui64 begin, z_ui64 end) {
  if (begin >= end) return;
  std::unique_lock<std::shared_mutex> lk(mu);
  // The first span that ends at or after begin, and the first that starts after end:
  // everything between them merges with the new one.
  auto lo = std::lower_bound(spans.begin(), spans.end(), begin,
                             [](const std::pair<z_ui64, z_ui64> &s, z_ui64 b) { return s.second < b; });
  auto hi = std::upper_bound(lo, spans.end(), end,
                             [](z_ui64 e, const std::pair<z_ui64, z_ui64> &s) { return e < s.first; });
  if (lo != hi) {
    begin = std::min(begin, lo->first);
    end = std::max(end, (hi - 1)->second);
  }
  lo = spans.erase(lo, hi);
  spans.insert(lo, std::make_pair(begin, end));
  changed();
}

// Nothing is sorted or merged here: input out of order would break the bisections of the other
// methods.
void Z_missing::append(const std::vector<std::pair<z_ui64, z_ui64>> &sorted) {
  std::unique_lock<std::shared_mutex> lk(mu);
  spans.insert(spans.end(), sorted.begin(), sorted.end());
  changed();
}

bool Z_missing::empty() const {
  std::shared_lock<std::shared_mutex> lk(mu);
  return spans.empty() && !dense.any;
}

z_ui64 Z_missing::bytes() const {
  std::shared_lock<std::shared_mutex> lk(mu);
  z_ui64 n = 0;
  for (const auto &s : spans) n += s.second - s.first;
  for (z_ui32 q = 0; q < dense.W && dense.any; ++q) n += dense.sets[q].count();
  return n;
}

z_ui64 Z_missing::ranges() const {
  std::shared_lock<std::shared_mutex> lk(mu);
  z_ui64 n = spans.size();
  // The band's runs, row by row.
  for (z_ui32 j = 0; j < ZGEOM_CODE && dense.any; ++j)
    for (z_ui32 q = 0; q < dense.W; ++q) n += dense.sets[q].has(j) && (q == 0 || !dense.sets[q - 1].has(j));
  return n;
}

// Spans are disjoint, so only the last one starting at or before off can hold it.
bool Z_missing::has(z_ui64 off) const {
  std::shared_lock<std::shared_mutex> lk(mu);
  if (dense.has(off)) return true;
  auto it = std::upper_bound(spans.begin(), spans.end(), off,
                             [](z_ui64 o, const std::pair<z_ui64, z_ui64> &s) { return o < s.first; });
  return it != spans.begin() && off < (it - 1)->second;
}

void Z_missing::flags(z_ui64 from, z_ui32 n, z_ui8 *out) const {
  std::memset(out, 0, n);
  std::shared_lock<std::shared_mutex> lk(mu);
  auto it = std::upper_bound(spans.begin(), spans.end(), from,
                             [](z_ui64 o, const std::pair<z_ui64, z_ui64> &s) { return o < s.first; });
  if (it != spans.begin() && (it - 1)->second > from) --it;
  for (; it != spans.end() && it->first < from + n; ++it) {
    const z_ui64 a = std::max(from, it->first), b = std::min(from + n, it->second);
    if (a < b) std::memset(out + (a - from), 1, static_cast<std::size_t>(b - a));
  }
  for (z_ui32 i = 0; i < n && dense.any; ++i)
    if (dense.has(from + i)) out[i] = 1;
}

z_ui32 Z_missing::column_rows(z_ui32 depth, z_ui32 c, z_ui16 *rows) const {
  if (dense.any && depth == dense.depth && c >= dense.c0 && c - dense.c0 < dense.W) {
    // The band's rows of the column with the spans' own.
    Zrows set = dense.sets[c - dense.c0];
    z_ui16 more[ZGEOM_COLUMN];
    const z_ui32 m = spans_rows(depth, c, more);
    for (z_ui32 i = 0; i < m; ++i) set.add(more[i]);
    return set.list(rows);
  }
  return spans_rows(depth, c, rows);
}

// With depth 100 and column 20, the span [150, 330) gives lo = (130 + 99) / 100 = 2 and hi = 309 /
// 100 = 3: offsets 220 and 320. A span between two of the column's bytes gives lo > hi and no row.
// As spans are disjoint, no row comes twice, which keeps n within 255.
z_ui32 Z_missing::spans_rows(z_ui32 depth, z_ui32 c, z_ui16 *rows) const {
  // The rows each span covers of the column, from the first span that ends past
  // its row 0: a cut image asks for every column.
  const Spans &sp = seen();
  const z_ui64 end = zgeom_offset(ZGEOM_CODE, c, depth);  // past row 254
  z_ui32 n = 0;
  auto it = std::upper_bound(sp.begin(), sp.end(), static_cast<z_ui64>(c),
                             [](z_ui64 o, const std::pair<z_ui64, z_ui64> &s) { return o < s.second; });
  for (; it != sp.end() && it->first < end; ++it) {
    const z_ui64 lo = it->first > c ? (it->first - c + depth - 1) / depth : 0;
    const z_ui64 hi = std::min<z_ui64>((it->second - 1 - c) / depth, ZGEOM_CODE - 1);
    for (z_ui64 j = lo; j <= hi; ++j) rows[n++] = static_cast<z_ui16>(j);
  }
  return n;
}

bool Z_missing::band_rows(z_ui32 depth, z_ui32 c0, z_ui32 W, Zrows *sets) const {
  std::shared_lock<std::shared_mutex> lk(mu);
  if (spans.empty() && !dense.any) return false;
  bool any = false;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    const z_ui64 a = zgeom_offset(j, c0, depth), b = a + W;
    auto it = std::upper_bound(spans.begin(), spans.end(), a,
                               [](z_ui64 o, const std::pair<z_ui64, z_ui64> &s) { return o < s.first; });
    if (it != spans.begin() && (it - 1)->second > a) --it;
    for (; it != spans.end() && it->first < b; ++it) {
      const z_ui64 from = std::max(a, it->first), to = std::min(b, it->second);
      if (from >= to) continue;
      // Cleared only at the first hit, so that the caller's sets stay untouched when the answer is
      // false.
      if (!any) {
        for (z_ui32 q = 0; q < W; ++q) sets[q] = Zrows();
        any = true;
      }
      for (z_ui64 o = from; o < to; ++o) sets[o - a].add(j);
    }
  }
  // The band's rows of the columns asked for.
  const z_ui32 lo = std::max(c0, dense.c0), hi = std::min<z_ui64>(static_cast<z_ui64>(c0) + W, static_cast<z_ui64>(dense.c0) + dense.W);
  for (z_ui32 c = lo; dense.any && depth == dense.depth && c < hi; ++c) {
    const Zrows &r = dense.sets[c - dense.c0];
    if (r.empty()) continue;
    if (!any) {
      for (z_ui32 q = 0; q < W; ++q) sets[q] = Zrows();
      any = true;
    }
    sets[c - c0] = sets[c - c0] | r;
  }
  return any;
}
