#include "zjudge.h"

#include <algorithm>
#include <cstring>
#include "zeras.h"
#include "zgeneral.h"
#include "zrsco.h"

// ---------------------------------------------------------------- shared rules

bool zjudge_zero_word(const z_ui8 *w) {
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (w[j]) return false;
  return true;
}

bool zjudge_to_zeros(const z_ui8 *received, const z_ui8 *decoded) {
  return zjudge_zero_word(decoded) && !zjudge_zero_word(received);
}

namespace {
// Searches an image may make; it stops after this many in a row found nothing, as
// they do on columns that no burst explains (too much damage, a foreign file).
const z_ui32 SEARCHES = 8;
const z_ui32 FRUITLESS = 2;
// Window widths a search tries, after the widest: a window inside a burst decodes
// once the burst rows outside it are few enough to be corrected as errors.
const z_ui32 WIDTHS[] = {1, 2, 4, 8, 16, 24, 32, 48, 64, 80, 96};
// Rows a burst of random bytes leaves as they were by chance, within its run.
const z_ui32 GAP = 8;
// Patterns a worker's cache holds.
const std::size_t CACHE_SLOTS = 32;

// The neighbours of a window in the order they are tried: itself first, then each
// end a row further out or in.
const int VARIANTS[][2] = {{0, 0}, {-1, 0}, {0, 1}, {-1, 1}, {1, 0}, {0, -1}, {1, -1}, {1, 1}, {-1, -1}};

// The windows a corrected word shows: the rows the decoder changed, as one window
// when they fit in one, otherwise as their runs.
std::vector<Zburst_window> windows_of_changes(const z_ui8 *before, const z_ui8 *after) {
  std::vector<z_ui16> changed;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (before[j] != after[j]) changed.push_back(static_cast<z_ui16>(j));
  std::vector<Zburst_window> w;
  if (changed.empty()) return w;
  if (static_cast<z_ui32>(changed.back() - changed.front()) < ZJUDGE_MOST) {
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
// than ZJUDGE_SPARE + 1: a codeword accepted through them lies more than 57 symbols
// (less half the missing) from the word as received, else that decode would have
// found it, and with the check symbols to spare that takes more erasures than that.
bool adds_enough(const Zrows &rows, const Zrows &missing) { return rows.minus(missing).count() > ZJUDGE_SPARE; }

Zrows rows_of(const Zburst_window &w) { return Zrows::span(w.first, w.last); }

Zrows rows_of_windows(const std::vector<Zburst_window> &w) {
  Zrows rows;
  for (const Zburst_window &x : w) rows = rows | rows_of(x);
  return rows;
}
}  // namespace

z_ui16 zjudge_accept(Z_rsco &rsc, z_ui8 *word, const Zrows &rows, const Zrows &missing, bool allow_zero,
                     Zburst_cache *cache, const z_ui8 *pdiff) {
  const Zrows eras = rows | missing;
  z_ui16 pos[ZGEOM_COLUMN];
  const z_ui32 f = eras.list(pos);
  if (f > ZJUDGE_MOST) return Z_FAIL;
  z_ui8 data[300] = {0};
  std::memcpy(data, word, ZGEOM_COLUMN);
  const Z_eras *pattern = cache && pdiff ? cache->pattern_if_room(eras) : nullptr;
  const z_ui16 rc = pattern ? rsc.decode_pattern(data, pdiff, *pattern, pos, f) : rsc.decode_eras(data, pos, f);
  if (rc == Z_FAIL) return Z_FAIL;
  const z_ui32 errors = rc > f ? rc - f : 0;
  if (!zjudge_spare_left(f, errors)) return Z_FAIL;
  if (!allow_zero && zjudge_to_zeros(word, data)) return Z_FAIL;
  std::memcpy(word, data, ZGEOM_COLUMN);
  return rc;
}

// ---------------------------------------------------------------- bursts

struct Zburst_cache::Slot {
  Zrows eras;
  Z_eras pattern;
};

Zburst_cache::Zburst_cache() : next(0) {}
Zburst_cache::~Zburst_cache() = default;

const Z_eras *Zburst_cache::held(const Zrows &eras) const {
  for (const auto &slot : slots)
    if (slot->eras == eras) return &slot->pattern;
  return nullptr;
}

const Z_eras *Zburst_cache::pattern_if_room(const Zrows &eras) {
  if (const Z_eras *p = held(eras)) return p;
  return slots.size() < CACHE_SLOTS ? pattern(eras) : nullptr;
}

const Z_eras *Zburst_cache::pattern(const Zrows &eras) {
  if (const Z_eras *p = held(eras)) return p;
  if (slots.size() < CACHE_SLOTS) {
    slots.emplace_back(new Slot);
    next = slots.size() - 1;
  }
  Slot &slot = *slots[next];
  next = (next + 1) % CACHE_SLOTS;
  slot.eras = eras;
  z_ui16 pos[ZGEOM_COLUMN];
  const z_ui32 f = eras.list(pos);
  if (!slot.pattern.prepare(pos, f)) return nullptr;
  return &slot.pattern;
}

Z_bursts::Z_bursts(bool allow_zero) : searches_left(SEARCHES), fruitless(0), allow_zero(allow_zero) {}

void Z_bursts::reset() {
  windows.clear();
  searches_left = SEARCHES;
  fruitless = 0;
}

bool Z_bursts::can_search() const { return searches_left > 0 && fruitless < FRUITLESS; }

void Z_bursts::learn(const Z_bursts &o) {
  for (const Zburst_window &w : o.windows) {
    bool known = false;
    for (const Zburst_window &v : windows) known = known || (v.first == w.first && v.last == w.last);
    if (!known) windows.push_back(w);
  }
}

z_ui16 Z_bursts::retry(Z_rsco &rsc, z_ui8 *word, const Zrows &missing, std::size_t from, Zburst_cache *cache) const {
  z_ui8 pdiff[ZGEOM_NPAR];
  const z_ui8 *pd = nullptr;
  if (cache && rsc.parity(word, pdiff)) {
    for (z_ui32 j = 0; j < ZGEOM_NPAR; ++j) pdiff[j] ^= word[ZGEOM_INFO + j];
    pd = pdiff;
  }
  // Windows found in different columns overlap: a set of rows that failed once
  // fails again.
  std::vector<Zrows> tried;
  auto attempt = [&](const Zrows &rows) -> z_ui16 {
    if (!adds_enough(rows, missing) || std::find(tried.begin(), tried.end(), rows) != tried.end()) return Z_FAIL;
    tried.push_back(rows);
    return zjudge_accept(rsc, word, rows, missing, allow_zero, cache, pd);
  };
  for (std::size_t i = from; i < windows.size(); ++i) {
    for (const auto &v : VARIANTS) {
      const z_ui16 rc = attempt(Zrows::span(windows[i].first + v[0], windows[i].last + v[1]));
      if (rc != Z_FAIL) return rc;
    }
  }
  // Two bursts over the same columns: their windows together.
  for (std::size_t j = from > 0 ? from : 1; j < windows.size(); ++j)
    for (std::size_t i = 0; i < j; ++i) {
      const z_ui16 rc = attempt(rows_of(windows[i]) | rows_of(windows[j]));
      if (rc != Z_FAIL) return rc;
    }
  return Z_FAIL;
}

// The widest window first: one burst with a few errors besides fits in it, and at
// most 149 decoder runs find it. Then narrower windows, for two bursts. The rows the
// decoder then changes are the burst's.
z_ui16 Z_bursts::search(Z_rsco &rsc, z_ui8 *word, const Zrows &missing) {
  if (!can_search()) return Z_FAIL;
  --searches_left;
  ++fruitless;
  z_ui16 syn[ZGEOM_COLUMN];
  if (!rsc.get_syndromes(word, syn)) return Z_FAIL;
  std::vector<z_ui32> widths{ZJUDGE_MOST};
  widths.insert(widths.end(), std::begin(WIDTHS), std::end(WIDTHS));
  for (z_ui32 w : widths) {
    for (z_ui32 s = 0; s + w <= ZGEOM_CODE; ++s) {
      const Zrows window = Zrows::span(static_cast<int>(s), static_cast<int>(s + w - 1));
      const Zrows eras = window | missing;
      z_ui16 pos[ZGEOM_COLUMN];
      const z_ui32 f = eras.list(pos);
      if (f > ZGEOM_NPAR) continue;
      z_ui8 data[300] = {0};
      std::memcpy(data, word, ZGEOM_COLUMN);
      if (rsc.decode_syn(data, syn, pos, f) == Z_FAIL) continue;
      if (!allow_zero && zjudge_to_zeros(word, data)) continue;
      const std::vector<Zburst_window> found = windows_of_changes(word, data);
      z_ui16 rc = zjudge_accept(rsc, word, rows_of_windows(found), missing, allow_zero);
      if (rc != Z_FAIL) {
        windows.insert(windows.end(), found.begin(), found.end());
        fruitless = 0;
        return rc;
      }
      rc = zjudge_accept(rsc, word, window, missing, allow_zero);
      if (rc != Z_FAIL) {
        windows.push_back(Zburst_window{static_cast<z_ui16>(s), static_cast<z_ui16>(s + w - 1)});
        fruitless = 0;
        return rc;
      }
    }
  }
  return Z_FAIL;
}

bool zjudge_window_stands(Z_rsco &codec, const z_ui8 *received, const z_ui8 *solution, const Zrows &rows,
                          bool first_window, bool proofs) {
  return first_window && !proofs && rows.count() <= ZJUDGE_MOST && codec.verify(solution) == 0 &&
         !zjudge_to_zeros(received, solution);
}

// ---------------------------------------------------------------- blocks of zeros

namespace {
// Zeros in a row this long are a run that lost sectors may have left.
const z_ui32 ZERO_RUN = 8;
// Zeros in a row this long are what a column of data can prove damage: a lost
// sector of 512 bytes leaves as many in a row, while errors within the bound over
// zero blocks (57 a column at most) break them up: 32 zeros in a row come there
// three times in 10,000.
const z_ui32 PROOF_RUN = 32;
// Nonzero bytes in a row this long are data, not stray errors: errors within the
// bound make at most 57 in 255 bytes nonzero, and 16 of them side by side come by
// chance once in 10^10 places (4 did in every few rows of a column).
const z_ui32 DATA_RUN = 16;
// Rows of data a column must show before its zeros are doubted: a row of garbage
// across a run of zero blocks (a bad sector) is no reason.
const z_ui32 DATA_ROWS = 3;

// What the rows of the tile say about one column to decide again.
struct Evidence {
  Zrows proven, long_zero, data;
};
}  // namespace

void zjudge_zero_tile(Z_rsco &rsc, const Zjudge_tile &t, std::vector<Zjudge_unique> *unique) {
  auto rx = [&](z_ui32 j, z_ui32 q) { return t.rows[j * t.pitch + q]; };
  auto word = [&](z_ui32 q) { return t.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN; };
  const Zrows none;
  auto lost = [&](z_ui32 q) -> const Zrows & { return t.lost ? t.lost[q] : none; };
  auto in_prefix = [&](z_ui32 j, z_ui32 q) { return t.prefix && q < t.prefix[j]; };
  auto head_proves = [&](z_ui32 j) { return t.head_proof && t.head_proof->has(j); };
  bool any_prefix = false;
  for (z_ui32 j = 0; t.prefix && j < ZGEOM_CODE && !any_prefix; ++j) any_prefix = t.prefix[j] > 0;
  // The columns to decide again: suspects, and, where a proven run from the header
  // column reaches into the tile, the failing ones and those received as zeros.
  // Columns that decoded to a nonzero block can prove a run.
  enum Kind { NONE, SUSPECT, FAILED, EMPTY };
  std::vector<int> index(t.W, -1);
  std::vector<char> kind(t.W, NONE), trusted(t.W, 0);
  std::vector<z_ui32> picked;
  for (z_ui32 q = 0; q < t.W; ++q) {
    z_ui8 received[ZGEOM_COLUMN];
    if (t.res[q] == Z_FAIL) {
      kind[q] = any_prefix ? FAILED : NONE;
    } else if (!zjudge_zero_word(word(q))) {
      trusted[q] = 1;
    } else {
      zgeom_gather(t.rows, t.pitch, q, received);
      kind[q] = zjudge_suspect(received, word(q)) ? SUSPECT : any_prefix ? EMPTY : NONE;
    }
    if (kind[q] != NONE) {
      index[q] = static_cast<int>(picked.size());
      picked.push_back(q);
    }
  }
  if (picked.empty()) return;
  // Columns that decoded to a nonzero block and show zeros where it has data in
  // enough rows to prove the runs they lie in.
  std::vector<char> proves(t.W, 0);
  const bool head_lost = t.head_zeroed && !t.head_zeroed->empty();
  bool sectors_lost = head_lost;
  for (z_ui32 p = 0; p < t.W; ++p) {
    if (!trusted[p]) continue;
    z_ui32 zeroed = 0;
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) zeroed += rx(j, p) == 0 && word(p)[j] != 0 && !lost(p).has(j);
    proves[p] = zeroed >= ZJUDGE_PROOF_ROWS;
    sectors_lost = sectors_lost || proves[p];
  }

  std::vector<Evidence> ev(picked.size());
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    for (z_ui32 q = 0; q < t.W;) {
      const bool zero = rx(j, q) == 0;
      z_ui32 r = q + 1;
      while (r < t.W && (rx(j, r) == 0) == zero) ++r;
      const z_ui32 len = r - q;
      // A run that goes on from a zero of the header column proven damage lies in the
      // same lost sectors, however short a piece of it the tile holds.
      bool proven = zero && q == 0 && head_proves(j);
      if (zero && len >= PROOF_RUN)
        for (z_ui32 p = q; p < r && !proven; ++p) proven = proves[p] && word(p)[j] != 0;
      for (z_ui32 p = q; p < r; ++p) {
        if (index[p] < 0 || lost(p).has(j)) continue;
        Evidence &e = ev[index[p]];
        if (zero && len >= ZERO_RUN) e.long_zero.add(j);
        if (proven || (zero && in_prefix(j, p))) e.proven.add(j);
      }
      q = r;
    }
    // Nonzero bytes side by side of columns that did not decode to a nonzero block:
    // what survives of sectors of data. Errors in a zero block beside data blocks
    // make no such run, however long the data's own.
    for (z_ui32 q = 0; q < t.W;) {
      if (rx(j, q) == 0 || trusted[q]) {
        ++q;
        continue;
      }
      z_ui32 r = q + 1;
      while (r < t.W && rx(j, r) != 0 && !trusted[r]) ++r;
      if (r - q >= DATA_RUN)
        for (z_ui32 p = q; p < r; ++p)
          if (index[p] >= 0 && !lost(p).has(j)) ev[index[p]].data.add(j);
      q = r;
    }
  }

