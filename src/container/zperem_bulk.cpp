#include "zperem_bulk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <new>
#include "zgeneral.h"
#include "zgfv.h"
#include "zjudge.h"
#include "zeras.h"
#include "zmem.h"
#include "zmiss.h"
#include "zrsbulk.h"
#include "zrsco.h"

namespace {
z_ui32 bytes_of_column(z_ui64 len, z_ui32 q) {
  const z_ui64 first = static_cast<z_ui64>(ZGEOM_BLOCK) * q;
  if (first >= len) return 0;
  return len - first < ZGEOM_BLOCK ? static_cast<z_ui32>(len - first) : ZGEOM_BLOCK;
}

// n bytes to dst past the caches where dst is aligned to 16: a whole tile's plain bytes
// are read again only after the next band's rows have gone through, and are written
// without being read in first.
void stream_copy(z_ui8 *dst, const z_ui8 *src, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
    for (; i + 16 <= n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    // Ordered before whatever tells another thread that the bytes are there.
    _mm_sfence();
  }
#endif
  std::memcpy(dst + i, src + i, n - i);
}

// The plain bytes of the W columns whose data rows are info (at a pitch): `len` of them
// from the first column on, the whole columns transposed in `scratch` (128 W bytes).
void plain_of_rows(const z_ui8 *info, std::size_t pitch, z_ui32 W, z_ui8 *plain, z_ui64 len, z_ui8 *scratch) {
  const z_ui32 whole = static_cast<z_ui32>(std::min<z_ui64>(W, len / ZGEOM_BLOCK));
  zgfv_rows_to_columns(info, pitch, whole, ZGEOM_BLOCK, scratch, ZGEOM_BLOCK);
  stream_copy(plain, scratch, static_cast<std::size_t>(ZGEOM_BLOCK) * whole);
  const z_ui32 n = whole < W ? bytes_of_column(len, whole) : 0;
  z_ui8 *dst = plain + static_cast<std::size_t>(ZGEOM_BLOCK) * whole;
  for (z_ui32 j = 0; j < n; ++j) dst[j] = info[j * pitch + whole];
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

static_assert(ZGEOM_TILE <= ZRSBULK_MOST, "the damaged columns of a tile fit one load of the bulk decoder");

// A set of rows is worth a prepared pattern when this many columns in a row share it.
const z_ui32 PATTERN_RUN = 4;

// Corrections of this many bytes or more in a run of rows are worth remembering.
const z_ui32 HINT_ERRORS = 8;
// Windows of the bursts inferred that a damaged column tries as hints: the first
// bursts found are the ones that most columns share, and a hint costs every damaged
// column of every tile its solve (what the hints decide, the retry decides alike).
const std::size_t HINT_WINDOWS = 4;

z_ui64 word_at(const z_ui8 *p) {
  z_ui64 w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void xor_into(z_ui8 *to, const z_ui8 *from, z_ui32 n) {
  z_ui32 i = 0;
  for (; i + 8 <= n; i += 8) {
    const z_ui64 w = word_at(to + i) ^ word_at(from + i);
    std::memcpy(to + i, &w, sizeof w);
  }
  for (; i < n; ++i) to[i] ^= from[i];
}

// How many of the 255 bytes of two words differ, and the first and last that do.
#if defined(__SSE2__)
// Sixteen bytes compared at a time; the last sixteen from byte 239 on, without
// byte 239, which the one before compared.
// Bits set in a 16-bit mask, without the library call that a processor without the
// instruction would make of the builtin.
z_ui32 bits_of(unsigned m) {
  m = m - ((m >> 1) & 0x5555u);
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0F0Fu;
  return (m + (m >> 8)) & 0x1Fu;
}

z_ui32 changed_rows(const z_ui8 *a, const z_ui8 *b, z_ui16 &first, z_ui16 &last) {
  auto differ = [&](z_ui32 j) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + j));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + j));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
  };
  z_ui32 n = 0;
  int lo = -1, hi = -1;
  for (z_ui32 j = 0; j < 240; j += 16) {
    const unsigned d = differ(j);
    if (!d) continue;
    n += bits_of(d);
    if (lo < 0) lo = static_cast<int>(j) + __builtin_ctz(d);
    hi = static_cast<int>(j) + 31 - __builtin_clz(d);
  }
  const unsigned d = differ(ZGEOM_CODE - 16) >> 1;
  if (d) {
    n += bits_of(d);
    if (lo < 0) lo = 240 + __builtin_ctz(d);
    hi = 240 + 31 - __builtin_clz(d);
  }
  if (n == 0) return 0;
  first = static_cast<z_ui16>(lo);
  last = static_cast<z_ui16>(hi);
  return n;
}
#else
const z_ui64 LOW7 = 0x7F7F7F7F7F7F7F7Full, HIGH = 0x8080808080808080ull, ONES = 0x0101010101010101ull;

