// The decode of several copies of one image together (zband.h): the copies read
// as one by the merge rule, and each one's readings proposed in turn where the
// merge lost bytes.
#include "zband.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include "zband_int.h"
#include "zdrive_out.h"
#include "zgeom.h"
#include "zmem.h"
#include "zmerge.h"
#include "zplat.h"
#include "zrsco.h"

using namespace zband_int;

namespace {
// Columns a band of copies read together: a band's rows are held once for each
// copy beside the pooled ones, two bands at a time (about 60 MiB for three
// copies at the wider bands); wider bands keep more workers busy in the decode of
// a band whose columns are all damaged. Up to three copies the wider ones.
const z_ui32 POOL_COLUMNS = 16384, POOL_COLUMNS_MANY = 8192;
// Bytes of a pooled read merged at a time.
const z_ui32 POOL_PIECE = 65536;
// Columns of a band a task surveys (and tries the copies' own readings of).
const z_ui32 SURVEY_COLUMNS = 512;

// The block codec of the thread that tries a copy's reading of a codeword.
struct Try_codec {
  Z_rsco rs{ZGEOM_INFO - 12};
};

// What the copies read of the rows 0..254 of a band, kept beside the pooled rows
// until the band is decoded: a codeword the pool loses (more erasures where the
// copies disagree than it has parity) may be whole in one copy.
class Band_reads {
 public:
  // Room for n copies' rows of bands of up to `pitch` columns.
  void reserve(unsigned n, z_ui32 w) {
    copies = n;
    pitch = w;
    const std::size_t rows = static_cast<std::size_t>(ZGEOM_CODE) * pitch;
    bytes.resize(n * rows);
    lost.resize(n * rows);
    erased.resize(rows);
    uncounted.resize(pitch);
    sets.resize(pitch);
  }
  z_ui8 *copy_bytes(unsigned i, z_ui32 j) { return bytes.data() + (static_cast<std::size_t>(i) * ZGEOM_CODE + j) * pitch; }
  z_ui8 *copy_lost(unsigned i, z_ui32 j) { return lost.data() + (static_cast<std::size_t>(i) * ZGEOM_CODE + j) * pitch; }
  z_ui8 *erasures(z_ui32 j) { return erased.data() + static_cast<std::size_t>(j) * pitch; }

  z_ui32 c0 = 0, W = 0;          // the band's columns, set by the read of its row 0
  z_ui8 *rows[ZGEOM_CODE] = {};  // where its pooled rows went
  // Erasures of each column where some copy read a value: bytes the copies do not
  // agree on, whose erasures are no corrections.
  std::vector<z_ui16> uncounted;
  std::vector<Zrows> sets;  // each column's erasures, for the decoder
  unsigned copies = 0;
  z_ui32 pitch = 0;

 private:
  std::vector<z_ui8> bytes, lost, erased;  // copy i's row j at (i * 255 + j) * pitch
};

// Whether the word (255 bytes) with the erasures rows[0 .. nrows) decodes, by the
// block codec and its checksums: the evidence every column decodes by.
bool decodes(Z_rsco &rs, const z_ui8 *word, const z_ui16 *rows, z_ui32 nrows) {
  if (nrows > ZGEOM_NPAR) return false;
  z_ui8 data[300] = {0};
  std::memcpy(data, word, ZGEOM_CODE);
  return (nrows ? rs.decode_eras(data, rows, nrows) : rs.decode(data)) != Z_FAIL;
}

// Column q of band b as copy i reads it, into word; what it lacks (missing, or
// zeros proven damage) read as zero and into rows, their number returned.
z_ui32 copy_reading(Band_reads &b, unsigned i, z_ui32 q, z_ui8 *word, z_ui16 *rows) {
  z_ui32 n = 0;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    const bool lost = b.copy_lost(i, j)[q] != 0;
    word[j] = lost ? 0 : b.copy_bytes(i, j)[q];
    if (lost) rows[n++] = static_cast<z_ui16>(j);
  }
  return n;
}

