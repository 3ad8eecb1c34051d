#include "zburst.h"

#include <algorithm>
#include <cstring>
#include "zgeneral.h"
#include "zeras.h"
#include "zgeom.h"
#include "zrsco.h"

namespace {
// Check symbols a correction through inferred erasures must leave unused.
const z_ui32 SPARE = 8;
const z_ui32 MOST = ZGEOM_NPAR - SPARE;  // 107
// Searches an image may make; it stops after this many in a row found nothing,
// as they do on columns that no burst explains (too much damage, a foreign file).
const z_ui32 SEARCHES = 8;
const z_ui32 FRUITLESS = 2;
// Window widths a search tries, after the widest: a window inside a burst decodes
// once the burst rows outside it are few enough to be corrected as errors.
const z_ui32 WIDTHS[] = {1, 2, 4, 8, 16, 24, 32, 48, 64, 80, 96};
// Rows a burst of random bytes leaves as they were by chance, within its run.
const z_ui32 GAP = 8;

bool zero_word(const z_ui8 *w) {
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (w[j]) return false;
  return true;
}

// The rows of a window, clipped to the codeword.
std::vector<z_ui16> rows_of(int first, int last) {
  std::vector<z_ui16> rows;
  for (int j = first < 0 ? 0 : first; j <= last && j < static_cast<int>(ZGEOM_CODE); ++j)
    rows.push_back(static_cast<z_ui16>(j));
  return rows;
}

// The neighbours of a window in the order they are tried: itself first, then each
// end a row further out or in.
const int VARIANTS[][2] = {{0, 0}, {-1, 0}, {0, 1}, {-1, 1}, {1, 0}, {0, -1}, {1, -1}, {1, 1}, {-1, -1}};

std::vector<z_ui16> merged(const std::vector<z_ui16> &a, const std::vector<z_ui16> &b) {
  std::vector<z_ui16> m(a);
  m.insert(m.end(), b.begin(), b.end());
  std::sort(m.begin(), m.end());
  m.erase(std::unique(m.begin(), m.end()), m.end());
  return m;
}

// The windows a corrected word shows: the rows the decoder changed, as one window
// when they fit in one, otherwise as their runs.
std::vector<Zburst_window> windows_of_changes(const z_ui8 *before, const z_ui8 *after) {
  std::vector<z_ui16> changed;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (before[j] != after[j]) changed.push_back(static_cast<z_ui16>(j));
  std::vector<Zburst_window> w;
  if (changed.empty()) return w;
  if (static_cast<z_ui32>(changed.back() - changed.front()) < MOST) {
    w.push_back(Zburst_window{changed.front(), changed.back()});
    return w;
  }
  Zburst_window run{changed[0], changed[0]};
  for (std::size_t i = 1; i < changed.size(); ++i) {
    if (static_cast<z_ui32>(changed[i] - run.last) <= GAP) {
      run.last = changed[i];
      continue;
    }
    w.push_back(run);
    run = Zburst_window{changed[i], changed[i]};
  }
  w.push_back(run);
  return w;
}

// Whether rows taken as erasures beyond the missing ones can restore a column that
// failed its decode with the missing rows alone. They cannot when they add fewer
// than SPARE + 1: a codeword accepted through them lies more than 57 symbols (less
// half the missing) from the word as received, else that decode would have found
// it, and with 8 check symbols to spare that takes more erasures than that.
bool adds_enough(const std::vector<z_ui16> &rows, const z_ui16 *missing, z_ui32 nmissing) {
  z_ui32 added = 0;
  for (z_ui16 r : rows)
    if (!std::binary_search(missing, missing + nmissing, r)) ++added;
  return added > SPARE;
}

std::vector<z_ui16> rows_of_windows(const std::vector<Zburst_window> &w) {
  std::vector<z_ui16> rows;
  for (const Zburst_window &x : w) rows = merged(rows, rows_of(x.first, x.last));
  return rows;
}
}  // namespace

struct Zburst_cache::Slot {
  std::vector<z_ui16> eras;
  Z_eras pattern;
};

Zburst_cache::Zburst_cache() : next(0) {}
Zburst_cache::~Zburst_cache() = default;

namespace {
const std::size_t CACHE_SLOTS = 32;
}  // namespace

const Z_eras *Zburst_cache::held(const std::vector<z_ui16> &eras) const {
  for (const auto &slot : slots)
    if (slot->eras == eras) return &slot->pattern;
  return nullptr;
}

const Z_eras *Zburst_cache::pattern_if_room(const std::vector<z_ui16> &eras) {
  if (const Z_eras *p = held(eras)) return p;
  return slots.size() < CACHE_SLOTS ? pattern(eras) : nullptr;
}

const Z_eras *Zburst_cache::pattern(const std::vector<z_ui16> &eras) {
  if (const Z_eras *p = held(eras)) return p;
  const std::size_t most = CACHE_SLOTS;
  if (slots.size() < most) {
    slots.emplace_back(new Slot);
    next = slots.size() - 1;
  }
  Slot &slot = *slots[next];
  next = (next + 1) % most;
  slot.eras = eras;
  if (!slot.pattern.prepare(eras.data(), static_cast<z_ui32>(eras.size()))) return nullptr;
  return &slot.pattern;
}

