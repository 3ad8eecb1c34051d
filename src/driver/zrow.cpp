#include "zrow.h"

#include <algorithm>
#include <cstring>
#include "zfiller.h"
#include "zgeom.h"
#include "zperem.h"

namespace {
// Bytes scanned for records at a time.
const z_ui32 RECORD_PIECE = 1u << 20;
// How far the bytes of an image may lie from where its records put them and still
// be realigned.
const z_ui64 MOST_SHIFT = 65536;

// The filler rows of the images of an input, as their records show them: one scan
// from start to end, as far as it is asked, keeping of each row its first and its
// last record. Records of one row carry one length and digest at positions that
// rise; the next image's row starts again at position 0.
class Row_records {
 public:
  explicit Row_records(const Zrow_look &look) : look(look) {}
  // The first filler row that has a record at or after `from`, with no more than
  // `to` scanned to find it: its length, and where it ends in the input; false
  // when there is none.
  bool next(z_ui64 from, z_ui64 to, z_ui32 &length, z_ui64 &end) {
    std::size_t i = 0;
    for (;; ++i) {
      while (i >= rows.size() && scanned < to) scan();
      if (i >= rows.size()) return false;
      if (rows[i].last.at >= from) break;
    }
    // The row is known to its end once the scan has passed it, or met the next row.
    while (i + 1 == rows.size() && scanned < look.len && scanned < row_end(rows[i]) + ZFILLER_RECORD) scan();
    length = rows[i].last.length;
    end = row_end(rows[i]);
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }

 private:
  struct Row {
    Zfiller_record first, last;
  };
  static z_ui64 row_end(const Row &r) { return r.last.at - r.last.position + zgeom_depth(r.last.length); }
  void scan() {
    const z_ui32 n = static_cast<z_ui32>(std::min<z_ui64>(RECORD_PIECE + ZFILLER_RECORD - 1, look.len - scanned));
    buf.resize(n);
    look.read(scanned, n, buf.data());
    std::vector<Zfiller_record> found;
    zfiller_scan(buf.data(), n, scanned, found);
    for (const Zfiller_record &r : found) take(r);
    scanned = n < ZFILLER_RECORD ? look.len : scanned + n - (ZFILLER_RECORD - 1);
  }
  void take(const Zfiller_record &r) {
    // Only records an image can hold: a length of at most one image, a column of
    // its row, and the row's start within the input.
    if (r.length > ZGEOM_MAX_PLAIN || r.position >= zgeom_depth(r.length) || r.at < r.position) return;
    if (!rows.empty() && r.at <= rows.back().last.at) return;  // met again where the pieces overlap
    Row *const last = rows.empty() ? nullptr : &rows.back();
    if (last && r.length == last->last.length && r.digest == last->last.digest && r.position > last->last.position)
      last->last = r;
    else
      rows.push_back(Row{r, r});
  }
  const Zrow_look &look;
  z_ui64 scanned = 0;
  std::vector<z_ui8> buf;
  std::vector<Row> rows;
};

// The piece of `looked` bytes from base, as `image` found it: up to where its
// image ends, or, without a header, left out unless what is left of one shows.
Zrow_piece piece_of(const Zrow_look &look, z_ui64 base, z_ui64 looked, const Zrow_image &found) {
  Zrow_piece p;
  p.base = base;
  p.looked = p.size = looked;
  p.end = found.end;
  if (found.found) {
    if (found.end > 0 && found.end < looked) p.size = found.end;
  } else {
    p.left_out = !look.remains(base, looked);
  }
  return p;
}
}  // namespace