// Puts the word, with the erasures rows[0 .. n), in the pooled rows of column q.
void put_reading(Band_reads &b, z_ui32 q, const z_ui8 *word, const z_ui16 *rows, z_ui32 n) {
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    b.rows[j][q] = word[j];
    b.erasures(j)[q] = 0;
  }
  for (z_ui32 r = 0; r < n; ++r) {
    b.rows[rows[r]][q] = 0;
    b.erasures(rows[r])[q] = 1;
  }
}
}  // namespace

namespace zband_int {
// The copies of one image of a run, read as one by the merge rule (zmerge.h): each
// through its own reader, as it would be read alone (its alignment, its unreadable
// sectors and what was cut off of it missing), and merged byte for byte. The
// erasures of a band's rows are kept beside its place in the ring until the band
// is decoded.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  // Segment seg of a copy read from src, as found alone.
  void add(const Source &src, Segment &seg) {
    readers.emplace_back(src, seg.base, seg.size, seg.missing, seg.align.empty() ? nullptr : &seg.align);
    missing.push_back(&seg.missing);
  }
  // The image's depth, once its header is known.
  void set_depth(z_ui32 d) { depth = d; }
  // n bytes of the pooled image at off into buf; erasures read as zero, and with
  // `flags` they are marked there (1). In pieces: the copies' bytes of a piece are
  // held side by side on each thread.
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf, z_ui8 *flags = nullptr) const {
    for (z_ui32 done = 0; done < n; done += POOL_PIECE) {
      const z_ui32 m = n - done < POOL_PIECE ? n - done : POOL_PIECE;
      read_piece(off + done, m, buf + done, flags ? flags + done : nullptr);
    }
  }
  // Keeps the copies' readings of the bands, of up to w columns, until each is
  // decoded (band_missing), with the workers to try them on.
  void keep_bands(z_ui32 w, Z_perem &z) {
    for (Band_reads &b : bands) b.reserve(static_cast<unsigned>(readers.size()), w);
    workers = &z.workers();
    decoder = &z;
  }
  // Row j of band k (W columns from c0 on, at most the width the bands were kept
  // for) into row, pooled; the copies' readings and the erasures kept beside it.
  void read_band_row(z_ui32 k, z_ui32 j, z_ui32 c0, z_ui32 W, z_ui8 *row) const {
    Band_reads &b = bands[k % IN_FLIGHT];
    if (j == 0) {
      b.c0 = c0;
      b.W = W;
    }
    b.rows[j] = row;
    z_ui8 *kb[ZMERGE_MOST], *kl[ZMERGE_MOST];
    for (unsigned i = 0; i < b.copies; ++i) {
      kb[i] = b.copy_bytes(i, j);
      kl[i] = b.copy_lost(i, j);
    }
    read_piece(zgeom_offset(j, c0, depth), W, row, b.erasures(j), kb, kl);
  }
  // The erasures of band k, once the codewords the pool loses that a copy holds
  // whole are that copy's readings: the band's flags themselves, held until the
  // band after next is read.
  Z_missing band_missing(z_ui32 k) const {
    Band_reads &b = bands[k % IN_FLIGHT];
    const bool any = take_whole_readings(b);
    Z_missing m;
    m.over_band(depth, b.c0, b.W, b.sets.data(), any);
    const Band_reads *now = &b;
    decoder->uncounted_at([now](z_ui32 c) { return c >= now->c0 && c - now->c0 < now->W ? now->uncounted[c - now->c0] : 0u; });
    return m;
  }

  // Of the check bytes of copies a and b at the depth of the image that both read
  // and neither reads as zero, how many are alike, and of how many (up to about a
  // million): copies of one image agree where neither is damaged, images of
  // different files on about one in 256.
  void likeness(unsigned a, unsigned b, z_ui64 &alike, z_ui64 &of) const {
    alike = of = 0;
    // A piece of every check row, the pieces spread over the columns.
    const z_ui32 n = std::min<z_ui32>(depth > 1 ? depth - 1 : 0, 8192);
    std::vector<z_ui8> x(n), y(n), mx(n), my(n);
    for (z_ui32 j = ZGEOM_INFO; j < ZGEOM_CODE && n > 0; ++j) {
      const z_ui64 spread = static_cast<z_ui64>(j - ZGEOM_INFO) * (depth - 1 - n) / (ZGEOM_NPAR - 1);
      const z_ui64 at = zgeom_offset(j, 1 + static_cast<z_ui32>(spread), depth);
      readers[a].read(at, n, x.data());
      readers[b].read(at, n, y.data());
      missing[a]->flags(at, n, mx.data());
      missing[b]->flags(at, n, my.data());
      for (z_ui32 q = 0; q < n; ++q) {
        if (mx[q] || my[q] || !x[q] || !y[q]) continue;
        ++of;
        alike += x[q] == y[q];
      }
    }
  }
  // From now on every byte that copy i reads, its zeros too, is its reading, and
  // the others fill in what it lacks (-1: none).
  void propose(int i) { prefer = i; }
  // From now on, codeword by codeword: each column whose copies disagree and whose
  // pooled reading does not decode takes the reading of a copy that does.
  void codeword_by_codeword(bool on) { by_codeword = on; }
  z_ui32 get_depth() const { return depth; }

 private:
  // The pooled bytes of a piece; with keep_bytes and keep_lost, each copy's
  // readings of it and what it lacks go there (n bytes each).
  void read_piece(z_ui64 off, z_ui32 n, z_ui8 *buf, z_ui8 *flags, z_ui8 *const *keep_bytes = nullptr,
                  z_ui8 *const *keep_lost = nullptr) const {
    const unsigned nc = static_cast<unsigned>(readers.size());
    struct Piece {
      std::vector<z_ui8> bytes, lost, erasures;
    };
    Piece &piece = zpool_local<Piece>();
    std::vector<z_ui8> &bytes = piece.bytes, &lost = piece.lost, &erasures = piece.erasures;
    if (!keep_bytes) {
      bytes.resize(static_cast<std::size_t>(nc) * n);
      lost.resize(bytes.size());
    }
    const z_ui8 *r[ZMERGE_MOST];
    z_ui8 *m[ZMERGE_MOST];
    for (unsigned i = 0; i < nc; ++i) {
      z_ui8 *b = keep_bytes ? keep_bytes[i] : bytes.data() + static_cast<std::size_t>(i) * n;
      readers[i].read(off, n, b);
      r[i] = b;
      m[i] = keep_lost ? keep_lost[i] : lost.data() + static_cast<std::size_t>(i) * n;
      missing[i]->flags(off, n, m[i]);
    }
    zmerge_prove_zeros(r, m, nc, n);
    // The copy proposed stands by all its readings, its zeros too.
    if (prefer >= 0) missing[prefer]->flags(off, n, m[prefer]);
    if (!flags) {
      erasures.resize(n);
      flags = erasures.data();
    }
    zmerge_row(r, m, nc, n, buf, flags, prefer);
  }

  // Columns q0 .. q0 + n - 1 of band b surveyed: their erasures, how many of them
  // are no corrections (b.uncounted), and whether the copies disagree anywhere in
  // them (differ, when given).
  void survey(Band_reads &b, z_ui32 q0, z_ui32 n, z_ui16 *count, z_ui8 *differ) const {
    // Counted a byte wide (at most 255 rows), the flags being 0 or 1.
    z_ui8 all_lost[SURVEY_COLUMNS], e_count[SURVEY_COLUMNS] = {}, u_count[SURVEY_COLUMNS] = {};
    if (differ) std::fill(differ, differ + n, 0);
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
      const z_ui8 *e = b.erasures(j) + q0, *row = b.rows[j] + q0;
      std::copy(b.copy_lost(0, j) + q0, b.copy_lost(0, j) + q0 + n, all_lost);
      for (unsigned i = 1; i < b.copies; ++i) {
        const z_ui8 *l = b.copy_lost(i, j) + q0;
        for (z_ui32 q = 0; q < n; ++q) all_lost[q] &= l[q];
      }
      for (unsigned i = 0; i < b.copies && differ; ++i) {
        const z_ui8 *r = b.copy_bytes(i, j) + q0;
        for (z_ui32 q = 0; q < n; ++q) differ[q] |= static_cast<z_ui8>(r[q] != row[q]);
      }
      for (z_ui32 q = 0; q < n; ++q) {
        e_count[q] = static_cast<z_ui8>(e_count[q] + e[q]);
        u_count[q] = static_cast<z_ui8>(u_count[q] + (e[q] & (all_lost[q] ^ 1)));
      }
    }
    std::copy(e_count, e_count + n, count);
    std::copy(u_count, u_count + n, b.uncounted.data() + q0);
    // The columns' sets of erasures, a row's flags at a time into their words of
    // rows (a third of them set where the copies disagree often: a branch for each
    // would be a guess).
    z_ui64 words[SURVEY_COLUMNS];
    for (z_ui32 q = 0; q < n; ++q) b.sets[q0 + q] = Zrows();
    for (z_ui32 k = 0; k < 4; ++k) {
      std::fill(words, words + n, 0);
      for (z_ui32 j = 64 * k; j < 64 * k + 64 && j < ZGEOM_CODE; ++j) {
        const z_ui8 *e = b.erasures(j) + q0;
        for (z_ui32 q = 0; q < n; ++q) words[q] |= static_cast<z_ui64>(e[q] & 1) << (j - 64 * k);
      }
      for (z_ui32 q = 0; q < n; ++q) b.sets[q0 + q].add_word(k, words[q]);
    }
  }

  // The columns of band b surveyed, and those the pool loses given the reading of a
  // copy that decodes alone where one does: lost for certain, more erasures than
  // the code has parity; codeword by codeword (after a decode that lost blocks),
  // also every column whose copies disagree anywhere and whose pooled reading does
  // not decode. Whether the band has erasures then.
  bool take_whole_readings(Band_reads &b) const {
    if (b.W == 0) return false;
    const z_ui32 tasks = (b.W + SURVEY_COLUMNS - 1) / SURVEY_COLUMNS;
    std::atomic<bool> any{false};
    workers->run(0, Z_pool::Work(), Z_pool::Done(), tasks, [&](unsigned, z_ui32 t) {
      const z_ui32 q0 = t * SURVEY_COLUMNS, n = std::min(SURVEY_COLUMNS, b.W - q0);
      z_ui16 count[SURVEY_COLUMNS];
      z_ui8 differ[SURVEY_COLUMNS];
      survey(b, q0, n, count, by_codeword ? differ : nullptr);
      Z_rsco *rs = nullptr;
      bool erased = false;
      for (z_ui32 q = 0; q < n; ++q) {
        const bool open = b.copies > 1 && (count[q] > ZGEOM_NPAR || (by_codeword && (differ[q] || count[q])));
        if (open && !rs) {
          rs = &zpool_local<Try_codec>().rs;
          z_ui16 g[256];
          if (rs->get_gen(g) != ZGEOM_NPAR) rs = nullptr;
        }
        if (open && rs && take_whole_reading(b, q0 + q, count[q], *rs)) count[q] = recount(b, q0 + q);
        erased = erased || count[q] > 0;
      }
      if (erased) any = true;
    });
    return any;
  }

  // The erasures of column q of band b after it took a copy's reading, and how many
  // of them are no corrections (b.uncounted).
  z_ui16 recount(Band_reads &b, z_ui32 q) const {
    z_ui16 n = 0, u = 0;
    b.sets[q] = Zrows();
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
      if (!b.erasures(j)[q]) continue;
      ++n;
      b.sets[q].add(j);
      bool read = false;
      for (unsigned i = 0; i < b.copies; ++i) read = read || !b.copy_lost(i, j)[q];
      u = static_cast<z_ui16>(u + read);
    }
    b.uncounted[q] = u;
    return n;
  }

 public:
  // Column c at depth d as pooled into word (255 bytes), its erasures into rows,
  // their number returned; into uncounted, how many of them some copy read a value
  // of (no corrections).
  z_ui32 column_of(z_ui32 d, z_ui32 c, z_ui8 *word, z_ui16 *rows, z_ui32 &uncounted) const {
    const unsigned nc = static_cast<unsigned>(readers.size());
    z_ui8 bytes[ZMERGE_MOST], lost[ZMERGE_MOST];
    z_ui8 *kb[ZMERGE_MOST], *kl[ZMERGE_MOST];
    for (unsigned i = 0; i < nc; ++i) {
      kb[i] = bytes + i;
      kl[i] = lost + i;
    }
    z_ui32 n = 0;
    uncounted = 0;
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
      z_ui8 erased = 0;
      read_piece(zgeom_offset(j, c, d), 1, word + j, &erased, kb, kl);
      if (!erased) continue;
      rows[n++] = static_cast<z_ui16>(j);
      uncounted += std::any_of(lost, lost + nc, [](z_ui8 l) { return l == 0; });
    }
    return n;
  }

 private:
  // Column q of band b (`erased` erasures pooled), when its pooled reading does not
  // decode, given a copy's reading that does: the copy's bytes with what it lacks
  // as erasures (its zeros proven damage among them), else its bytes as read with
  // only what it could not deliver as erasures (zeros the file holds, proven damage
  // by a copy whose garbage lies over them); codeword by codeword, also its bytes
  // with the pooled ones where it lacks them (a copy cut short, whose rows are
  // whole, with the other's behind them). A copy whose checksums hold as read is
  // tried first. Whether one was taken.
  bool take_whole_reading(Band_reads &b, z_ui32 q, z_ui32 erased, Z_rsco &rs) const {
    z_ui8 word[ZGEOM_CODE];
    z_ui16 rows[ZGEOM_CODE];
    if (erased <= ZGEOM_NPAR) {
      z_ui32 n = 0;
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
        word[j] = b.rows[j][q];
        if (b.erasures(j)[q]) rows[n++] = static_cast<z_ui16>(j);
      }
      if (decodes(rs, word, rows, n)) return false;
    }
    unsigned order[ZMERGE_MOST], n = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned i = 0; i < b.copies; ++i) {
        for (z_ui32 j = 0; j < ZGEOM_INFO; ++j) word[j] = b.copy_bytes(i, j)[q];
        if (zrsco_sums_match(word, (ZGEOM_INFO - 12) / 4) == (pass == 0)) order[n++] = i;
      }
    for (unsigned t = 0; t < n; ++t) {
      const unsigned i = order[t];
      z_ui32 nrows = copy_reading(b, i, q, word, rows);
      if (decodes(rs, word, rows, nrows)) {
        put_reading(b, q, word, rows, nrows);
        return true;
      }
      const z_ui32 proven = nrows;
      nrows = missing[i]->column_rows(depth, b.c0 + q, rows);
      if (nrows != proven) {
        for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) word[j] = b.copy_bytes(i, j)[q];
        if (decodes(rs, word, rows, nrows)) {
          put_reading(b, q, word, rows, nrows);
          return true;
        }
      }
      // The copy's readings with the pool's where it lacks them: the proposal of
      // that copy, one codeword at a time.
      if (!by_codeword || proven == 0) continue;
      nrows = 0;
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
        const bool own = !b.copy_lost(i, j)[q];
        word[j] = own ? b.copy_bytes(i, j)[q] : b.rows[j][q];
        if (!own && b.erasures(j)[q]) rows[nrows++] = static_cast<z_ui16>(j);
      }
      if (decodes(rs, word, rows, nrows)) {
        put_reading(b, q, word, rows, nrows);
        return true;
      }
    }
    return false;
  }

  z_ui32 depth = 0;
  std::vector<Image_reader> readers;
  std::vector<Z_missing *> missing;
  // The copies' readings of the bands held.
  mutable Band_reads bands[IN_FLIGHT];
  Z_pool *workers = nullptr;
  Z_perem *decoder = nullptr;
  int prefer = -1;
  bool by_codeword = false;
};

