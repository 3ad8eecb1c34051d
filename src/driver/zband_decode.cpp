// The decode pipeline of the streaming driver (zband.h): the segments of an input,
// each image decoded band by band, a fresh image of it for a refresh, and what
// the decode found.
#include "zband.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "zband_int.h"
#include "zdrive_out.h"
#include "zfiller.h"
#include "zgeom.h"
#include "zrow.h"

using namespace zband_int;

namespace {
// A refresh holds a band's fresh rows beside the decode's buffers, and its coder has
// workers of its own: its bands are half as wide, so that it stays within the
// memory bound on any number of cores.
const z_ui32 REFRESH_COLUMNS = BAND_COLUMNS / 2;
// Image rows per read task.
const z_ui32 ROWS_PER_TASK = 16;

// Segments up to this size are read whole in one request when they can be, and
// read from memory then: a row of many small images would otherwise cost a request
// for every row of each, in its header search and in its bands.
const z_ui64 HELD_MOST = 4u << 20;

// The `size` bytes from `base` on read whole into bytes, when they are few and the
// one request gets them all (otherwise they are read as ever, sector by sector
// where they fail).
bool held_bytes(const Source &src, z_ui64 base, z_ui64 size, std::vector<z_ui8> &bytes) {
  if (size > HELD_MOST || size == 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  if (src.read(bytes.data(), base, static_cast<z_ui32>(size))) return true;
  bytes.clear();
  return false;
}

// Bytes of the image's rows copied at a time into a fresh image, and columns of
// one coded afresh at a time.
const z_ui32 COPY_PIECE = 1u << 20;
const z_ui32 PATCH_COLUMNS = 4096;

bool finish_fresh(Z_perem &coder, Zplat_out &out, z_ui64 base, z_ui64 digest);

// The fresh image of a refresh. It begins only once the decode finds that the
// image read differs from the one coding gives, so that a clean image costs no
// more than a test: until then every band is, as read, its own fresh image, and
// what of the images went by is copied from the image read when it begins.
// What fails in it ends it and nothing else: the decode goes on, and says what
// it found.
class Fresh {
 public:
  Fresh(Zband_fresh *req, Z_perem &z, const Source &src, const std::vector<Segment> &segs, const Ring &rows)
      : req(req), z(z), src(src), segs(segs), rows(rows) {}
  // Whether it is being written: begun, and nothing of it failed.
  bool live() const { return begun && !failed(); }
  // Whether it can begin: not yet begun.
  bool can_begin() const { return !begun; }
  // Begins it while segment s is decoded, its columns before c gone by as read:
  // every segment before s copied and finished, and the coder set for s (s past
  // the last: all of them copied and finished).
  void begin(std::size_t s, z_ui32 c);
  // The rest of segment seg's fresh image, its data columns written.
  void finish(const Segment &seg) {
    if (live() && !finish_fresh(coder(), out(), seg.fresh_base, seg.stood_digest)) wrote_badly();
  }
  Zplat_out &out() { return *req->out; }
  bool replaces_input() const { return req->replaces_input; }
  Z_perem &coder() { return *req->coder; }
  const Ring &fresh_rows() const { return rows; }
  void wrote_badly() { write_failed = true; }
  void read_badly() { read_failed = true; }
  // What became of it, into req.
  void settle(const char *f_in);

 private:
  bool failed() const { return create_failed || write_failed || read_failed; }
  void copy_received(const Segment &seg, z_ui32 c1, z_ui32 c2);

  Zband_fresh *req;
  Z_perem &z;
  const Source &src;
  const std::vector<Segment> &segs;
  const Ring &rows;
  bool begun = false, create_failed = false;
  std::atomic<bool> write_failed{false}, read_failed{false};
};

// The row buffers of an image's bands: the ring's two and, for a fresh image, its
// two, handed out band by band. A band whose codewords are as received is its own
// fresh image, and its rows go out as they were read, uncoded; the buffer it was read
// into then waits for those writes, and the next band is read into another one.
// While band k is decoded, band k + 1 is read and band k - 1 written: those three
// buffers and the one band k's fresh rows may be coded into are four different ones.
class Band_rows {
 public:
  Band_rows(const Ring &ring, const Ring *fresh) : pitch(ring.pitch) {
    for (z_ui32 i = 0; i < IN_FLIGHT; ++i) {
      bufs[i] = ring.rows_of(i);
      bufs[IN_FLIGHT + i] = fresh ? fresh->rows_of(i) : nullptr;
    }
  }
  // Band k's rows as read, and row j of them.
  z_ui8 *read_rows(z_ui32 k) const { return bufs[read_at[k % IN_FLIGHT]]; }
  z_ui8 *read_row(z_ui32 k, z_ui32 j) const { return read_rows(k) + static_cast<std::size_t>(j) * pitch; }
  // Before band k is decoded and band k + 1 read: where band k + 1 is read, and
  // where band k's fresh rows are coded.
  void choose(z_ui32 k) {
    if (!bufs[IN_FLIGHT]) {  // no fresh image: the ring's buffers in turn
      read_at[(k + 1) % IN_FLIGHT] = (k + 1) % IN_FLIGHT;
      return;
    }
    const int busy_read = read_at[k % IN_FLIGHT], busy_out = k > 0 ? out_at[(k - 1) % IN_FLIGHT] : -1;
    static_assert(IN_FLIGHT == 2, "three buffers busy while band k decodes, the fourth for its fresh rows");
    int free_ones[2], n = 0;
    for (int i = 0; i < 2 * static_cast<int>(IN_FLIGHT) && n < 2; ++i)
      if (i != busy_read && i != busy_out) free_ones[n++] = i;
    read_at[(k + 1) % IN_FLIGHT] = free_ones[0];
    code_at = free_ones[1];
    out_at[k % IN_FLIGHT] = -1;
  }
  // Where band k's fresh rows are coded (after choose(k)).
  z_ui8 *code_rows() const { return bufs[code_at]; }
  // Band k's fresh rows: coded, or its rows as read; or none.
  void coded(z_ui32 k) { out_at[k % IN_FLIGHT] = code_at; }
  void as_read(z_ui32 k) { out_at[k % IN_FLIGHT] = read_at[k % IN_FLIGHT]; }
  // Row j of band k's fresh rows; null when it has none.
  const z_ui8 *out_row(z_ui32 k, z_ui32 j) const {
    const int at = out_at[k % IN_FLIGHT];
    return at < 0 ? nullptr : bufs[at] + static_cast<std::size_t>(j) * pitch;
  }
  const z_ui32 pitch;

 private:
  z_ui8 *bufs[2 * IN_FLIGHT];
  int read_at[IN_FLIGHT] = {}, out_at[IN_FLIGHT] = {-1, -1};
  int code_at = IN_FLIGHT;
};

// Where a decode puts what it restores: the plain bytes to an output, a fresh
// image of them (at the offsets of the image read), or nowhere, for a test; the
// digest sees them either way.
struct Sink {
  Zplat_out *plain = nullptr;
  bool positional = false;  // plain takes writes at any offset
  Fresh *fresh = nullptr;
};

// Bytes of the image that no codeword holds, or that are codewords of zeros, as the
// encoder writes them: the filler row (its records, or zeros in an image made
// before them) and the spare columns behind the last data block (zeros). The ones
// that differ now.
z_ui64 padding_damage(const Image_reader &image, const Zhead &head, z_ui32 blocks, const Z_missing &missing) {
  const z_ui32 depth = head.depth;
  std::vector<z_ui8> buf, want;
  const z_ui64 row = zgeom_offset(ZGEOM_FILLER, 0, depth);
  // Records of this length in the row: the image carries them.
  bool records = false;
  z_ui64 digest = head.digest;
  for (z_ui64 done = 0; done < depth && !records; done += PLAIN_PIECE) {
    const z_ui32 m = static_cast<z_ui32>(depth - done < PLAIN_PIECE ? depth - done : PLAIN_PIECE);
    buf.resize(m);
    image.read(row + done, m, buf.data());
    std::vector<Zfiller_record> found;
    zfiller_scan(buf.data(), m, done, found);
    for (const Zfiller_record &r : found)
      if (r.length == head.length && r.at == r.position) {
        records = true;
        if (digest == 0) digest = r.digest;
      }
  }
  z_ui64 bad = 0;
  auto count = [&](z_ui64 off, z_ui64 n, bool filler) {
    for (z_ui64 done = 0; done < n; done += PLAIN_PIECE) {
      const z_ui32 m = static_cast<z_ui32>(n - done < PLAIN_PIECE ? n - done : PLAIN_PIECE);
      buf.resize(m);
      want.assign(m, 0);
      image.read(off + done, m, buf.data());
      if (filler && records) zfiller_bytes(head.length, digest, static_cast<z_ui32>(done), m, want.data());
      // What could not be had is counted as missing, not as damage.
      for (z_ui32 i = 0; i < m; ++i) bad += buf[i] != want[i] && !missing.has(off + done + i);
    }
  };
  count(row, depth, true);
  if (blocks + 1 < depth)
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) count(zgeom_offset(j, blocks + 1, depth), depth - 1 - blocks, false);
  return bad;
}

// The rest of a fresh image once its data columns are written: the spare columns
// (zero), the header block and the filler row, which carry the digest of the
// restored bytes.
bool finish_fresh(Z_perem &coder, Zplat_out &out, z_ui64 base, z_ui64 digest) {
  const z_ui32 depth = coder.get_depth(), blocks = zgeom_blocks(coder.get_size());
  bool ok = true;
  if (blocks + 1 < depth) {
    const std::vector<z_ui8> zeros(depth - 1 - blocks, 0);
    for (z_ui32 j = 0; j < ZGEOM_FILLER && ok; ++j)
      ok = zplat_out_write_at(out, zeros.data(), base + zgeom_offset(j, blocks + 1, depth),
                              static_cast<z_ui32>(zeros.size()));
  }
  coder.set_digest(digest);
  return ok && write_header_and_filler(coder, out, base);
}

// Copies rows 0..254 of the columns c1 .. c2 of segment seg as they were read to
// the fresh image: the part of it that went by as its own fresh image. A read
// that fails now (it did not before) leaves the fresh image unfinished.
void Fresh::copy_received(const Segment &seg, z_ui32 c1, z_ui32 c2) {
  if (c2 < c1 || failed()) return;
  Z_missing lost;
  const Image_reader image(src, seg.base, seg.size, lost, seg.align.empty() ? nullptr : &seg.align);
  const z_ui32 depth = seg.head.depth, pieces = tasks_for(c2 - c1 + 1, COPY_PIECE);
  std::vector<std::vector<z_ui8>> bufs(z.workers().size());
  // The pieces are read on every worker and written one at a time: the file takes
  // one writer at a time anyway, and the others wait asleep instead of spinning on
  // it (several times the processor time of the copy on many cores).
  std::mutex writing;
  z.workers().run(0, Z_pool::Work(), Z_pool::Done(), ZGEOM_FILLER * pieces, [&](unsigned w, z_ui32 i) {
    const z_ui32 j = i / pieces, from = c1 + i % pieces * COPY_PIECE;
    const z_ui32 m = c2 - from + 1 < COPY_PIECE ? c2 - from + 1 : COPY_PIECE;
    const z_ui64 off = zgeom_offset(j, from, depth);
    if (seg.align.empty() && off + m > seg.size) {
      read_badly();
      return;
    }
    std::vector<z_ui8> &buf = bufs[w];
    buf.resize(m);
    image.read(off, m, buf.data());
    {
      std::lock_guard<std::mutex> one(writing);
      if (!zplat_out_write_at(out(), buf.data(), seg.fresh_base + off, m)) wrote_badly();
    }
    zplat_out_hint(out(), seg.fresh_base + off, m);
  });
  if (!lost.empty()) read_badly();
}

void Fresh::begin(std::size_t s, z_ui32 c) {
  begun = true;
  if (!req->open()) {
    create_failed = true;
    return;
  }
  for (std::size_t t = 0; t <= s && t < segs.size(); ++t) {
    const Segment &seg = segs[t];
    if (seg.left_out || seg.head.guessed) continue;
    coder().begin_code(seg.head.length, seg.first_block);
    const z_ui32 blocks = zgeom_blocks(seg.head.length);
    const z_ui32 inside = blocks < seg.head.depth - 1 ? blocks : seg.head.depth - 1;
    copy_received(seg, 1, t < s ? inside : c - 1);
    if (t < s) finish(seg);
  }
}

void Fresh::settle(const char *f_in) {
  if (!begun) return;
  if (!failed()) {
    req->state = ZBAND_FRESH_WRITTEN;
    return;
  }
  req->state = ZBAND_FRESH_FAILED;
  if (create_failed) {
    req->failed_mes = "Can't create ";
    req->failed_file = req->name;
  } else if (write_failed) {
    req->failed_mes = "Can't write ";
    req->failed_file = req->name;
  } else {
    req->failed_mes = "Can't read ";
    req->failed_file = f_in;
  }
}

// The columns of a fresh image that the verdict puts in place when another
// reading stands than the one the fresh image was coded from, coded afresh from
// the bytes of the reading that stands and written in runs of columns.
class Fresh_patch : public Zplain_sink {
 public:
  Fresh_patch(const Segment &seg, Z_perem &coder, Zplat_out &out)
      : seg(seg), coder(coder), out(out), rows(static_cast<std::size_t>(ZGEOM_FILLER) * PATCH_COLUMNS) {}
  bool write(z_ui32 c, const z_ui8 *bytes, z_ui64 n) override {
    for (z_ui64 done = 0; done < n && ok; done += ZGEOM_BLOCK, ++c) put(c, bytes + done);
    return ok;
  }
  // Once every column is put: false when a write failed.
  bool flush() {
    const z_ui32 depth = seg.head.depth;
    for (z_ui32 j = 0; j < ZGEOM_FILLER && ok && n > 0; ++j)
      ok = zplat_out_write_at(out, rows.data() + static_cast<std::size_t>(j) * PATCH_COLUMNS,
                              seg.fresh_base + zgeom_offset(j, first, depth), n);
    n = 0;
    return ok;
  }

