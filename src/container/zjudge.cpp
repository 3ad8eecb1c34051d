#include "zjudge.h"

#include <algorithm>
#include <cstring>
#include "zeras.h"
#include "zgfv.h"
#include "zgeneral.h"
#include "zpool.h"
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
// Windows an image keeps: real bursts leave a few; more are what a crafted image
// makes a search find, and every failing column would try them and their pairs.
const std::size_t MOST_WINDOWS = 16;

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

// ---------------------------------------------------------------- the budget

namespace {
// Decoder runs any image may spend, and one more for every so many columns: about
// a second of one CPU for a small image, and of the order of a clean decode's time
// for a large one on every CPU (a run costs about as much as 400 columns' clean
// decode, spread over the workers as they are).
const z_ui64 BUDGET_FIXED = 2500;
const z_ui32 BUDGET_COLUMNS = 256;
z_ui64 budget_fixed = BUDGET_FIXED;
z_ui32 budget_columns = BUDGET_COLUMNS;
}  // namespace

z_ui64 zjudge_budget(z_ui32 columns) { return budget_fixed + columns / budget_columns; }

void zjudge_set_budget(z_ui64 fixed, z_ui32 columns_per_run) {
  budget_fixed = columns_per_run ? fixed : BUDGET_FIXED;
  budget_columns = columns_per_run ? columns_per_run : BUDGET_COLUMNS;
}

