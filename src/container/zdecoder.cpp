#include "zdecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "zgeom.h"
#include "zmem.h"
#include "zverdict.h"

void Zmemory_source::read(z_ui64 off, z_ui32 n, z_ui8 *buf) const {
  const z_ui64 have = off < size ? size - off : 0;
  const z_ui32 m = have < n ? static_cast<z_ui32>(have) : n;
  if (m > 0) std::memcpy(buf, bytes + off, m);
  std::memset(buf + m, 0, n - m);
}

void zdecoder_columns(const Zimage_source &src, z_ui32 depth, z_ui32 c, z_ui32 w, z_ui32 rows, z_ui8 *out) {
  // Rows read a piece of them at a time.
  const z_ui32 PIECE = 4096;
  z_ui8 row[PIECE];
  for (z_ui32 q0 = 0; q0 < w; q0 += PIECE) {
    const z_ui32 m = w - q0 < PIECE ? w - q0 : PIECE;
    for (z_ui32 j = 0; j < rows; ++j) {
      src.read(zgeom_offset(j, c + q0, depth), m, row);
      for (z_ui32 q = 0; q < m; ++q) out[static_cast<std::size_t>(q0 + q) * rows + j] = row[q];
    }
  }
}

bool Zmemory_sink::write(z_ui32 c, const z_ui8 *bytes, z_ui64 n) {
  z_ui8 *const to = place(c, n);
  if (!to) return false;
  if (to != bytes) std::memcpy(to, bytes, static_cast<std::size_t>(n));
  return true;
}

z_ui8 *Zmemory_sink::place(z_ui32 c, z_ui64 n) {
  const z_ui64 off = zgeom_plain_offset(c);
  return plain && off <= len && n <= len - off ? plain + off : nullptr;
}

namespace {
// Columns whose data rows are read at a time for a patch.
const z_ui32 PATCH_COLUMNS = 4096;
// Columns an image held in memory is decoded in at a time, so that progress lines
// come as the decoding goes.
const z_ui32 MEMORY_BAND = 65536;

// A z_alloc block, once taken; freed when it goes.
struct Block {
  z_ui8 *p = nullptr;
  Block() = default;
  ~Block() {
    if (p) z_free(p);
  }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  bool take(z_ui64 n) { return (p = static_cast<z_ui8 *>(z_alloc(static_cast<z_ui32>(n), 1))) != nullptr; }
};
}  // namespace

void Z_decoder::begin(const Zhead &head, const Zalign &align, z_ui64 cut_off, z_ui64 received,
                      z_ui64 first_block) {
  z.use_header(head, first_block);
  if (cut_off && align.empty()) z.cut_at(received);
  if (!align.empty()) z.gone_at(align.rows_gone(head.depth));
  z.begin_decode();
}

Zdecoder_end Z_decoder::finish() {
  const z_ui32 d = depth();
  const z_ui64 len = length();
  // Columns that a guessed length asks for beyond the image, one by one.
  for (z_ui32 c = inside() + 1; c <= zgeom_blocks(len); ++c) {
    z_ui8 col[ZGEOM_COLUMN], own[ZGEOM_BLOCK];
    zdecoder_columns(src, d, c, 1, ZGEOM_COLUMN, col);
    const z_ui32 n = zgeom_block_bytes(len, c);
    z_ui8 *const placed = sink ? sink->place(c, n) : nullptr;
    z_ui8 *const plain = placed ? placed : own;
    z.decode_gathered(col, c, plain);
    if (sink && !placed && !sink->write(c, plain, n)) return ZDECODER_WRITE_FAILED;
  }
  // Bytes that cannot be written again: the reading that went out stands.
  z.finish_image(!sink || sink->rewrites());
  z.check_shift([&](z_ui64 off, z_ui32 n, z_ui8 *buf) { src.read(off, n, buf); });
  // Another reading stands than the one that went out: its bytes in place.
  const Z_verdict &v = verdict();
  if (sink && v.needs_patch() && !zdecoder_patch(v, src, d, len, *sink)) return ZDECODER_WRITE_FAILED;
  return ZDECODER_DONE;
}