 private:
  void put(z_ui32 c, const z_ui8 *bytes) {
    if (n > 0 && (c != first + n || n == PATCH_COLUMNS)) flush();
    if (n == 0) first = c;
    z_ui8 col[ZGEOM_COLUMN];
    coder.code_column(bytes, c, col);
    for (z_ui32 j = 0; j < ZGEOM_FILLER; ++j) rows[static_cast<std::size_t>(j) * PATCH_COLUMNS + n] = col[j];
    ++n;
  }
  const Segment &seg;
  Z_perem &coder;
  Zplat_out &out;
  std::vector<z_ui8> rows;
  z_ui32 first = 0, n = 0;
  bool ok = true;
};

bool patch_fresh(const Image_reader &image, const Segment &seg, const Z_verdict &v, Z_perem &coder, Zplat_out &out) {
  Fresh_patch fresh(seg, coder, out);
  const bool ok = zdecoder_patch(v, image, seg.head.depth, seg.head.length, fresh);
  return fresh.flush() && ok;
}

// Whether what the header search found of an image shows that it differs from
// the one coding gives, before any band of it is decoded: a header block
// corrected or rebuilt, bytes shifted, missing or cut off, bytes behind it, its
// padding.
bool differs_at_once(const Segment &s) {
  const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * s.head.depth;
  return s.head.rc != 0 || !s.align.empty() || !s.missing.empty() || s.cut_off > 0 || s.size > whole ||
         s.padding > 0;
}

// The restored bytes of an image, from `out_off` on in an output that takes writes
// at any offset, or in order to one that takes them only so (then c is the next
// column, and nothing is written again).
class Output_sink : public Zplain_sink {
 public:
  Output_sink(Zplat_out *out, bool positional, z_ui64 out_off) : out(out), positional(positional), out_off(out_off) {}
  bool write(z_ui32 c, const z_ui8 *bytes, z_ui64 n) override {
    if (!positional) return zplat_out_write(*out, bytes, static_cast<z_ui32>(n));
    return zplat_out_write_at(*out, bytes, out_off + zgeom_plain_offset(c), static_cast<z_ui32>(n));
  }
  bool rewrites() const override { return positional; }

