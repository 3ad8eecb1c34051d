#include "zperem.h"

#include <algorithm>
#include <numeric>
#include <cstring>
#include <memory>
#include <new>
#include "zalign.h"
#include "zdecoder.h"
#include "zdigest.h"
#include "zfiller.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zgfv.h"
#include "zhead.h"
#include "zmem.h"
#include "zmiss.h"
#include "zperem_bulk.h"
#include "zperem_prog.h"
#include "zplat.h"

namespace {
// Past a few dozen threads the memory bus, not the CPUs, sets the pace, while
// every worker costs its scratch.
const unsigned MOST_WORKERS = 64;
z_ui32 tiles_of(z_ui32 columns) { return (columns + ZGEOM_TILE - 1) / ZGEOM_TILE; }

// Tile t of a band of W columns: its first column (counted from the band's) and width.
void tile_range(z_ui32 t, z_ui32 W, z_ui32 &q0, z_ui32 &w) {
  q0 = t * ZGEOM_TILE;
  w = W - q0 < ZGEOM_TILE ? W - q0 : ZGEOM_TILE;
}

// Plain bytes from data column c on, up to the end of a plain length.
z_ui64 plain_from(z_ui64 len, z_ui32 c) {
  const z_ui64 first = zgeom_plain_offset(c);
  return first < len ? len - first : 0;
}
}  // namespace

namespace {
// A run of a band's columns with their rows copied side by side: gathering its
// columns one by one then reads a few pages, not a page a row for every column (the
// rows of a large image lie megabytes apart).
class Column_run {
 public:
  Column_run() : first(0), width(0) {}
  // Columns qa .. qb of the band, when they are few enough to copy for `count` of
  // them; otherwise none, and gather reads the band.
  void load(const Z_band &band, z_ui32 qa, z_ui32 qb, std::size_t count) {
    source = band;
    width = 0;
    if (qb < qa || qb - qa >= RUN_MOST || qb - qa >= 4 * count) return;
    first = qa;
    width = qb - qa + 1;
    buf.resize(static_cast<std::size_t>(ZGEOM_COLUMN) * width);
    for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) std::memcpy(&buf[j * width], band.rows + j * band.pitch + qa, width);
  }
  void gather(z_ui32 q, z_ui8 *word) const {
    if (q >= first && q - first < width)
      zgeom_gather(buf.data(), width, q - first, word);
    else
      zgeom_gather(source.rows, source.pitch, q, word);
  }

 private:
  static const z_ui32 RUN_MOST = 4096;
  Z_band source{};
  z_ui32 first, width;
  std::vector<z_ui8> buf;
};
}  // namespace

Z_perem::Z_perem()
    : kper(0), size(0), p_out(nullptr), msize(0), osize(0), rsc(128), nfix(0), nfixed(0), nfail(0), ncontent(0),
      vfix(0), vfixed(0), vlost(0), digest_seen(false), digest_unproven(false), nthr(zplat_cpus()), prog_out(stdout),
      prog(nullptr), pool(nullptr), bulk(nullptr), bulk_ok(false), guessed(false), digest_bad(false), digest(0),
      first(0), fill_bursts(true), head_digest(0), head_trusted(false), cut_from(0), shift(0), band_seq(0), fed_seq(0),
      band_received(false), refused(false) {}

Z_perem::~Z_perem() {
  for (Z_rsco *c : burst_codecs) delete c;
  for (Zburst_cache *c : burst_caches) delete c;
  for (Zburst_cache *c : fill_caches) delete c;
  delete prog;
  delete bulk;
  delete pool;
  if (p_out) {
    z_free(p_out);
    p_out = nullptr;
    msize = 0;
  }
}

void Z_perem::get_out(z_pui8 &out, z_ui32 &sz) {
  out = p_out;
  sz = osize;
}

void Z_perem::get_stat(z_ui64 &corrected, z_ui64 &failed) const {
  corrected = vfix;
  failed = vlost;
}

void Z_perem::set_threads(unsigned n) {
  if (n == nthr) return;
  nthr = n;
  delete pool;
  pool = nullptr;
}

void Z_perem::set_progress(std::FILE *out) { prog_out = out; }

Z_pool &Z_perem::workers() {
  if (!pool) pool = new Z_pool(nthr < MOST_WORKERS ? nthr : MOST_WORKERS);
  return *pool;
}

// The bulk engine, with scratch for every worker, unless the one-column path is
// asked for or its memory cannot be had (the one-column path then does the work).
bool Z_perem::use_bulk() {
  bulk_ok = false;
  z_ui16 g[256];
  // Without the codec's tables only the one-column path knows what to write.
  if (nthr == 0 || rsc.get_gen(g) != ZGEOM_NPAR) return false;
  if (!bulk) bulk = new (std::nothrow) Z_bulk;
  bulk_ok = bulk && bulk->prepare(workers().size(), g);
  return bulk_ok;
}

// Keeps the buffer when it is large enough (without clearing it), else replaces it.
bool Z_perem::reserve(z_ui32 needed) {
  if (msize >= needed && p_out) return true;
  if (p_out) z_free(p_out);
  p_out = nullptr;
  msize = 0;
  p_out = static_cast<z_pui8>(z_alloc(needed, 1));
  if (!p_out) return false;
  msize = needed;
  return true;
}

void Z_perem::open_run(z_ui64 len, z_ui64 blocks) {
  nfix = nfixed = nfail = ncontent = 0;
  vfix = vfixed = vlost = 0;
  vranges.clear();
  shift = 0;
  moved.clear();
  guessed = false;
  digest_bad = false;
  digest_seen = digest_unproven = false;
  delete prog;
  prog = new Z_perem_prog(len, blocks, prog_out);
}

void Z_perem::close_run() {
  // The last progress line says what the verdicts say.
  if (prog) prog->finish(vfix, vlost);
  delete prog;
  prog = nullptr;
}

// ---------------------------------------------------------------- encoding

void Z_perem::begin_code(z_ui64 len, z_ui64 first_block) {
  size = static_cast<z_ui32>(len);
  kper = zgeom_depth(size);
  osize = ZGEOM_COLUMN * kper;
  first = first_block;
  use_bulk();
}

