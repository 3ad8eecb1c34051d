#include "zband.h"

#include <atomic>
#include <cstring>
#include "zdrive.h"
#include "zgeom.h"
#include "zhead.h"
#include "zmem.h"
#include "zmiss.h"
#include "zplat.h"

namespace {
// 128 tiles of the bulk engine a band: work for every worker, 24 MiB of buffers.
const z_ui32 BAND_COLUMNS = 65536;
// One band is coded while the next is read and the one before is written; each of
// the two buffers of a kind is then in use by one of them.
const z_ui32 IN_FLIGHT = 2;
// Plain bytes per read or write task, and image rows per task.
const z_ui32 PLAIN_PIECE = 1u << 20;
const z_ui32 ROWS_PER_TASK = 16;
const z_ui64 PAGE = 4096;
// What a failed read of the image is read again in: only what really fails is lost.
const z_ui64 SECTOR = 512;

z_ui32 width_limit = 0;

// The columns first .. last cut into bands of `width`.
struct Bands {
  z_ui32 first = 1, last = 0, width = 1;
  z_ui32 count() const { return last < first ? 0 : (last - first) / width + 1; }
  z_ui32 c0(z_ui32 k) const { return first + k * width; }
  z_ui32 columns(z_ui32 k) const { return last - c0(k) + 1 < width ? last - c0(k) + 1 : width; }
};

Bands bands_over(z_ui32 first, z_ui32 last) {
  Bands b;
  b.first = first;
  b.last = last;
  b.width = zband_plan(last >= first ? last - first + 1 : 0).width;
  return b;
}

// The two buffers of each kind: plain bytes (128 per column) and image rows (256
// rows of `width` bytes).
class Ring {
 public:
  explicit Ring(z_ui32 w) : width(w) {}
  ~Ring() {
    if (plain) z_free(plain);
    if (rows) z_free(rows);
  }
  bool take_plain() { return (plain = alloc(ZGEOM_BLOCK)) != nullptr; }
  bool take_rows() { return (rows = alloc(ZGEOM_COLUMN)) != nullptr; }
  z_ui8 *plain_of(z_ui32 k) const { return plain + static_cast<std::size_t>(k % IN_FLIGHT) * ZGEOM_BLOCK * width; }
  z_ui8 *rows_of(z_ui32 k) const { return rows + static_cast<std::size_t>(k % IN_FLIGHT) * ZGEOM_COLUMN * width; }
  const z_ui32 width;

 private:
  z_ui8 *alloc(z_ui32 per_column) {
    return static_cast<z_ui8 *>(z_alloc(IN_FLIGHT * per_column * width, 1));
  }
  z_ui8 *plain = nullptr;
  z_ui8 *rows = nullptr;
};

z_ui32 tasks_for(z_ui64 bytes, z_ui64 piece) { return static_cast<z_ui32>((bytes + piece - 1) / piece); }

// The plain bytes of band k: where they start, and how many there are.
void plain_span(const Bands &b, z_ui32 k, z_ui64 len, z_ui64 &off, z_ui32 &n) {
  off = zgeom_plain_offset(b.c0(k));
  const z_ui64 want = static_cast<z_ui64>(ZGEOM_BLOCK) * b.columns(k);
  n = off >= len ? 0 : static_cast<z_ui32>(len - off < want ? len - off : want);
}

// Reads of the image, in whole 512-byte sectors: a sector that cannot be read is
// missing, whichever read meets it first, so what is lost does not depend on how
// the reads are cut. A read that fails is tried again sector by sector; the
// sectors that still fail read as zero and are recorded.
class Image_reader {
 public:
  Image_reader(std::FILE *in, z_ui64 size, Z_missing &missing) : in(in), size(size), missing(missing) {}