 private:
  Zplat_out *out;
  bool positional;
  z_ui64 out_off;
};

// Decodes one image into the sink, its restored bytes from `out_off` on.
void decode_image(Z_perem &z, const Ring &ring, const Source &in, std::size_t s, std::vector<Segment> &segs,
                  const Sink &sink, z_ui64 out_off, z_ui64 first_block, Flow &flow) {
  Segment &seg = segs[s];
  Image_reader image(in, seg.base, seg.size, seg.missing, seg.align.empty() ? nullptr : &seg.align, seg.pool);
  std::vector<z_ui8> held;
  if (!seg.pool && held_bytes(in, seg.base, seg.size, held)) image.hold(held.data());
  Output_sink out(sink.plain, sink.positional, out_off);
  Z_decoder d(z, image, sink.plain ? &out : nullptr);
  d.begin(seg.head, seg.align, seg.cut_off, seg.size, first_block);
  const z_ui32 depth = d.depth();
  const z_ui64 L = d.length();
  const z_ui32 blocks = zgeom_blocks(L);
  Bands b = bands_over(1, d.inside());
  b.width = b.width < ring.width ? b.width : ring.width;
  seg.first_block = first_block;
  // A fresh image only of a length that is known: otherwise nothing of it is kept.
  // It begins here when the image already shows damage, else with the first band
  // that is not its codewords as received, or at the end of the decode.
  Fresh *const fresh = sink.fresh && !seg.head.guessed ? sink.fresh : nullptr;
  if (fresh) {
    seg.padding = padding_damage(image, seg.head, blocks, seg.missing);
    if (fresh->live())
      fresh->coder().begin_code(L, first_block);
    else if (fresh->can_begin() && differs_at_once(seg))
      fresh->begin(s, 1);
  }
  Band_rows bands(ring, fresh ? &fresh->fresh_rows() : nullptr);
  Writeback hints(seg.fresh_base, depth, b.width);
  // The image read is replaced by the fresh one: its rows decoded leave the cache as
  // the fresh rows enter it, and do not wait to be dropped all at once when it goes.
  Writeback consumed(seg.base, depth, b.width);
  const bool drop_read = fresh && fresh->replaces_input() && seg.align.empty() && !seg.pool;
  Row_pages rows(seg.fresh_base, depth, fresh != nullptr);

  // Rows 0..254 of band k; the filler row plays no part in decoding.
  // Rows held in memory are one task.
  const z_ui32 row_reads = held.empty() ? ZGEOM_COLUMN / ROWS_PER_TASK : 1;
  const z_ui32 rows_per_read = ZGEOM_COLUMN / row_reads;
  auto reads = [&](z_ui32 k) -> z_ui32 { return k < b.count() ? row_reads : 0; };
  auto read = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    for (z_ui32 j = i * rows_per_read; j < (i + 1) * rows_per_read && j < ZGEOM_CODE; ++j)
      if (seg.pool)
        pool_band_row(*seg.pool, k, j, c0, W, bands.read_row(k, j));
      else
        image.read_row(zgeom_offset(j, c0, depth), W, bands.read_row(k, j));
  };
  // The restored bytes go out in order: in pieces at their offsets, or in one piece
  // to an output that only takes them in order. The rows of a fresh image of them
  // go out at the offsets of the rows read. One more task gives them to the digests
  // of the image's readings.
  auto pieces = [&](z_ui32 k) -> z_ui32 {
    if (!sink.plain) return 0;
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, L, off, n);
    return sink.positional ? tasks_for(n, PLAIN_PIECE) : (n > 0 ? 1 : 0);
  };
  // The fresh rows of band k, one task for the writeback hints of the bands before
  // it and one that lets the image read go up to its end (each may wait for the
  // disk, and not for the other).
  const z_ui32 fresh_row_tasks = ZGEOM_COLUMN / ROWS_PER_WRITE;
  auto row_tasks = [&](z_ui32 k) -> z_ui32 { return bands.out_row(k, 0) ? fresh_row_tasks + 2 : 0; };
  auto writes = [&](z_ui32 k) -> z_ui32 { return k < b.count() ? pieces(k) + row_tasks(k) + 1 : 0; };
  auto write_rows = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    if (i == fresh_row_tasks) {
      if (fresh->live()) hints.step(fresh->out(), k, c0);
      return;
    }
    if (i == fresh_row_tasks + 1) {
      if (fresh->live() && drop_read)
        consumed.step_by(k, c0 + W, [&](z_ui64 off, z_ui64 len) { in.done_with(off, len); });
      return;
    }
    for (z_ui32 j = i * ROWS_PER_WRITE; j < (i + 1) * ROWS_PER_WRITE && j < ZGEOM_FILLER && fresh->live(); ++j) {
      if (!rows.write(fresh->out(), j, bands.out_row(k, j), c0, W)) fresh->wrote_badly();
    }
  };
  auto write = [&](z_ui32 k, z_ui32 i) {
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, L, off, n);
    const z_ui32 np = pieces(k);
    if (i == np + row_tasks(k)) {
      d.band_out(ring.plain_of(k), n);
      return;
    }
    if (i >= np) {
      write_rows(k, i - np);
      return;
    }
    bool ok;
    if (sink.positional) {
      const z_ui32 from = i * PLAIN_PIECE, m = n - from < PLAIN_PIECE ? n - from : PLAIN_PIECE;
      ok = out.write(b.c0(k) + from / ZGEOM_BLOCK, ring.plain_of(k) + from, m);
      // Writeback of this piece starts now, so that the final sync has little left.
      zplat_out_hint(*sink.plain, out_off + off + from, m);
    } else {
      ok = out.write(b.c0(k), ring.plain_of(k), n);
    }
    if (!ok) flow.write_ok = false;
  };
  auto handle = [&](z_ui32 k, z_ui32 nside, const Z_pool::Work &side) {
    // The reads of the next band record what they miss while this one decodes.
    const Z_missing seen = seg.pool ? pool_band_missing(*seg.pool, k) : seg.missing;
    bands.choose(k);
    d.decode_band(Z_band{bands.read_rows(k), bands.pitch, b.c0(k), b.columns(k)}, ring.plain_of(k), &seen, nside,
                  side);
    const bool received = d.band_as_received();
    if (fresh && fresh->can_begin() && !received) fresh->begin(s, b.c0(k));
    if (!fresh || !fresh->live()) return;
    // A band as received is its own fresh image; the others are coded afresh.
    if (received) {
      bands.as_read(k);
      return;
    }
    fresh->coder().code_band(ring.plain_of(k), Z_band{bands.code_rows(), bands.pitch, b.c0(k), b.columns(k)});
    bands.coded(k);
  };
  // A fresh image's rows go out from a thread of their own, beside every worker,
  // where there are more than two: the kernel adds a file's pages fastest from one
  // processor, and the step's decode need not give up a worker to them.
  Job_thread writer;
  const bool own_writer = fresh && z.get_threads() > 2 && writer.start();
  pipeline(z, b.count(), flow, reads, read, writes, write, handle, own_writer ? &writer : nullptr);
  if (fresh && fresh->live() && !rows.flush(fresh->out())) fresh->wrote_badly();
  if (!flow.ok()) return;
  if (d.finish() != ZDECODER_DONE) {
    flow.write_ok = false;
    return;
  }
  const Z_verdict &v = d.verdict();
  if (!sink.plain && !seg.head.guessed && !fresh) seg.padding = padding_damage(image, seg.head, blocks, seg.missing);
  seg.stood_digest = v.value();
  // The fresh image was coded from the reading that went out: the columns by which
  // the one that stands differs coded afresh.
  if (fresh && fresh->live() && v.needs_patch() && !patch_fresh(image, seg, v, fresh->coder(), fresh->out()))
    fresh->wrote_badly();
  if (fresh) fresh->finish(seg);
}