void pool_read(const Pool &pool, z_ui64 off, z_ui32 n, z_ui8 *buf) { pool.read(off, n, buf); }

void pool_band_row(const Pool &pool, z_ui32 k, z_ui32 j, z_ui32 c0, z_ui32 W, z_ui8 *row) {
  pool.read_band_row(k, j, c0, W, row);
}

Z_missing pool_band_missing(const Pool &pool, z_ui32 k) { return pool.band_missing(k); }
}  // namespace zband_int

namespace {
// The copies of a run: each one's input and the images found in it alone.
struct Copies {
  std::vector<std::unique_ptr<Source>> srcs;
  std::vector<std::vector<Segment>> segs;
  std::vector<std::unique_ptr<Pool>> pools;
  Zplat_scratch proposed;  // the restore of the proposals that proved out
  Copies() = default;
  Copies(const Copies &) = delete;
  Copies &operator=(const Copies &) = delete;
  ~Copies() { zplat_scratch_close(proposed); }
};

// Why the header of segment s of copy a and that of copy b show images of
// different files; empty when they may be one.
std::string unlike(const Zhead &a, const Zhead &b) {
  if (a.guessed || b.guessed) return "";
  if (a.length != b.length)
    return "their lengths differ (" + zrun_count(a.length, "byte", "bytes") + " and " +
           zrun_count(b.length, "byte", "bytes") + ")";
  if (a.digest != 0 && b.digest != 0 && a.digest != b.digest) return "their digests differ";
  return "";
}

// The best header of one image that the copies' own show: a header block that
// decoded, then one found by its records or copies of the length, else a guess.
const Zhead *best_header(const std::vector<const Segment *> &of) {
  const Zhead *best = &of[0]->head;
  auto rank = [](const Zhead &h) { return h.guessed ? 0 : h.rc == Z_FAIL ? (h.digest ? 2 : 1) : 3; };
  for (const Segment *s : of)
    if (rank(s->head) > rank(*best)) best = &s->head;
  return best;
}

// Decodes the pooled images once more, the copies' proposals as they are set, into
// a scratch file (c.proposed); true when that lost nothing: found is then its
// findings.
bool propose(Z_perem &z, const Ring &ring, Copies &c, std::vector<Segment> &pooled, const Run_size &r,
             Zrun_findings &found) {
  zplat_scratch_close(c.proposed);
  if (!zplat_scratch_open(c.proposed)) return false;
  Zplat_out out;
  zplat_out_over_scratch(out, c.proposed);
  Flow flow;
  std::FILE *const progress = z.get_progress();
  z.set_progress(nullptr);
  decode_run(z, ring, *c.srcs[0], pooled, r, out, flow);
  z.set_progress(progress);
  // A proposal stands only where the digest proves it.
  const Zrun_findings f = findings_of(z, pooled);
  if (!flow.ok() || zrun_lost(f) || !z.digest_confirmed()) return false;
  found = f;
  return true;
}

// The len restored bytes of the scratch file s into the output.
void copy_restored(const Zplat_scratch &s, Zplat_out &out, z_ui64 len, Flow &flow) {
  std::vector<z_ui8> buf(PLAIN_PIECE);
  for (z_ui64 off = 0; off < len && flow.write_ok; off += PLAIN_PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < PLAIN_PIECE ? len - off : PLAIN_PIECE);
    if (!zplat_read_at(s.f, buf.data(), off, n) || !zplat_out_write_at(out, buf.data(), off, n)) flow.write_ok = false;
  }
}