  // n bytes at off into buf; what lies beyond the image's end reads as zero.
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const {
    const z_ui32 have = off >= size ? 0 : static_cast<z_ui32>(size - off < n ? size - off : n);
    std::memset(buf + have, 0, n - have);
    if (have == 0) return;
    const z_ui64 lo = off / SECTOR * SECTOR, end = off + have;
    const z_ui64 hi = (end + SECTOR - 1) / SECTOR * SECTOR < size ? (end + SECTOR - 1) / SECTOR * SECTOR : size;
    if (lo == off && hi == end) {
      read_sectors(lo, hi, buf);
      return;
    }
    thread_local std::vector<z_ui8> whole;
    whole.resize(static_cast<std::size_t>(hi - lo));
    read_sectors(lo, hi, whole.data());
    std::memcpy(buf, whole.data() + (off - lo), have);
  }

 private:
  void read_sectors(z_ui64 lo, z_ui64 hi, z_ui8 *buf) const {
    if (zplat_read_at(in, buf, lo, static_cast<z_ui32>(hi - lo))) return;
    for (z_ui64 p = lo; p < hi; p += SECTOR) {
      const z_ui32 m = static_cast<z_ui32>(hi - p < SECTOR ? hi - p : SECTOR);
      if (zplat_read_at(in, buf + (p - lo), p, m)) continue;
      std::memset(buf + (p - lo), 0, m);
      missing.add(p, p + m);
    }
  }
  std::FILE *in;
  z_ui64 size;
  Z_missing &missing;
};

// Column c of an image read at depth `depth`, for the few columns that a guessed
// length asks for beyond the image: what lies past the end reads as zero, as it
// does behind an image held in memory.
void gather_at(const Image_reader &image, z_ui32 depth, z_ui32 c, z_ui8 *col) {
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) image.read(zgeom_offset(j, c, depth), 1, col + j);
}

// The line that tells what was missing of an image; the run goes on.
void report_missing(const Z_missing &missing) {
  if (missing.empty()) return;
  char line[200];
  const z_ui64 n = missing.bytes(), r = missing.ranges();
  std::snprintf(line, sizeof line, "%llu byte%s of the image in %llu range%s missing (unreadable or cut off), decoded "
                "as erasures", static_cast<unsigned long long>(n), n == 1 ? "" : "s", static_cast<unsigned long long>(r),
                r == 1 ? "" : "s");
  zplat_note(line);
}

// Writeback hints for an image written band by band: for each row, the pages that
// are complete and not yet hinted. The page holding column 0 is written last.
class Writeback {
 public:
  explicit Writeback(z_ui32 depth) : depth(depth) {
    for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) hinted[j] = (zgeom_offset(j, 0, depth) / PAGE + 1) * PAGE;
  }
  void row_written(Zplat_out &out, z_ui32 j, z_ui32 c_end) {
    const z_ui64 end = zgeom_offset(j, c_end, depth) / PAGE * PAGE;
    if (end <= hinted[j]) return;
    zplat_out_hint(out, hinted[j], end - hinted[j]);
    hinted[j] = end;
  }

 private:
  z_ui32 depth;
  z_ui64 hinted[ZGEOM_COLUMN];
};
}  // namespace

Zband_plan zband_plan(z_ui32 columns) {
  Zband_plan p;
  const z_ui32 most = width_limit ? width_limit : BAND_COLUMNS;
  p.width = columns < most ? columns : most;
  if (p.width == 0) p.width = 1;
  p.bands = columns == 0 ? 0 : (columns - 1) / p.width + 1;
  p.in_flight = IN_FLIGHT;
  p.bytes = static_cast<z_ui64>(IN_FLIGHT) * (ZGEOM_BLOCK + ZGEOM_COLUMN) * p.width;
  return p;
}

void zband_set_width(z_ui32 width) { width_limit = width; }

bool zband_can_code(std::FILE *in, const char *f_out) {
  return zplat_in_positional(in) && zplat_out_positional_path(f_out);
}

bool zband_can_decode(std::FILE *in) { return zplat_in_positional(in); }

// ---------------------------------------------------------------- encoding

