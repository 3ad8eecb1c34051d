#include "zjoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "zeras.h"
#include "zgeneral.h"
#include "zgfv.h"
#include "zjudge.h"
#include "zpool.h"
#include "zrsbulk.h"
#include "zrsco.h"

namespace {
const z_ui32 NP = ZGEOM_NPAR;
const z_ui32 NN = ZGEOM_CODE;
// Bytes a syndrome vector takes: whole vectors for zgfv_combine.
const std::size_t ROW = 128;
// Runs a window is parted into at most, each way: the sides of a burst that moves by
// a row, and what lies between them.
const z_ui32 RUNS = 3;
// The most attempts a tile makes: its five windows' runs both ways, then the runs of
// its two aligned windows from each of three sets of rows.
const z_ui64 TILE_ATTEMPTS = 5 * 2 * RUNS + 2 * 3 * RUNS;
// Data words of a block before its checksums.
const z_ui32 DATA_WORDS = (ZGEOM_INFO - 12) / 4;

z_ui8 mul(z_ui8 a, z_ui8 b) { return zgfv_exp()[zgfv_log()[a] + zgfv_log()[b]]; }
z_ui8 inverse(z_ui8 a) { return zgfv_exp()[255 - zgfv_log()[a]]; }

// The erasure locator, the product of (1 + alpha^p x) over the e rows p, into
// lam[0 .. e]: the form the errors-and-erasures decoder multiplies the syndromes by.
void erasure_locator(const z_ui16 *pos, z_ui32 e, z_ui8 *lam) {
  std::memset(lam, 0, ROW);
  lam[0] = 1;
  for (z_ui32 i = 0; i < e; ++i) {
    const z_ui8 x = zgfv_exp()[pos[i]];
    for (z_ui32 j = i + 1; j > 0; --j) lam[j] ^= mul(x, lam[j - 1]);
  }
}

// The tables of zgfv_evaluate for the syndromes of a whole word: the points
// alpha^1 .. alpha^115, no factor.
const z_ui8 *syndrome_tables() {
  static const std::vector<z_ui8> tab = [] {
    std::vector<z_ui8> t(2 * NP * ZGFV_TAB);
    const z_ui8 *k = zgfv_constant_tables();
    for (z_ui32 i = 0; i < NP; ++i) {
      std::memcpy(&t[2 * i * ZGFV_TAB], k + zgfv_exp()[i + 1] * ZGFV_TAB, ZGFV_TAB);
      std::memcpy(&t[(2 * i + 1) * ZGFV_TAB], k + 1 * ZGFV_TAB, ZGFV_TAB);
    }
    return t;
  }();
  return tab.data();
}

// How unlikely, in bits, a location is to stand by chance when the rows in error are
// too many for the proof (their check vectors then span everything): the rank-r
// span of the syndromes, in d equations, holds a given row's check vector once in
// 256^(d - r), so that r of the `points` rows and the syndromes of `dependent`
// further damaged columns lie in it about once in C(points, r) / 256^((d - r)(r +
// dependent)). Where d - r is small and the rank low (rows taken out first leave few
// equations), a location is chance.
double evidence_bits(z_ui32 d, z_ui32 r, z_ui32 dependent, z_ui32 points) {
  const double choose = (std::lgamma(points + 1.0) - std::lgamma(r + 1.0) - std::lgamma(points - r + 1.0)) / std::log(2.0);
  return 8.0 * (d - r) * (r + dependent) - choose;
}

// Whether any of open[a .. b) is set.
bool any_open(const std::vector<char> &open, z_ui32 a, z_ui32 b) {
  for (z_ui32 q = a; q < b; ++q)
    if (open[q]) return true;
  return false;
}
// The erasure pattern of the rows eras (listed in pos, f of them), prepared once for
// the runs of a worker that share them: a burst's rows are the same in every group.
const Z_eras *prepared(const Zrows &eras, const z_ui16 *pos, z_ui32 f) {
  struct Slot {
    Zrows rows;
    Z_eras pattern;
  };
  enum { SLOTS = 4 };
  struct Slots {
    Slot slots[SLOTS];
    unsigned used = 0, next = 0;
  };
  Slots &own = zpool_local<Slots>();
  Slot *const slots = own.slots;
  unsigned &used = own.used, &next = own.next;
  for (unsigned i = 0; i < used; ++i)
    if (slots[i].rows == eras) return &slots[i].pattern;
  Slot &s = slots[used < SLOTS ? used++ : next++ % SLOTS];
  s.rows = eras;
  if (s.pattern.prepare(pos, f)) return &s.pattern;
  s.rows = Zrows();
  s.rows.add(ZGEOM_FILLER);  // no set of erasures asks for the filler row
  return nullptr;
}

// Vectors of ROW bytes reduced to echelon form, each row 1 at its pivot and 0 at the
// pivots of the rows before it and of the others of its block (BLOCK rows in the order
// they came): a new vector's reduction is then one combination a block, the rows'
// bytes at their pivots the factors. With one block (BLOCK >= ROW) every row is 0 at
// every other's pivot, the form the null space is read from; with small blocks a row
// added is cleared from its own block's rows alone, which is all a rank needs. Slot
// ROW - 1 holds the vector being reduced.
template <z_ui32 BLOCK = ROW>
struct Echelon {
  alignas(32) z_ui8 basis[ROW][ROW];
  z_ui8 piv[ROW];
  z_ui32 r = 0;
  z_ui8 *vec() { return basis[ROW - 1]; }
  // vec() reduced by the rows; its first nonzero byte below d, or d.
  z_ui32 reduce(z_ui32 d) {
    z_ui8 *const v = vec();
    for (z_ui32 b = 0; b < r; b += BLOCK) {
      const z_ui32 n = std::min(BLOCK, r - b);
      alignas(32) z_ui8 tmp[ROW], coef[ROW];
      for (z_ui32 i = 0; i < n; ++i) coef[i] = v[piv[b + i]];
      zgfv_combine(coef, n, basis[b], ROW, tmp, ROW);
      for (std::size_t x = 0; x < ROW; ++x) v[x] ^= tmp[x];
    }
    z_ui32 p = 0;
    while (p < d && !v[p]) ++p;
    return p;
  }
  // vec(), reduced and nonzero first at p, made a row.
  void add(z_ui32 p) {
    z_ui8 *const v = vec();
    alignas(32) z_ui8 tmp[ROW];
    const z_ui8 unit = inverse(v[p]);
    zgfv_combine(&unit, 1, v, 0, tmp, ROW);
    std::memcpy(v, tmp, ROW);
    for (z_ui32 i = r / BLOCK * BLOCK; i < r; ++i) {
      if (!basis[i][p]) continue;
      const z_ui8 c[2] = {1, basis[i][p]};
      zgfv_combine(c, 2, basis[i], (ROW - 1 - i) * ROW, tmp, ROW);
      std::memcpy(basis[i], tmp, ROW);
    }
    std::memcpy(basis[r], v, ROW);
    piv[r++] = static_cast<z_ui8>(p);
  }
};
}  // namespace