z_ui16 Z_perem::code_header(z_ui8 *col) {
  z_ui8 data[300] = {0};
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(data + 4 * k, size);
  z_put32(data + 4 * ZGEOM_COPIES, static_cast<z_ui32>(digest));
  z_put32(data + 4 * ZGEOM_COPIES + 4, static_cast<z_ui32>(digest >> 32));
  const z_ui16 rc = rsc.code(data);
  code_filler(0, 1, data + ZGEOM_FILLER);
  std::memcpy(col, data, ZGEOM_COLUMN);
  return rc;
}

void Z_perem::code_filler(z_ui32 from, z_ui32 n, z_ui8 *out) const { zfiller_bytes(size, digest, from, n, out); }

void Z_perem::code_column(const z_ui8 *plain, z_ui32 c, z_ui8 *col) {
  z_ui8 data[300] = {0};
  const z_ui32 n = zgeom_block_bytes(size, c);
  std::memcpy(data, plain, n);
  zgeom_pad(data, n);
  rsc.code(data);
  std::memcpy(col, data, ZGEOM_COLUMN);
}

void Z_perem::code_band_columns(const z_ui8 *plain, const Z_band &band) {
  z_ui8 data[300] = {0};
  for (z_ui32 q = 0; q < band.W; ++q) {
    const z_ui32 c = band.c0 + q;
    const z_ui32 n = zgeom_block_bytes(size, c);
    std::memcpy(data, plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q, n);
    zgeom_pad(data, n);
    rsc.code(data);
    zgeom_scatter(data, band.rows, band.pitch, q);
    prog->code_block(first + c - 1);
  }
}

void Z_perem::code_band(const z_ui8 *plain, const Z_band &band, z_ui32 nside, const Z_pool::Work &side) {
  if (!bulk_ok) {
    code_band_columns(plain, band);
    for (z_ui32 i = 0; i < nside; ++i) side(0, i);
    return;
  }
  const z_ui64 len = plain_from(size, band.c0);
  auto work = [&](unsigned w, z_ui32 t) {
    z_ui32 q0, W;
    tile_range(t, band.W, q0, W);
    const z_ui64 off = static_cast<z_ui64>(ZGEOM_BLOCK) * q0;
    bulk->code_tile(w, plain + off, len - off, band.rows + q0, band.pitch, W);
  };
  workers().run(tiles_of(band.W), work, Z_pool::Done(), nside, side);
  // The band's lines once it is coded, not tile by tile: a done call for each tile
  // woke the calling thread as often, on a processor a worker needed.
  prog->code_blocks(first + band.c0 - 1, first + band.c0 - 1 + band.W);
}

z_ui16 Z_perem::code(z_pui8 p_in, z_ui32 ssize) {
  size = ssize;
  kper = zgeom_depth(size);
  osize = ZGEOM_COLUMN * kper;
  if (!reserve(osize + ZGEOM_SLACK)) return Z_FAIL;
  open_run(ssize, zgeom_blocks(ssize));
  begin_code(ssize);
  set_digest(Z_digest::of(p_in, ssize));
  z_ui8 col[ZGEOM_COLUMN];
  z_ui16 rc = code_header(col);
  zgeom_scatter(col, p_out, kper, 0);
  const z_ui32 blocks = zgeom_blocks(size);
  // Every block's coding gives the header's result: it fails only without tables.
  if (blocks > 0) code_band(p_in, Z_band{p_out + 1, kper, 1, blocks});
  code_filler(0, kper, p_out + zgeom_offset(ZGEOM_FILLER, 0, kper));
  close_run();
  return rc;
}

// ---------------------------------------------------------------- decoding

// The header search scans rows of the image over millions of depths: on the workers.
Zhead_image Z_perem::on_workers(const Zhead_image &img) {
  Zhead_image im = img;
  im.parallel = [this](z_ui32 n, const std::function<void(z_ui32)> &task) {
    workers().run(0, Z_pool::Work(), Z_pool::Done(), n, [&task](unsigned, z_ui32 i) { task(i); });
  };
  return im;
}

Zhead Z_perem::find_header(const Zhead_image &img) { return zhead_find(rsc, on_workers(img)); }

Zalign Z_perem::find_alignment(const Zhead_image &img, const Zhead &h) { return zalign_find(rsc, img, h); }

Zlocated Z_perem::locate(const Zhead_image &img, const Zlocate_view &view) {
  Zlocate_steps steps;
  steps.header = [this](const Zhead_image &i) { return find_header(i); };
  steps.alignment = [this](const Zhead_image &i, const Zhead &h) { return find_alignment(i, h); };
  return zlocate(steps, img, view);
}

Zlocated Z_perem::locate_as(const Zhead_image &img, const Zhead &h, const Zlocate_view &view) {
  bool first = true;
  Zlocate_steps steps;
  steps.header = [&](const Zhead_image &i) {
    if (!first) return find_header(i);
    first = false;
    return h;
  };
  steps.alignment = [this](const Zhead_image &i, const Zhead &hh) { return find_alignment(i, hh); };
  return zlocate(steps, img, view);
}

bool Z_perem::image_remains(const Zhead_image &img) { return zhead_remains(rsc, on_workers(img)); }

void Z_perem::use_header(const Zhead &h, z_ui64 first_block) {
  kper = h.depth;
  size = h.length;
  osize = h.length;
  guessed = guessed || h.guessed;
  first = first_block;
  head_zeroed = h.zeroed;
  prefix_open = h.zeroed;
  // A guessed length gives no bytes a digest could match.
  head_trusted = h.digest != 0 && !h.guessed;
  cut_from = 0;
  gone_rows = Zrows();
  head_digest = h.guessed ? 0 : h.digest != 0 ? h.digest : h.digest_hint;
  head_others = h.guessed ? std::vector<z_ui64>() : h.other_digests;
}