z_ui16 zjudge_accept(Z_rsco &rsc, z_ui8 *word, const Zrows &rows, const Zrows &missing, bool allow_zero,
                     Zburst_cache *cache, const z_ui8 *pdiff, bool *charged) {
  const Zrows eras = rows | missing;
  z_ui16 pos[ZGEOM_COLUMN];
  const z_ui32 f = eras.list(pos);
  if (charged) *charged = false;
  if (f > ZJUDGE_MOST) return Z_FAIL;
  z_ui8 data[300] = {0};
  std::memcpy(data, word, ZGEOM_COLUMN);
  const Z_eras *pattern = cache && pdiff ? cache->pattern_if_room(eras) : nullptr;
  const z_ui16 rc = pattern ? rsc.decode_pattern(data, pdiff, *pattern, pos, f) : rsc.decode_eras(data, pos, f);
  // What the pattern alone solves is no charge, whether or not a pattern was at hand.
  if (charged) *charged = rc == Z_FAIL || rc > f;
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
    slots.push_back(std::unique_ptr<Slot>(new Slot));  // owned before the vector may throw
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

const Z_eras *Zburst_cache::planned(std::size_t k, const Zrows &rows) {
  if (k >= ZJUDGE_CHEAP_SETS) return nullptr;
  if (plan_slots.size() <= k) plan_slots.resize(k + 1);
  std::unique_ptr<Slot> &slot = plan_slots[k];
  if (slot && slot->eras == rows) return slot->pattern.ready() ? &slot->pattern : nullptr;
  if (!slot) slot.reset(new Slot);
  slot->eras = rows;
  z_ui16 pos[ZGEOM_COLUMN];
  const z_ui32 f = rows.list(pos);
  const Z_eras *p = slot->pattern.prepare(pos, f) ? &slot->pattern : nullptr;
  set_form(k, p);
  return p;
}

void Zburst_cache::set_form(std::size_t k, const Z_eras *pattern) {
  if (forms.empty()) forms.assign(ZGEOM_NPAR * ZJUDGE_CHECK_ROW, 0);
  z_ui8 form[ZGEOM_NPAR] = {0};
  if (pattern) pattern->check_form(form);
  for (z_ui32 j = 0; j < ZGEOM_NPAR; ++j) forms[j * ZJUDGE_CHECK_ROW + k] = form[j];
}

void Zburst_cache::planned_checks(const z_ui8 *pdiff, std::size_t n, z_ui8 *checks) const {
  if (forms.empty() || n == 0) {
    std::memset(checks, 0, ZJUDGE_CHECK_ROW);
    return;
  }
  zgfv_combine(pdiff, ZGEOM_NPAR, forms.data(), ZJUDGE_CHECK_ROW, checks, ZJUDGE_CHECK_ROW);
}

Z_bursts::Z_bursts(bool allow_zero)
    : searches_left(SEARCHES), fruitless(0), budget(~z_ui64{0}), allow_zero(allow_zero) {}

void Z_bursts::reset(z_ui64 runs) {
  windows.clear();
  plan.clear();
  plain.clear();
  searches_left = SEARCHES;
  fruitless = 0;
  budget = runs;
}

bool Z_bursts::can_search() const { return searches_left > 0 && fruitless < FRUITLESS && budget > 0; }

void Z_bursts::add_set(const Zrows &rows) {
  for (const Zrows &r : plan)
    if (r == rows) return;
  plain.push_back(plan.size() < ZJUDGE_CHEAP_SETS && rows.count() <= ZJUDGE_MOST && adds_enough(rows, Zrows()));
  plan.push_back(rows);
}

void Z_bursts::add_burst(const std::vector<Zburst_window> &found) {
  // A burst that starts inside a row covers one row more in the columns on one side
  // of where it starts than on the other: the runs a row wider at either end.
  const int ends[][2] = {{0, 0}, {-1, 0}, {0, 1}};
  if (found.size() == 2) {
    for (const auto &a : ends)
      for (const auto &b : ends)
        add_set(Zrows::span(found[0].first + a[0], found[0].last + a[1]) |
                Zrows::span(found[1].first + b[0], found[1].last + b[1]));
  } else if (found.size() > 2) {
    add_set(rows_of_windows(found));
  }
  for (const Zburst_window &w : found) {
    bool known = windows.size() >= MOST_WINDOWS;
    for (const Zburst_window &v : windows) known = known || (v.first == w.first && v.last == w.last);
    if (known) continue;
    for (const auto &v : VARIANTS) add_set(Zrows::span(w.first + v[0], w.last + v[1]));
    for (const Zburst_window &v : windows) add_set(rows_of(v) | rows_of(w));
    windows.push_back(w);
  }
}

bool Z_bursts::pay() {
  if (budget == 0) return false;
  --budget;
  return true;
}

bool Z_bursts::plain_set(std::size_t i) const { return plain[i] != 0; }

int Z_bursts::by_pattern(Z_rsco &rsc, const z_ui8 *word, const z_ui8 *pdiff, std::size_t i, Zburst_cache *cache,
                         z_ui8 *data, z_ui16 &rc) const {
  const Zrows &rows = plan[i];
  if (!plain_set(i)) return -1;
  const Z_eras *p = cache->planned(i, rows);
  if (!p) return -1;
  std::memcpy(data, word, ZGEOM_COLUMN);
  rc = p->solve(data, pdiff);
  if (rc == Z_FAIL) return -1;
  // The decoder would find the same codeword: within the check symbols it is the only one.
  if (rsc.verify(data) != 0 || (!allow_zero && zjudge_to_zeros(word, data))) return 0;
  return 1;
}

namespace {
// The received parity XOR the parity of the information as received.
bool parity_difference(Z_rsco &rsc, const z_ui8 *word, z_ui8 *pdiff) {
  if (!rsc.parity(word, pdiff)) return false;
  for (z_ui32 j = 0; j < ZGEOM_NPAR; ++j) pdiff[j] ^= word[ZGEOM_INFO + j];
  return true;
}
}  // namespace

z_ui16 Z_bursts::retry_free(Z_rsco &rsc, z_ui8 *word, const Zrows &missing, std::size_t from, Zburst_cache *cache,
                            std::vector<char> *settled) const {
  if (settled) settled->assign(from < plan.size() ? plan.size() - from : 0, 0);
  z_ui8 pdiff[ZGEOM_NPAR];
  if (!cache || !missing.empty() || from >= ZJUDGE_CHEAP_SETS || from >= plan.size() ||
      !parity_difference(rsc, word, pdiff))
    return Z_FAIL;
  // The planned patterns' first checks in one combination: a pattern whose check
  // the word fails settles nothing, as its solve would have found.
  const std::size_t n = std::min(plan.size(), ZJUDGE_CHEAP_SETS);
  for (std::size_t i = from; i < n; ++i)
    if (plain_set(i)) cache->planned(i, plan[i]);
  alignas(32) z_ui8 checks[ZJUDGE_CHECK_ROW];
  cache->planned_checks(pdiff, n, checks);
  for (std::size_t i = from; i < n; ++i) {
    z_ui8 data[ZGEOM_COLUMN];
    z_ui16 rc;
    const int by = checks[i] ? -1 : by_pattern(rsc, word, pdiff, i, cache, data, rc);
    if (settled) (*settled)[i - from] = by >= 0;
    if (by != 1) continue;
    std::memcpy(word, data, ZGEOM_COLUMN);
    return rc;
  }
  return Z_FAIL;
}

Zburst_retry Z_bursts::retry_paid(Z_rsco &rsc, z_ui8 *word, const Zrows &missing, std::size_t from,
                                  Zburst_cache *cache, z_ui64 limit, const std::vector<char> *settled) const {
  Zburst_retry out;
  z_ui8 pdiff[ZGEOM_NPAR];
  const bool patterns =
      !settled && cache && missing.empty() && from < ZJUDGE_CHEAP_SETS && parity_difference(rsc, word, pdiff);
  for (std::size_t i = from; i < plan.size(); ++i) {
    if (!adds_enough(plan[i], missing)) continue;
    z_ui8 data[ZGEOM_COLUMN];
    z_ui16 rc;
    // What a pattern settled, the decoder would settle alike.
    if (settled && i - from < settled->size() && (*settled)[i - from]) continue;
    if (patterns && by_pattern(rsc, word, pdiff, i, cache, data, rc) >= 0) continue;
    if (out.spent >= limit) {
      out.capped = true;
      return out;
    }
    bool charged = false;
    rc = zjudge_accept(rsc, word, plan[i], missing, allow_zero, nullptr, nullptr, &charged);
    out.spent += charged;
    if (rc != Z_FAIL) {
      out.rc = rc;
      out.last_charged = charged;
      return out;
    }
  }
  return out;
}

Zburst_retry Z_bursts::retry(Z_rsco &rsc, z_ui8 *word, const Zrows &missing, std::size_t from, Zburst_cache *cache,
                             z_ui64 limit) const {
  Zburst_retry out;
  out.rc = retry_free(rsc, word, missing, from, cache);
  if (out.rc != Z_FAIL) return out;
  return retry_paid(rsc, word, missing, from, cache, limit);
}

bool Z_bursts::settle(const Zburst_retry &r) {
  // The run that restored the column is made only while something is left.
  const bool restored = r.rc != Z_FAIL && r.spent - (r.last_charged ? 1 : 0) < budget;
  budget -= restored || r.spent < budget ? r.spent : budget;
  return restored;
}

// The widest window first: one burst with a few errors besides fits in it, and at
// most 149 decoder runs find it. Then narrower windows, for two bursts. The rows the
// decoder then changes are the burst's.
z_ui16 Z_bursts::search(Z_rsco &rsc, z_ui8 *word, const Zrows &missing) {
  Z_pool alone(0);
  return search(alone, {&rsc}, word, missing);
}

namespace {
// One window of a search tried on a column: how far its runs went (1: the decoder
// failed or gave zeros; 2: the rows it changed refused; 3: the window refused too)
// and whether the last of them restored the column.
struct Window_try {
  z_ui8 runs = 0;
  bool restored = false;
};
// Windows a search tries side by side at a time, per worker.
const z_ui32 SEARCH_AHEAD = 8;
}  // namespace

z_ui16 Z_bursts::search(Z_pool &pool, const std::vector<Z_rsco *> &codecs, z_ui8 *word, const Zrows &missing) {
  if (!can_search()) return Z_FAIL;
  --searches_left;
  ++fruitless;
  z_ui16 syn[ZGEOM_COLUMN];
  if (!codecs[0]->get_syndromes(word, syn)) return Z_FAIL;
  std::vector<Zrows> windows_tried;
  std::vector<z_ui32> widths{ZJUDGE_MOST};
  widths.insert(widths.end(), std::begin(WIDTHS), std::end(WIDTHS));
  for (z_ui32 w : widths)
    for (z_ui32 s = 0; s + w <= ZGEOM_CODE; ++s) {
      const Zrows window = Zrows::span(static_cast<int>(s), static_cast<int>(s + w - 1));
      if ((window | missing).count() <= ZGEOM_NPAR) windows_tried.push_back(window);
    }
  // What window k does for the column: its decoder runs, each accept on a copy.
  auto try_window = [&](Z_rsco &rsc, std::size_t k, z_ui8 *w) {
    Window_try t;
    const Zrows eras = windows_tried[k] | missing;
    z_ui16 pos[ZGEOM_COLUMN];
    const z_ui32 f = eras.list(pos);
    z_ui8 data[300] = {0};
    std::memcpy(data, word, ZGEOM_COLUMN);
    t.runs = 1;
    if (rsc.decode_syn(data, syn, pos, f) == Z_FAIL) return t;
    if (!allow_zero && zjudge_to_zeros(word, data)) return t;
    std::memcpy(w, word, ZGEOM_COLUMN);
    t.runs = 2;
    if (zjudge_accept(rsc, w, rows_of_windows(windows_of_changes(word, data)), missing, allow_zero) != Z_FAIL) {
      t.restored = true;
      return t;
    }
    t.runs = 3;
    t.restored = zjudge_accept(rsc, w, windows_tried[k], missing, allow_zero) != Z_FAIL;
    return t;
  };
  const std::size_t ahead = static_cast<std::size_t>(SEARCH_AHEAD) * pool.size();
  std::vector<Window_try> tries(ahead);
  for (std::size_t k0 = 0; k0 < windows_tried.size(); k0 += ahead) {
    const std::size_t n = std::min(ahead, windows_tried.size() - k0);
    pool.run(0, Z_pool::Work(), Z_pool::Done(), static_cast<z_ui32>(n), [&](unsigned w, z_ui32 i) {
      z_ui8 scratch[ZGEOM_COLUMN];
      tries[i] = try_window(*codecs[w], k0 + i, scratch);
    });
    // In order, as one worker would have gone: each run paid before it is made.
    for (std::size_t i = 0; i < n; ++i) {
      for (z_ui8 r = 0; r < tries[i].runs; ++r)
        if (!pay()) return Z_FAIL;
      if (!tries[i].restored) continue;
      // The window that restores the column, once more for its word.
      const Zrows eras = windows_tried[k0 + i] | missing;
      z_ui16 pos[ZGEOM_COLUMN];
      const z_ui32 f = eras.list(pos);
      z_ui8 data[300] = {0};
      std::memcpy(data, word, ZGEOM_COLUMN);
      codecs[0]->decode_syn(data, syn, pos, f);
      const std::vector<Zburst_window> found = windows_of_changes(word, data);
      z_ui16 rc = zjudge_accept(*codecs[0], word, rows_of_windows(found), missing, allow_zero);
      if (rc != Z_FAIL) {
        add_burst(found);
      } else {
        rc = zjudge_accept(*codecs[0], word, windows_tried[k0 + i], missing, allow_zero);
        const Zrows &x = windows_tried[k0 + i];
        z_ui16 rows[ZGEOM_COLUMN];
        const z_ui32 m = x.list(rows);
        add_burst({Zburst_window{rows[0], rows[m - 1]}});
      }
      fruitless = 0;
      return rc;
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

bool zjudge_own_past_bound(const z_ui8 *received, const z_ui8 *decoded, const Zrows &lost, const Zrows &proven) {
  Zrows damaged = lost | proven;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (received[j] != decoded[j]) damaged.add(j);
  return damaged.count() > ZJUDGE_BOUND;
}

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
    // Within the bound its decode is the only block near what came: it stands.
    if (t.res[q] != Z_FAIL && !zjudge_own_past_bound(received, word(q), lost(q), e.proven)) return;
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