// Copy seg realigned alone at the depth and length of another copy's header h,
// when its own header search found neither a header block nor a shift: bytes
// inserted or dropped early move its header column's rows with the rest, and
// then nothing of it shows where its bytes went. Unchanged when that finds no
// realignment that its own header block confirms.
void realign_by(Z_perem &z, const Source &src, Segment &seg, const Zhead &h) {
  if (!seg.align.empty() || h.guessed || (!seg.head.guessed && seg.head.rc != Z_FAIL)) return;
  Z_missing missing = seg.missing;
  const Image_reader image(src, seg.base, seg.size, missing);
  Zhead_image img;
  img.size = seg.size;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
  img.missing = &missing;
  // The other copy's header as a block that did not decode here, without records:
  // the search for shifts is wanted, and the block found through them confirms.
  Zhead wanted = h;
  wanted.rc = Z_FAIL;
  wanted.records = Zfiller();
  std::unique_ptr<Image_reader> aligned;
  const Zlocated at = z.locate_as(img, wanted, [&](const Zalign &a, Z_missing &m) {
    aligned.reset(new Image_reader(src, seg.base, seg.size, m, &a));
    Zhead_image v;
    v.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { aligned->read(off, n, buf); };
    return v;
  });
  if (at.align.empty()) return;
  seg.head = at.head;
  seg.align = at.align;
  seg.missing = at.missing;
  seg.cut_off = at.cut_off;
  seg.gone = at.gone;
}