  // One column decided again by what the rows say of it.
  auto decide_again = [&](z_ui32 q, const Evidence &e) {
    z_ui8 received[300] = {0};
    zgeom_gather(t.rows, t.pitch, q, received);
    const Zrows eras = e.proven | lost(q);
    const z_ui32 nproven = e.proven.count();
    if (kind[q] == EMPTY) {
      // Zeros everywhere, proven damage in more rows than a nonzero block needs.
      if (eras.count() > ZGEOM_NPAR) {
        t.res[q] = Z_FAIL;
        std::memcpy(word(q), received, ZGEOM_COLUMN);
      }
      return;
    }
    if (kind[q] == FAILED) {
      if (nproven == 0) return;
      std::memcpy(word(q), received, ZGEOM_COLUMN);
      const z_ui16 rc = zjudge_accept(rsc, word(q), eras, Zrows());
      if (rc != Z_FAIL) t.res[q] = rc;
      return;
    }
    if (nproven > 0) {
      // Zeros again would read the column's nonzero bytes as errors, which zeroed
      // sectors do not make: then the two readings cannot be told apart.
      z_ui8 data[300] = {0};
      std::memcpy(data, received, ZGEOM_COLUMN);
      z_ui16 pos[ZGEOM_COLUMN];
      const z_ui32 f = eras.list(pos);
      t.res[q] = rsc.decode_eras(data, pos, f);
      if (t.res[q] != Z_FAIL && zjudge_zero_word(data)) t.res[q] = Z_FAIL;
      std::memcpy(word(q), t.res[q] == Z_FAIL ? received : data, ZGEOM_COLUMN);
      return;
    }
    z_ui32 zeros = 0;
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) zeros += received[j] == 0 && !lost(q).has(j);
    if (sectors_lost && e.data.count() >= DATA_ROWS && 2 * e.long_zero.count() >= zeros) {
      t.res[q] = Z_FAIL;
      std::memcpy(word(q), received, ZGEOM_COLUMN);
    }
  };
  for (std::size_t i = 0; i < picked.size(); ++i) {
    const z_ui32 q = picked[i];
    const z_ui16 was = t.res[q];
    Zjudge_unique before;
    before.q = q;
    std::memcpy(before.bytes, word(q), ZGEOM_BLOCK);
    decide_again(q, ev[i]);
    if (unique && (t.res[q] != was || std::memcmp(before.bytes, word(q), ZGEOM_BLOCK) != 0)) unique->push_back(before);
  }
}

