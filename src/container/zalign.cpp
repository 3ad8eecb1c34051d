#include "zalign.h"

#include <algorithm>
#include <cstring>
#include "zfiller.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zmiss.h"
#include "zrsco.h"

namespace {
// How far the bytes of a row may lie from where the image puts them: several
// sectors either way, summed over the places before it.
const long long REACH = 65536;
// Distances worth weighing beyond none and the records': those that the most rows'
// header bytes are found at.
const std::size_t CANDIDATES = 12;
// A distance must explain this many rows to be weighed at all.
const z_ui32 LEAST_ROWS = 6;
// What a change of distance between two rows costs against rows whose header byte
// lies elsewhere: a place explains a run of rows, not a row here and there.
const double CHANGE = 6.0;
const double MISS = 1.0;  // the header byte is not at that distance
// A byte that is not known, or zero (zeros are everywhere), or a distance pointing
// outside the bytes received (an image cut short): no evidence for any distance,
// but less than a byte found there.
const double UNKNOWN = 0.1;
const double OUTSIDE = UNKNOWN;
const double RECORDS_DIFFER = 24.0;  // row 255 at another distance than its records say
// Rows past the copies that must lie at one distance weighed before a block made
// from the digest bytes as received counts as the image's.
const z_ui32 HINT_ROWS = 16;
// What a distance costs a row for every depth it reaches: of distances that explain
// the same rows, the nearest.
const double NEARER = 0.001;

// The header column an image of this header was written with, and which of its
// rows are known; the filler byte when the image carries records.
void expected_column(Z_rsco &rsc, const Zhead &h, z_ui8 *col, bool *known) {
  z_ui8 data[300] = {0};
  // Without a digest known for certain, the digest bytes as received (zeros in an
  // image made before the digest): the rest of the block follows from them, and
  // where they are wrong no distance explains its rows.
  const z_ui64 digest = h.digest != 0 ? h.digest : h.digest_hint;
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(data + 4 * k, h.length);
  z_put32(data + 4 * ZGEOM_COPIES, static_cast<z_ui32>(digest));
  z_put32(data + 4 * ZGEOM_COPIES + 4, static_cast<z_ui32>(digest >> 32));
  rsc.code(data);
  // The digest bytes as received say nothing of where they lie.
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) known[j] = h.digest != 0 || j < 4 * ZGEOM_COPIES || j >= 4 * ZGEOM_COPIES + 8;
  known[ZGEOM_FILLER] = h.records.copies > 0;
  if (known[ZGEOM_FILLER]) zfiller_bytes(h.length, digest, 0, 1, data + ZGEOM_FILLER);
  std::memcpy(col, data, ZGEOM_COLUMN);
}

// Bytes of the image received, in pieces, what lies outside as zero.
void read_received(const Zhead_image &img, long long off, z_ui32 n, z_ui8 *buf) {
  std::memset(buf, 0, n);
  const long long lo = std::max<long long>(off, 0);
  const long long hi = std::min<long long>(off + n, static_cast<long long>(img.size));
  if (lo >= hi) return;
  if (img.mem)
    std::memcpy(buf + (lo - off), img.mem + lo, static_cast<std::size_t>(hi - lo));
  else
    img.read(static_cast<z_ui64>(lo), static_cast<z_ui32>(hi - lo), buf + (lo - off));
}

// Columns of each run the data columns are sampled in, and the runs (at the image's
// start, middle and end).
const z_ui32 SAMPLE_RUN = 16;
const z_ui32 SAMPLE_RUNS = 3;
// Periods of the copies of the length a run's distance is weighed nearer and
// farther, and what the header column may say against such a distance: the rows
// about a place at either end of the run.
const long long KIN_PERIODS = 2;
const double KIN_SLACK = 8.0;
// A sampled column that says nothing of a reading (Column_probe::Score).
const z_ui32 NONE = 0xFFFFFFFFu;