void zjoint_syndromes(const z_ui8 *rows, std::size_t pitch, z_ui32 n, z_ui8 *syn, std::size_t stride) {
  std::vector<z_ui8> by_row(static_cast<std::size_t>(NP) * n);
  zgfv_evaluate(syndrome_tables(), NP, NN, rows, pitch, by_row.data(), n, n);
  zgfv_rows_to_columns(by_row.data(), n, n, NP, syn, stride);
}

Zjoint_found zjoint_locate(const z_ui8 *syn, std::size_t stride, z_ui32 n, const Zrows &erased) {
  Zjoint_found out;
  z_ui16 epos[ZGEOM_COLUMN];
  Zrows gone = erased;
  gone.remove(ZGEOM_FILLER);
  const z_ui32 e = gone.list(epos);
  if (e > ZJOINT_MOST) return out;
  const z_ui32 d = NP - e;  // equations the erased rows leave
  z_ui8 lam[ROW], rev[ROW];
  erasure_locator(epos, e, lam);
  for (z_ui32 m = 0; m <= e; ++m) rev[m] = lam[e - m];

  // The modified syndromes reduced to echelon form.
  Echelon<> m;
  alignas(32) z_ui8 s[2 * ROW + 32];
  z_ui32 k = 0;
  z_ui8 *const v = m.vec();
  std::memset(s, 0, sizeof s);
  z_ui32 dependent = 0;  // damaged columns that the rows so far explain
  for (; k < n; ++k) {
    std::memcpy(s, syn + k * stride, NP);
    bool damaged = false;
    for (z_ui32 i = 0; i < NP && !damaged; ++i) damaged = s[i] != 0;
    // Xi_t = sum over m of lam_m S_(t + e + 1 - m), t < d: the erased rows vanish.
    zgfv_combine(rev, e + 1, s, 1, v, ROW);
    std::memset(v + d, 0, ROW - d);
    const z_ui32 p = m.reduce(d);
    if (p == d) {
      dependent += damaged;
      continue;
    }
    // More rows than a location can prove: the columns before this one are located
    // alone (where a burst moves by a row, its two sides part here).
    if (m.r + 1 + e > ZJOINT_MOST) break;
    m.add(p);
  }
  const z_ui32 r = m.r;
  out.used = k;
  out.rank = r;
  if (k == 0) return out;

  // The left null space: for each free index f, 1 at f and the rows' bytes at f at
  // their pivots. Its vectors' values at every row's point; a row is found where
  // all of them vanish.
  bool pivot[ROW] = {false};
  for (z_ui32 i = 0; i < r; ++i) pivot[m.piv[i]] = true;
  alignas(32) z_ui8 x[ROW], val[256], any[256];
  std::memset(any, 0, sizeof any);
  for (z_ui32 f = 0; f < d; ++f) {
    if (pivot[f]) continue;
    std::memset(x, 0, sizeof x);
    x[f] = 1;
    for (z_ui32 i = 0; i < r; ++i) x[m.piv[i]] = m.basis[i][f];
    zgfv_combine(x, d, zgfv_powers() + (e + 1) * 256u, 256, val, 256);
    for (z_ui32 j = 0; j < 256; ++j) any[j] |= val[j];
  }
  for (z_ui32 j = 0; j < NN; ++j)
    if (!any[j] && !gone.has(j)) out.rows.add(j);
  out.proven = out.rows.count() == r && r + e <= ZJOINT_MOST && evidence_bits(d, r, dependent, NN - e) >= ZJOINT_EVIDENCE;
  return out;
}

