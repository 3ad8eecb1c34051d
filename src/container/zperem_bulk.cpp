#include "zperem_bulk.h"

#include <cstring>
#include <new>
#include "zgeneral.h"
#include "zgfv.h"
#include "zjudge.h"
#include "zeras.h"
#include "zmem.h"
#include "zmiss.h"
#include "zrsco.h"

namespace {
inline z_ui64 load64(const z_ui8 *p) {
  z_ui64 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(z_ui8 *p, z_ui64 v) { std::memcpy(p, &v, 8); }

// Transposes an 8 x 8 byte matrix held as eight little-endian words: afterwards byte
// i of a[k] is what byte k of a[i] was.
inline void transpose8(z_ui64 a[8]) {
  for (int i = 0; i < 8; i += 2) {
    z_ui64 t = ((a[i] >> 8) ^ a[i + 1]) & 0x00FF00FF00FF00FFull;
    a[i + 1] ^= t;
    a[i] ^= t << 8;
  }
  for (int i : {0, 1, 4, 5}) {
    z_ui64 t = ((a[i] >> 16) ^ a[i + 2]) & 0x0000FFFF0000FFFFull;
    a[i + 2] ^= t;
    a[i] ^= t << 16;
  }
  for (int i = 0; i < 4; ++i) {
    z_ui64 t = ((a[i] >> 32) ^ a[i + 4]) & 0x00000000FFFFFFFFull;
    a[i + 4] ^= t;
    a[i] ^= t << 32;
  }
}

// Columns to rows: byte j of column q (at col[q] + j) goes to rows[j * pitch + q],
// for j < nrows and q < ncols.
void columns_to_rows(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  const z_ui32 q8 = ncols & ~7u, j8 = nrows & ~7u;
  z_ui64 a[8];
  for (z_ui32 q = 0; q < q8; q += 8) {
    for (z_ui32 j = 0; j < j8; j += 8) {
      for (int i = 0; i < 8; ++i) a[i] = load64(col[q + i] + j);
      transpose8(a);
      for (int k = 0; k < 8; ++k) store64(rows + (j + k) * pitch + q, a[k]);
    }
    for (z_ui32 j = j8; j < nrows; ++j)
      for (int i = 0; i < 8; ++i) rows[j * pitch + q + i] = col[q + i][j];
  }
  for (z_ui32 q = q8; q < ncols; ++q)
    for (z_ui32 j = 0; j < nrows; ++j) rows[j * pitch + q] = col[q][j];
}

// Rows to columns: rows[j * pitch + q] goes to cols[q * stride + j].
void rows_to_columns(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                     std::size_t stride) {
  const z_ui32 q8 = ncols & ~7u, j8 = nrows & ~7u;
  z_ui64 a[8];
  for (z_ui32 q = 0; q < q8; q += 8) {
    for (z_ui32 j = 0; j < j8; j += 8) {
      for (int k = 0; k < 8; ++k) a[k] = load64(rows + (j + k) * pitch + q);
      transpose8(a);
      for (int i = 0; i < 8; ++i) store64(cols + (q + i) * stride + j, a[i]);
    }
    for (z_ui32 j = j8; j < nrows; ++j)
      for (int i = 0; i < 8; ++i) cols[(q + i) * stride + j] = rows[j * pitch + q + i];
  }
  for (z_ui32 q = q8; q < ncols; ++q)
    for (z_ui32 j = 0; j < nrows; ++j) cols[q * stride + j] = rows[j * pitch + q];
}

z_ui32 bytes_of_column(z_ui64 len, z_ui32 q) {
  const z_ui64 first = static_cast<z_ui64>(ZGEOM_BLOCK) * q;
  if (first >= len) return 0;
  return len - first < ZGEOM_BLOCK ? static_cast<z_ui32>(len - first) : ZGEOM_BLOCK;
}
}  // namespace

namespace {
// Erasure patterns prepared for the sets of missing rows that columns share.
struct Patterns {
  static const int SLOTS = 4;
  Zrows set[SLOTS];
  bool used[SLOTS] = {};
  Z_eras eras[SLOTS];
  int next = 0;