bool Z_perem::begin_decode() {
  // Each of the two gets the image's budget: the rules' bursts, and the fill-ins',
  // which run only where the digest decides.
  bursts.reset(zjudge_budget(inside_columns()));
  fill_bursts.reset(zjudge_budget(inside_columns()));
  verdict.begin_image(size, static_cast<z_ui64>(ZGEOM_BLOCK) * first, head_digest, head_trusted);
  verdict.also_digests(head_others);
  joint.reset(zjudge_budget(inside_columns()), size, head_trusted);
  if (cut_from) verdict.cut_at(cut_from, kper);
  verdict.gone_rows(gone_rows);
  shift_samples.clear();
  band_seq = fed_seq = 0;
  return use_bulk();
}

void Z_perem::check_shift(const std::function<void(z_ui64 off, z_ui32 n, z_ui8 *buf)> &read) {
  // A digest that decided needs no more evidence.
  if (verdict.confirmed() || verdict.differs() || shift_samples.empty()) return;
  const long long d = zjudge_shift(shift_samples, read);
  if (d != 0 && shift == 0) shift = d;
}

void Z_perem::finish_image(bool can_patch) {
  verdict.decide();
  if (!can_patch && verdict.needs_patch()) verdict.settle_on_primary();
  const Zverdict_counts &k = verdict.counts();
  vfix += k.corrected;
  vfixed += k.fixed;
  vlost += verdict.lost();
  vranges.add_all(verdict.lost_ranges());
  if (verdict.differs()) digest_bad = true;
  if (verdict.judging()) {
    digest_seen = true;
    if (!verdict.confirmed()) digest_unproven = true;
  }
}

z_ui32 Z_perem::inside_columns() const {
  const z_ui32 blocks = zgeom_blocks(size);
  const z_ui32 inside = kper > 0 ? kper - 1 : 0;
  return blocks < inside ? blocks : inside;
}

void Z_perem::account(z_ui32 c, z_ui16 rc, const z_ui8 *plain) {
  account(c, rc, rc != Z_FAIL && !z_zeros(plain, zgeom_block_bytes(size, c)));
}

void Z_perem::account(z_ui32 c, z_ui16 rc, bool content) {
  if (rc == Z_FAIL) {
    ++nfail;
  } else {
    nfix += rc;
    if (rc > 0) ++nfixed;
    if (content) ++ncontent;
  }
  prog->decode_block(first + c - 1, nfix, nfail);
}

// Whether each column q0 .. q0 + W - 1 of a band decoded to bytes that are not all
// zero (plain: the restored bytes of column q0), into content; how many did.
z_ui32 Z_perem::content_of(z_ui32 c0, z_ui32 q0, z_ui32 W, const z_ui8 *plain, const z_ui16 *res, char *content) const {
  z_ui32 n = 0;
  for (z_ui32 q = 0; q < W; ++q) {
    const z_ui8 *p = plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q;
    content[q] = res[q] != Z_FAIL && !z_zeros(p, zgeom_block_bytes(size, c0 + q0 + q));
    n += content[q] != 0;
  }
  return n;
}

// The counts and progress lines of a band's columns, in column order. content
// holds what content_of found of each as its tile decoded; the columns decided
// after the tiles (changed, by band column) are looked at again. A band whose every
// column decoded as received moves no counter but the content: its lines are those
// of its blocks in turn, shown at the cost of the lines alone.
void Z_perem::account_band(const Z_band &band, const z_ui16 *res, const z_ui8 *plain, std::vector<char> &content,
                           z_ui32 ncontent_tiles, const std::vector<z_ui32> &changed) {
  auto plain_of = [&](z_ui32 q) { return plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q; };
  const bool clean = changed.empty() && std::all_of(res, res + band.W, [](z_ui16 r) { return r == 0; });
  if (clean) {
    ncontent += ncontent_tiles;
    const z_ui64 k0 = first + band.c0 - 1;
    prog->decode_blocks(k0, k0 + band.W, nfix, nfail);
    return;
  }
  for (z_ui32 q : changed) content_of(band.c0, q, 1, plain_of(q), res + q, &content[q]);
  for (z_ui32 q = 0; q < band.W; ++q) account(band.c0 + q, res[q], content[q] != 0);
}

z_ui16 Z_perem::decode_column(z_ui8 *col, z_ui32 c, z_ui8 *plain, const z_ui16 *rows, z_ui32 nrows) {
  z_ui8 data[300] = {0};
  std::memcpy(data, col, ZGEOM_COLUMN);
  const z_ui16 rc = nrows ? rsc.decode_eras(data, rows, nrows) : rsc.decode(data);
  std::memcpy(plain, data, zgeom_block_bytes(size, c));
  return rc;
}

z_ui16 Z_perem::decode_gathered(z_ui8 *col, z_ui32 c, z_ui8 *plain, const z_ui16 *rows, z_ui32 nrows) {
  const z_ui16 rc = decode_column(col, c, plain, rows, nrows);
  account(c, rc, plain);
  verdict.column(c, rc, plain);
  return rc;
}

// The columns q0 .. q0 + W - 1 of a band, one at a time, then those that decoded to
// zeros decided again over the tile they form.
void Z_perem::decode_tile_columns(const Z_band &band, z_ui32 q0, z_ui32 W, z_ui8 *plain, const Z_missing *missing,
                                  z_ui16 *res, const z_ui32 *prefix, z_ui16 *ures, std::vector<Zjudge_unique> *unique) {
  std::vector<z_ui8> words(static_cast<std::size_t>(W) * ZGEOM_COLUMN);
  std::vector<Zrows> lost(W);
  const bool any_lost = missing && missing->band_rows(kper, band.c0 + q0, W, lost.data());
  z_ui16 rows[ZGEOM_COLUMN];
  for (z_ui32 q = 0; q < W; ++q) {
    z_ui8 *word = words.data() + static_cast<std::size_t>(q) * ZGEOM_COLUMN;
    zgeom_gather(band.rows + q0, band.pitch, q, word);
    const z_ui32 c = band.c0 + q0 + q;
    const z_ui32 nrows = missing ? missing->column_rows(kper, c, rows) : 0;
    z_ui8 data[300] = {0};
    std::memcpy(data, word, ZGEOM_COLUMN);
    res[q] = ures[q] = nrows ? rsc.decode_eras(data, rows, nrows) : rsc.decode(data);
    std::memcpy(word, data, ZGEOM_COLUMN);
  }
  zjudge_zero_tile(rsc,
                   zjudge_tile_of(band.rows + q0, band.pitch, band.c0 + q0, W, words.data(), res,
                                  any_lost ? lost.data() : nullptr, &head_zeroed, prefix),
                   unique);
  for (z_ui32 q = 0; q < W; ++q)
    std::memcpy(plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q, words.data() + static_cast<std::size_t>(q) * ZGEOM_COLUMN,
                zgeom_block_bytes(size, band.c0 + q0 + q));
}