// A header search over the size bytes from base on, read as they lie, and what its
// reads found missing: what locating the image over the same bytes begins with.
struct Searched {
  bool made = false;
  z_ui64 base = 0, size = 0;
  Zhead head;
  Z_missing missing;
  bool over(z_ui64 b, z_ui64 n) const { return made && base == b && size == n; }
};

// The header of the image of segment s, where its bytes were shifted and what of
// it is missing, found as the whole-image decode finds them (Z_perem::locate); its
// reads through a realignment go through the segment's reader too. The search the
// window check made over the same bytes stands for the first one.
void find_segment_header(Z_perem &z, const Source &in, Segment &s, const Searched &first) {
  const bool searched = first.over(s.base, s.size);
  if (searched) s.missing = first.missing;
  Image_reader image(in, s.base, s.size, s.missing);
  std::vector<z_ui8> held;
  if (held_bytes(in, s.base, s.size, held)) image.hold(held.data());
  Zhead_image img;
  img.size = s.size;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
  img.missing = &s.missing;
  std::unique_ptr<Image_reader> aligned;
  const Zlocate_view view = [&](const Zalign &a, Z_missing &missing) {
    aligned.reset(new Image_reader(in, s.base, s.size, missing, &a));
    if (!held.empty()) aligned->hold(held.data());
    Zhead_image v;
    v.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { aligned->read(off, n, buf); };
    return v;
  };
  const Zlocated at = searched ? z.locate_as(img, first.head, view) : z.locate(img, view);
  s.head = at.head;
  s.align = at.align;
  s.missing = at.missing;
  s.cut_off = at.cut_off;
  s.gone = at.gone;
}