bool zjoint_errors_span(const z_ui8 *err, z_ui32 n, z_ui32 f) {
  if (f == 0 || f > ZJOINT_MOST) return false;
  // Only the rank counts: blocks of a few rows, far fewer products than the form
  // with every row 0 at every other's pivot.
  Echelon<16> m;
  for (z_ui32 k = 0; k < n && m.r < f; ++k) {
    std::memcpy(m.vec(), err + static_cast<std::size_t>(k) * ROW, ROW);
    const z_ui32 p = m.reduce(f);
    if (p < f) m.add(p);
  }
  return m.r == f;
}

bool zjoint_first_run(const z_ui8 *rows, std::size_t pitch, z_ui32 n, Zrows &found) {
  std::vector<z_ui8> syn(static_cast<std::size_t>(n) * ROW);
  zjoint_syndromes(rows, pitch, n, syn.data(), ROW);
  const Zjoint_found f = zjoint_locate(syn.data(), ROW, n, Zrows());
  if (!f.proven || f.used != n || f.rows.empty()) return false;
  found = f.rows;
  return true;
}

// ---------------------------------------------------------------- the image's groups

struct Z_joint::Attempt {
  bool ok = false;
  std::vector<z_ui32> q;      // band columns restored
  std::vector<z_ui16> rc;     // their results
  std::vector<z_ui8> bytes;   // their blocks, ZGEOM_BLOCK each
  Zrows rows;                 // the rows taken as erasures
  z_ui32 end = 0;             // one past the run's last band column
};

// A tile's attempts: with the groups of its own, then with the rows of the proven
// run nearest before its first column still failing taken out first.
struct Z_joint::Tile {
  std::vector<Attempt> own, hinted;
  std::vector<char> open;  // per tile column: still failing after its own attempts
  bool has_hint = false;
  Zrows hint;
};

