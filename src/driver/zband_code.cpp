// The encode pipeline of the streaming driver (zband.h): the plain bytes read band
// by band, coded, and the image rows written while the next band is read.
#include "zband.h"

#include <cstring>
#include <vector>
#include "zband_int.h"
#include "zdigest.h"
#include "zdrive_out.h"
#include "zgeom.h"
#include "zplat.h"

using namespace zband_int;

namespace {
// Blocks of a full segment: its plain length is a whole number of blocks.
const z_ui64 SEGMENT_BLOCKS = ZGEOM_MAX_PLAIN / ZGEOM_BLOCK;

// The writer of an image's rows while it is coded: a thread of its own, with a
// processor of its own (one worker fewer, and where workers keep a processor each,
// the one the last worker would have had), so that its writes need not wait for a
// worker to finish; none when there are only a worker or two.
struct Rows_writer {
  explicit Rows_writer(Z_perem &z) : z(z), workers(z.get_threads()) {
    live = workers > 2 && thread.start(zpool_workers_stay(workers) ? static_cast<int>(workers) - 1 : -1);
    if (live) z.set_threads(workers - 1);
  }
  ~Rows_writer() {
    if (live) z.set_threads(workers);
  }
  Rows_writer(const Rows_writer &) = delete;
  Rows_writer &operator=(const Rows_writer &) = delete;
  Z_perem &z;
  const unsigned workers;
  Job_thread thread;
  bool live = false;
};

// Bytes of the filler row written at a time.
const z_ui32 FILLER_PIECE = 1u << 20;

// The filler row of an image in pieces that can be written side by side.
z_ui32 filler_pieces(z_ui32 depth) { return tasks_for(depth, FILLER_PIECE); }

bool write_filler_piece(Z_perem &coder, Zplat_out &out, z_ui64 base, z_ui32 p) {
  const z_ui32 depth = coder.get_depth();
  const z_ui32 c = p * FILLER_PIECE, n = depth - c < FILLER_PIECE ? depth - c : FILLER_PIECE;
  std::vector<z_ui8> row(n);
  coder.code_filler(c, n, row.data());
  return zplat_out_write_at(out, row.data(), base + zgeom_offset(ZGEOM_FILLER, c, depth), n);
}

// The header column (rows 0..254): a byte a row, each a write of its own, which
// waits for any other write into the file to end.
bool write_header(Z_perem &coder, Zplat_out &out, z_ui64 base) {
  const z_ui32 depth = coder.get_depth();
  z_ui8 col[ZGEOM_COLUMN];
  coder.code_header(col);
  for (z_ui32 j = 0; j < ZGEOM_FILLER; ++j)
    if (!zplat_out_write_at(out, col + j, base + zgeom_offset(j, 0, depth), 1)) return false;
  return true;
}
}  // namespace

namespace zband_int {
// The header column (rows 0..254) and the filler row of the image the coder has
// coded, which lies at `base` in out.
bool write_header_and_filler(Z_perem &coder, Zplat_out &out, z_ui64 base) {
  if (!write_header(coder, out, base)) return false;
  for (z_ui32 p = 0; p < filler_pieces(coder.get_depth()); ++p)
    if (!write_filler_piece(coder, out, base, p)) return false;
  return true;
}
}  // namespace zband_int

namespace {
// Encodes the `len` plain bytes from `in_off` on as one image at `out_off`.
void code_image(Z_perem &z, const Ring &ring, std::FILE *in, z_ui64 in_off, z_ui64 len, Zplat_out &out,
                z_ui64 out_off, z_ui64 first_block, Flow &flow) {
  const z_ui32 depth = zgeom_depth(len);
  const z_ui32 blocks = zgeom_blocks(len);
  // Columns 1 .. depth - 1: the data blocks and the spare columns behind them.
  Bands b = bands_over(1, depth - 1);
  b.width = b.width < ring.width ? b.width : ring.width;
  Rows_writer writer(z);
  z.begin_code(len, first_block);
  Writeback hints(out_off, depth, b.width);
  Row_pages rows(out_off, depth, true);
  Z_digest digest;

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
    if (!zplat_read_at(in, ring.plain_of(k) + from, in_off + off + from, m)) flow.read_ok = false;
  };
  // One more task beside the rows of band k: the hints for the bands before it. The
  // last band's writes take the pieces of the filler row with them, coded and
  // written beside its rows: the row carries the digest of all the plain bytes,
  // which is known once that band is coded. The header column follows the rows
  // (its short writes beside theirs would each wait for one of them).
  const z_ui32 row_tasks = ZGEOM_COLUMN / ROWS_PER_WRITE, last = b.count() - 1;
  auto writes = [&](z_ui32 k) -> z_ui32 {
    return k < b.count() ? row_tasks + 1 + (k == last ? filler_pieces(depth) : 0) : 0;
  };
  auto write = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    if (i == row_tasks) {
      hints.step(out, k, c0);
      return;
    }
    if (i > row_tasks) {
      if (!write_filler_piece(z, out, out_off, i - row_tasks - 1)) flow.write_ok = false;
      return;
    }
    // The filler row goes out last, with the digest it carries.
    for (z_ui32 j = i * ROWS_PER_WRITE; j < (i + 1) * ROWS_PER_WRITE && j < ZGEOM_FILLER; ++j)
      if (!rows.write(out, j, ring.row(k, j), c0, W)) flow.write_ok = false;
  };
  auto handle = [&](z_ui32 k, z_ui32 nside, const Z_pool::Work &side) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    const z_ui32 data = c0 <= blocks ? (blocks - c0 + 1 < W ? blocks - c0 + 1 : W) : 0;
    // Spare columns are zero; only the last band of a short file has any.
    for (z_ui32 j = 0; data < W && j < ZGEOM_COLUMN; ++j) std::memset(ring.row(k, j) + data, 0, W - data);
    // One more task: the digest takes the band's plain bytes while they are coded.
    const Z_pool::Work and_digest = [&](unsigned w, z_ui32 i) {
      if (i < nside) {
        side(w, i);
        return;
      }
      z_ui64 off;
      z_ui32 n;
      plain_span(b, k, len, off, n);
      digest.update(ring.plain_of(k), n);
    };
    if (data > 0)
      z.code_band(ring.plain_of(k), Z_band{ring.rows_of(k), ring.pitch, c0, data}, nside + 1, and_digest);
    else
      z.workers().run(0, Z_pool::Work(), Z_pool::Done(), nside + 1, and_digest);
    if (k == last) z.set_digest(digest.value());
  };
  pipeline(z, b.count(), flow, reads, read, writes, write, handle, writer.live ? &writer.thread : nullptr);
  if (flow.ok() && !(rows.flush(out) && write_header(z, out, out_off))) flow.write_ok = false;
}