namespace {
// The rows of a tile's own prefix: the band's, counted from the tile's first
// column; false when it reaches no row of the tile.
bool tile_prefix(const std::vector<z_ui32> &band_prefix, z_ui32 q0, z_ui32 W, z_ui32 *out) {
  bool any = false;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    const z_ui32 p = band_prefix[j];
    out[j] = p <= q0 ? 0 : (p - q0 < W ? p - q0 : W);
    any = any || out[j] > 0;
  }
  return any;
}
}  // namespace

void Z_perem::decode_band_columns(const Z_band &band, z_ui8 *plain, const Z_missing *missing, z_ui16 *res,
                                  const std::vector<z_ui32> *prefix, z_ui16 *ures,
                                  std::vector<std::vector<Zjudge_unique>> &unique) {
  z_ui32 own[ZGEOM_CODE];
  for (z_ui32 t = 0; t < tiles_of(band.W); ++t) {
    z_ui32 q0, W;
    tile_range(t, band.W, q0, W);
    const bool reached = prefix && tile_prefix(*prefix, q0, W, own);
    decode_tile_columns(band, q0, W, plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q0, missing, res + q0,
                        reached ? own : nullptr, ures + q0, &unique[t]);
  }
}

// Rows of the image that are zero from the header column on, where the header
// column's zero is proven damage: the run of zeros goes on into the band as far as
// the band's row is zero. prefix gets, per row, how far; false when no row reaches
// into the band. Rows whose run ends in the band are closed for the bands after it.
bool Z_perem::proven_prefix(const Z_band &band, std::vector<z_ui32> &prefix) {
  bool any = false;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    if (!prefix_open.has(j)) continue;
    const z_ui8 *row = band.rows + j * band.pitch;
    z_ui32 q = 0;
    while (q < band.W && row[q] == 0) ++q;
    prefix[j] = q;
    any = any || q > 0;
    if (q < band.W) prefix_open.remove(j);
  }
  return any;
}

namespace {
bool has_tables(Z_rsco &c) {
  z_ui16 g[256];
  return c.get_gen(g) == ZGEOM_NPAR;
}
}  // namespace

bool Z_perem::codec_ready() { return has_tables(rsc); }

Z_rsco &Z_perem::burst_codec(unsigned worker) {
  while (burst_codecs.size() <= worker) {
    std::unique_ptr<Z_rsco> c(new Z_rsco(128));
    // Without its tables it would lose what it could have solved.
    if (!has_tables(*c)) throw std::bad_alloc();
    burst_codecs.push_back(c.get());
    c.release();
  }
  while (burst_caches.size() <= worker) burst_caches.push_back(new Zburst_cache);
  while (fill_caches.size() <= worker) fill_caches.push_back(new Zburst_cache);
  return *burst_codecs[worker];
}

Zrows Z_perem::missing_rows(const Z_missing *missing, z_ui32 c) const {
  z_ui16 lost[ZGEOM_COLUMN];
  return missing ? Zrows::of(lost, missing->column_rows(kper, c, lost)) : Zrows();
}