Z_joint::Z_joint() : budget_(0), len_(0), digest_(false), attempts_(0), restored_(0), hint_known_(false) {}

void Z_joint::reset(z_ui64 budget, z_ui64 len, bool with_digest) {
  budget_ = budget;
  len_ = len;
  digest_ = with_digest;
  attempts_ = restored_ = 0;
  hint_ = Zrows();
  hint_known_ = false;
}

void Z_joint::window(const Zjoint_band &b, z_ui32 qa, z_ui32 qb, std::vector<char> &open, z_ui32 q0,
                     const std::function<Zrows(z_ui32)> &missing, const Zrows &hint,
                     std::vector<Attempt> &done) const {
  const z_ui32 w = qb - qa;
  // The window's rows side by side: the columns of a large image lie megabytes apart.
  std::vector<z_ui8> rows(static_cast<std::size_t>(ZGEOM_COLUMN) * w);
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) std::memcpy(&rows[j * w], b.rows + j * b.pitch + qa, w);
  // Every column of the window tells of the rows: those that decoded on their own
  // were damaged in the same rows, and their syndromes add to the rank.
  std::vector<z_ui8> syn(static_cast<std::size_t>(w) * ROW);
  zjoint_syndromes(rows.data(), w, w, syn.data(), ROW);
  Zrows erased = hint;
  for (z_ui32 q = qa; q < qb; ++q) erased = erased | missing(b.c0 + q);
  // Runs of the window's columns from its first on, each as far as its rank allows;
  // then, where columns still fail, from its last back: a burst that moves by a row
  // within the window parts into two runs one way or the other.
  auto sweep = [&](const std::vector<z_ui8> &order, bool back) {
    for (z_ui32 from = 0, runs = 0; from < w && runs++ < RUNS;) {
      if (back && !any_open(open, qa - q0, qb - q0 - from)) return;
      const Zjoint_found found = zjoint_locate(&order[from * ROW], ROW, w - from, erased);
      if (found.used == 0) return;
      const z_ui32 to = from + found.used;
      done.emplace_back();
      located(found, erased, rows.data(), w, qa, back ? w - to : from, back ? w - from : to, open, q0, done.back());
      from = to;
    }
  };
  sweep(syn, false);
  if (!hint.empty() || !any_open(open, qa - q0, qb - q0)) return;
  std::vector<z_ui8> back(syn.size());
  for (z_ui32 k = 0; k < w; ++k) std::memcpy(&back[k * ROW], &syn[(w - 1 - k) * ROW], ROW);
  sweep(back, true);
}

void Z_joint::located(const Zjoint_found &found, const Zrows &erased, const z_ui8 *rows, z_ui32 w, z_ui32 qa,
                      z_ui32 from, z_ui32 to, std::vector<char> &open, z_ui32 q0, Attempt &a) const {
  if (!found.proven) return;
  const Zrows eras = found.rows | erased;
  z_ui16 pos[ZGEOM_COLUMN];
  const z_ui32 f = eras.list(pos);
  if (!digest_ && f > ZJUDGE_MOST) return;
  const Z_eras *pattern = prepared(eras, pos, f);
  if (!pattern) return;
  for (z_ui32 k = from; k < to; ++k) {
    const z_ui32 q = qa + k;
    if (!open[q - q0]) continue;
    z_ui8 received[ZGEOM_COLUMN], word[ZGEOM_COLUMN], par[NP], pdiff[NP];
    zgeom_gather(rows, w, k, received);
    std::memcpy(word, received, ZGEOM_COLUMN);
    Z_rsbulk::parity(word, par);
    for (z_ui32 j = 0; j < NP; ++j) pdiff[j] = static_cast<z_ui8>(word[ZGEOM_INFO + j] ^ par[j]);
    const z_ui16 rc = pattern->solve(word, pdiff, false);  // a proven location's columns mostly solve
    // Every failing column of the run must hold its checksums: one that does not
    // refutes the location. Without a digest to decide, a location that turns a word
    // into the block of zeros is refused, as every correction past the bound is: a
    // copy whose last rows are zeros is located as zeros with errors in its first.
    if (rc == Z_FAIL || !zrsco_sums_match(word, DATA_WORDS) || (!digest_ && zjudge_to_zeros(received, word))) {
      a = Attempt();
      return;
    }
    a.q.push_back(q);
    a.rc.push_back(rc);
    a.bytes.insert(a.bytes.end(), word, word + ZGEOM_BLOCK);
  }
  a.ok = true;
  a.rows = eras;
  a.end = qa + to;
  for (z_ui32 q : a.q) open[q - q0] = 0;
}