// The header of the image the copies hold: found in the pooled image, whose header
// column the decode's rules of zeros go by; the best of the copies' own when it
// shows none.
Zhead pooled_header(Z_perem &z, const Pool &pool, const std::vector<const Segment *> &of) {
  Zhead_image img;
  img.size = 0;
  for (const Segment *s : of) img.size = std::max(img.size, s->size);
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { pool.read(off, n, buf); };
  // The pool's erasures of the header column at the depth the copies' own headers
  // give: the search decodes the block with them, as a single image's with what
  // could not be read, and need not look further where the copies disagree.
  z_ui8 word[300] = {0};
  z_ui16 rows[ZGEOM_CODE];
  z_ui32 uncounted = 0;
  Z_missing erased;
  const Zhead &own = *best_header(of);
  if (!own.guessed && own.depth > 0) {
    const z_ui32 n = pool.column_of(own.depth, 0, word, rows, uncounted);
    for (z_ui32 i = 0; i < n; ++i) erased.add(zgeom_offset(rows[i], 0, own.depth), zgeom_offset(rows[i], 0, own.depth) + 1);
    if (n > 0) img.missing = &erased;
  }
  Zhead h = z.find_header(img);
  if (h.guessed) return *best_header(of);
  // Its corrections counted as the data columns' are (Band_reads::uncounted): the
  // block decoded with the pool's erasures, those some copy read a value of no
  // corrections.
  std::memset(word, 0, sizeof word);
  const z_ui32 n = pool.column_of(h.depth, 0, word, rows, uncounted);
  Z_rsco rs(ZGEOM_INFO - 12);
  const z_ui16 rc = n ? rs.decode_eras(word, rows, n) : rs.decode(word);
  if (h.rc != Z_FAIL && rc != Z_FAIL) h.rc = static_cast<z_ui16>(rc > uncounted ? rc - uncounted : 0);
  return h;
}
}  // namespace