// The columns `failing` of a band (in column order) against the bursts b inferred
// so far: all of them try the row sets known, then the first that none restores is
// searched for a burst of its own, and the ones behind it go on with what that
// found. The tries run on the workers ahead of their turn; each column's is settled
// with the budget in column order, as if the columns had gone one by one. A column
// restored gets its result in res and its plain bytes at out(q).
void Z_perem::infer_bursts(const Z_band &band, const Z_missing *missing, Z_bursts &b,
                           const std::vector<z_ui32> &failing, z_ui16 *res, const std::function<z_ui8 *(z_ui32)> &out) {
  // The fill-ins' bursts have row sets of their own: patterns of their own.
  const std::vector<Zburst_cache *> &caches = &b == &fill_bursts ? fill_caches : burst_caches;
  z_ui16 g[256];
  // Without the codec's tables every block fails, as the one-column path says.
  if (failing.empty() || rsc.get_gen(g) != ZGEOM_NPAR) return;
  Z_pool &pool = workers();
  for (unsigned w = 0; w < pool.size(); ++w) burst_codec(w);
  // Each column's tries so far: the sets its patterns and its decoder runs covered,
  // what they came to, and its bytes when they restored it. A set that a pattern
  // restores comes before any run of the decoder, whenever it was found.
  struct Tries {
    std::size_t free_sets = 0, paid_sets = 0;
    z_ui16 free_rc = Z_FAIL;
    Zburst_retry paid;
  };
  std::vector<Tries> tries(failing.size());
  std::vector<z_ui8> got;
  auto bytes_of = [&](std::size_t i) { return got.data() + i * ZGEOM_BLOCK; };
  // Column failing[i] tried on with the sets known now: through the patterns, and
  // when `pay`, through the decoder within what is left.
  auto to_try = [&](std::size_t i) { return tries[i].free_rc == Z_FAIL && tries[i].free_sets < b.sets(); };
  auto paid_due = [&](std::size_t i) {
    const Tries &t = tries[i];
    return t.free_rc == Z_FAIL && t.paid.rc == Z_FAIL && !t.paid.capped && t.paid_sets < b.sets();
  };
  auto try_on = [&](unsigned w, std::size_t i, z_ui64 left, const Column_run &run, bool pay) {
    Tries &t = tries[i];
    const bool free_due = to_try(i);
    if (!free_due && !(pay && paid_due(i))) return;
    z_ui8 word[ZGEOM_COLUMN];
    const z_ui32 q = failing[i], c = band.c0 + q, n = zgeom_block_bytes(size, c);
    const Zrows missed = missing_rows(missing, c);
    run.gather(q, word);
    std::vector<char> settled;
    const std::size_t from_set = t.free_sets;
    if (free_due) {
      t.free_rc = b.retry_free(*burst_codecs[w], word, missed, t.free_sets, caches[w], &settled);
      t.free_sets = b.sets();
      if (t.free_rc != Z_FAIL) {
        std::memcpy(bytes_of(i), word, n);
        return;
      }
    }
    if (!pay || t.paid.rc != Z_FAIL || t.paid.capped) return;
    const Zburst_retry r = b.retry_paid(*burst_codecs[w], word, missed, t.paid_sets, caches[w],
                                        left > t.paid.spent ? left - t.paid.spent : 0,
                                        free_due && t.paid_sets == from_set ? &settled : nullptr);
    t.paid_sets = b.sets();
    t.paid.spent += r.spent;
    t.paid.capped = r.capped;
    t.paid.rc = r.rc;
    t.paid.last_charged = r.last_charged;
    if (r.rc != Z_FAIL) std::memcpy(bytes_of(i), word, n);
  };
  // Columns tried ahead at a time while the budget lasts: what they spend beyond it
  // is wasted. Each may spend all that is left, so a round takes as many columns as
  // the budget pays for at what the columns settled so far cost (one for every
  // worker before any did), and no more than a few tasks for every worker. The
  // patterns cost the budget nothing: once new sets are known, every column behind
  // tries them at once, in tasks of their own, and the columns they restore are
  // settled in turn without waiting for a round of their own.
  const z_ui32 per_task = 16, per_ahead_task = 256;
  const std::size_t ahead = static_cast<std::size_t>(per_task) * pool.size();
  z_ui64 paid_runs = 0, paid_columns = 0;
  std::size_t pos = 0, ahead_sets = 0;
  while (pos < failing.size()) {
    const z_ui64 left = b.budget_left();
    std::size_t round = ahead;
    if (paid_columns == 0)
      round = pool.size();
    else if (paid_runs > 0)
      round = static_cast<std::size_t>(std::min<z_ui64>(ahead, std::max<z_ui64>(pool.size(), left * paid_columns / paid_runs)));
    const std::size_t from = pos, end = left > 0 ? std::min(failing.size(), pos + round) : failing.size();
    if (b.sets() > 0) {
      if (got.empty()) got.resize(failing.size() * ZGEOM_BLOCK);
      const bool behind = b.sets() > ahead_sets;
      const std::size_t free_end = behind ? failing.size() : end;
      ahead_sets = b.sets();
      // Tasks of a few dozen columns once the budget is gone: their rows copied once.
      const std::size_t most = left > 0 ? per_task : 4 * per_task;
      const std::size_t per = std::max<std::size_t>(1, std::min<std::size_t>(most, (end - from) / pool.size()));
      const std::size_t paying = (end - from + per - 1) / per;
      const std::size_t per_free =
          std::max<std::size_t>(per, std::min<std::size_t>(per_ahead_task, (free_end - end) / pool.size()));
      const std::size_t freeing = (free_end - end + per_free - 1) / per_free;
      pool.run(0, Z_pool::Work(), Z_pool::Done(), static_cast<z_ui32>(paying + freeing), [&](unsigned w, z_ui32 t) {
        const bool pay = t < paying;
        const std::size_t i0 = pay ? from + t * per : end + (t - paying) * per_free;
        const std::size_t i1 = std::min(pay ? end : free_end, i0 + (pay ? per : per_free));
        auto due = [&](std::size_t i) { return to_try(i) || (pay && paid_due(i)); };
        std::size_t a = i0, z = i1;
        while (a < z && !due(a)) ++a;
        while (z > a && !due(z - 1)) --z;
        if (a == z) return;
        Column_run run;
        run.load(band, failing[a], failing[z - 1], z - a);
        for (std::size_t i = a; i < z; ++i) try_on(w, i, left, run, pay);
      });
    }
    // Column by column: its tries paid for, and a search where they failed. Behind
    // the round, the columns the patterns restored.
    while (pos < failing.size()) {
      const std::size_t i = pos;
      const Tries &t = tries[i];
      if (i >= end && t.free_rc == Z_FAIL) break;
      ++pos;
      const z_ui32 q = failing[i], c = band.c0 + q;
      if (t.free_rc == Z_FAIL) {
        paid_runs += t.paid.spent;
        ++paid_columns;
      }
      if (t.free_rc != Z_FAIL || b.settle(t.paid)) {
        res[q] = t.free_rc != Z_FAIL ? t.free_rc : t.paid.rc;
        std::memcpy(out(q), bytes_of(i), zgeom_block_bytes(size, c));
        continue;
      }
      if (!b.can_search()) continue;
      const std::size_t known = b.sets();
      z_ui8 word[ZGEOM_COLUMN];
      zgeom_gather(band.rows, band.pitch, q, word);
      const z_ui16 rc = b.search(pool, burst_codecs, word, missing_rows(missing, c));
      if (rc != Z_FAIL) {
        res[q] = rc;
        std::memcpy(out(q), word, zgeom_block_bytes(size, c));
      }
      // New sets: the columns behind this one try them first.
      if (b.sets() > known) break;
    }
  }
}

// The failing columns of a band located together with their neighbours (zjoint.h);
// those restored leave `failing`. Only columns whose unique decode failed: one that
// the rules doubted (zeros that may be damage) stays theirs to decide.
void Z_perem::locate_jointly(const Z_band &band, const Z_missing *missing, std::vector<z_ui32> &failing, z_ui16 *res,
                             const z_ui16 *ures, const std::function<z_ui8 *(z_ui32)> &out,
                             const std::vector<Zjoint_ahead> *ahead) {
  z_ui16 g[256];
  if ((failing.empty() && !ahead) || rsc.get_gen(g) != ZGEOM_NPAR) return;
  std::vector<z_ui32> open;
  // A column missing as many rows as it has parity (an image cut short before row
  // 140) has no check left to locate anything with.
  z_ui16 lost[ZGEOM_COLUMN];
  for (z_ui32 q : failing)
    if (ures[q] == Z_FAIL && !(missing && missing->column_rows(kper, band.c0 + q, lost) >= ZGEOM_NPAR)) open.push_back(q);
  joint.band(workers(), Zjoint_band{band.rows, band.pitch, band.c0, band.W}, open,
             [&](z_ui32 c) { return missing_rows(missing, c); }, res, out, ahead);
  failing.erase(std::remove_if(failing.begin(), failing.end(), [&](z_ui32 q) { return res[q] != Z_FAIL; }),
                failing.end());
}