// ---------------------------------------------------------------- fill-ins

void zjudge_zero_runs(const z_ui8 *rows, std::size_t pitch, z_ui32 W, Zrows *runs) {
  for (z_ui32 q = 0; q < W; ++q) runs[q] = Zrows();
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    const z_ui8 *row = rows + j * pitch;
    for (z_ui32 q = 0; q < W;) {
      if (row[q] != 0) {
        ++q;
        continue;
      }
      z_ui32 r = q + 1;
      while (r < W && row[r] == 0) ++r;
      if (r - q >= ZERO_RUN)
        for (z_ui32 p = q; p < r; ++p) runs[p].add(j);
      q = r;
    }
  }
}

z_ui16 zjudge_fill_zero_runs(Z_rsco &rsc, z_ui8 *word, const Zrows &runs, const Zrows &missing) {
  const Zrows eras = runs | missing;
  if (eras == missing || eras.count() > ZGEOM_NPAR) return Z_FAIL;
  z_ui8 data[300] = {0};
  std::memcpy(data, word, ZGEOM_COLUMN);
  z_ui16 pos[ZGEOM_COLUMN];
  const z_ui32 f = eras.list(pos);
  const z_ui16 rc = rsc.decode_eras(data, pos, f);
  if (rc == Z_FAIL) return Z_FAIL;
  std::memcpy(word, data, ZGEOM_COLUMN);
  return rc;
}

