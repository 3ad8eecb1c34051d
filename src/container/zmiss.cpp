#include "zmiss.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include "zgeom.h"
#include "zpool.h"

namespace {
std::atomic<z_ui64> versions{0};
}  // namespace

void Z_missing::changed() { version.store(++versions, std::memory_order_release); }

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
    copy.version = version.load(std::memory_order_relaxed);
    copy.of = this;
  }
  return copy.spans;
}

Z_missing::Z_missing(const Z_missing &o) {
  std::shared_lock<std::shared_mutex> lk(o.mu);
  spans = o.spans;
  changed();
}

Z_missing &Z_missing::operator=(const Z_missing &o) {
  if (this == &o) return *this;
  std::vector<std::pair<z_ui64, z_ui64>> copy;
  {
    std::shared_lock<std::shared_mutex> lk(o.mu);
    copy = o.spans;
  }
  std::unique_lock<std::shared_mutex> lk(mu);
  spans.swap(copy);
  changed();
  return *this;
}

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

void Z_missing::append(const std::vector<std::pair<z_ui64, z_ui64>> &sorted) {
  std::unique_lock<std::shared_mutex> lk(mu);
  spans.insert(spans.end(), sorted.begin(), sorted.end());
  changed();
}

bool Z_missing::empty() const {
  std::shared_lock<std::shared_mutex> lk(mu);
  return spans.empty();
}

z_ui64 Z_missing::bytes() const {
  std::shared_lock<std::shared_mutex> lk(mu);
  z_ui64 n = 0;
  for (const auto &s : spans) n += s.second - s.first;
  return n;
}

z_ui64 Z_missing::ranges() const {
  std::shared_lock<std::shared_mutex> lk(mu);
  return spans.size();
}

bool Z_missing::has(z_ui64 off) const {
  std::shared_lock<std::shared_mutex> lk(mu);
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
}

z_ui32 Z_missing::column_rows(z_ui32 depth, z_ui32 c, z_ui16 *rows) const {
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
  if (spans.empty()) return false;
  bool any = false;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    const z_ui64 a = zgeom_offset(j, c0, depth), b = a + W;
    auto it = std::upper_bound(spans.begin(), spans.end(), a,
                               [](z_ui64 o, const std::pair<z_ui64, z_ui64> &s) { return o < s.first; });
    if (it != spans.begin() && (it - 1)->second > a) --it;
    for (; it != spans.end() && it->first < b; ++it) {
      const z_ui64 from = std::max(a, it->first), to = std::min(b, it->second);
      if (from >= to) continue;
      if (!any) {
        for (z_ui32 q = 0; q < W; ++q) sets[q] = Zrows();
        any = true;
      }
      for (z_ui64 o = from; o < to; ++o) sets[o - a].add(j);
    }
  }
  return any;
}