// Fill-ins for the columns `todo` of a band, which neither the unique decode nor the
// rules restore: bursts that may end in zeros (searched for on their own, so that
// what is proposed does not depend on where bands end), then, tile by tile, long
// runs of zeros as erasures, then the data rows as received. res (per band column)
// and the bytes at out(q) get what restores.
void Z_perem::fill_band(const Z_band &band, const Z_missing *missing, const std::vector<z_ui32> &todo, z_ui16 *res,
                        const std::function<z_ui8 *(z_ui32)> &out) {
  infer_bursts(band, missing, fill_bursts, todo, res, out);
  std::vector<std::vector<z_ui32>> per_tile(tiles_of(band.W));
  for (z_ui32 q : todo)
    if (res[q] == Z_FAIL) per_tile[q / ZGEOM_TILE].push_back(q);
  workers().run(0, Z_pool::Work(), Z_pool::Done(), static_cast<z_ui32>(per_tile.size()), [&](unsigned w, z_ui32 t) {
    if (per_tile[t].empty()) return;
    Z_rsco &codec = burst_codec(w);
    z_ui32 q0, W;
    tile_range(t, band.W, q0, W);
    // The runs of zeros once a column can take them: one cut short before row 140
    // has more rows missing than erasures can fill.
    std::vector<Zrows> runs;
    Column_run run;
    run.load(band, per_tile[t].front(), per_tile[t].back(), per_tile[t].size());
    for (z_ui32 q : per_tile[t]) {
      z_ui8 word[300] = {0};
      run.gather(q, word);
      const z_ui32 c = band.c0 + q;
      const Zrows missed = missing_rows(missing, c);
      if (runs.empty() && missed.count() < ZGEOM_NPAR) {
        runs.resize(W);
        zjudge_zero_runs(band.rows + q0, band.pitch, W, runs.data());
      }
      z_ui16 rc = runs.empty() ? static_cast<z_ui16>(Z_FAIL) : zjudge_fill_zero_runs(codec, word, runs[q - q0], missed);
      if (rc == Z_FAIL && zjudge_data_rows_stand(word, missed)) rc = 0;
      if (rc == Z_FAIL) continue;
      res[q] = rc;
      std::memcpy(out(q), word, zgeom_block_bytes(size, c));
    }
  });
}

// Whether the joint location's budget pays for every attempt of a band whose tiles
// were settled ahead (ahead[t].rows known) or not: the groups of the first, and as
// many attempts as a tile can make for each of the others with a column failing.
bool Z_perem::ahead_paid(const Z_band &band, const std::vector<z_ui16> &res,
                         const std::vector<Zjoint_ahead> &ahead) const {
  z_ui64 groups = 0;
  z_ui32 tiles = 0;
  for (z_ui32 t = 0; t < ahead.size(); ++t) {
    groups += ahead[t].groups;
    if (!ahead[t].rows.empty()) continue;
    z_ui32 q0, W;
    tile_range(t, band.W, q0, W);
    tiles += std::any_of(res.begin() + q0, res.begin() + q0 + W, [](z_ui16 r) { return r == Z_FAIL; });
  }
  return joint.pays_for(groups, tiles);
}

void Z_perem::decode_band(const Z_band &band, z_ui8 *plain, const Z_missing *missing, z_ui32 nside,
                          const Z_pool::Work &side) {
  if (missing && missing->empty()) missing = nullptr;
  std::vector<z_ui16> res(band.W), ures(band.W);
  std::vector<std::vector<Zjudge_unique>> unique(tiles_of(band.W));
  std::vector<z_ui32> prefix(ZGEOM_CODE, 0);
  const bool proven = proven_prefix(band, prefix);
  const z_ui64 len = plain_from(size, band.c0);
  // Tiles settled ahead through the rows of a proven run, as the joint location
  // would settle them, where its budget pays for every attempt the band makes.
  z_ui16 g[256];
  bool settle_ahead = bulk_ok && rsc.get_gen(g) == ZGEOM_NPAR && joint.budget_left() > 0;
  std::vector<Zjoint_ahead> ahead(settle_ahead ? tiles_of(band.W) : 0);
  const Zrows *joint_rows = joint.last_rows();
  // Which columns decoded to content, found by each tile's task as it ends.
  std::vector<char> content(band.W, 0);
  std::vector<z_ui32> tile_content(tiles_of(band.W), 0);
  if (bulk_ok) {
    auto work = [&](unsigned w, z_ui32 t) {
      z_ui32 q0, W;
      tile_range(t, band.W, q0, W);
      const z_ui64 off = static_cast<z_ui64>(ZGEOM_BLOCK) * q0;
      z_ui32 own[ZGEOM_CODE];
      const bool reached = proven && tile_prefix(prefix, q0, W, own);
      bulk->decode_tile(w, band.rows + q0, band.pitch, W, plain + off, len - off, res.data() + q0, missing, kper,
                        band.c0 + q0, &head_zeroed, reached ? own : nullptr, &bursts, ures.data() + q0, &unique[t],
                        joint_rows, settle_ahead ? &ahead[t] : nullptr);
      tile_content[t] = content_of(band.c0, q0, W, plain + off, res.data() + q0, content.data() + q0);
    };
    workers().run(tiles_of(band.W), work, Z_pool::Done(), nside, side);
    if (settle_ahead && !ahead_paid(band, res, ahead)) {
      // Where the budget might run out within the band, the location decides alone.
      std::vector<z_ui32> redo;
      for (z_ui32 t = 0; t < ahead.size(); ++t)
        if (!ahead[t].rows.empty()) redo.push_back(t);
      settle_ahead = false;
      workers().run(static_cast<z_ui32>(redo.size()), [&](unsigned w, z_ui32 i) { work(w, redo[i]); }, Z_pool::Done());
      ahead.clear();
    }
  } else {
    decode_band_columns(band, plain, missing, res.data(), proven ? &prefix : nullptr, ures.data(), unique);
    for (z_ui32 i = 0; i < nside; ++i) side(0, i);
    tile_content[0] = content_of(band.c0, 0, band.W, plain, res.data(), content.data());
  }
  auto plain_of = [&](z_ui32 q) { return plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q; };
  std::vector<z_ui32> failing;
  for (z_ui32 q = 0; q < band.W; ++q)
    if (res[q] == Z_FAIL) failing.push_back(q);
  // The columns whose bytes may change after their tile: those failing it, and
  // those the verdict composes.
  std::vector<z_ui32> changed = failing;
  locate_jointly(band, missing, failing, res.data(), ures.data(), plain_of, settle_ahead ? &ahead : nullptr);
  infer_bursts(band, missing, bursts, failing, res.data(), plain_of);
  const bool alike = judge_band(band, plain, missing, len, res, ures, unique);
  band_received = alike && as_received(band, missing, res);
  for (const Zverdict_column &v : weighed) changed.push_back(v.q);
  const z_ui32 ncontent_tiles = std::accumulate(tile_content.begin(), tile_content.end(), z_ui32{0});
  account_band(band, res.data(), plain, content, ncontent_tiles, changed);
}