bool zjudge_data_rows_stand(const z_ui8 *word, const Zrows &missing) {
  for (z_ui32 j = 0; j < ZGEOM_BLOCK; ++j)
    if (missing.has(j)) return false;
  // Each of the three sums that arrived whole must hold.
  z_ui32 sums[3];
  zrsco_sums(word, ZGEOM_BLOCK / 4, sums[0], sums[1], sums[2]);
  for (z_ui32 k = 0; k < 3; ++k) {
    const z_ui32 at = ZGEOM_BLOCK + 4 * k;
    const bool arrived = !missing.has(at) && !missing.has(at + 1) && !missing.has(at + 2) && !missing.has(at + 3);
    if (arrived && z_get32(word + at) != sums[k]) return false;
  }
  return true;
}

// ---------------------------------------------------------------- shifts

namespace {
// How far a shift is looked for: several sectors either way.
const long long SHIFT_REACH = 8192;
// Samples needed, and the share of them one distance must explain.
const z_ui32 SHIFT_LEAST = 16;
const z_ui32 SHIFT_SHARE = 3;  // of every 4
}  // namespace

long long zjudge_shift(const std::vector<Zshift_sample> &samples,
                       const std::function<void(z_ui64 off, z_ui32 n, z_ui8 *buf)> &read) {
  if (samples.size() < SHIFT_LEAST) return 0;
  std::vector<z_ui32> hits(2 * SHIFT_REACH + 1, 0);
  std::vector<z_ui8> w(4 * SHIFT_REACH + 1);
  for (const Zshift_sample &s : samples) {
    // Bytes s.off - 2 reach .. s.off + 2 reach, the sample's byte in the middle.
    const z_ui64 from = s.off >= static_cast<z_ui64>(2 * SHIFT_REACH) ? s.off - 2 * SHIFT_REACH : 0;
    const long long mid = static_cast<long long>(s.off - from);
    read(from, static_cast<z_ui32>(w.size()), w.data());
    for (long long d = -SHIFT_REACH; d <= SHIFT_REACH; ++d) {
      if (d == 0 || mid + d < 0 || mid + 2 * d < 0) continue;
      // The byte d away is the one set, and the one 2 d away another: what moved
      // bytes show, and no run of blocks that repeat.
      if (w[mid + d] == s.value && w[mid + 2 * d] != s.value) ++hits[d + SHIFT_REACH];
    }
  }
  long long best = 0;
  z_ui32 most = 0;
  for (long long d = -SHIFT_REACH; d <= SHIFT_REACH; ++d)
    if (hits[d + SHIFT_REACH] > most) {
      most = hits[d + SHIFT_REACH];
      best = d;
    }
  return 4 * most >= SHIFT_SHARE * samples.size() ? best : 0;
}

Zrows zjudge_head_zeroed(const z_ui8 *received, const Zrows &missing, const z_ui8 *decoded, z_ui32 length,
                         bool length_known) {
  z_ui8 truth[ZGEOM_COLUMN] = {0};
  Zrows known;
  if (decoded) {
    std::memcpy(truth, decoded, ZGEOM_COLUMN);
    known = Zrows::span(0, ZGEOM_CODE - 1);
  } else if (length_known) {
    for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(truth + 4 * k, length);
    known = Zrows::span(0, 4 * ZGEOM_COPIES - 1);
    // The parity of a block that is not all zeros looks like random bytes: all but
    // one in 256 of them are not zero.
    if (length != 0)
      for (z_ui32 j = ZGEOM_INFO; j < ZGEOM_CODE; ++j) {
        truth[j] = 1;
        known.add(j);
      }
  }
  known = known.minus(missing);
  Zrows zeroed;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (known.has(j) && received[j] == 0 && truth[j] != 0) zeroed.add(j);
  // As for any column: one zero where the block has data is chance, no proof.
  if (zeroed.count() < ZJUDGE_PROOF_ROWS) return Zrows();
  return zeroed;
}