z_ui16 zband_decode_copies(Z_perem &z, const std::vector<Zband_copy> &copies, const char *f_out, Zplat_out *restored,
                           Zrun_findings &found) {
  const std::size_t n = copies.size();
  if (n > ZMERGE_MOST)
    return zdrive_warn("One image at a time, not also ", copies[ZMERGE_MOST].name,
                       "At most 16 copies of an image are restored together");
  Copies c;
  std::size_t images = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c.srcs.emplace_back(new Source(copies[i].in));
    c.srcs[i]->stage(copies[i].len);
    std::vector<Segment> segs = segments_of(z, *c.srcs[i], copies[i].len); 
    segs.erase(std::remove_if(segs.begin(), segs.end(), [](const Segment &s) { return s.left_out; }), segs.end());
    images = std::max(images, segs.size());
    c.segs.push_back(std::move(segs));
  }
  // Image by image: the copies that hold it, matched by their headers.
  std::vector<Segment> pooled;
  z_ui64 fresh = 0;
  z_ui64 unreadable = 0, cut_off = 0;  // of all the copies
  for (std::size_t s = 0; s < images; ++s) {
    std::vector<const Segment *> of;
    std::vector<std::size_t> who;
    for (std::size_t i = 0; i < n; ++i)
      if (s < c.segs[i].size()) {
        of.push_back(&c.segs[i][s]);
        who.push_back(i);
      }
    for (std::size_t a = 0; a < of.size(); ++a)
      for (std::size_t b = a + 1; b < of.size(); ++b) {
        const std::string why = unlike(of[a]->head, of[b]->head);
        if (why.empty()) continue;
        const std::string text =
            std::string(copies[who[a]].name) + " and " + copies[who[b]].name +
            " are images of different files, or of different versions of one: " + why;
        return zdrive_warn("One image at a time, not also ", copies[who[b]].name, text.c_str());
      }
    c.pools.emplace_back(new Pool());
    Pool &pool = *c.pools.back();
    const Zhead own = *best_header(of);
    for (std::size_t k = 0; k < of.size(); ++k) realign_by(z, *c.srcs[who[k]], c.segs[who[k]][s], own);
    for (std::size_t k = 0; k < of.size(); ++k) pool.add(*c.srcs[who[k]], c.segs[who[k]][s]);
    Segment p;
    p.head = pooled_header(z, pool, of); 
    p.size = zgeom_image_size(p.head.length);
    pool.set_depth(p.head.depth);
    // A copy whose header and records leave its length or digest unknown is
    // matched by its bytes.
    for (std::size_t k = 1; k < of.size(); ++k) {
      const Zhead &a = of[0]->head, &b = of[k]->head;
      if (!a.guessed && !b.guessed && a.digest != 0 && b.digest != 0) continue;
      z_ui64 alike = 0, all = 0;
      pool.likeness(0, static_cast<unsigned>(k), alike, all);
      // Copies of one image agree wherever neither is damaged, images of two files
      // on one byte in 256: a fiftieth alike is far from the one and near the other.
      if (all < 4000 || alike * 50 >= all) continue;
      const std::string text = std::string(copies[who[0]].name) + " and " + copies[who[k]].name +
                               " are images of different files: their bytes disagree (" +
                               std::to_string(alike * 100 / all) + " % of their check bytes alike)";
      return zdrive_warn("One image at a time, not also ", copies[who[k]].name, text.c_str());
    }
    p.fresh_base = fresh;
    fresh += p.size;
    for (std::size_t k = 0; k < of.size(); ++k) {
      Segment &seg = c.segs[who[k]][s];
      unreadable += seg.missing.bytes() - std::min(seg.missing.bytes(), seg.cut_off + seg.gone);
      // A copy cut shorter than the image: what is not there is missing, at the
      // depth of the image whichever its own header search found.
      if (seg.align.empty() && seg.size < p.size) {
        seg.missing.add(seg.size, p.size);
        cut_off += p.size - seg.size;
      } else {
        cut_off += seg.cut_off;
      }
    }
    p.pool = c.pools.back().get();
    pooled.push_back(p);
  }
  const Run_size r = size_of(pooled);
  Ring ring(std::min(r.widest, n <= 3 ? POOL_COLUMNS : POOL_COLUMNS_MANY));
  if (!ring.take_rows()) return zdrive_warn("No memory for  buf ", copies[0].name);
  // The decoder counts by the pools' bands only while they are decoded.
  struct Uncount {
    Z_perem &z;
    ~Uncount() { z.uncounted_at(std::function<z_ui32(z_ui32)>()); }
  } uncount{z};
  try {
    for (auto &pool : c.pools) pool->keep_bands(ring.width, z);
  } catch (const std::bad_alloc &) {
    return zdrive_warn("No memory for  buf ", copies[0].name);
  }
  if (!ring.take_plain()) return zdrive_warn("No memory for output ", f_out);
  Zplat_out own;
  Zplat_out &out = restored ? *restored : own;
  if (!restored && !zdrive_out_open(out, f_out, copies[0].in)) return zdrive_warn("Can't create ", f_out);
  Flow flow;
  decode_run(z, ring, *c.srcs[0], pooled, r, out, flow); 
  found = findings_of(z, pooled);
  // What the merge lost: codeword by codeword the reading of a copy that decodes
  // where the pooled one does not; then each copy's readings proposed in turn,
  // filled in by the others where it lacks bytes. The whole decoded again each
  // time, until one proves out.
  for (int i = -1; flow.write_ok && zrun_lost(found) && zplat_out_positional(out) && i < static_cast<int>(n); ++i) {
    for (auto &pool : c.pools) {
      pool->codeword_by_codeword(i < 0);
      pool->propose(i);
    }
    if (propose(z, ring, c, pooled, r, found)) copy_restored(c.proposed, out, r.total, flow);
  }
  found.unreadable = unreadable;
  found.cut_off = cut_off;
  if (!flow.write_ok) {
    if (!restored) zplat_out_abandon(out);
    return zdrive_warn("Can't write ", f_out);
  }
  if (restored) return 0;
  const z_ui16 rc = zdrive_commit(out, f_out, zrun_lost(found));
  if (rc == 0) zdrive_report_findings(found, zdrive_put_name(out, f_out));
  return rc;
}