// Where the image of segment s ends in the bytes received.
z_ui64 received_end(const Segment &s) {
  const z_ui64 whole = zgeom_image_size(s.head.length);
  if (s.align.empty()) return static_cast<z_ui64>(ZGEOM_COLUMN) * s.head.depth;
  const long long end = static_cast<long long>(whole) + s.align.pieces().back().delta;
  return end > 0 ? static_cast<z_ui64>(end) : 0;
}

// The segment of `size` bytes from `base` on, its header found.
Segment segment_at(Z_perem &z, const Source &in, z_ui64 base, z_ui64 size, const Searched &first) {
  Segment s;
  s.base = base;
  s.size = size;
  find_segment_header(z, in, s, first);
  return s;
}

// Whether the header search over the n bytes from base on finds an image that fills
// them, or one cut short: none that ends before them. The search is kept in `made`.
bool fills_window(Z_perem &z, const Source &in, z_ui64 base, z_ui64 n, Searched &made) {
  made = Searched();
  Image_reader image(in, base, n, made.missing);
  std::vector<z_ui8> held;
  if (held_bytes(in, base, n, held)) image.hold(held.data());
  Zhead_image img;
  img.size = n;
  img.read = [&](z_ui64 off, z_ui32 m, z_ui8 *buf) { image.read(off, m, buf); };
  img.missing = &made.missing;
  made.head = z.find_header(img);
  made.made = true;
  made.base = base;
  made.size = n;
  return !made.head.guessed && static_cast<z_ui64>(ZGEOM_COLUMN) * made.head.depth >= n;
}