z_ui16 zband_code(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out) {
  const z_ui32 depth = zgeom_depth(len);
  const z_ui32 blocks = zgeom_blocks(len);
  // Columns 1 .. depth - 1: the data blocks and the spare columns behind them.
  const Bands b = bands_over(1, depth - 1);
  Ring ring(b.width);
  if (!ring.take_plain()) return zdrive_warn("No memory for  buf ", f_in);
  if (!ring.take_rows()) return zdrive_warn("No memory for output ", f_out);
  Zplat_out out;
  if (!zplat_out_open(out, f_out)) return zdrive_warn("Can't create ", f_out);
  if (!zplat_out_positional(out)) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't create ", f_out);
  }
  z.begin_code(len);
  std::atomic<bool> read_ok{true}, write_ok{true};
  Writeback hints(depth);

  auto reads = [&](z_ui32 k) -> z_ui32 {
    if (k >= b.count()) return 0;
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, len, off, n);
    return tasks_for(n, PLAIN_PIECE);
  };
  auto read = [&](z_ui32 k, z_ui32 i) {
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, len, off, n);
    const z_ui32 from = i * PLAIN_PIECE, m = n - from < PLAIN_PIECE ? n - from : PLAIN_PIECE;
    if (!zplat_read_at(in, ring.plain_of(k) + from, off + from, m)) read_ok = false;
  };
  auto writes = [&](z_ui32 k) -> z_ui32 { return k < b.count() ? ZGEOM_COLUMN / ROWS_PER_TASK : 0; };
  auto write = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    for (z_ui32 j = i * ROWS_PER_TASK; j < (i + 1) * ROWS_PER_TASK; ++j) {
      if (!zplat_out_write_at(out, ring.rows_of(k) + static_cast<std::size_t>(j) * b.width, zgeom_offset(j, c0, depth), W))
        write_ok = false;
      hints.row_written(out, j, c0 + W);
    }
  };

  const z_ui32 nb = b.count();
  // Band 0 alone, then each step codes band k while band k + 1 is read and band
  // k - 1 written.
  z.workers().run(0, Z_pool::Work(), Z_pool::Done(), reads(0), [&](unsigned, z_ui32 i) { read(0, i); });
  for (z_ui32 k = 0; k <= nb && read_ok && write_ok; ++k) {
    const z_ui32 nw = k > 0 ? writes(k - 1) : 0, nr = reads(k + 1);
    auto side = [&](unsigned, z_ui32 i) {
      if (i < nw)
        write(k - 1, i);
      else
        read(k + 1, i - nw);
    };
    if (k == nb) {
      z.workers().run(0, Z_pool::Work(), Z_pool::Done(), nw + nr, side);
      break;
    }
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    const z_ui32 data = c0 <= blocks ? (blocks - c0 + 1 < W ? blocks - c0 + 1 : W) : 0;
    // Spare columns are zero; only the last band of a short file has any.
    for (z_ui32 j = 0; data < W && j < ZGEOM_COLUMN; ++j)
      std::memset(ring.rows_of(k) + static_cast<std::size_t>(j) * b.width + data, 0, W - data);
    if (data > 0)
      z.code_band(ring.plain_of(k), Z_band{ring.rows_of(k), b.width, c0, data}, nw + nr, side);
    else
      z.workers().run(0, Z_pool::Work(), Z_pool::Done(), nw + nr, side);
  }
  // The header block last: it is the one column whose bytes every row shares.
  if (read_ok && write_ok) {
    z_ui8 col[ZGEOM_COLUMN];
    z.code_header(col);
    for (z_ui32 j = 0; j < ZGEOM_COLUMN && write_ok; ++j)
      if (!zplat_out_write_at(out, col + j, zgeom_offset(j, 0, depth), 1)) write_ok = false;
  }
  z.end_request();
  if (!read_ok) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't read ", f_in);
  }
  if (!write_ok || !zplat_out_commit(out)) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't write ", f_out);
  }
  return 0;
}

// ---------------------------------------------------------------- decoding