// A sample of the data columns, read at the distances a run of them row by row
// proposes, and decoded: a data column that decodes where its rows are proposed to
// lie is evidence for the proposal, one that decodes where its rows lie as received
// evidence against a shift through it.
class Column_probe {
 public:
  // Per sampled column, the bytes its decode corrects (erasures aside), or NONE
  // when it fails or gives the column of zeros: that one decodes wherever zeros
  // lie (in a sparse file at every distance) and is no evidence for any.
  struct Score {
    std::vector<z_ui32> changed;
    // Whether this reading wins more sampled columns than the other: a column
    // wins where it decodes and not under the other, or with fewer corrections.
    bool beats(const Score &o) const {
      std::size_t wins = 0, losses = 0;
      for (std::size_t i = 0; i < std::max(changed.size(), o.changed.size()); ++i) {
        const z_ui32 a = i < changed.size() ? changed[i] : NONE, b = i < o.changed.size() ? o.changed[i] : NONE;
        wins += a < b;
        losses += b < a;
      }
      return wins > losses;
    }
  };
  Column_probe(Z_rsco &rsc, const Zhead_image &img, z_ui32 D, z_ui32 inside) : rsc(rsc), img(img), D(D) {
    for (z_ui32 r = 0; r < SAMPLE_RUNS && inside > 0; ++r) {
      const z_ui32 c0 = r == 0 ? 1 : r == 1 ? 1 + inside / 2 : (inside > SAMPLE_RUN ? inside - SAMPLE_RUN + 1 : 1);
      for (z_ui32 c = c0; c < c0 + SAMPLE_RUN && c <= inside; ++c)
        if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
  }
  // The sample's decodes with row j at distance dist[j] and the rows `erased` as
  // erasures (besides those outside the bytes received).
  Score score(const std::vector<long long> &dist, const Zrows &erased) {
    Score s;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      z_ui8 word[300] = {0}, received[ZGEOM_COLUMN];
      Zrows eras = erased;
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
        const Bytes &b = bytes_at(dist[j]);
        word[j] = b.value[j * cols.size() + i];
        if (b.outside[j * cols.size() + i]) eras.add(j);
      }
      std::memcpy(received, word, ZGEOM_COLUMN);
      z_ui16 pos[ZGEOM_COLUMN];
      const z_ui32 f = eras.list(pos);
      s.changed.push_back(NONE);
      if (f > ZGEOM_NPAR) continue;
      const z_ui16 rc = f ? rsc.decode_eras(word, pos, f) : rsc.decode(word);
      if (rc == Z_FAIL || is_zero(word)) continue;
      z_ui32 n = 0;
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) n += !eras.has(j) && word[j] != received[j];
      s.changed.back() = n;
    }
    return s;
  }
  bool empty() const { return cols.empty(); }

 private:
  static bool is_zero(const z_ui8 *word) {
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
      if (word[j]) return false;
    return true;
  }
  struct Bytes {
    std::vector<z_ui8> value;   // [j * columns + i]: row j of sampled column i
    std::vector<char> outside;  // the byte lies outside the bytes received
  };
  const Bytes &bytes_at(long long d) {
    for (const auto &k : held)
      if (k.first == d) return k.second;
    held.emplace_back(d, Bytes());
    Bytes &b = held.back().second;
    const std::size_t n = cols.size();
    b.value.assign(ZGEOM_COLUMN * n, 0);
    b.outside.assign(ZGEOM_COLUMN * n, 0);
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
      for (std::size_t i = 0; i < n;) {
        // A run of sampled columns side by side in one read.
        std::size_t k = i + 1;
        while (k < n && cols[k] == cols[k - 1] + 1) ++k;
        const long long off = static_cast<long long>(zgeom_offset(j, cols[i], D)) + d;
        read_received(img, off, static_cast<z_ui32>(k - i), b.value.data() + j * n + i);
        for (std::size_t m = i; m < k; ++m) {
          const long long at = off + static_cast<long long>(m - i);
          b.outside[j * n + m] = at < 0 || at >= static_cast<long long>(img.size) ||
                                 (img.missing && img.missing->has(static_cast<z_ui64>(at)));
        }
        i = k;
      }
    return b;
  }
  Z_rsco &rsc;
  const Zhead_image &img;
  z_ui32 D;
  std::vector<z_ui32> cols;
  std::vector<std::pair<long long, Bytes>> held;  // a few distances
};
}  // namespace

void Zalign::add_gone(Z_missing &missing) const {
  for (const Zalign_piece &p : map)
    if (p.gone) missing.add(p.from, p.to);
}

// The places for the header column that a header gives.
struct Zalign_finder {
  // score: what the sampled data columns say of them.
  static Zalign find(Z_rsco &rsc, const Zhead_image &img, const Zhead &h, Column_probe::Score &score);
};