// The high bit of each byte of x that is not zero.
z_ui64 nonzero_bytes(z_ui64 x) { return (((x & LOW7) + LOW7) | x) & HIGH; }

// Eight bytes compared at a time, and the bytes looked at one by one only in the
// eights that differ at the ends.
z_ui32 changed_rows(const z_ui8 *a, const z_ui8 *b, z_ui16 &first, z_ui16 &last) {
  const z_ui32 whole = ZGEOM_CODE / 8 * 8;
  z_ui32 n = 0, lo = ZGEOM_CODE, hi = 0;
  for (z_ui32 j = 0; j < whole; j += 8) {
    const z_ui64 m = nonzero_bytes(word_at(a + j) ^ word_at(b + j));
    if (m == 0) continue;
    n += static_cast<z_ui32>(((m >> 7) * ONES) >> 56);
    if (lo == ZGEOM_CODE) lo = j;
    hi = j;
  }
  for (z_ui32 j = whole; j < ZGEOM_CODE; ++j)
    if (a[j] != b[j]) {
      ++n;
      if (lo == ZGEOM_CODE) lo = j;
      hi = j;
    }
  if (n == 0) return 0;
  while (a[lo] == b[lo]) ++lo;
  hi = hi < whole ? hi + 7 : hi;
  while (a[hi] == b[hi]) --hi;
  first = static_cast<z_ui16>(lo);
  last = static_cast<z_ui16>(hi);
  return n;
}
#endif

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
  z_ui8 *sums_ok = nullptr;  // per column: the information rows hold their checksums
  // Of the damaged columns: their received parity and filler rows, then their
  // parity differences (pitch: their number), and both one column after the other.
  z_ui8 *prows = nullptr;
  z_ui8 *rcols = nullptr;  // 116 bytes a column
  z_ui8 *pcols = nullptr;  // 115 bytes a column
  z_ui16 damaged[ZGEOM_TILE];  // the damaged columns
  z_ui32 nd = 0;               // their number
  bool dense = false;          // the parity rows held whole, for every column
  z_ui32 held = 0;             // columns held: the tile's, or the damaged ones
  Z_rsbulk fix;                // syndromes of the columns held from syn_from on
  z_ui32 syn_from = 0;
  Z_rsco codec{128};
  Zrows sets[ZGEOM_TILE];  // per column: its missing rows
  Patterns patterns;
  Hints hints;

  // A damaged column through the hints: true when they decided it. Beyond the
  // bound, the exact rows of the first burst inferred are the first thing the
  // bursts' retry tries: when they restore the column, that is its result (the
  // rows' number, as the erasure decoder counts), and otherwise the retry decides.
  // past: the result is a correction past the bound (the unique decode fails).
  // k: the column's place in load_damaged's list.
  bool hinted(z_ui8 *col, const z_ui8 *pdiff, z_ui32 k, const Z_bursts *bursts, bool proofs, z_ui16 &res,
              bool &past) {
    past = false;
    auto attempt = [&](const Zrows &rows, bool first_burst) {
      const Z_eras *p = rows.empty() ? nullptr : hints.patterns.pattern(rows);
      // Most columns a hint is tried on fail its first check: the last hint's are
      // worked out for every column held at once (first_checks), the others' from
      // the column's difference, before a copy of the word is made.
      if (!p) return false;
      if (&rows == &hints.last ? !first_check_holds(rows, *p, k) : !p->may_solve(pdiff)) return false;
      z_ui8 w[ZGEOM_COLUMN];
      std::memcpy(w, col, ZGEOM_COLUMN);
      if (p->solve(w, pdiff, false) == Z_FAIL) return false;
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
        past = true;
      }
      return true;
    };
    if (attempt(hints.last, false)) return true;
    for (std::size_t i = 0; bursts && i < bursts->count() && i < HINT_WINDOWS; ++i)
      if (attempt(Zrows::span(bursts->window(i).first, bursts->window(i).last), i == 0)) return true;
    return false;
  }

  // The first checks of the pattern of the rows `checked` for the columns held
  // (checks[h] zero where it holds), made for the tile's first column that asks.
  Zrows checked;
  bool checks_made = false;
  z_ui8 checks[ZGEOM_TILE];
  bool first_check_holds(const Zrows &rows, const Z_eras &p, z_ui32 k) {
    if (!checks_made || !(checked == rows)) {
      z_ui8 form[ZGEOM_NPAR];
      if (!p.check_form(form)) return true;  // no check row: solve decides
      zgfv_combine(form, ZGEOM_NPAR, prows, held, checks, held);
      checked = rows;
      checks_made = true;
    }
    return checks[held_at(k)] == 0;
  }

  // The damaged columns of a tile through the rows `proven` that the joint location
  // proved for the run before it (zjoint.h). When every damaged column has no error
  // outside them, holds its checksums and does not turn into zeros, every clean column
  // holds its checksums, and every aligned group with a column past the bound proves
  // those rows in its first run, the tile comes to what the unique decode and the
  // location give it: a column within the bound its correction, one past it the rows'
  // number (its unique decode 0xFFFF), each group one attempt. Those are in res, ures,
  // the words and `ahead`; false, and nothing decided, otherwise.
  bool jointly(z_ui32 W, const Zrows &proven, z_ui16 *res, z_ui16 *ures,
               Zjoint_ahead &ahead) {
    const Z_eras *p = hints.patterns.pattern(proven);
    if (!p) return false;
    for (z_ui32 q = 0; q < W; ++q)
      if (!flags[q] && !sums_ok[q]) return false;
    z_ui16 pos[ZGEOM_COLUMN];
    const z_ui32 f = proven.list(pos);
    // A burst's rows are runs: each one's error values are taken a block at a time.
    z_ui16 run_at[ZGEOM_COLUMN + 1];
    z_ui32 runs = 0;
    for (z_ui32 i = 0; i < f; ++i)
      if (i == 0 || pos[i] != pos[i - 1] + 1) run_at[runs++] = static_cast<z_ui16>(i);
    run_at[runs] = static_cast<z_ui16>(f);
    bool past_in[ZGEOM_TILE / ZJOINT_GROUP] = {};
    z_ui32 columns = 0;
    for (z_ui32 k = 0; k < nd; ++k) {
      const z_ui32 q = damaged[k];
      z_ui8 received[ZGEOM_COLUMN], pdiff[ZGEOM_NPAR];
      z_ui8 *col = words + static_cast<std::size_t>(q) * ZGEOM_COLUMN;
      damaged_column(q, k, received, col, pdiff);
      const z_ui16 rc = p->solve(col, pdiff, false);
      if (rc == Z_FAIL || codec.verify(col) != 0 || zjudge_to_zeros(received, col)) return false;
      z_ui16 first, last;
      const z_ui32 n = changed_rows(received, col, first, last);
      const bool past = n > ZJUDGE_BOUND;
      res[q] = past ? rc : static_cast<z_ui16>(n);
      ures[q] = past ? static_cast<z_ui16>(Z_FAIL) : res[q];
      past_in[q / ZJOINT_GROUP] = past_in[q / ZJOINT_GROUP] || past;
      columns += past;
      z_ui8 *e = errors + static_cast<std::size_t>(k) * ERROR_ROW;
      std::memset(e, 0, ERROR_ROW);
      for (z_ui32 r = 0; r < runs; ++r) {
        const z_ui32 i = run_at[r], n = run_at[r + 1] - i;
        std::memcpy(e + i, received + pos[i], n);
        xor_into(e + i, col + pos[i], n);
      }
    }
    // The damaged columns of each group in a row of the list: their error values.
    z_ui32 groups = 0;
    for (z_ui32 k = 0, g = 0; g < W; g += ZJOINT_GROUP) {
      const z_ui32 k0 = k;
      while (k < nd && damaged[k] < g + ZJOINT_GROUP) ++k;
      if (!past_in[g / ZJOINT_GROUP]) continue;
      if (!zjoint_errors_span(errors + static_cast<std::size_t>(k0) * ERROR_ROW, k - k0, f)) return false;
      ++groups;
    }
    ahead.groups = groups;
    ahead.columns = columns;
    return true;
  }

  // The tile through the rows of a proven run (jointly): those the location proved
  // last (known, or null), those this worker last settled a tile through, or, when the
  // first damaged column fails to decode, those the location of its group proves in
  // its first run.
  bool through_runs(const z_ui8 *rows, std::size_t pitch, z_ui32 W, const Zrows *known, z_ui16 *res, z_ui16 *ures,
                    Zjoint_ahead &ahead) {
    auto through = [&](const Zrows &r) {
      if (r.empty() || r.count() > ZJUDGE_MOST || !jointly(W, r, res, ures, ahead)) return false;
      ahead.rows = r;
      joint_last = r;
      return true;
    };
    if (known && through(*known)) return true;
    if (!(known && joint_last == *known) && through(joint_last)) return true;
    z_ui8 received[ZGEOM_COLUMN], col[ZGEOM_COLUMN], pdiff[ZGEOM_NPAR];
    damaged_column(damaged[0], 0, received, col, pdiff);
    if (codec.decode_bulk(col, syndromes(0)) != Z_FAIL) return false;
    const z_ui32 g = damaged[0] / ZJOINT_GROUP * ZJOINT_GROUP;
    Zrows found;
    return zjoint_first_run(rows + g, pitch, std::min(ZJOINT_GROUP, W - g), found) && through(found);
  }
  Zrows joint_last;  // the rows this worker last settled a tile through

  z_ui8 *words = nullptr;  // per column its word as decoded, for the columns that decode to zeros
  enum : z_ui32 { ERROR_ROW = 128 };
  z_ui8 *errors = nullptr;  // per damaged column its error values at the rows of a burst

  // Lists the columns of a tile whose parity differs or that have missing rows, in
  // column order, with their received parity rows and parity differences; their
  // number. When most columns are damaged (a burst across the tile, random errors)
  // the rows are taken whole, a vector at a time, and the clean columns among them
  // are carried along; otherwise the damaged columns' bytes are gathered.
  z_ui32 load_damaged(const z_ui8 *rows, std::size_t pitch, z_ui32 W, bool erasures) {
    nd = 0;
    for (z_ui32 q = 0; q < W; ++q)
      if (flags[q] || (erasures && !sets[q].empty())) damaged[nd++] = static_cast<z_ui16>(q);
    if (nd == 0) {
      syn_from = 0;
      return 0;
    }
    dense = 2 * nd >= W;
    held = dense ? W : nd;
    syn_from = held;
    checks_made = false;
    const z_ui32 tail = ZGEOM_NPAR + 1;
    for (z_ui32 j = 0; j < tail; ++j) {
      const z_ui8 *got = rows + (ZGEOM_INFO + j) * pitch;
      z_ui8 *d = prows + j * held;
      if (dense)
        std::memcpy(d, got, W);
      else
        for (z_ui32 k = 0; k < nd; ++k) d[k] = got[damaged[k]];
    }
    zgfv_rows_to_columns(prows, held, held, tail, rcols, tail);
    for (z_ui32 j = 0; j < ZGEOM_NPAR; ++j) {
      const z_ui8 *want = par + j * W;
      z_ui8 *d = prows + j * held;
      if (dense)
        xor_into(d, want, W);
      else
        for (z_ui32 k = 0; k < nd; ++k) d[k] ^= want[damaged[k]];
    }
    zgfv_rows_to_columns(prows, held, held, ZGEOM_NPAR, pcols, ZGEOM_NPAR);
    return nd;
  }

  // The information rows of a tile, at the tile's width.
  void copy_info(const z_ui8 *rows, std::size_t pitch, z_ui32 W) {
    for (z_ui32 j = 0; j < ZGEOM_INFO; ++j) std::memcpy(info + j * W, rows + j * pitch, W);
  }

  // Where damaged column k (in load_damaged's list) is among the columns held.
  z_ui32 held_at(z_ui32 k) const { return dense ? damaged[k] : k; }

  // The syndromes of damaged column k (in load_damaged's list), for the full decoder.
  // They are computed together at the first column that needs them, for it and the
  // columns held after it: the columns that a hint or a prepared pattern solves need
  // none, and a burst across a tile is solved by them all.
  // They are read where they lie: a copy would be read back before it reaches the cache.
  const z_ui8 *syndromes(z_ui32 k) {
    const z_ui32 h = held_at(k);
    if (h < syn_from) {
      fix.load(prows + h, held, held - h);
      syn_from = h;
    }
    return fix.syndromes(h - syn_from);
  }

  // Damaged column q, number k of load_damaged's list: its word as received, in
  // `received` and in `col` (each copied from the scratch: a copy of the first would
  // read back stores that have not yet reached the cache), and its parity difference.
  void damaged_column(z_ui32 q, z_ui32 k, z_ui8 *received, z_ui8 *col, z_ui8 *pdiff) const {
    const z_ui32 h = held_at(k);
    for (z_ui8 *w : {received, col}) {
      std::memcpy(w, cols + q * ZGEOM_INFO, ZGEOM_INFO);
      std::memcpy(w + ZGEOM_INFO, rcols + h * (ZGEOM_NPAR + 1), ZGEOM_NPAR + 1);
    }
    std::memcpy(pdiff, pcols + h * ZGEOM_NPAR, ZGEOM_NPAR);
  }

  bool init() {
    const z_ui32 bytes =
        (ZGEOM_INFO + ZGEOM_NPAR + ZGEOM_INFO + 2 + ZGEOM_COLUMN + 3 * (ZGEOM_NPAR + 1) + ERROR_ROW) * ZGEOM_TILE;
    block = static_cast<z_ui8 *>(z_alloc(bytes, 1));
    if (!block) return false;
    info = block;
    par = info + ZGEOM_INFO * ZGEOM_TILE;
    cols = par + ZGEOM_NPAR * ZGEOM_TILE;
    flags = cols + ZGEOM_INFO * ZGEOM_TILE;
    sums_ok = flags + ZGEOM_TILE;
    words = sums_ok + ZGEOM_TILE;
    prows = words + ZGEOM_COLUMN * ZGEOM_TILE;
    rcols = prows + (ZGEOM_NPAR + 1) * ZGEOM_TILE;
    pcols = rcols + (ZGEOM_NPAR + 1) * ZGEOM_TILE;
    errors = pcols + (ZGEOM_NPAR + 1) * ZGEOM_TILE;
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
    std::unique_ptr<Scratch> s(new (std::nothrow) Scratch);
    if (!s) return false;
    scratch.push_back(s.get());  // may throw: s still owns it
    if (!s.release()->init()) return false;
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
  const z_ui8 *col[ZGEOM_TILE] = {};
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
  zgfv_columns_to_rows(col, W, ZGEOM_BLOCK, s.info, W);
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
                         const z_ui32 *prefix, const Z_bursts *bursts, z_ui16 *ures,
                         std::vector<Zjudge_unique> *unique, const Zrows *joint_rows, Zjoint_ahead *ahead) {
  Scratch &s = *scratch[worker];
  const bool erasures = missing && missing->band_rows(depth, c0, W, s.sets);
  // The information rows are read where they lie unless their pitch puts them all in
  // a few sets of the caches (a multiple of 1 KiB): then from a copy at the tile's width.
  const bool in_place = pitch % 1024 != 0;
  if (!in_place) s.copy_info(rows, pitch, W);
  const z_ui8 *info = in_place ? rows : s.info;
  const std::size_t ipitch = in_place ? pitch : W;
  zgfv_parity(tab, ZGEOM_NPAR, ZGEOM_INFO, info, ipitch, s.par, W, W);
  zgfv_differ(s.par, W, rows + ZGEOM_INFO * pitch, pitch, ZGEOM_NPAR, W, s.flags);
  zgfv_sums(info, ipitch, ZGEOM_BLOCK / 4, W, s.sums_ok);
  if (!erasures && !prefix && !std::memchr(s.flags, 1, W)) {
    // Codewords all: the checksums decide, and the data rows go out as columns at once.
    for (z_ui32 q = 0; q < W; ++q) res[q] = ures[q] = s.sums_ok[q] ? 0 : static_cast<z_ui16>(Z_FAIL);
    plain_of_rows(info, ipitch, W, plain, len, s.cols);
    return;
  }
  if (in_place) s.copy_info(rows, pitch, W);
  zgfv_rows_to_columns(s.info, W, W, ZGEOM_INFO, s.cols, ZGEOM_INFO);
  s.load_damaged(rows, pitch, W, erasures);
  z_ui8 col[ZGEOM_COLUMN], received[ZGEOM_COLUMN];
  z_ui8 pdiff[ZGEOM_NPAR];
  z_ui16 lost[ZGEOM_COLUMN], syn_index[ZGEOM_NPAR + 1];
  bool suspects = false;
  // A burst over the same rows of every column: the tile through the rows of a proven
  // run, where it comes to what the decoder and the location give it.
  const bool jointly =
      ahead && !erasures && !prefix && s.nd > 0 && !(bursts && bursts->count() > 0) && s.through_runs(rows, pitch, W, joint_rows, res, ures, *ahead);
  for (z_ui32 q = 0, k = 0; q < W; ++q) {
    const z_ui32 n = bytes_of_column(len, q);
    z_ui8 *dst = plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q;
    const Zrows &set = s.sets[q];
    const z_ui32 f = erasures ? set.list(lost) : 0;
    if (f == 0 && !s.flags[q]) {
      res[q] = ures[q] = s.sums_ok[q] ? 0 : static_cast<z_ui16>(Z_FAIL);
      std::memcpy(dst, s.cols + q * ZGEOM_INFO, n);
      continue;
    }
    // The damaged columns come in the order load_damaged listed them.
    const z_ui32 kq = k++;
    if (jointly) {
      const z_ui8 *word = s.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN;
      if (n == ZGEOM_BLOCK)
        std::memcpy(dst, word, ZGEOM_BLOCK);  // a copy of known size, without a string move
      else
        std::memcpy(dst, word, n);
      continue;
    }
    s.damaged_column(q, kq, received, col, pdiff);
    bool past = false;
    if (f == 0) {
      if (!s.hinted(col, pdiff, kq, bursts, prefix != nullptr, res[q], past)) {
        res[q] = s.codec.decode_bulk(col, s.syndromes(kq));
        // The decoder changes at most as many bytes as it counts: fewer than a hint
        // takes, and there is nothing to remember.
        if (res[q] != Z_FAIL && res[q] >= HINT_ERRORS) s.hints.remember(received, col);
      }
    } else {
      const Z_eras *pattern = s.patterns.find(set);
      if (!pattern && f <= ZGEOM_NPAR) {
        z_ui32 run = 1;
        while (run < PATTERN_RUN && q + run < W && set == s.sets[q + run]) ++run;
        if (run == PATTERN_RUN) pattern = s.patterns.prepare(set, lost, f);
      }
      if (!pattern || !s.codec.solve_pattern(col, pdiff, *pattern, res[q])) {
        Z_rsbulk::index_form(s.syndromes(kq), syn_index);
        res[q] = s.codec.decode_syn(col, syn_index, lost, f);
      }
    }
    ures[q] = past ? static_cast<z_ui16>(Z_FAIL) : res[q];
    std::memcpy(dst, col, n);
    std::memcpy(s.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN, col, ZGEOM_COLUMN);
    if (res[q] != Z_FAIL) suspects = suspects || zjudge_suspect(received, col);
  }
  if (!suspects && !prefix) return;
  // Only a damaged column can be a suspect; the clean ones are what they were received as.
  for (z_ui32 q = 0; q < W; ++q)
    if (!s.flags[q] && !(erasures && !s.sets[q].empty()))
      zgeom_gather(rows, pitch, q, s.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN);
  zjudge_zero_tile(s.codec,
                   zjudge_tile_of(rows, pitch, c0, W, s.words, res, erasures ? s.sets : nullptr, head_proof, prefix),
                   unique);
  for (z_ui32 q = 0; q < W; ++q)
    std::memcpy(plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q, s.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN,
                bytes_of_column(len, q));
}