z_ui16 zband_decode(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out) {
  Z_missing missing;
  const Image_reader image(in, len, missing);
  Zhead_image img;
  img.size = len;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
  img.missing = &missing;
  z.find_header(img);
  const z_ui32 depth = z.get_depth();
  const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * depth;
  // Cut short: what is not there is missing.
  if (whole > len && depth > len / ZGEOM_COLUMN) missing.add(len, whole);
  const z_ui64 L = z.get_size();
  const z_ui32 blocks = zgeom_blocks(L);
  const z_ui32 inside = z.inside_columns();
  const Bands b = bands_over(1, inside);
  Ring ring(b.width);
  if (!ring.take_rows()) return zdrive_warn("No memory for  buf ", f_in);
  if (!ring.take_plain()) return zdrive_warn("No memory for output ", f_out);
  Zplat_out out;
  if (!zplat_out_open(out, f_out)) return zdrive_warn("Can't create ", f_out);
  const bool positional = zplat_out_positional(out);
  z.begin_decode();
  std::atomic<bool> write_ok{true};

  // Rows 0..254 of band k; the filler row plays no part in decoding.
  auto reads = [&](z_ui32 k) -> z_ui32 { return k < b.count() ? ZGEOM_COLUMN / ROWS_PER_TASK : 0; };
  auto read = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    for (z_ui32 j = i * ROWS_PER_TASK; j < (i + 1) * ROWS_PER_TASK && j < ZGEOM_CODE; ++j)
      image.read(zgeom_offset(j, c0, depth), W, ring.rows_of(k) + static_cast<std::size_t>(j) * b.width);
  };
  // The restored bytes go out in order: in pieces at their offsets, or in one piece
  // to an output that only takes them in order.
  auto writes = [&](z_ui32 k) -> z_ui32 {
    if (k >= b.count()) return 0;
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, L, off, n);
    return positional ? tasks_for(n, PLAIN_PIECE) : (n > 0 ? 1 : 0);
  };
  auto write = [&](z_ui32 k, z_ui32 i) {
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, L, off, n);
    bool ok;
    if (positional) {
      const z_ui32 from = i * PLAIN_PIECE, m = n - from < PLAIN_PIECE ? n - from : PLAIN_PIECE;
      ok = zplat_out_write_at(out, ring.plain_of(k) + from, off + from, m);
      // Writeback of this piece starts now, so that the final sync has little left.
      zplat_out_hint(out, off + from, m);
    } else {
      ok = zplat_out_write(out, ring.plain_of(k), n);
    }
    if (!ok) write_ok = false;
  };

  const z_ui32 nb = b.count();
  z.workers().run(0, Z_pool::Work(), Z_pool::Done(), reads(0), [&](unsigned, z_ui32 i) { read(0, i); });
  for (z_ui32 k = 0; k <= nb && write_ok; ++k) {
    const z_ui32 nw = k > 0 ? writes(k - 1) : 0, nr = reads(k + 1);
    auto side = [&](unsigned, z_ui32 i) {
      if (i < nw)
        write(k - 1, i);
      else
        read(k + 1, i - nw);
    };
    if (k == nb) {
      z.workers().run(0, Z_pool::Work(), Z_pool::Done(), nw + nr, side);
      break;
    }
    // The reads of the next band record what they miss while this one decodes.
    const Z_missing seen = missing;
    z.decode_band(Z_band{ring.rows_of(k), b.width, b.c0(k), b.columns(k)}, ring.plain_of(k), &seen, nw + nr, side);
  }
  // Columns that a guessed length asks for beyond the image, one by one.
  for (z_ui32 c = inside + 1; c <= blocks && write_ok; ++c) {
    z_ui8 col[ZGEOM_COLUMN], plain[ZGEOM_BLOCK];
    gather_at(image, depth, c, col);
    z.decode_gathered(col, c, plain);
    const z_ui32 n = zgeom_block_bytes(L, c);
    write_ok = positional ? zplat_out_write_at(out, plain, zgeom_plain_offset(c), n) : zplat_out_write(out, plain, n);
  }
  z.end_request();
  if (!write_ok || !zplat_out_commit(out)) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't write ", f_out);
  }
  report_missing(missing);
  return 0;
}