void Z_joint::tile(const Zjoint_band &b, z_ui32 q0, z_ui32 W, const std::vector<z_ui32> &failing,
                   const std::function<Zrows(z_ui32)> &missing, Tile &t) const {
  t.open.assign(W, 0);
  for (z_ui32 q : failing) t.open[q - q0] = 1;
  // The aligned groups, then the groups moved by half a group (the first one half as
  // wide), all cut at the tile's end.
  std::vector<std::pair<z_ui32, z_ui32>> windows;
  for (z_ui32 g = 0; g < W; g += ZJOINT_GROUP) windows.push_back({g, g + ZJOINT_GROUP < W ? g + ZJOINT_GROUP : W});
  for (z_ui32 g = 0; g < W;) {
    const z_ui32 end = g == 0 ? ZJOINT_GROUP / 2 : g + ZJOINT_GROUP;
    windows.push_back({g, end < W ? end : W});
    g = end;
  }
  for (const auto &win : windows)
    if (any_open(t.open, win.first, win.second))
      window(b, q0 + win.first, q0 + win.second, t.open, q0, missing, Zrows(), t.own);
}

void Z_joint::hinted(const Zjoint_band &b, z_ui32 q0, z_ui32 W, const std::function<Zrows(z_ui32)> &missing,
                     Tile &t) const {
  // A burst's rows that fill what a location can prove leave no room for the row by
  // which it moves: the rows without their first, or their last, are tried too.
  std::vector<Zrows> hints = {t.hint};
  z_ui16 rows[ZGEOM_COLUMN];
  const z_ui32 n = t.hint.list(rows);
  if (n + 4 > ZJOINT_MOST) {
    hints.push_back(t.hint);
    hints.back().remove(rows[0]);
    hints.push_back(t.hint);
    hints.back().remove(rows[n - 1]);
  }
  for (z_ui32 g = 0; g < W; g += ZJOINT_GROUP) {
    const z_ui32 end = g + ZJOINT_GROUP < W ? g + ZJOINT_GROUP : W;
    for (const Zrows &h : hints)
      if (any_open(t.open, g, end)) window(b, q0 + g, q0 + end, t.open, q0, missing, h, t.hinted);
  }
}

bool Z_joint::settle(const std::vector<Attempt> &attempts, const Zjoint_band &b, z_ui16 *res,
                     const std::function<z_ui8 *(z_ui32)> &out) {
  for (const Attempt &a : attempts) {
    if (budget_ == 0) return false;
    --budget_;
    ++attempts_;
    if (!a.ok) continue;
    for (std::size_t i = 0; i < a.q.size(); ++i) {
      const z_ui32 q = a.q[i];
      res[q] = a.rc[i];
      std::memcpy(out(q), &a.bytes[i * ZGEOM_BLOCK], zgeom_block_bytes(len_, b.c0 + q));
      ++restored_;
    }
  }
  return true;
}

bool Z_joint::pays_for(z_ui64 groups, z_ui32 tiles) const {
  return budget_ >= groups + static_cast<z_ui64>(tiles) * TILE_ATTEMPTS;
}

void Z_joint::band(Z_pool &pool, const Zjoint_band &b, const std::vector<z_ui32> &failing,
                   const std::function<Zrows(z_ui32)> &missing, z_ui16 *res,
                   const std::function<z_ui8 *(z_ui32)> &out, const std::vector<Zjoint_ahead> *ahead) {
  const z_ui32 tiles = (b.W + ZGEOM_TILE - 1) / ZGEOM_TILE;
  std::vector<std::vector<z_ui32>> per_tile(tiles);
  for (z_ui32 q : failing) per_tile[q / ZGEOM_TILE].push_back(q);
  // Tiles taken ahead at a time: all of them while the budget pays for the most
  // attempts each could make, otherwise a few for every worker, so that what is
  // tried beyond the budget stays small.
  for (z_ui32 k0 = 0; k0 < tiles && budget_ > 0;) {
    const z_ui64 most = static_cast<z_ui64>(tiles - k0) * TILE_ATTEMPTS;
    const z_ui32 n = budget_ >= most ? tiles - k0 : std::min<z_ui32>(tiles - k0, 2 * pool.size());
    if (!tiles_from(pool, b, k0, k0 + n, per_tile, missing, res, out, ahead)) return;
    k0 += n;
  }
}