Zdecoder_end Z_decoder::decode_in_memory(Z_perem &z, const z_ui8 *bytes, z_ui32 size, const Z_missing *missing,
                                         Zplain_sink &sink) {
  Zhead_image img;
  img.size = size;
  img.mem = bytes;
  img.missing = missing;
  const Zlocated at = z.locate(img);
  const Zhead &h = at.head;
  Zmemory_source received(bytes, size);
  // Bytes inserted or dropped: the image as it was, in memory, what is gone zero.
  Block aligned;
  if (!at.align.empty()) {
    const z_ui64 whole = zgeom_image_size(h.length);
    if (!aligned.take(whole)) return ZDECODER_NO_MEMORY;
    zalign_view(img, at.align).read(0, static_cast<z_ui32>(whole), aligned.p);
    received = Zmemory_source(aligned.p, whole);
  }
  z.use_header(h);
  if (!sink.take(z.get_size())) return ZDECODER_NO_MEMORY;
  // An image cut short: its rows run past the bytes received, so the bands come
  // from a copy with zeros behind it (what was cut off is missing).
  const z_ui32 depth = z.get_depth();
  const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * depth;
  const z_ui8 *rows = received.held(whole);
  Block padded;
  if (!rows) {
    if (!padded.take(whole)) return ZDECODER_NO_MEMORY;
    received.read(0, static_cast<z_ui32>(whole), padded.p);
    rows = padded.p;
  }
  const z_ui64 len = z.get_size();
  z.open_run(len, zgeom_blocks(len));
  Z_decoder d(z, received, &sink);
  d.begin(h, at.align, at.cut_off, size);
  if (!at.align.empty()) z.realigned(at.align.where());
  std::vector<z_ui8> own;
  Zdecoder_end end = ZDECODER_DONE;
  for (z_ui32 c0 = 1; c0 <= d.inside() && end == ZDECODER_DONE; c0 += MEMORY_BAND) {
    const z_ui32 W = d.inside() - c0 + 1 < MEMORY_BAND ? d.inside() - c0 + 1 : MEMORY_BAND;
    const z_ui64 first = zgeom_plain_offset(c0);
    const z_ui64 n = std::min<z_ui64>(first < len ? len - first : 0, static_cast<z_ui64>(ZGEOM_BLOCK) * W);
    z_ui8 *plain = sink.place(c0, n);
    const bool placed = plain != nullptr;
    if (!placed) {
      own.resize(static_cast<std::size_t>(ZGEOM_BLOCK) * W);
      plain = own.data();
    }
    d.decode_band(Z_band{const_cast<z_ui8 *>(rows) + c0, depth, c0, W}, plain, &at.missing);
    d.band_out(plain, n);
    if (!placed && !sink.write(c0, plain, n)) end = ZDECODER_WRITE_FAILED;
  }
  if (end == ZDECODER_DONE) end = d.finish();
  z.close_run();
  return end;
}

bool zdecoder_patch(const Z_verdict &v, const Zimage_source &src, z_ui32 depth, z_ui64 len, Zplain_sink &sink) {
  bool ok = true;
  std::vector<z_ui8> plain;
  v.patch([&](z_ui32 c, const z_ui8 *bytes, z_ui32 n) { ok = ok && sink.write(c, bytes, n); },
          [&](z_ui32 c1, z_ui32 c2) {
            for (z_ui32 c = c1; c <= c2 && ok; c += PATCH_COLUMNS) {
              const z_ui32 w = c2 - c + 1 < PATCH_COLUMNS ? c2 - c + 1 : PATCH_COLUMNS;
              plain.resize(static_cast<std::size_t>(ZGEOM_BLOCK) * w);
              zdecoder_columns(src, depth, c, w, ZGEOM_BLOCK, plain.data());
              const z_ui64 n = std::min<z_ui64>(len - zgeom_plain_offset(c), plain.size());
              ok = sink.write(c, plain.data(), n);
            }
          });
  return ok;
}