std::vector<Zrow_piece> zrow_pieces(const Zrow_look &look) {
  const z_ui64 len = look.len;
  std::vector<Zrow_piece> pieces;
  Row_records records(look);
  z_ui64 base = 0;
  bool as_file = true;  // the image at base is looked for as a file of its own
  do {
    const z_ui64 window = len - base > ZGEOM_MAX_IMAGE ? ZGEOM_MAX_IMAGE : len - base;
    Zrow_image at_window;
    bool looked = false;  // at_window is the window's image
    if (as_file) {
      as_file = false;
      // Found in full (realigned, cut short) only when its header fills the window:
      // bytes behind it are another image's, or appended, which the records show.
      if (look.fills(base, window)) {
        at_window = look.image(base, window);
        looked = true;
        if (at_window.found && at_window.end >= window) {
          as_file = window == ZGEOM_MAX_IMAGE;
          pieces.push_back(Zrow_piece{base, window, window, at_window.end, false});
          base += window;
          continue;
        }
      }
    }
    z_ui32 length = 0;
    z_ui64 end = 0;
    const z_ui64 reach = std::min(len, base + window + MOST_SHIFT);
    Zrow_piece p;
    if (records.next(base, reach, length, end) && end > base) {
      const z_ui64 whole = zgeom_image_size(length), start = end > whole ? end - whole : 0;
      if (start > base && start <= base + MOST_SHIFT) {
        // A few bytes before an image that starts where its records say, intact:
        // bytes that are no image between the two.
        const Zrow_image there = look.image(start, end - start);
        if (there.intact) {
          look.image(base, start - base);
          pieces.push_back(Zrow_piece{base, start - base, start - base, 0, true});
          pieces.push_back(Zrow_piece{start, end - start, end - start, there.end, false});
          base = end;
          continue;
        }
      }
      if (start <= base + MOST_SHIFT) {
        const Zrow_image found = look.image(base, end - base);
        pieces.push_back(Zrow_piece{base, end - base, end - base, found.end, false});
        base = end;
        continue;
      }
      const Zrow_image gap = look.image(base, start - base);
      // An image before it whose own length ends a little past where the records put
      // the next one's start: that one lost bytes, and this one ends where its
      // header says.
      if (gap.found && gap.end > start - base && gap.end <= start - base + MOST_SHIFT && base + gap.end < end) {
        const Zrow_image whole_gap = look.image(base, gap.end);
        pieces.push_back(Zrow_piece{base, gap.end, gap.end, whole_gap.end, false});
        base += gap.end;
        continue;
      }
      p = piece_of(look, base, start - base, gap);
    } else {
      p = piece_of(look, base, window, looked ? at_window : look.image(base, window));
    }
    pieces.push_back(p);
    base += p.size;
  } while (base < len);
  // No image in it at all: the input is looked at as one, whose decode shows
  // whether it is any.
  if (std::all_of(pieces.begin(), pieces.end(), [](const Zrow_piece &p) { return p.left_out; })) {
    const z_ui64 n = std::min<z_ui64>(len, ZGEOM_MAX_IMAGE);
    pieces.assign(1, Zrow_piece{0, n, n, look.image(0, n).end, false});
  }
  // Bytes behind the last image are appended to it, as to an image alone; only
  // behind a full segment of a long file may they be what is left of the next, and
  // only bytes too few for the information rows of the smallest image can be no
  // image cut short behind junk, whose start the search does not look for.
  const std::size_t n = pieces.size();
  if (n > 1 && pieces[n - 1].left_out && !pieces[n - 2].left_out && pieces[n - 2].size != ZGEOM_MAX_IMAGE &&
      pieces[n - 2].end <= pieces[n - 2].size && pieces[n - 1].size < zrow_least_remains()) {
    pieces[n - 2].size += pieces[n - 1].size;
    pieces.pop_back();
  }
  return pieces;
}

std::vector<Zrow_piece> zrow_pieces_in_memory(Z_perem &z, const z_ui8 *bytes, z_ui64 size) {
  auto image_of = [bytes](z_ui64 base, z_ui64 n) {
    Zhead_image img;
    img.size = n;
    img.mem = bytes + base;
    return img;
  };
  Zrow_look look;
  look.len = size;
  look.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) {
    const z_ui64 have = off >= size ? 0 : std::min<z_ui64>(n, size - off);
    std::memcpy(buf, bytes + off, static_cast<std::size_t>(have));
    std::memset(buf + have, 0, static_cast<std::size_t>(n - have));
  };
  // The last window check's header search, which stands for the first search of
  // locating the image over the same bytes.
  struct {
    bool made = false;
    z_ui64 base = 0, size = 0;
    Zhead head;
  } window;
  look.fills = [&](z_ui64 base, z_ui64 n) {
    window.head = z.find_header(image_of(base, n));
    window.made = true;
    window.base = base;
    window.size = n;
    return !window.head.guessed && static_cast<z_ui64>(ZGEOM_COLUMN) * window.head.depth >= n;
  };
  look.image = [&](z_ui64 base, z_ui64 n) {
    const Zhead_image img = image_of(base, n);
    const bool searched = window.made && window.base == base && window.size == n;
    const Zlocated at = searched ? z.locate_as(img, window.head, Zlocate_view()) : z.locate(img);
    Zrow_image found;
    found.found = !at.head.guessed;
    found.end = static_cast<z_ui64>(ZGEOM_COLUMN) * at.head.depth;
    found.intact = found.found && at.head.rc == 0 && at.align.empty() && found.end == n;
    if (!at.align.empty()) {
      const long long end = static_cast<long long>(zgeom_image_size(at.head.length)) + at.align.pieces().back().delta;
      found.end = end > 0 ? static_cast<z_ui64>(end) : 0;
    }
    return found;
  };
  look.remains = [&](z_ui64 base, z_ui64 n) { return z.image_remains(image_of(base, n)); };
  return zrow_pieces(look);
}