Zalign Zalign_finder::find(Z_rsco &rsc, const Zhead_image &img, const Zhead &h, Column_probe::Score &score) {
  Zalign a;
  const z_ui32 D = h.depth;
  if (D == 0 || h.guessed) return a;
  z_ui8 want[ZGEOM_COLUMN];
  bool known[ZGEOM_COLUMN];
  expected_column(rsc, h, want, known);
  const long long size = static_cast<long long>(img.size);

  // Where each row's header byte lies: the distances at which the bytes received
  // hold it.
  std::vector<std::vector<long long>> at(ZGEOM_COLUMN);
  std::vector<z_ui8> w(2 * REACH + 1);
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) {
    if (!known[j] || want[j] == 0) continue;
    const long long row = static_cast<long long>(zgeom_offset(j, 0, D));
    read_received(img, row - REACH, static_cast<z_ui32>(w.size()), w.data());
    for (long long d = -REACH; d <= REACH; ++d) {
      const long long r = row + d;
      if (r < 0 || r >= size || w[d + REACH] != want[j]) continue;
      at[j].push_back(d);
    }
  }
  std::vector<long long> cand{0};
  if (h.records.copies > 0) cand.push_back(h.records.shift);
  // Distances worth weighing: those that explain the most of rows from .. to - 1.
  // The copies of the length repeat every 4 rows, so a distance 4 rows more or less
  // than one that holds them holds them too: of such distances (periodic), the
  // nearest of those that explain nearly as many rows as the best of them.
  const long long period = 4 * static_cast<long long>(D);
  auto weigh = [&](z_ui32 from, z_ui32 to, bool periodic) {
    std::vector<z_ui32> rank(2 * REACH + 1, 0);
    for (z_ui32 j = from; j < to; ++j)
      for (long long d : at[j]) ++rank[d + REACH];
    std::vector<long long> order;
    for (long long d = -REACH; d <= REACH; ++d)
      if (rank[d + REACH] >= LEAST_ROWS) order.push_back(d);
    std::sort(order.begin(), order.end(), [&](long long x, long long y) {
      return rank[x + REACH] != rank[y + REACH] ? rank[x + REACH] > rank[y + REACH] : std::llabs(x) < std::llabs(y);
    });
    // Of distances 4 rows apart (periodic), every one that explains nearly as many
    // rows as the best of them: only the rows past the copies can tell them apart.
    auto same_kind = [&](long long x, long long y) { return periodic && (x - y) % period == 0; };
    std::size_t kinds = 0;
    const std::size_t most = cand.size() + 3 * CANDIDATES;
    for (std::size_t i = 0; i < order.size() && kinds < CANDIDATES && cand.size() < most; ++i) {
      if (std::find(cand.begin(), cand.end(), order[i]) != cand.end()) continue;
      bool kin = false;
      for (long long c : cand) kin = kin || same_kind(order[i], c);
      if (kin) continue;
      ++kinds;
      for (std::size_t k = i; k < order.size() && cand.size() < most; ++k)
        if ((k == i || same_kind(order[k], order[i])) && 4 * rank[order[k] + REACH] >= 3 * rank[order[i] + REACH] &&
            std::find(cand.begin(), cand.end(), order[k]) == cand.end())
          cand.push_back(order[k]);
    }
  };
  const z_ui32 past = 4 * ZGEOM_COPIES + 8;  // the rows behind the copies and the digest bytes
  if (h.digest != 0) {
    // The whole block is known: its rows past the copies tell distances apart; a
    // place among the copies shows in them alone.
    weigh(past, ZGEOM_CODE, false);
    weigh(0, 4 * ZGEOM_COPIES, true);
  } else {
    weigh(0, 4 * ZGEOM_COPIES, true);
    // Past the copies, a block made from the digest bytes as received is the
    // image's only if many of its rows lie at one of the distances the copies show
    // (by chance one in 256 a row); else nothing is known of them. A shift of whole
    // rows among the copies shows as no distance of its own there (it is kin of
    // none): the rows past them are weighed for it.
    const std::size_t from_copies = cand.size();
    weigh(past, ZGEOM_CODE, false);
    for (std::size_t i = cand.size(); i-- > from_copies;) {
      bool kin = false;
      for (std::size_t k = 0; k < from_copies; ++k) kin = kin || (cand[i] - cand[k]) % period == 0;
      if (!kin) cand.erase(cand.begin() + static_cast<std::ptrdiff_t>(i));
    }
    z_ui32 found = 0;
    for (long long c : cand) {
      z_ui32 n = 0;
      for (z_ui32 j = past; j < ZGEOM_CODE; ++j) n += std::binary_search(at[j].begin(), at[j].end(), c);
      found = std::max(found, n);
    }
    if (found >= HINT_ROWS)
      weigh(past, ZGEOM_CODE, false);
    else
      for (z_ui32 j = 4 * ZGEOM_COPIES; j < ZGEOM_CODE; ++j) known[j] = false;
  }

  // The run of distances, row by row, that explains most rows with fewest changes.
  const std::size_t C = cand.size();
  std::vector<double> cost(C), next(C);
  std::vector<std::vector<std::size_t>> from(ZGEOM_COLUMN, std::vector<std::size_t>(C));
  auto evidence = [&](z_ui32 j, long long d) {
    const long long r = static_cast<long long>(zgeom_offset(j, 0, D)) + d;
    if (j == ZGEOM_FILLER && h.records.copies > 0) return d == h.records.shift ? 0.0 : RECORDS_DIFFER;
    if (r < 0 || r >= size) return OUTSIDE;
    if (!known[j] || want[j] == 0) return UNKNOWN;
    // A distance of whole rows reaches the header byte of another row: where that
    // one is the same (the copies of the length repeat every 4 rows), its being
    // there says nothing.
    if (d != 0 && d % static_cast<long long>(D) == 0) {
      const long long other = static_cast<long long>(j) + d / static_cast<long long>(D);
      if (other >= 0 && other < static_cast<long long>(ZGEOM_COLUMN) && known[other] && want[other] == want[j]) return UNKNOWN;
    }
    return std::binary_search(at[j].begin(), at[j].end(), d) ? 0.0 : MISS;
  };  auto row_cost = [&](z_ui32 j, long long d) {
    return evidence(j, d) + NEARER * static_cast<double>(std::llabs(d)) / static_cast<double>(D);
  };

  for (std::size_t c = 0; c < C; ++c) cost[c] = row_cost(0, cand[c]) + (cand[c] != 0 ? CHANGE : 0.0);
  for (z_ui32 j = 1; j < ZGEOM_COLUMN; ++j) {
    for (std::size_t c = 0; c < C; ++c) {
      std::size_t best = c;
      for (std::size_t p = 0; p < C; ++p)
        if (cost[p] + (p != c ? CHANGE : 0.0) < cost[best] + (best != c ? CHANGE : 0.0)) best = p;
      next[c] = cost[best] + (best != c ? CHANGE : 0.0) + row_cost(j, cand[c]);
      from[j][c] = best;
    }
    cost.swap(next);
  }
  std::size_t end = 0;
  for (std::size_t c = 1; c < C; ++c)
    if (cost[c] < cost[end]) end = c;
  std::vector<long long> dist(ZGEOM_COLUMN);
  for (z_ui32 j = ZGEOM_COLUMN; j-- > 0;) {
    dist[j] = cand[end];
    if (j > 0) end = from[j][end];
  }
  bool moved = false;
  for (long long d : dist) moved = moved || d != 0;
  if (!moved) return a;

  // Where the header column cannot tell two distances apart (the copies of the
  // length repeat every 4 rows, so a shift of whole rows looks the same through
  // them), the sampled data columns say in which row the place lies.
  Column_probe probe(rsc, img, D, std::min<z_ui32>(zgeom_blocks(h.length), D - 1));
  // Among the copies of the length a run of rows is known only up to their period:
  // the distance a period nearer or farther reads them too, and by the rows of a
  // place near the run's end it may read a few more (through the rows before the
  // place). Of such distances that the header column weighs about alike, the one
  // under which the sampled data columns decode best stands.
  for (z_ui32 a0 = 0, b0 = 0; a0 < ZGEOM_COLUMN && !probe.empty(); a0 = b0 = b0 + 1) {
    while (b0 + 1 < ZGEOM_COLUMN && dist[b0 + 1] == dist[a0]) ++b0;
    auto header_cost = [&](long long d) {
      double c = 0;
      for (z_ui32 j = a0; j <= b0; ++j) c += evidence(j, d);
      return c;
    };
    // (Rows read outside the bytes received are erasures, which no decode counts
    // against a distance: one that reads more of them is not weighed.)
    auto outside = [&](long long d) {
      z_ui32 n = 0;
      for (z_ui32 j = a0; j <= b0; ++j) {
        const long long r = static_cast<long long>(zgeom_offset(j, 0, D)) + d;
        n += r < 0 || r + static_cast<long long>(D) > size;
      }
      return n;
    };
    const long long d0 = dist[a0];
    const double most = header_cost(d0) + KIN_SLACK;
    Column_probe::Score best = probe.score(dist, Zrows());
    long long to = d0;
    for (long long k = -KIN_PERIODS; k <= KIN_PERIODS; ++k) {
      const long long d = d0 + k * period;
      // (A run that took its neighbour's distance would take a place away: where
      // whole periods were shifted through the copies, the place's row is what the
      // sample says below.)
      const bool neighbours = (a0 > 0 && dist[a0 - 1] == d) || (b0 + 1 < ZGEOM_COLUMN && dist[b0 + 1] == d);
      if (k == 0 || neighbours || std::llabs(d) > REACH || header_cost(d) > most || outside(d) > outside(d0)) continue;
      std::vector<long long> trial = dist;
      std::fill(trial.begin() + a0, trial.begin() + b0 + 1, d);
      const Column_probe::Score sc = probe.score(trial, Zrows());
      if (sc.beats(best)) {
        best = sc;
        to = d;
      }
    }
    std::fill(dist.begin() + a0, dist.begin() + b0 + 1, to);
  }
  // Per row: the rows gone from it on when the place between it and the next lies in
  // it (bytes dropped take the rows they held with them), 0 when not settled.
  std::vector<z_ui32> settled(ZGEOM_COLUMN, 0);
  for (z_ui32 j = 0; j + 1 < ZGEOM_COLUMN && !probe.empty(); ++j) {
    if (dist[j + 1] == dist[j]) continue;
    const long long before = dist[j], after = dist[j + 1];
    z_ui32 lo = j, hi = j + 1;
    while (lo > 0 && dist[lo - 1] == before && evidence(lo, after) < MISS) --lo;
    while (hi + 1 < ZGEOM_FILLER && dist[hi + 1] == after && evidence(hi, before) < MISS) ++hi;
    if (hi - lo < 2) continue;
    const z_ui32 rows = 1 + (after < before ? static_cast<z_ui32>((before - after + D - 1) / D) : 0);
    z_ui32 best_row = j;
    Column_probe::Score best;
    for (z_ui32 r = lo; r < hi; ++r) {
      std::vector<long long> trial = dist;
      for (z_ui32 k = lo; k <= hi; ++k) trial[k] = k <= r ? before : after;
      const Column_probe::Score sc = probe.score(trial, Zrows::span(static_cast<int>(r), static_cast<int>(r + rows - 1)));
      if (r == lo || sc.beats(best)) {
        best = sc;
        best_row = r;
      }
    }
    for (z_ui32 k = lo; k <= hi; ++k) dist[k] = k <= best_row ? before : after;
    settled[best_row] = rows;
    j = hi - 1;
  }

  // Where a place lies: after the last row whose header byte lies at the distance
  // before it, before the first whose byte lies at the one behind it. (Between
  // them the bytes are not known, or were dropped.)
  auto confirms = [&](z_ui32 j, long long d) { return j != ZGEOM_FILLER && evidence(j, d) == 0.0; };
  std::vector<std::pair<z_ui64, z_ui64>> spans;  // of the image's offsets, gone
  if (dist[0] != 0) a.places.push_back(Zalign_place{0, 0, dist[0]});
  for (z_ui32 j = 0; j + 1 < ZGEOM_COLUMN; ++j) {
    if (dist[j + 1] == dist[j]) continue;
    z_ui32 lo = j, hi = j + (settled[j] ? std::min(settled[j], ZGEOM_FILLER - j) : 1);
    while (!settled[j] && lo > 0 && !confirms(lo, dist[j])) --lo;
    while (!settled[j] && hi + 1 < ZGEOM_COLUMN && !confirms(hi, dist[j + 1])) ++hi;
    const z_ui64 from = zgeom_offset(lo, 1, D), to = zgeom_offset(hi, 0, D);
    if (!spans.empty() && spans.back().second >= from)
      spans.back().second = std::max(spans.back().second, to);
    else
      spans.emplace_back(from, to);
    a.places.push_back(Zalign_place{from, to, dist[j + 1] - dist[j]});
  }
  auto gone = [&](z_ui64 off) {
    for (const auto &g : spans)
      if (off >= g.first && off < g.second) return true;
    return false;
  };
  // The image's offsets mapped to the bytes received: row j's column 0 and the
  // rest of the row at its distance, what lies where a place may be gone, and so is
  // whatever maps before the first byte.
  auto put = [&](z_ui64 f, z_ui64 t, long long d, bool gone) {
    if (f >= t) return;
    if (!gone && static_cast<long long>(f) + d < 0) {
      const z_ui64 first = static_cast<z_ui64>(-d);
      a.map.push_back(Zalign_piece{f, std::min(t, first), d, true});
      f = std::min(t, first);
      if (f >= t) return;
    }
    if (!a.map.empty() && a.map.back().to == f && a.map.back().gone == gone && (gone || a.map.back().delta == d))
      a.map.back().to = t;
    else
      a.map.push_back(Zalign_piece{f, t, d, gone});
  };
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) {
    const z_ui64 row = zgeom_offset(j, 0, D);
    put(row, row + 1, dist[j], gone(row));
    put(row + 1, row + D, dist[j], gone(row + 1));
  }
  // The places must explain the data columns no worse than the bytes as they lie.
  if (probe.empty()) return a;
  score = probe.score(dist, a.rows_gone(D));
  if (probe.score(std::vector<long long>(ZGEOM_COLUMN, 0), Zrows()).beats(score)) return Zalign();
  return a;
}