// Codes the len plain bytes of the open input into the open output, which takes
// writes at any offset; 0, or 0xFFFF after a warning (the output left to the caller).
z_ui16 code_into(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zplat_out &out, const char *f_out) {
  // A file longer than one image holds is a row of images of full segments and
  // the rest; the first is the widest.
  const z_ui64 segments = len > ZGEOM_MAX_PLAIN ? (len - 1) / ZGEOM_MAX_PLAIN + 1 : 1;
  const z_ui64 first_len = len < ZGEOM_MAX_PLAIN ? len : ZGEOM_MAX_PLAIN;
  Ring ring(widest_band(zgeom_depth(first_len) - 1));
  if (!ring.take_plain()) return zdrive_warn("No memory for  buf ", f_in);
  if (!ring.take_rows()) return zdrive_warn("No memory for output ", f_out);
  Flow flow;
  z.open_run(len, zgeom_blocks(len));
  for (z_ui64 k = 0; k < segments && flow.ok(); ++k) {
    const z_ui64 off = k * ZGEOM_MAX_PLAIN;
    const z_ui64 n = len - off < ZGEOM_MAX_PLAIN ? len - off : ZGEOM_MAX_PLAIN;
    code_image(z, ring, in, off, n, out, k * ZGEOM_MAX_IMAGE, k * SEGMENT_BLOCKS, flow);
  }
  z.close_run();
  if (!flow.read_ok) return zdrive_warn("Can't read ", f_in);
  if (!flow.write_ok) return zdrive_warn("Can't write ", f_out);
  return 0;
}

// The image of an output that takes its bytes only in order (a device, a pipe,
// standard output): coded into a scratch file first, then copied to it from start
// to end. 0, or 0xFFFF after a warning.
z_ui16 code_in_order(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zplat_out &out, const char *f_out) {
  Zplat_scratch scratch;
  if (!zplat_scratch_open(scratch)) return zdrive_warn("Can't create a scratch copy for ", f_out);
  Zplat_out image;
  zplat_out_over_scratch(image, scratch);
  z_ui16 rc = code_into(z, in, len, f_in, image, f_out);
  z_ui64 total = 0;  // the images of the segments, one after the other
  for (z_ui64 off = 0;; off += ZGEOM_MAX_PLAIN) {
    total += zgeom_image_size(len - off < ZGEOM_MAX_PLAIN ? len - off : ZGEOM_MAX_PLAIN);
    if (len - off <= ZGEOM_MAX_PLAIN) break;
  }
  std::vector<z_ui8> buf(PLAIN_PIECE);
  for (z_ui64 off = 0; rc == 0 && off < total; off += PLAIN_PIECE) {
    const z_ui32 n = static_cast<z_ui32>(total - off < PLAIN_PIECE ? total - off : PLAIN_PIECE);
    if (!zplat_read_at(scratch.f, buf.data(), off, n)) rc = zdrive_warn("Can't read a scratch copy for ", f_out);
    else if (!zplat_out_write(out, buf.data(), n)) rc = zdrive_warn("Can't write ", f_out);
  }
  zplat_scratch_close(scratch);
  return rc;
}
}  // namespace

z_ui16 zband_code_into(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zplat_out &out, const char *f_out) {
  return code_into(z, in, len, f_in, out, f_out);
}

z_ui16 zband_code(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out, std::FILE *mode_of) {
  Zplat_out out;
  if (!zdrive_out_open(out, f_out, mode_of ? mode_of : in)) return zdrive_warn("Can't create ", f_out);
  // Progress lines on standard output would become part of an output that is it.
  if (zplat_out_shares_stdout(out)) z.set_progress(nullptr);
  const z_ui16 rc = zplat_out_positional(out) ? code_into(z, in, len, f_in, out, f_out)
                                              : code_in_order(z, in, len, f_in, out, f_out);
  if (rc != 0) {
    zplat_out_abandon(out);
    return rc;
  }
  return zdrive_commit(out, f_out, false);
}