// Whether the columns of a band that every reading decodes alike (res) are their
// codewords as received: no byte of them missing, none corrected, and the padding
// of a short last block the bytes coding puts there (the checksums cover it, the
// decode does not look at it otherwise).
bool Z_perem::as_received(const Z_band &band, const Z_missing *missing, const std::vector<z_ui16> &res) const {
  for (z_ui32 q = 0; q < band.W; ++q)
    if (res[q] != 0) return false;
  if (missing) {
    std::vector<Zrows> lost(band.W);
    if (missing->band_rows(kper, band.c0, band.W, lost.data())) return false;
  }
  const z_ui32 last = zgeom_blocks(size), n = zgeom_block_bytes(size, last);
  if (n < ZGEOM_BLOCK && last >= band.c0 && last - band.c0 < band.W) {
    z_ui8 pad[ZGEOM_BLOCK];
    zgeom_pad(pad, n);
    for (z_ui32 j = n; j < ZGEOM_BLOCK; ++j)
      if (band.rows[j * band.pitch + (last - band.c0)] != pad[j]) return false;
  }
  return true;
}

// The readings of a band for the verdict: the columns whose unique decode and the
// rules' differ, and, when the digest can decide, fill-ins for those that neither
// restores. Whether there are none: every reading decodes the band alike.
bool Z_perem::judge_band(const Z_band &band, z_ui8 *plain, const Z_missing *missing, z_ui64 len,
                         const std::vector<z_ui16> &res, const std::vector<z_ui16> &ures,
                         const std::vector<std::vector<Zjudge_unique>> &unique) {
  const z_ui64 band_len = std::min<z_ui64>(len, static_cast<z_ui64>(ZGEOM_BLOCK) * band.W);
  if (readings_alike(band, res, ures, unique)) {
    // No column for the verdict to weigh: what the general case below comes to
    // then, without its passes over the band.
    sample_corrections(band, plain, res);
    weighed.clear();
    verdict.compose(band_seq++ % 2, band.c0, band.W, plain, band_len, res.data(), weighed);
    return true;
  }
  std::vector<const z_ui8 *> ubytes(band.W, nullptr);
  for (z_ui32 t = 0; t < unique.size(); ++t)
    for (const Zjudge_unique &u : unique[t]) ubytes[t * ZGEOM_TILE + u.q] = u.bytes;
  std::vector<z_ui16> xres;
  std::vector<z_ui8> xbytes;
  std::vector<z_ui32> slot_of;
  if (verdict.judging()) {
    std::vector<z_ui32> todo;
    for (z_ui32 q = 0; q < band.W; ++q)
      if (res[q] == Z_FAIL && ures[q] == Z_FAIL) todo.push_back(q);
    if (!todo.empty()) {
      xres.assign(band.W, Z_FAIL);
      slot_of.assign(band.W, 0);
      for (z_ui32 i = 0; i < todo.size(); ++i) slot_of[todo[i]] = i;
      xbytes.assign(todo.size() * static_cast<std::size_t>(ZGEOM_BLOCK), 0);
      fill_band(band, missing, todo, xres.data(),
                [&](z_ui32 q) { return xbytes.data() + static_cast<std::size_t>(ZGEOM_BLOCK) * slot_of[q]; });
    }
  }
  sample_corrections(band, plain, res);
  // Whether the columns the rules left as received read their data rows as received,
  // tile by tile on the workers.
  auto filled = [&](z_ui32 q) { return !xres.empty() && xres[q] != Z_FAIL; };
  auto judged = [&](z_ui32 q) { return ures[q] != res[q] || ubytes[q] || filled(q); };
  std::vector<char> as_received(band.W, 0);
  bool any = false;
  for (z_ui32 q = 0; q < band.W && !any; ++q) any = res[q] == Z_FAIL && judged(q);
  if (any) workers().run(0, Z_pool::Work(), Z_pool::Done(), tiles_of(band.W), [&](unsigned, z_ui32 t) {
    z_ui32 q0, W;
    tile_range(t, band.W, q0, W);
    z_ui32 qa = q0 + W, qb = q0, n = 0;
    for (z_ui32 q = q0; q < q0 + W; ++q)
      if (res[q] == Z_FAIL && judged(q)) {
        qa = std::min(qa, q);
        qb = q;
        ++n;
      }
    if (n == 0) return;
    Column_run run;
    run.load(band, qa, qb, n);
    for (z_ui32 q = qa; q <= qb; ++q) {
      if (res[q] != Z_FAIL || !judged(q)) continue;
      z_ui8 word[ZGEOM_COLUMN];
      run.gather(q, word);
      const z_ui32 m = zgeom_block_bytes(size, band.c0 + q);
      as_received[q] = std::memcmp(word, plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q, m) == 0;
    }
  });
  std::vector<Zverdict_column> &cols = weighed;
  cols.clear();
  for (z_ui32 q = 0; q < band.W; ++q) {
    if (!judged(q)) continue;
    Zverdict_column v;
    v.q = q;
    v.unique = ures[q];
    v.rules = res[q];
    v.unique_bytes = ubytes[q];
    if (filled(q)) {
      v.fill = xres[q];
      v.fill_bytes = xbytes.data() + static_cast<std::size_t>(ZGEOM_BLOCK) * slot_of[q];
    }
    // The rules left the column as received: its data rows can be read again.
    if (res[q] == Z_FAIL) v.rules_received = as_received[q] != 0;
    cols.push_back(v);
  }
  verdict.compose(band_seq++ % 2, band.c0, band.W, plain, band_len, res.data(), cols);
  return cols.empty();
}