// Whether segment s, whose header search found nothing, still shows an image
// (zhead_remains: copies of a length that agree, columns that decode).
bool shows_remains(Z_perem &z, const Source &in, Segment &s) {
  const Image_reader image(in, s.base, s.size, s.missing);
  Zhead_image img;
  img.size = s.size;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
  img.missing = &s.missing;
  return z.image_remains(img);
}

}  // namespace

namespace zband_int {
// The images of an input, one after the other, each found by its own evidence
// (zrow.h): the segments zrow_pieces puts them in, as the header search, the
// realignment and the rule of an image cut short found them.
std::vector<Segment> segments_of(Z_perem &z, const Source &in, z_ui64 len) {
  std::map<std::pair<z_ui64, z_ui64>, Segment> seen;  // by where they start and the bytes looked at
  Z_missing unread;  // what the scan for records could not read: no records there
  const Image_reader raw(in, 0, len, unread);
  Zrow_look look;
  look.len = len;
  look.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { raw.read(off, n, buf); };
  Searched window;  // the last window check's header search, over bytes read as they lie
  look.fills = [&](z_ui64 base, z_ui64 n) { return fills_window(z, in, base, n, window); };
  look.image = [&](z_ui64 base, z_ui64 n) {
    Segment &s = seen[std::make_pair(base, n)];
    s = segment_at(z, in, base, n, window);
    Zrow_image found;
    found.found = !s.head.guessed;
    found.end = received_end(s);
    found.intact = found.found && s.head.rc == 0 && s.align.empty() && found.end == n;
    return found;
  };
  look.remains = [&](z_ui64 base, z_ui64 n) { return shows_remains(z, in, seen[std::make_pair(base, n)]); };
  std::vector<Segment> segs;
  z_ui64 fresh = 0;
  for (const Zrow_piece &p : zrow_pieces(look)) {
    segs.push_back(seen[std::make_pair(p.base, p.looked)]);
    Segment &s = segs.back();
    s.size = p.size;
    s.left_out = p.left_out;
    s.fresh_base = fresh;
    if (!s.left_out) fresh += zgeom_image_size(s.head.length);
  }
  return segs;
}
}  // namespace zband_int