  const Z_eras *find(const Zrows &s) const {
    for (int i = 0; i < SLOTS; ++i)
      if (used[i] && set[i] == s) return &eras[i];
    return nullptr;
  }
  const Z_eras *prepare(const Zrows &s, const z_ui16 *rows, z_ui32 n) {
    const int i = next;
    next = (next + 1) % SLOTS;
    used[i] = eras[i].prepare(rows, n);
    set[i] = s;
    return used[i] ? &eras[i] : nullptr;
  }
};

// A set of rows is worth a prepared pattern when this many columns in a row share it.
const z_ui32 PATTERN_RUN = 4;

// Corrections of this many bytes or more in a run of rows are worth remembering.
const z_ui32 HINT_ERRORS = 8;

z_ui32 changed_rows(const z_ui8 *a, const z_ui8 *b, z_ui16 &first, z_ui16 &last) {
  z_ui32 n = 0;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (a[j] != b[j]) {
      if (n++ == 0) first = static_cast<z_ui16>(j);
      last = static_cast<z_ui16>(j);
    }
  return n;
}

// Rows a burst covers: those a neighbouring column's correction changed, a row
// wider at each end, or those of a burst inferred. A damaged column whose errors
// all lie in them is solved as erasures through their prepared pattern. When that
// changes at most 57 bytes, the word is the codeword the errors-only decoder finds
// (within 57 it is the only one), with its count; when it changes more, the
// decoder would fail, and the column is left to the bursts' retry.
struct Hints {
  Zburst_cache patterns;
  Zrows last;  // rows of the last correction of a run of rows

  void remember(const z_ui8 *before, const z_ui8 *after) {
    z_ui16 first = 0, end = 0;
    if (changed_rows(before, after, first, end) < HINT_ERRORS || end - first + 3u > ZGEOM_NPAR) return;
    last = Zrows::span(first - 1, end + 1);
  }
};
}  // namespace

// Scratch of one worker: a tile's information rows, its re-encoded parity rows, the
// same information one column after the other, and a block codec of its own (the
// decoder's work tables belong to the codec object).
struct Z_bulk::Scratch {
  z_ui8 *block = nullptr;
  z_ui8 *info = nullptr;   // information rows, pitch = tile width
  z_ui8 *par = nullptr;    // re-encoded parity rows, pitch = tile width
  z_ui8 *cols = nullptr;   // the information, one column after the other
  z_ui8 *flags = nullptr;  // per column: parity differs
  Z_rsco codec{128};
  Zrows sets[ZGEOM_TILE];  // per column: its missing rows
  Patterns patterns;
  Hints hints;

  // A damaged column through the hints: true when they decided it. Beyond the
  // bound, the exact rows of the first burst inferred are the first thing the
  // bursts' retry tries: when they restore the column, that is its result (the
  // rows' number, as the erasure decoder counts), and otherwise the retry decides.
  bool hinted(z_ui8 *col, const z_ui8 *pdiff, const Z_bursts *bursts, bool proofs, z_ui16 &res) {
    auto attempt = [&](const Zrows &rows, bool first_burst) {
      const Z_eras *p = rows.empty() ? nullptr : hints.patterns.pattern(rows);
      if (!p) return false;
      z_ui8 w[ZGEOM_COLUMN];
      std::memcpy(w, col, ZGEOM_COLUMN);
      if (p->solve(w, pdiff) == Z_FAIL) return false;
      z_ui16 first, last;
      const z_ui32 n = changed_rows(col, w, first, last);
      if (n <= ZJUDGE_BOUND) {
        std::memcpy(col, w, ZGEOM_COLUMN);
        res = codec.verify(col) == 0 ? static_cast<z_ui16>(n) : static_cast<z_ui16>(Z_FAIL);
        return true;
      }
      // A pattern of more rows than a correction may take leaves too few check
      // symbols to tell a codeword far from the word from chance (with 115 rows,
      // none): the decoder decides.
      if (rows.count() > ZJUDGE_MOST) return false;
      res = Z_FAIL;
      if (zjudge_window_stands(codec, col, w, rows, first_burst, proofs)) {
        std::memcpy(col, w, ZGEOM_COLUMN);
        res = static_cast<z_ui16>(rows.count());
      }
      return true;
    };
    if (attempt(hints.last, false)) return true;
    for (std::size_t i = 0; bursts && i < bursts->count(); ++i)
      if (attempt(Zrows::span(bursts->window(i).first, bursts->window(i).last), i == 0)) return true;
    return false;
  }