bool Z_joint::tiles_from(Z_pool &pool, const Zjoint_band &b, z_ui32 k0, z_ui32 k1,
                         const std::vector<std::vector<z_ui32>> &per_tile, const std::function<Zrows(z_ui32)> &missing,
                         z_ui16 *res, const std::function<z_ui8 *(z_ui32)> &out,
                         const std::vector<Zjoint_ahead> *ahead) {
  std::vector<Tile> t(k1 - k0);
  const Zjoint_ahead none;
  auto settled_ahead = [&](z_ui32 i) -> const Zjoint_ahead & { return ahead ? (*ahead)[k0 + i] : none; };
  auto tile_at = [&](z_ui32 k, z_ui32 &q0, z_ui32 &W) {
    q0 = k * ZGEOM_TILE;
    W = b.W - q0 < ZGEOM_TILE ? b.W - q0 : ZGEOM_TILE;
  };
  // Tiles without a column to locate have nothing to run: a clean band wakes no one.
  const bool any_open = std::any_of(per_tile.begin() + k0, per_tile.begin() + k1,
                                    [](const std::vector<z_ui32> &q) { return !q.empty(); });
  if (any_open) pool.run(0, Z_pool::Work(), Z_pool::Done(), k1 - k0, [&](unsigned, z_ui32 i) {
    z_ui32 q0, W;
    tile_at(k0 + i, q0, W);
    if (!per_tile[k0 + i].empty()) tile(b, q0, W, per_tile[k0 + i], missing, t[i]);
  });
  // The rows each tile's columns still failing start from: those of the proven run
  // nearest before the first of them, in the tile or in the tiles before (in column
  // order, whatever the bands: the image's last tile, narrower than its rows in
  // error, and the short side of a burst that moves by a row at a tile's edge start
  // from their neighbours' rows).
  bool any_hinted = false;
  for (z_ui32 i = 0; i < t.size(); ++i) {
    Tile &x = t[i];
    z_ui32 first = 0;
    while (first < x.open.size() && !x.open[first]) ++first;
    const z_ui32 q0 = (k0 + i) * ZGEOM_TILE;
    const Attempt *near = nullptr, *last = nullptr;
    for (const Attempt &a : x.own) {
      if (!a.ok) continue;
      if (a.end <= q0 + first && (!near || a.end > near->end)) near = &a;
      if (!last || a.end > last->end) last = &a;
    }
    if (first < x.open.size() && (near || hint_known_)) {
      x.has_hint = true;
      x.hint = near ? near->rows : hint_;
      any_hinted = true;
    }
    if (last) {
      hint_ = last->rows;
      hint_known_ = true;
    }
    // A tile settled ahead ends with a run of the rows it was settled through.
    if (settled_ahead(i).groups > 0) {
      hint_ = settled_ahead(i).rows;
      hint_known_ = true;
    }
  }
  if (any_hinted) pool.run(0, Z_pool::Work(), Z_pool::Done(), k1 - k0, [&](unsigned, z_ui32 i) {
    z_ui32 q0, W;
    tile_at(k0 + i, q0, W);
    if (t[i].has_hint) hinted(b, q0, W, missing, t[i]);
  });
  // Paid in column order: each attempt depends only on those before it, so the ones
  // the budget covers stand as they are.
  for (z_ui32 i = 0; i < t.size(); ++i) {
    const Zjoint_ahead &a = settled_ahead(i);
    if (a.groups > budget_) return false;
    budget_ -= a.groups;
    attempts_ += a.groups;
    restored_ += a.columns;
    if (!settle(t[i].own, b, res, out) || !settle(t[i].hinted, b, res, out)) return false;
  }
  return true;
}