// Whether judge_band finds no column of a band to weigh, seen at once: the unique
// decode and the rules gave the same result for every column, none failed (so none
// takes a fill-in) and no unique decode kept bytes of its own.
bool Z_perem::readings_alike(const Z_band &band, const std::vector<z_ui16> &res, const std::vector<z_ui16> &ures,
                             const std::vector<std::vector<Zjudge_unique>> &unique) const {
  if (!std::all_of(unique.begin(), unique.end(), [](const std::vector<Zjudge_unique> &u) { return u.empty(); }))
    return false;
  if (std::memcmp(res.data(), ures.data(), sizeof(z_ui16) * band.W) != 0) return false;
  return std::none_of(res.begin(), res.begin() + band.W, [](z_ui16 r) { return r == Z_FAIL; });
}

// A few bytes the rules' corrections set in each tile of a band, for zjudge_shift:
// the tiles looked at on the workers (a correction outside the data rows leaves a
// whole tile's columns to look through), their samples taken in tile order.
void Z_perem::sample_corrections(const Z_band &band, const z_ui8 *plain, const std::vector<z_ui16> &res) {
  if (shift_samples.size() >= ZJUDGE_SHIFT_SAMPLES) return;
  // A band without a correction has no sample to give: its tiles are not looked at.
  if (std::none_of(res.begin(), res.end(), [](z_ui16 r) { return r != 0 && r != Z_FAIL; })) return;
  // An image of few tiles gives more of each.
  const z_ui32 tiles = tiles_of(inside_columns());
  const z_ui32 per_tile = std::max(ZJUDGE_SHIFT_PER_TILE, ZJUDGE_SHIFT_SAMPLES / std::max<z_ui32>(tiles, 1));
  std::vector<std::vector<Zshift_sample>> of_tile(tiles_of(band.W));
  workers().run(0, Z_pool::Work(), Z_pool::Done(), tiles_of(band.W), [&](unsigned, z_ui32 t) {
    z_ui32 q0, W, taken = 0;
    tile_range(t, band.W, q0, W);
    // The tile's data rows as received, a column after another, once a column asks:
    // each column's bytes then lie side by side with its restored ones, and a word
    // of eight that the corrections left alone is passed over at once.
    std::vector<z_ui8> received;
    for (z_ui32 q = q0; q < q0 + W && taken < per_tile; ++q) {
      if (res[q] == Z_FAIL || res[q] == 0) continue;
      const z_ui32 c = band.c0 + q, n = zgeom_block_bytes(size, c);
      const z_ui8 *got = plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q;
      if (received.empty()) {
        received.resize(static_cast<std::size_t>(ZGEOM_BLOCK) * W);
        zgfv_rows_to_columns(band.rows + q0, band.pitch, W, ZGEOM_BLOCK, received.data(), ZGEOM_BLOCK);
      }
      const z_ui8 *was = received.data() + static_cast<std::size_t>(ZGEOM_BLOCK) * (q - q0);
      for (z_ui32 j = 0; j < n && taken < per_tile; ++j) {
        if (j % 8 == 0 && j + 8 <= n && std::memcmp(got + j, was + j, 8) == 0) {
          j += 7;
          continue;
        }
        if (got[j] == 0 || got[j] == was[j]) continue;
        of_tile[t].push_back(Zshift_sample{zgeom_offset(j, c, kper), got[j]});
        ++taken;
      }
    }
  });
  for (z_ui32 t = 0; t < of_tile.size() && shift_samples.size() < ZJUDGE_SHIFT_SAMPLES; ++t)
    shift_samples.insert(shift_samples.end(), of_tile[t].begin(), of_tile[t].end());
}

void Z_perem::digest_band(const z_ui8 *plain, z_ui64 n) { verdict.feed(fed_seq++ % 2, plain, n); }

z_ui16 Z_perem::decode_result() const {
  if (incomplete()) return Z_FAIL;
  return vfix >= Z_FAIL ? static_cast<z_ui16>(Z_FAIL - 1) : static_cast<z_ui16>(vfix);
}

z_ui16 Z_perem::decode(z_pui8 p_in, z_ui32 ssize) { return decode(p_in, ssize, nullptr); }

z_ui16 Z_perem::decode(z_pui8 p_in, z_ui32 ssize, const Z_missing *missing) {
  refused = false;
  nfix = nfixed = nfail = ncontent = 0;
  vfix = vfixed = vlost = 0;
  guessed = false;
  // The restored bytes go to the output buffer, which is kept when it is large
  // enough.
  class Output : public Zmemory_sink {
   public:
    explicit Output(Z_perem &z) : Zmemory_sink(nullptr, 0), z(z) {}
    bool take(z_ui64 len) override {
      if (!z.reserve(static_cast<z_ui32>(len + 7))) return false;
      reset(z.p_out, len);
      return true;
    }

   private:
    Z_perem &z;
  } out(*this);
  const Zdecoder_end end = Z_decoder::decode_in_memory(*this, p_in, ssize, missing, out);
  // Without memory for its buffers nothing is restored.
  refused = end == ZDECODER_NO_MEMORY;
  if (end != ZDECODER_DONE) return Z_FAIL;
  return decode_result();
}