Zalign zalign_find(Z_rsco &rsc, const Zhead_image &img, const Zhead &h) {
  Column_probe::Score by_hint, by_none;
  const Zalign a = Zalign_finder::find(rsc, img, h, by_hint);
  // Without a digest known, the block is made from the digest bytes as received;
  // where a place lies before them they are other bytes, and an image made before
  // the digest has zeros there: that block is weighed too.
  if (h.digest != 0 || h.digest_hint == 0 || h.records.copies > 0) return a;
  Zhead none = h;
  none.digest_hint = 0;
  const Zalign b = Zalign_finder::find(rsc, img, none, by_none);
  if (b.empty()) return a;
  return a.empty() || by_none.beats(by_hint) ? b : a;
}

z_ui64 Zalign::add_cut(z_ui64 received, Z_missing &missing) const {
  z_ui64 n = 0;
  for (const Zalign_piece &p : map) {
    if (p.gone) continue;
    const long long end = static_cast<long long>(received) - p.delta;  // the image's offset of the end received
    const z_ui64 from = end <= static_cast<long long>(p.from) ? p.from : std::min<z_ui64>(p.to, static_cast<z_ui64>(end));
    if (from >= p.to) continue;
    missing.add(from, p.to);
    n += p.to - from;
  }
  return n;
}