namespace {
// Whether the bytes [base, base + size) of the input are all zero: what a copy
// pads a file with.
bool all_zero(const Source &in, z_ui64 base, z_ui64 size) {
  Z_missing missing;
  const Image_reader image(in, base, size, missing);
  std::vector<z_ui8> buf(static_cast<std::size_t>(std::min<z_ui64>(size, PLAIN_PIECE)));
  for (z_ui64 off = 0; off < size; off += buf.size()) {
    const z_ui32 n = static_cast<z_ui32>(std::min<z_ui64>(size - off, buf.size()));
    image.read(off, n, buf.data());
    for (z_ui32 i = 0; i < n; ++i)
      if (buf[i]) return false;
  }
  return missing.empty();
}

// 12288 -> "12,288".
std::string offset_text(z_ui64 n) {
  std::string s = zrun_count(n, "", "");
  s.pop_back();
  return s;
}

// Bytes that are no image, before, between or behind the images: zeros a copy
// padded the file with are nothing, anything else the run says. Behind a full
// segment of a long file they may be what is left of its last image, cut short: the
// run then ends as if a block had failed.
void leave_out(Z_perem &z, const Source &in, const Segment &s, bool last, bool after_full) {
  if (all_zero(in, s.base, s.size)) return;
  const std::string what = zrun_count(s.size, "byte", "bytes");
  if (s.size >= zrow_least_remains()) {
    // Room for an image whose start nothing showed (junk before one that also lost
    // its header block and records, or before one cut short): not proven to be none,
    // so not all is restored for sure.
    if (s.head.guessed) z.length_unknown();
    zplat_note((what + " at offset " + offset_text(s.base) + " left out: no image found in them, but room for one " +
                "whose start was not found")
                   .c_str());
    return;
  }
  if (!last) {
    zplat_note((what + " at offset " + offset_text(s.base) + " left out: between images, and no image themselves")
                   .c_str());
    return;
  }
  if (after_full && s.head.guessed) z.length_unknown();
  zplat_note((what + " appended, left out: behind the last image, and no image themselves (what is left of one "
                     "cut short, or bytes added)").c_str());
}
}  // namespace

namespace zband_int {
Run_size size_of(const std::vector<Segment> &segs) {
  Run_size r;
  for (const Segment &s : segs) {
    if (s.left_out) continue;
    r.total += s.head.length;
    r.blocks += zgeom_blocks(s.head.length);
    const z_ui32 w = widest_band(s.head.depth > 0 ? s.head.depth - 1 : 0);
    r.widest = w > r.widest ? w : r.widest;
  }
  return r;
}
}  // namespace zband_int

namespace {
// Decodes the images one after the other into the sink, their restored bytes in a
// row.
void decode_segments(Z_perem &z, const Ring &ring, const Source &in, std::vector<Segment> &segs, const Sink &sink,
                     Flow &flow) {
  z_ui64 out_off = 0, first_block = 0;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const Segment &s = segs[k];
    if (!flow.ok()) break;
    if (s.left_out) {
      leave_out(z, in, s, k + 1 == segs.size(), k > 0 && segs[k - 1].size == ZGEOM_MAX_IMAGE);
      continue;
    }
    decode_image(z, ring, in, k, segs, sink, out_off, first_block, flow);
    // Among other images, one whose length is a guess is said with where it lies.
    if (s.head.guessed && segs.size() > 1 && s.head.length > 0)
      zplat_note(("bytes " + offset_text(s.base) + " to " + offset_text(s.base + s.size - 1) +
                  " of the input: an image whose length could not be found, restored with a length guessed as bytes " +
                  offset_text(out_off) + " to " + offset_text(out_off + s.head.length - 1))
                     .c_str());
    out_off += s.head.length;
    first_block += zgeom_blocks(s.head.length);
  }
}
}  // namespace

namespace zband_int {
// Decodes the images of a run of that size into the output, their restored bytes
// in a row.
void decode_run(Z_perem &z, const Ring &ring, const Source &in, std::vector<Segment> &segs, const Run_size &r,
                Zplat_out &out, Flow &flow) {
  Sink sink;
  sink.plain = &out;
  sink.positional = zplat_out_positional(out);
  // Progress lines on standard output would become part of an output that is it.
  if (zplat_out_shares_stdout(out)) z.set_progress(nullptr);
  z.open_run(r.total, r.blocks);
  decode_segments(z, ring, in, segs, sink, flow);
  z.close_run();
}

// What the decode of the images found, its counters and the segments' own.
Zrun_findings findings_of(const Z_perem &z, const std::vector<Segment> &segs) {
  Zrun_findings f;
  for (const Segment &s : segs) {
    if (s.left_out) {
      f.appended += s.size;
      continue;
    }
    // Where the image ends is known only with its length.
    const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * s.head.depth;
    const z_ui64 end = s.align.empty() ? whole : received_end(s);
    if (s.size > end && !s.head.guessed) f.appended += s.size - end;
    f.cut_off += s.cut_off;
    f.unreadable += s.missing.bytes() - s.cut_off - s.gone;
    for (const Zalign_place &p : s.align.where())
      f.realigned.push_back(Zalign_place{s.base + p.from, s.base + p.to, p.by});
    // The part cut off is one range of them, or the end of the last unreadable one;
    // what realignment took as missing is none of them.
    z_ui64 gone_ranges = 0;
    for (const Zalign_piece &p : s.align.pieces()) gone_ranges += p.gone;
    const z_ui64 all = s.missing.ranges() - (s.cut_off ? 1 : 0);
    const z_ui64 ranges = all > gone_ranges ? all - gone_ranges : 0;
    f.unreadable_ranges += ranges == 0 && s.missing.bytes() > s.cut_off + s.gone ? 1 : ranges;
    f.padding += s.padding;
    ++f.images;
    if (s.head.guessed) continue;
    ++f.headers;
    if (s.head.rc == Z_FAIL) {
      f.header_rebuilt = true;
    } else {
      // What was cut off of it is no correction.
      const z_ui32 cut = s.cut_off ? zgeom_rows_from(s.size, 0, s.head.depth) : 0;
      if (s.head.rc > cut) {
        f.corrected += s.head.rc - cut;
        ++f.corrected_blocks;
      }
    }
    if (s.head.digest != 0) f.digest_carried = true;
  }
  zrun_take_counts(f, z);
  return f;
}
}  // namespace zband_int