  z_ui8 *words = nullptr;  // per column its word as decoded, for the columns that decode to zeros

  bool init() {
    const z_ui32 bytes = (ZGEOM_INFO + ZGEOM_NPAR + ZGEOM_INFO + 1 + ZGEOM_COLUMN) * ZGEOM_TILE;
    block = static_cast<z_ui8 *>(z_alloc(bytes, 1));
    if (!block) return false;
    info = block;
    par = info + ZGEOM_INFO * ZGEOM_TILE;
    cols = par + ZGEOM_NPAR * ZGEOM_TILE;
    flags = cols + ZGEOM_INFO * ZGEOM_TILE;
    words = flags + ZGEOM_TILE;
    z_ui16 g[256];
    return codec.get_gen(g) == ZGEOM_NPAR;
  }
  ~Scratch() {
    if (block) z_free(block);
  }
};

Z_bulk::Z_bulk() : tab(nullptr) {}

Z_bulk::~Z_bulk() {
  for (Scratch *s : scratch) delete s;
  delete[] tab;
}

bool Z_bulk::prepare(unsigned workers, const z_ui16 *gen) {
  if (!tab) {
    z_ui8 gb[ZGEOM_NPAR];
    for (z_ui32 i = 0; i < ZGEOM_NPAR; ++i) gb[i] = static_cast<z_ui8>(gen[i]);
    tab = new (std::nothrow) z_ui8[ZGEOM_NPAR * ZGFV_TAB];
    if (!tab) return false;
    zgfv_tables(gb, ZGEOM_NPAR, tab);
  }
  while (scratch.size() < workers) {
    Scratch *s = new (std::nothrow) Scratch;
    if (!s) return false;
    scratch.push_back(s);
    if (!s->init()) return false;
  }
  return true;
}

// The information rows (data, pad bytes, checksums) of a tile are built in the
// worker's scratch and copied into the image, and the parity rows are computed from
// the scratch straight into it.
void Z_bulk::code_tile(unsigned worker, const z_ui8 *plain, z_ui64 len, z_ui8 *rows, std::size_t pitch, z_ui32 W) {
  Scratch &s = *scratch[worker];
  // Each column's 128 data bytes: straight from the input, or for a short last
  // block from a copy followed by the pad bytes.
  const z_ui8 *col[ZGEOM_TILE];
  z_ui8 last[ZGEOM_BLOCK];
  for (z_ui32 q = 0; q < W; ++q) {
    const z_ui32 n = bytes_of_column(len, q);
    const z_ui8 *src = plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q;
    if (n == ZGEOM_BLOCK) {
      col[q] = src;
      continue;
    }
    std::memcpy(last, src, n);
    zgeom_pad(last, n);
    col[q] = last;
  }
  columns_to_rows(col, W, ZGEOM_BLOCK, s.info, W);
  for (z_ui32 q = 0; q < W; ++q) {
    z_ui32 c1s, c3s, c5s;
    zrsco_sums(col[q], ZGEOM_BLOCK / 4, c1s, c3s, c5s);
    z_ui8 sums[12];
    zrsco_put_sums(sums, c1s, c3s, c5s);
    for (z_ui32 b = 0; b < 12; ++b) s.info[(ZGEOM_BLOCK + b) * W + q] = sums[b];
  }
  for (z_ui32 j = 0; j < ZGEOM_INFO; ++j) std::memcpy(rows + j * pitch, s.info + j * W, W);
  zgfv_parity(tab, ZGEOM_NPAR, ZGEOM_INFO, s.info, W, rows + ZGEOM_INFO * pitch, pitch, W);
  std::memset(rows + ZGEOM_FILLER * pitch, 0, W);
}

// A column whose parity rows equal the re-encoding of its information rows is a
// codeword, which the Reed-Solomon decoder would leave as it is with the result 0:
// only its checksums are checked. Every other column goes to the block codec's
// decoder, which starts from the parity difference; a column with missing rows to
// its erasure decoder, through the pattern its run of columns shares.
void Z_bulk::decode_tile(unsigned worker, const z_ui8 *rows, std::size_t pitch, z_ui32 W, z_ui8 *plain, z_ui64 len,
                         z_ui16 *res, const Z_missing *missing, z_ui32 depth, z_ui32 c0, const Zrows *head_proof,
                         const z_ui32 *prefix, const Z_bursts *bursts) {
  Scratch &s = *scratch[worker];
  const bool erasures = missing && missing->band_rows(depth, c0, W, s.sets);
  for (z_ui32 j = 0; j < ZGEOM_INFO; ++j) std::memcpy(s.info + j * W, rows + j * pitch, W);
  zgfv_parity(tab, ZGEOM_NPAR, ZGEOM_INFO, s.info, W, s.par, W, W);
  zgfv_differ(s.par, W, rows + ZGEOM_INFO * pitch, pitch, ZGEOM_NPAR, W, s.flags);
  rows_to_columns(s.info, W, W, ZGEOM_INFO, s.cols, ZGEOM_INFO);
  z_ui8 col[ZGEOM_COLUMN], received[ZGEOM_COLUMN];
  z_ui8 pdiff[ZGEOM_NPAR];
  z_ui16 lost[ZGEOM_COLUMN];
  bool suspects = false;
  for (z_ui32 q = 0; q < W; ++q) {
    const z_ui32 n = bytes_of_column(len, q);
    z_ui8 *dst = plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q;
    const Zrows &set = s.sets[q];
    const z_ui32 f = erasures ? set.list(lost) : 0;
    if (f == 0 && !s.flags[q]) {
      const z_ui8 *clean = s.cols + q * ZGEOM_INFO;
      res[q] = s.codec.verify(clean);
      std::memcpy(dst, clean, n);
      continue;
    }
    zgeom_gather(rows, pitch, q, col);
    for (z_ui32 j = 0; j < ZGEOM_NPAR; ++j) pdiff[j] = col[ZGEOM_INFO + j] ^ s.par[j * W + q];
    if (f == 0) {
      if (!s.hinted(col, pdiff, bursts, prefix != nullptr, res[q])) {
        zgeom_gather(rows, pitch, q, received);
        res[q] = s.codec.decode_par(col, pdiff);
        if (res[q] != Z_FAIL) s.hints.remember(received, col);
      }
    } else {
      const Z_eras *pattern = s.patterns.find(set);
      if (!pattern && f <= ZGEOM_NPAR) {
        z_ui32 run = 1;
        while (run < PATTERN_RUN && q + run < W && set == s.sets[q + run]) ++run;
        if (run == PATTERN_RUN) pattern = s.patterns.prepare(set, lost, f);
      }
      res[q] = pattern ? s.codec.decode_pattern(col, pdiff, *pattern, lost, f) : s.codec.decode_eras(col, lost, f);
    }
    std::memcpy(dst, col, n);
    std::memcpy(s.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN, col, ZGEOM_COLUMN);
    if (res[q] != Z_FAIL) {
      zgeom_gather(rows, pitch, q, received);
      suspects = suspects || zjudge_suspect(received, col);
    }
  }
  if (!suspects && !prefix) return;
  // Only a damaged column can be a suspect; the clean ones are what they were received as.
  for (z_ui32 q = 0; q < W; ++q)
    if (!s.flags[q] && !(erasures && !s.sets[q].empty()))
      zgeom_gather(rows, pitch, q, s.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN);
  Zjudge_tile t;
  t.rows = rows;
  t.pitch = pitch;
  t.W = W;
  t.words = s.words;
  t.res = res;
  t.lost = erasures ? s.sets : nullptr;
  t.head_proof = c0 == 1 ? head_proof : nullptr;
  t.prefix = prefix;
  t.head_zeroed = head_proof;
  zjudge_zero_tile(s.codec, t);
  for (z_ui32 q = 0; q < W; ++q)
    std::memcpy(plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q, s.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN,
                bytes_of_column(len, q));
}