z_ui16 zburst_accept(Z_rsco &rsc, z_ui8 *word, const std::vector<z_ui16> &rows, const z_ui16 *missing,
                     z_ui32 nmissing, Zburst_cache *cache, const z_ui8 *pdiff) {
  const std::vector<z_ui16> eras = merged(rows, std::vector<z_ui16>(missing, missing + nmissing));
  const z_ui32 f = static_cast<z_ui32>(eras.size());
  if (f > MOST) return Z_FAIL;
  z_ui8 data[300] = {0};
  std::memcpy(data, word, ZGEOM_COLUMN);
  const Z_eras *pattern = cache && pdiff ? cache->pattern_if_room(eras) : nullptr;
  const z_ui16 rc = pattern ? rsc.decode_pattern(data, pdiff, *pattern, eras.data(), f) : rsc.decode_eras(data, eras.data(), f);
  if (rc == Z_FAIL) return Z_FAIL;
  const z_ui32 errors = rc > f ? rc - f : 0;
  if (2 * errors + f > MOST) return Z_FAIL;
  if (zero_word(data) && !zero_word(word)) return Z_FAIL;
  std::memcpy(word, data, ZGEOM_COLUMN);
  return rc;
}

Z_bursts::Z_bursts() : searches_left(SEARCHES), fruitless(0) {}

void Z_bursts::reset() {
  windows.clear();
  searches_left = SEARCHES;
  fruitless = 0;
}

bool Z_bursts::can_search() const { return searches_left > 0 && fruitless < FRUITLESS; }

z_ui16 Z_bursts::retry(Z_rsco &rsc, z_ui8 *word, const z_ui16 *missing, z_ui32 nmissing, std::size_t from,
                       Zburst_cache *cache) const {
  z_ui8 pdiff[ZGEOM_NPAR];
  const z_ui8 *pd = nullptr;
  if (cache && rsc.parity(word, pdiff)) {
    for (z_ui32 j = 0; j < ZGEOM_NPAR; ++j) pdiff[j] ^= word[ZGEOM_INFO + j];
    pd = pdiff;
  }
  // Windows found in different columns overlap: a set of rows that failed once
  // fails again.
  std::vector<std::vector<z_ui16>> tried;
  auto attempt = [&](const std::vector<z_ui16> &rows) -> z_ui16 {
    if (!adds_enough(rows, missing, nmissing) || std::find(tried.begin(), tried.end(), rows) != tried.end())
      return Z_FAIL;
    tried.push_back(rows);
    return zburst_accept(rsc, word, rows, missing, nmissing, cache, pd);
  };
  for (std::size_t i = from; i < windows.size(); ++i) {
    for (const auto &v : VARIANTS) {
      const z_ui16 rc = attempt(rows_of(windows[i].first + v[0], windows[i].last + v[1]));
      if (rc != Z_FAIL) return rc;
    }
  }
  // Two bursts over the same columns: their windows together.
  for (std::size_t j = from > 0 ? from : 1; j < windows.size(); ++j)
    for (std::size_t i = 0; i < j; ++i) {
      const z_ui16 rc = attempt(merged(rows_of(windows[i].first, windows[i].last), rows_of(windows[j].first, windows[j].last)));
      if (rc != Z_FAIL) return rc;
    }
  return Z_FAIL;
}

// The widest window first: one burst with a few errors besides fits in it, and at
// most 149 decoder runs find it. Then narrower windows, for two bursts. The rows the
// decoder then changes are the burst's.
z_ui16 Z_bursts::search(Z_rsco &rsc, z_ui8 *word, const z_ui16 *missing, z_ui32 nmissing) {
  if (!can_search()) return Z_FAIL;
  --searches_left;
  ++fruitless;
  const std::vector<z_ui16> lost(missing, missing + nmissing);
  z_ui16 syn[ZGEOM_COLUMN];
  if (!rsc.get_syndromes(word, syn)) return Z_FAIL;
  std::vector<z_ui32> widths{MOST};
  widths.insert(widths.end(), std::begin(WIDTHS), std::end(WIDTHS));
  for (z_ui32 w : widths) {
    for (z_ui32 s = 0; s + w <= ZGEOM_CODE; ++s) {
      const std::vector<z_ui16> eras = merged(rows_of(s, s + w - 1), lost);
      if (eras.size() > ZGEOM_NPAR) continue;
      z_ui8 data[300] = {0};
      std::memcpy(data, word, ZGEOM_COLUMN);
      if (rsc.decode_syn(data, syn, eras.data(), static_cast<z_ui32>(eras.size())) == Z_FAIL) continue;
      if (zero_word(data) && !zero_word(word)) continue;
      const std::vector<Zburst_window> found = windows_of_changes(word, data);
      z_ui16 rc = zburst_accept(rsc, word, rows_of_windows(found), missing, nmissing);
      if (rc != Z_FAIL) {
        windows.insert(windows.end(), found.begin(), found.end());
        fruitless = 0;
        return rc;
      }
      rc = zburst_accept(rsc, word, rows_of(s, s + w - 1), missing, nmissing);
      if (rc != Z_FAIL) {
        windows.push_back(Zburst_window{static_cast<z_ui16>(s), static_cast<z_ui16>(s + w - 1)});
        fruitless = 0;
        return rc;
      }
    }
  }
  return Z_FAIL;
}