namespace {
// When nothing else showed an image: what is left of one.
void look_for_remains(Z_perem &z, const Source &src, std::vector<Segment> &segs, Zrun_findings &f) {
  if (f.headers > 0 || f.content > 0) return;
  for (Segment &s : segs) {
    if (s.left_out) continue;
    const Image_reader image(src, s.base, s.size, s.missing);
    Zhead_image img;
    img.size = s.size;
    img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
    img.missing = &s.missing;
    if (z.image_remains(img)) {
      f.remains = true;
      return;
    }
  }
}

// The test (or, with fresh, the refresh) of the images of segs, found in src: a
// decode without any header looks at its input so before it writes anything.
z_ui16 examine_segments(Z_perem &z, const Source &src, std::vector<Segment> &segs, const char *f_in,
                        Zband_fresh *fresh, Zrun_findings &found) {
  const Run_size r = size_of(segs);
  const z_ui32 width = fresh && r.widest > REFRESH_COLUMNS ? REFRESH_COLUMNS : r.widest;
  Ring ring(width), fresh_rows(width);
  const bool memory = ring.take_rows() && ring.take_plain() && (!fresh || fresh_rows.take_rows());
  if (!memory) return zdrive_warn("No memory for  buf ", f_in);
  Sink sink;
  Fresh image(fresh, z, src, segs, fresh_rows);
  if (fresh) {
    sink.fresh = &image;
    fresh->coder->open_run(r.total, r.blocks);
  }
  Flow flow;
  z.open_run(r.total, r.blocks);
  decode_segments(z, ring, src, segs, sink, flow);
  z.close_run();
  found = findings_of(z, segs);
  look_for_remains(z, src, segs, found);
  // Damage that showed only in the findings, neither before the bands nor in any
  // of them: the fresh image is the images as read, put together now.
  if (fresh && image.can_begin() && zrun_damaged(found) && !zrun_lost(found) && !zrun_no_image(found))
    image.begin(segs.size(), 0);
  if (fresh) {
    fresh->coder->close_run();
    image.settle(f_in);
  }
  return 0;
}

bool no_header_found(const std::vector<Segment> &segs) {
  for (const Segment &s : segs)
    if (!s.left_out && !s.head.guessed) return false;
  return true;
}
}  // namespace

z_ui16 zband_decode(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out,
                    Zrun_findings &found, std::FILE *mode_of) {
  Source src(in);
  src.stage(len);
  std::vector<Segment> segs = segments_of(z, src, len);
  // No header block found: whether this is an image at all shows only in decoding
  // it, which writes nothing yet, so that no output is made of a file that is none.
  bool remains = false;
  if (no_header_found(segs)) {
    std::FILE *const progress = z.get_progress();
    z.set_progress(nullptr);
    std::vector<Segment> examined = segs;
    const z_ui16 rc = examine_segments(z, src, examined, f_in, nullptr, found);
    z.set_progress(progress);
    if (rc != 0) return rc;
    if (zband_unread(found, len)) {
      found = Zrun_findings();
      return zdrive_warn("Can't read ", f_in);
    }
    if (zrun_no_image(found)) return zdrive_warn("Not a vx image ", f_in);
    remains = found.remains;
  }
  const Run_size r = size_of(segs);
  Ring ring(r.widest);
  if (!ring.take_rows()) return zdrive_warn("No memory for  buf ", f_in);
  if (!ring.take_plain()) return zdrive_warn("No memory for output ", f_out);
  Zplat_out out;
  if (!zdrive_out_open(out, f_out, mode_of ? mode_of : in)) return zdrive_warn("Can't create ", f_out);
  Flow flow;
  decode_run(z, ring, src, segs, r, out, flow);
  if (!flow.write_ok) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't write ", f_out);
  }
  found = findings_of(z, segs);
  found.remains = remains;
  const z_ui16 rc = zdrive_commit(out, f_out, zrun_lost(found));
  if (rc == 0) zdrive_report_findings(found, zdrive_put_name(out, f_out));
  return rc;
}

std::vector<Zhead> zband_headers(Z_perem &z, std::FILE *in, z_ui64 len) {
  Source src(in);
  std::vector<Zhead> heads;
  for (const Segment &s : segments_of(z, src, len))
    if (!s.left_out) heads.push_back(s.head);
  return heads;
}

z_ui16 zband_examine(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zband_fresh *fresh,
                     Zrun_findings &found) {
  Source src(in);
  src.stage(len);
  std::vector<Segment> segs = segments_of(z, src, len);
  return examine_segments(z, src, segs, f_in, fresh, found);
}

bool zband_unread(const Zrun_findings &found, z_ui64 len) {
  return len > 0 && found.unreadable >= len && zrun_no_image(found);
}