Zrows Zalign::rows_gone(z_ui32 depth) const {
  Zrows rows;
  for (const Zalign_piece &p : map)
    if (p.gone)
      for (z_ui64 r = p.from / depth; r * depth + 1 < p.to && r < ZGEOM_COLUMN; ++r)
        if (r * depth + 1 >= p.from && (r + 1) * depth <= p.to) rows.add(static_cast<z_ui32>(r));
  return rows;
}

bool zalign_wanted(const Zhead &h) {
  if (h.guessed) return false;
  // The records show where the filler row lies; without them (an image made before
  // them, or all of them lost), a header block that did not decode may be moved.
  if (h.records.copies > 0) return h.records.shift != 0 || h.records.shift_varies;
  return h.rc == Z_FAIL;
}

bool zalign_confirmed(const Zhead &before, const Zhead &after) {
  if (after.guessed || after.length != before.length) return false;
  return before.records.copies > 0 || after.rc != Z_FAIL;
}

Zhead_image zalign_view(const Zhead_image &img, const Zalign &a) {
  Zhead_image v;
  v.size = a.pieces().empty() ? img.size : a.pieces().back().to;
  v.read = [&img, &a](z_ui64 off, z_ui32 n, z_ui8 *buf) {
    a.read(off, n, buf,
           [&img](z_ui64 r, z_ui32 m, z_ui8 *b, long long) { read_received(img, static_cast<long long>(r), m, b); });
  };
  return v;
}
