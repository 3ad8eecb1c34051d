#include "zhead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>
#include "zgeom.h"
#include "zmem.h"
#include "zmiss.h"
#include "zpool.h"
#include "zrsco.h"
#include "zjudge.h"
#include "zalign.h"

namespace {
// Rows 0..119 hold the copies of the length: they give the depth of an image cut
// anywhere past row 119.
const z_ui32 COPY_ROWS = 4 * ZGEOM_COPIES - 1;
// Copies that must agree on a length for it to give the depth of an image whose
// header block cannot decode there (cut short past row 119, or shifted): eight equal
// words a depth apart that name just that depth are no chance.
const z_ui32 COPIES_AGREEING = 8;
// The last row of those copies.
const z_ui32 AGREEING_ROWS = 4 * COPIES_AGREEING - 1;
// How far the filler row may lie from where the length's depth puts it: bytes
// inserted or dropped before it, up to several sectors.
const z_ui64 MOST_SHIFT = 65536;
// Bytes read at a time when scanning a row of the image over a range of depths.
const z_ui32 SCAN_CHUNK = 1u << 17;
// The unit of every read of an image.
const z_ui32 SECTOR = 512;
// The copies of the length whose bytes pick the depths worth decoding.
const z_ui32 SCANNED_COPIES = 4;
// Depths other than the length-derived one whose header block is decoded, at most:
// an image's copies pick a few; the rest would be what a crafted image makes, each
// of them a decoder run and a column's reads.
const std::size_t MOST_DEPTHS = 256;
// Depths this close to the length-derived one are decoded whatever their copies
// say: an image a few bytes short or long, whose copies a few errors can hide.
const z_ui32 NEAR = 4;
// The nearest depths at which all thirty copies are read, to see whether they agree.
const std::size_t COPIES_DEPTHS = 16;

z_ui8 byte_at(const Zhead_image &img, z_ui64 off) {
  if (off >= img.size) return 0;
  if (img.mem) return img.mem[off];
  z_ui8 b = 0;
  img.read(off, 1, &b);
  return b;
}

bool gives_depth(z_ui32 len, z_ui32 depth) { return len <= ZGEOM_MAX_PLAIN && zgeom_depth(len) == depth; }

// The bytes of row r at depths lo, lo + 1, ... up to `hi`, read a chunk at a time
// and no further than row r reaches at depth hi. The chunk is a block of its own,
// given back to the system with the scan: the scans run on the workers, and what
// their threads free would otherwise stay with them for the rest of the run. A
// chunk the caller holds (SCAN_CHUNK bytes) serves instead where given: the scans
// of a worker's pieces share theirs, without a fresh block (its pages faulted in
// and given back) for every piece.
class Row_scan {
 public:
  Row_scan(const Zhead_image &img, z_ui32 r, z_ui32 hi, z_ui8 *chunk = nullptr)
      : img(img), r(r), end(std::min<z_ui64>(img.size, static_cast<z_ui64>(r) * hi + 1)), block(chunk),
        tried(chunk != nullptr), own(false) {}
  ~Row_scan() {
    if (block && own) z_free(block);
  }
  Row_scan(const Row_scan &) = delete;
  Row_scan &operator=(const Row_scan &) = delete;
  z_ui8 at(z_ui32 depth) {
    const z_ui64 off = static_cast<z_ui64>(r) * depth;
    if (off >= img.size) return 0;
    if (img.mem) return img.mem[off];
    if (off < start || off >= start + have) fill(off);
    return buf()[off - start];
  }
  // The bytes of the row from `depth` on as they lie in memory: p[r * (d - depth)] is
  // the byte at depth d for every d from depth to `last` (at most hi). Null when the
  // row lies beyond the image at that depth (row 0, which lies at one place for
  // every depth, is read through at).
  const z_ui8 *window(z_ui64 depth, z_ui64 hi, z_ui64 &last) {
    const z_ui64 off = r * depth;
    if (r == 0 || off >= img.size) return nullptr;
    z_ui64 at_hand = img.size;  // one past the last byte at hand
    const z_ui8 *p;
    if (img.mem) {
      p = img.mem + off;
    } else {
      if (off < start || off >= start + have) fill(off);
      at_hand = start + have;
      p = buf() + (off - start);
    }
    last = std::min<z_ui64>(hi, (at_hand - 1) / r);
    return p;
  }

 private:
  void fill(z_ui64 off) {
    start = off / SECTOR * SECTOR;  // whole sectors, as every read of an image
    const z_ui64 upto = std::min<z_ui64>(img.size, (std::max(end, off + 1) + SECTOR - 1) / SECTOR * SECTOR);
    const z_ui64 want = std::min<z_ui64>(upto - start, SCAN_CHUNK);
    // The block only for more than a sector; without it, a sector at a time.
    if (want > SECTOR && !block && !tried) {
      tried = true;
      block = static_cast<z_ui8 *>(z_alloc(SCAN_CHUNK, 1));
      own = block != nullptr;
    }
    have = static_cast<z_ui32>(std::min<z_ui64>(want, block ? SCAN_CHUNK : SECTOR));
    img.read(start, have, buf());
  }
  z_ui8 *buf() { return block ? block : sector; }
  const Zhead_image &img;
  z_ui32 r;
  z_ui64 end;  // one past the last byte of the row that is asked for
  z_ui8 *block;
  bool tried;
  bool own;  // block is the scan's own, freed with it
  z_ui8 sector[SECTOR];
  z_ui64 start = 0;
  z_ui32 have = 0;
};

// The sectors of an image read through its callback, kept while one search lasts:
// the header column is read a byte at a time at many depths close together, and
// the same row at neighbouring depths lies in the same sector. Each byte asked for
// is read with its whole sector, as the reads of an image go anyway, so the sectors
// met and those found unreadable are the same as without it.
class Sector_cache {
 public:
  explicit Sector_cache(const Zhead_image &img) : img(img), store(storage()) {
    std::fill(store.start, store.start + SLOTS, ~0ull);
  }
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf) {
    if (n > SECTOR) {
      img.read(off, n, buf);
      return;
    }
    // The scans of the rows run side by side (their last short pieces come here).
    std::lock_guard<std::mutex> lk(mu);
    while (n > 0) {
      const z_ui64 s = off / SECTOR * SECTOR;
      const z_ui32 at = static_cast<z_ui32>(off - s), k = std::min(n, SECTOR - at);
      std::memcpy(buf, sector(s) + at, k);
      off += k;
      buf += k;
      n -= k;
    }
  }

 private:
  static const z_ui32 SLOTS = 1024;  // a column's 256 rows and their neighbours, few collisions
  struct Store {
    z_ui64 start[SLOTS];
    z_ui8 bytes[SLOTS][SECTOR];
  };
  // One store a thread, kept: a fresh half megabyte for every search would cost
  // more than the reads it saves on a small image.
  static Store &storage() { return *static_cast<Store *>(zpool_thread_block(ZPOOL_BLOCK_SECTORS, sizeof(Store))); }
  const z_ui8 *sector(z_ui64 s) {
    const std::size_t i = static_cast<std::size_t>((s / SECTOR * 0x9E3779B97F4A7C15ull) >> 54);
    if (store.start[i] != s) {
      img.read(s, static_cast<z_ui32>(std::min<z_ui64>(SECTOR, img.size - s)), store.bytes[i]);
      store.start[i] = s;
    }
    return store.bytes[i];
  }
  const Zhead_image &img;
  Store &store;
  std::mutex mu;
};

// Whether bytes 1 and 2 of some length that gives the depth are b1 and b2. Past the
// smallest depth the lengths are 128 (d - 2) + 1 .. 128 (d - 1): their bytes 1 and 2
// are (d - 2) / 2 and, for an odd depth, one more.
inline bool middle_fits(z_ui32 depth, z_ui8 b1, z_ui8 b2) {
  const z_ui32 mid = b1 | (static_cast<z_ui32>(b2) << 8);
  if (depth > ZGEOM_MIN_DEPTH && depth <= ZGEOM_MAX_DEPTH) return ((mid - ((depth - 2) >> 1)) & 0xFFFF) <= (depth & 1);
  z_ui64 lo, hi;
  if (!zgeom_lengths_of_depth(depth, lo, hi)) return false;
  const z_ui32 first = static_cast<z_ui32>(lo >> 8) & 0xFFFF, span = static_cast<z_ui32>((hi >> 8) - (lo >> 8));
  return ((mid - first) & 0xFFFF) <= span;
}

// Copy k of the length as it lies in the image at a depth.
z_ui32 copy_at(const Zhead_image &img, z_ui32 depth, z_ui32 k) {
  z_ui8 b[4];
  for (z_ui32 i = 0; i < 4; ++i) b[i] = byte_at(img, zgeom_offset(4 * k + i, 0, depth));
  return z_get32(b);
}

// Whether a decoded block is one vx writes as a header: thirty equal copies. Any
// other block that decodes where the header block should be is some data column's
// (bytes inserted or dropped before it move that column under the header's
// places, and at a wrong depth the bytes gathered may be a data column's).
bool copies_equal(const z_ui8 *data) {
  for (z_ui32 k = 1; k < ZGEOM_COPIES; ++k)
    if (std::memcmp(data, data + 4 * k, 4) != 0) return false;
  return true;
}

// The header block at a depth, decoded with what could not be had as erasures; the
// decoded (or, failing that, received) bytes into data. A block that decodes but is
// no header block fails.
z_ui16 decode_at(Z_rsco &rsc, const Zhead_image &img, z_ui32 depth, z_ui8 *data) {
  z_ui16 rows[ZGEOM_COLUMN];
  std::memset(data, 0, 300);
  const z_ui32 f = zhead_gather(img, depth, data, rows);
  const z_ui16 rc = f ? rsc.decode_eras(data, rows, f) : rsc.decode(data);
  if (rc != Z_FAIL && !copies_equal(data)) return Z_FAIL;
  return rc;
}

z_ui64 get64(const z_ui8 *p) { return z_get32(p) | static_cast<z_ui64>(z_get32(p + 4)) << 32; }

// A depth other than the length-derived one whose header block qualifies.
struct Found {
  bool strong = false, weak = false, copies = false;
  Zhead strong_head, weak_head, copies_head;
  std::vector<z_ui32> depths;  // the depths decoded, nearest first
};

// Whether copy a is what zeroed bytes (lost sectors, one row each) make of a length
// giving the depth that at least two other copies carry: b with some of its bytes
// zero. Such copies can outnumber the length they come from, which is the one to take.
bool zeroed_from_another(const z_ui32 *s, z_ui32 depth, z_ui32 a) {
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) {
    const z_ui32 b = s[k];
    if (b == a || (a & ~b) != 0 || !gives_depth(b, depth)) continue;
    bool zeroed = true;
    for (z_ui32 i = 0; i < 32; i += 8) zeroed = zeroed && ((a >> i & 0xFF) == 0 || (a >> i & 0xFF) == (b >> i & 0xFF));
    if (zeroed && std::count(s, s + ZGEOM_COPIES, b) >= 2) return true;
  }
  return false;
}

// The length that all but a few of the copies at a depth carry, when it gives that
// depth and is not zero (what damage looks like); false otherwise.
bool copies_agree(const Zhead_image &img, z_ui32 depth, z_ui32 &len) {
  z_ui32 s[ZGEOM_COPIES];
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) s[k] = copy_at(img, depth, k);
  for (z_ui32 k = 0; k < ZGEOM_COPIES - COPIES_AGREEING + 1; ++k) {
    if (s[k] == 0 || !gives_depth(s[k], depth) || zeroed_from_another(s, depth, s[k])) continue;
    z_ui32 n = 0;
    for (z_ui32 b = 0; b < ZGEOM_COPIES; ++b) n += s[b] == s[k];
    if (n >= COPIES_AGREEING) {
      len = s[k];
      return true;
    }
  }
  return false;
}

// The depths up to hi at which bytes 1 and 2 of copy k fit a length giving that
// depth. The two rows are read a piece at a time and walked in memory: an image of
// gigabytes has millions of depths to try, and a length's middle bytes rule out all
// but a few of them. A scan that stopped goes on with the pieces it holds.
class Middle_scan {
 public:
  // chunks: two of SCAN_CHUNK bytes the scan reads into, or null for its own.
  Middle_scan(const Zhead_image &img, z_ui32 k, z_ui32 hi, z_ui8 *chunks = nullptr)
      : r1(4 * k + 1), r2(4 * k + 2), hi(hi), b1(img, r1, hi, chunks), b2(img, r2, hi, chunks ? chunks + SCAN_CHUNK : nullptr) {}
  // The depths from lo on, in increasing order, into out, until it holds `most`; the
  // depth the scan stopped before (hi + 1 when it went through).
  z_ui64 fits(z_ui64 lo, std::vector<z_ui32> &out, std::size_t most);

 private:
  const z_ui32 r1, r2, hi;
  Row_scan b1, b2;
};

z_ui64 Middle_scan::fits(z_ui64 lo, std::vector<z_ui32> &out, std::size_t most) {
  for (z_ui64 d = lo; d <= hi;) {
    z_ui64 l1 = 0, l2 = 0;
    const z_ui8 *p1 = b1.window(d, hi, l1), *p2 = b2.window(d, hi, l2);
    if (!p1 || !p2) {
      // A row past the end of the image: zeros from here on.
      for (; d <= hi; ++d) {
        if (out.size() >= most) return d;
        const z_ui32 depth = static_cast<z_ui32>(d);
        if (middle_fits(depth, b1.at(depth), b2.at(depth))) out.push_back(depth);
      }
      break;
    }
    const z_ui64 last = std::min(l1, l2);
    for (z_ui64 i = 0; i <= last - d;) {
      // Past the smallest depth, byte 2 of the first middle, (d - 2) / 512, is the
      // same for the 512 depths from 512 k + 2 on, and byte 2 of the second middle
      // too but at the last of them (512 (k + 1) + 1, whose middles 256 (k + 1) - 1
      // and 256 (k + 1) differ in both bytes): the other depths whose byte 2 differs
      // from it are passed over without a look at byte 1.
      const z_ui32 depth = static_cast<z_ui32>(d + i);
      const z_ui64 run_end = std::min<z_ui64>(last - d, i + (511 - (depth + 510) % 512));  // the depth before 512 k + 1 + 512
      if (depth > ZGEOM_MIN_DEPTH && depth + (run_end - i) < ZGEOM_MAX_DEPTH) {
        const z_ui8 hi2 = static_cast<z_ui8>((depth - 2) >> 9);
        for (; i < run_end && p2[r2 * i] != hi2; ++i) {
        }
        if (i < run_end) {
          if (middle_fits(static_cast<z_ui32>(d + i), p1[r1 * i], p2[r2 * i])) {
            out.push_back(static_cast<z_ui32>(d + i));
            if (out.size() >= most) return d + i + 1;
          }
          ++i;
          continue;
        }
      }
      // The last depth of the run, and any depth the closed form does not cover.
      if (middle_fits(static_cast<z_ui32>(d + i), p1[r1 * i], p2[r2 * i])) {
        out.push_back(static_cast<z_ui32>(d + i));
        if (out.size() >= most) return d + i + 1;
      }
      ++i;
    }
    d = last + 1;
  }
  return static_cast<z_ui64>(hi) + 1;
}

// Depths a piece of a scan takes: enough for its reads to be long ones, and pieces
// enough for the tasks to share the rows of the deepest copies.
const z_ui32 SCAN_PIECE = 1u << 18;
// Scans that run side by side at most: their chunks (256 KiB a scan, kept in the
// core's cache) stay within a small share of the memory bound on a machine of many
// cores.
const z_ui32 SCAN_TASKS = 16;
// Depths a piece keeps for the caller at most; the rest of a piece that found more
// (an image made so that many depths fit) is scanned as they are used.
const z_ui32 PIECE_FITS = 1u << 14;
z_ui32 scan_piece = SCAN_PIECE, piece_fits = PIECE_FITS;

// Calls fits(k, depth) for the copies k in `copies`, each over the depths in
// [lo, hi] at which its middle bytes fit, in that order (copy by copy, depths
// increasing), until it returns true (then true). The rows are scanned in pieces
// of depths, side by side when the image has workers; fits is called on the
// calling thread.
template <typename Fits>
bool scan_middles(const Zhead_image &img, std::initializer_list<z_ui32> copies, z_ui32 lo, z_ui32 hi, Fits fits) {
  if (lo > hi) return false;
  struct Piece {
    z_ui32 k, hi;
    z_ui64 next;  // where the scan of the piece goes on
    std::vector<z_ui32> fit;
  };
  std::vector<Piece> pieces;
  for (z_ui32 k : copies)
    for (z_ui64 a = lo; a <= hi; a += scan_piece)
      pieces.push_back(Piece{k, static_cast<z_ui32>(std::min<z_ui64>(hi, a + scan_piece - 1)), a, {}});
  auto scan = [&](Piece &p, Middle_scan &m) {
    p.fit.clear();
    p.next = m.fits(p.next, p.fit, piece_fits);
  };
  const z_ui32 n = static_cast<z_ui32>(pieces.size());
  // Side by side, every piece is scanned ahead, in a few tasks of pieces in a row
  // whatever the number of workers (each scan holds two chunks); one after the
  // other, a piece only when its turn comes, so that a depth that fits early ends
  // the scan there.
  const bool ahead = img.parallel && n > 1;
  if (ahead) {
    // Each task takes the next piece not yet taken, the copies of the deepest rows
    // (the most bytes a depth) first, and reads them all into two chunks of its own.
    const z_ui32 tasks = std::min(n, SCAN_TASKS);
    std::atomic<z_ui32> next{0};
    img.parallel(tasks, [&](z_ui32) {
      const std::unique_ptr<z_ui8, void (*)(z_ui8 *)> chunks(
          img.mem ? nullptr : static_cast<z_ui8 *>(z_alloc(2 * SCAN_CHUNK, 1)), [](z_ui8 *b) {
            if (b) z_free(b);
          });
      for (z_ui32 i; (i = next++) < n;) {
        Piece &p = pieces[n - 1 - i];
        Middle_scan m(img, p.k, p.hi, chunks.get());
        scan(p, m);
      }
    });
  }
  for (Piece &p : pieces) {
    // The rows of the piece whose turn it is, kept while it lasts: a piece that
    // found more than it keeps goes on from the pieces of rows it read.
    std::unique_ptr<Middle_scan> m;
    if (!ahead) {
      m = std::make_unique<Middle_scan>(img, p.k, p.hi);
      scan(p, *m);
    }
    for (;;) {
      for (z_ui32 depth : p.fit)
        if (fits(p.k, depth)) return true;
      if (p.next > p.hi) break;
      if (!m) m = std::make_unique<Middle_scan>(img, p.k, p.hi);
      scan(p, *m);
    }
  }
  return false;
}

// The depths in [lo, hi] at which one of the scanned copies is a length that gives
// that depth: what is worth decoding. The outer bytes of a copy are read only where
// its middle bytes fit.
void scan_depths(const Zhead_image &img, z_ui32 lo, z_ui32 hi, std::vector<z_ui32> &out) {
  static_assert(SCANNED_COPIES == 4, "the copies scanned are listed");
  scan_middles(img, {0, 1, 2, 3}, lo, hi, [&](z_ui32 k, z_ui32 depth) {
    if (gives_depth(copy_at(img, depth, k), depth)) out.push_back(depth);
    return false;
  });
}

bool vote_agreeing(const z_ui8 *data, z_ui32 depth, int least, z_ui32 &len);

// Decodes the header block at the depths the scan found, nearest to the
// length-derived depth first; a block that decodes to zeros (as any run of zeros
// does) is weak evidence, kept apart.
// The deepest depth at which an image of this size still holds the copies of its
// length up to row `last`.
z_ui32 deepest_for(const Zhead_image &img, z_ui32 last) {
  const z_ui64 longest = img.size > 0 ? (img.size - 1) / last : 0;
  return static_cast<z_ui32>(std::min<z_ui64>(longest, zgeom_depth(ZGEOM_MAX_PLAIN)));
}

// deeper: the depths of images cut before row 119 only, where those that hold all
// thirty copies found nothing (their scan reads four times the rows).
void search(Z_rsco &rsc, const Zhead_image &img, z_ui32 d0, Found &found, bool deeper = false) {
  std::vector<z_ui32> depths;
  // Depths up to those at which an image of this size still holds the copies of its
  // length (an image cut past row 119), or enough of them to agree on it (past row 31).
  const z_ui32 up_hi = deepest_for(img, deeper ? AGREEING_ROWS : COPY_ROWS);
  const z_ui32 up_lo = std::max(deeper ? deepest_for(img, COPY_ROWS) + 1 : d0 + 1, ZGEOM_MIN_DEPTH);
  if (up_lo <= up_hi) scan_depths(img, up_lo, up_hi, depths);
  if (deeper && depths.empty()) return;
  if (!deeper && d0 > ZGEOM_MIN_DEPTH) scan_depths(img, ZGEOM_MIN_DEPTH, d0 - 1, depths);
  auto near = [&](z_ui32 d) { return (d > d0 ? d - d0 : d0 - d) <= NEAR && d != d0 && d >= ZGEOM_MIN_DEPTH && d <= up_hi; };
  for (z_ui32 d = d0 > NEAR ? d0 - NEAR : 0; d <= d0 + NEAR; ++d)
    if (!deeper && near(d)) depths.push_back(d);
  std::sort(depths.begin(), depths.end(), [d0](z_ui32 a, z_ui32 b) {
    const z_ui32 da = a > d0 ? a - d0 : d0 - a, db = b > d0 ? b - d0 : d0 - b;
    return da != db ? da < db : a < b;
  });
  depths.erase(std::unique(depths.begin(), depths.end()), depths.end());
  // Any image could be crafted so that every depth qualifies: the nearest ones are
  // decoded, and a bounded number of them.
  if (depths.size() > MOST_DEPTHS) depths.resize(MOST_DEPTHS);
  if (!deeper) found.depths = depths;
  z_ui8 data[300];
  std::size_t tried = 0;
  for (z_ui32 depth : depths) {
    // Cut past row 119 but short of row 139, or shifted, the block cannot decode;
    // its copies still tell the depth.
    z_ui32 len = 0;
    if (!found.copies && tried++ < COPIES_DEPTHS && copies_agree(img, depth, len)) {
      found.copies = true;
      found.copies_head.depth = depth;
      found.copies_head.length = len;
      found.copies_head.from_copies = true;
    }
    const z_ui16 rc = decode_at(rsc, img, depth, data);
    if (rc != Z_FAIL && zjudge_zero_word(data) && !found.copies && depth != ZGEOM_MIN_DEPTH) {
      // A block of zeros is what any run of zeros decodes to: copies as received
      // that agree on a length giving this depth are what is left of the block.
      z_ui8 received[300] = {0};
      z_ui16 rows[ZGEOM_COLUMN];
      zhead_gather(img, depth, received, rows);
      if (!zjudge_zero_word(received) && vote_agreeing(received, depth, 2, len)) {
        found.copies = true;
        found.copies_head.depth = depth;
        found.copies_head.length = len;
      }
    }
    if (rc == Z_FAIL || !gives_depth(z_get32(data), depth)) continue;
    Zhead h;
    h.depth = depth;
    h.length = z_get32(data);
    h.rc = rc;
    h.digest = get64(data + 4 * ZGEOM_COPIES);
    if (!zjudge_zero_word(data)) {
      found.strong = true;
      found.strong_head = h;
      return;
    }
    if (!found.weak) {
      found.weak = true;
      found.weak_head = h;
    }
  }
}

// The copies of the length that agree with the depth and are not zero (zero is
// what damage looks like) nor zeroed bytes of another, at least `least` of them the
// same: the most frequent, the first on ties.
bool vote_agreeing(const z_ui8 *data, z_ui32 depth, int least, z_ui32 &len) {
  z_ui32 s[ZGEOM_COPIES];
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) s[k] = z_get32(data + 4 * k);
  int best = -1, best_n = least - 1;
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) {
    if (s[k] == 0 || !gives_depth(s[k], depth) || zeroed_from_another(s, depth, s[k])) continue;
    int n = 0;
    for (z_ui32 b = 0; b < ZGEOM_COPIES; ++b) n += s[b] == s[k];
    if (n > best_n) {
      best = static_cast<int>(k);
      best_n = n;
    }
  }
  if (best < 0) return false;
  len = s[best];
  return true;
}

// The length that gives the depth and shares the most nonzero bytes with the
// copies, byte by byte (an image of which only the first rows arrived still
// carries the low bytes of its first copies), the longest of them on ties. False,
// len untouched, when no byte matches.
bool infer_from_bytes(const z_ui8 *data, z_ui32 depth, z_ui32 &len) {
  z_ui64 lo, hi;
  if (!zgeom_lengths_of_depth(depth, lo, hi)) return false;
  if (hi > 0xFFFFFFFFu) hi = 0xFFFFFFFFu;
  z_ui32 best_n = 0;
  for (z_ui64 L = lo; L <= hi; ++L) {
    z_ui32 n = 0;
    for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k)
      for (z_ui32 i = 0; i < 4; ++i) {
        const z_ui8 b = data[4 * k + i];
        n += b != 0 && b == static_cast<z_ui8>(L >> (8 * i));
      }
    // On ties the longer length: a guess had better lose no plain bytes.
    if (n > 0 && n >= best_n) {
      best_n = n;
      len = static_cast<z_ui32>(L);
    }
  }
  return best_n > 0;
}

// With the length known from its copies, the header block once more: its copies
// set to that length, its other rows that came as zeros (lost sectors) as
// erasures. What it restores is the digest, and the block's content for the
// zeros it proves to be damage.
void recover(Z_rsco &rsc, const Zhead_image &img, Zhead &h) {
  z_ui8 data[300] = {0};
  z_ui16 rows[ZGEOM_COLUMN];
  const z_ui32 n = zhead_gather(img, h.depth, data, rows);
  std::vector<z_ui16> eras(rows, rows + n);
  for (z_ui32 j = 4 * ZGEOM_COPIES; j < ZGEOM_CODE; ++j)
    if (data[j] == 0 && std::find(eras.begin(), eras.end(), j) == eras.end()) eras.push_back(static_cast<z_ui16>(j));
  std::sort(eras.begin(), eras.end());
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(data + 4 * k, h.length);
  // The copies' rows are known now: not erasures.
  eras.erase(std::remove_if(eras.begin(), eras.end(), [](z_ui16 j) { return j < 4 * ZGEOM_COPIES; }), eras.end());
  if (rsc.decode_eras(data, eras.data(), static_cast<z_ui32>(eras.size())) == Z_FAIL) return;
  if (z_get32(data) != h.length) return;
  h.digest = get64(data + 4 * ZGEOM_COPIES);
  h.recovered = true;
}

// n bytes of the image from off on (what lies beyond its end as zero).
void read_span(const Zhead_image &img, z_ui64 off, z_ui32 n, z_ui8 *buf) {
  std::memset(buf, 0, n);
  if (off >= img.size) return;
  const z_ui32 have = static_cast<z_ui32>(std::min<z_ui64>(n, img.size - off));
  if (img.mem)
    std::memcpy(buf, img.mem + off, have);
  else
    img.read(off, have, buf);
}

// Bytes a piece of the scan for records takes.
const z_ui32 RECORD_PIECE = 1u << 18;

// The records in the image's bytes from `from` to its end that `keep` keeps (all of
// them without it), read a piece at a time; each piece overlaps the next by a record
// less a byte, so that none is missed. The pieces are scanned side by side when the
// image has workers (a large image's filler row holds hundreds of thousands).
std::vector<Zfiller_record> records_from(const Zhead_image &img, z_ui64 from,
                                         const std::function<bool(const Zfiller_record &)> &keep = nullptr) {
  std::vector<Zfiller_record> found;
  if (from >= img.size) return found;
  const z_ui32 n = static_cast<z_ui32>((img.size - from + RECORD_PIECE - 1) / RECORD_PIECE);
  std::vector<std::vector<Zfiller_record>> pieces(n);
  auto scan = [&](z_ui32 i) {
    const z_ui64 off = from + static_cast<z_ui64>(i) * RECORD_PIECE;
    const z_ui32 len = static_cast<z_ui32>(std::min<z_ui64>(RECORD_PIECE + ZFILLER_RECORD - 1, img.size - off));
    std::vector<z_ui8> buf(len);
    read_span(img, off, len, buf.data());
    std::vector<Zfiller_record> &piece = pieces[i];
    zfiller_scan(buf.data(), len, off, piece);
    if (keep) piece.erase(std::remove_if(piece.begin(), piece.end(), [&](const Zfiller_record &r) { return !keep(r); }), piece.end());
  };
  if (img.parallel && n > 1)
    img.parallel(n, scan);
  else
    for (z_ui32 i = 0; i < n; ++i) scan(i);
  std::size_t total = 0;
  for (const auto &piece : pieces) total += piece.size();
  found.reserve(total);
  for (const auto &piece : pieces)
    for (const Zfiller_record &r : piece)
      if (found.empty() || r.at > found.back().at) found.push_back(r);
  return found;
}

// The records of the filler row, looked for from a little before where row 255 of
// the length-derived depth begins to the end of the image: records of an image
// whose row 255 lies where its length's depth puts it, give or take the bytes
// inserted or dropped before it.
Zfiller find_records(const Zhead_image &img, z_ui32 d0) {
  const z_ui64 row = zgeom_offset(ZGEOM_FILLER, 0, d0);
  return zfiller_judge(records_from(img, row > MOST_SHIFT ? row - MOST_SHIFT : 0, [](const Zfiller_record &r) {
    const z_ui64 expect = zgeom_offset(ZGEOM_FILLER, 0, zgeom_depth(r.length)) + r.position;
    const z_ui64 off = r.at > expect ? r.at - expect : expect - r.at;
    return off <= MOST_SHIFT;
  }));
}

// The records in the last bytes of the image, in which the filler row of the last
// of several images in a row lies; the image's start from the first record of those
// that agree (0 when it is the whole).
bool last_image_start(const Zhead_image &img, z_ui64 &start) {
  const z_ui64 tail = std::min<z_ui64>(img.size, zgeom_depth(ZGEOM_MAX_PLAIN) + MOST_SHIFT);
  const std::vector<Zfiller_record> found = records_from(img, img.size - tail);
  if (found.empty()) return false;
  // The last image's: those of the last record found.
  const Zfiller_record &last = found.back();
  for (const Zfiller_record &r : found) {
    if (r.length != last.length || r.digest != last.digest) continue;
    const z_ui64 back = zgeom_offset(ZGEOM_FILLER, 0, zgeom_depth(r.length)) + r.position;
    if (r.at < back) return false;
    start = r.at - back;
    return true;
  }
  return false;
}

// Data column c of the image at a depth, decoded with what could not be had as
// erasures, into data; false when it does not decode.
bool decode_column_at(Z_rsco &rsc, const Zhead_image &img, z_ui32 depth, z_ui32 c, z_ui8 *data) {
  std::memset(data, 0, 300);
  z_ui16 rows[ZGEOM_COLUMN];
  z_ui32 f = 0;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    const z_ui64 off = zgeom_offset(j, c, depth);
    data[j] = byte_at(img, off);
    if (off >= img.size || (img.missing && img.missing->has(off))) rows[f++] = static_cast<z_ui16>(j);
  }
  return (f ? rsc.decode_eras(data, rows, f) : rsc.decode(data)) != Z_FAIL;
}

// How well a length fits the last data block it gives, as that decodes: 2 the bytes
// behind its last one are the pad and the byte before them is none (the length is
// the shortest the pad allows), 1 the bytes behind it are the pad, 0 they are not
// or the block does not decode there.
int padding_fit(Z_rsco &rsc, const Zhead_image &img, z_ui32 length) {
  const z_ui32 c = zgeom_blocks(length);
  z_ui8 data[300];
  if (c == 0 || !decode_column_at(rsc, img, zgeom_depth(length), c, data)) return 0;
  const z_ui32 n = zgeom_block_bytes(length, c);
  for (z_ui32 p = n; p < ZGEOM_BLOCK; ++p)
    if (data[p] != p) return 0;
  return data[n - 1] != n - 1 ? 2 : 1;
}

// The claim of the records that the image bears out: of those whose lengths fit
// the last data block best, the one most records make (records of an older image
// left in the row can be the most). The digests other records claim for that
// length go along.
Zfiller_claim borne_out(Z_rsco &rsc, const Zhead_image &img, const Zfiller &rec, std::vector<z_ui64> &others) {
  std::vector<Zfiller_claim> all(1, Zfiller_claim{rec.length, rec.digest, rec.copies});
  all.insert(all.end(), rec.others.begin(), rec.others.end());
  Zfiller_claim chosen = all[0];
  if (all.size() > 1) {
    int best = -1;
    for (const Zfiller_claim &c : all) {
      const int fit = padding_fit(rsc, img, c.length);
      if (fit > best) {
        best = fit;
        chosen = c;
      }
    }
  }
  for (const Zfiller_claim &c : all)
    if (c.length == chosen.length && c.digest != chosen.digest) others.push_back(c.digest);
  return chosen;
}

// The header of an image whose records tell its length and digest: the block's
// content is known, whether or not it decodes.
Zhead from_records(Z_rsco &rsc, const Zhead_image &img, const Zfiller &rec) {
  Zhead h;
  const Zfiller_claim claim = borne_out(rsc, img, rec, h.other_digests);
  h.depth = zgeom_depth(claim.length);
  h.length = claim.length;
  h.digest = claim.digest;
  h.records = rec;
  z_ui8 data[300];
  h.rc = decode_at(rsc, img, h.depth, data);
  if (h.rc != Z_FAIL && z_get32(data) != h.length) h.rc = Z_FAIL;
  h.recovered = h.rc == Z_FAIL;
  return h;
}

// The digest bytes of the block at the head's depth as received, when all of them
// are there.
void hint_digest(const Zhead_image &img, Zhead &h) {
  if (h.digest != 0 || h.depth == 0) return;
  z_ui8 b[8];
  for (z_ui32 i = 0; i < 8; ++i) {
    const z_ui64 off = zgeom_offset(4 * ZGEOM_COPIES + i, 0, h.depth);
    if (off >= img.size || (img.missing && img.missing->has(off))) return;
    b[i] = byte_at(img, off);
  }
  h.digest_hint = get64(b);
}

// The majority vote over all thirty words as the failed decoding left them: the
// most frequent wins, the first on ties, word 0 when all differ.
z_ui32 vote_all(const z_ui8 *data) {
  z_ui32 s[ZGEOM_COPIES];
  z_ui8 flg[ZGEOM_COPIES];
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) s[k] = z_get32(data + 4 * k);
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) {
    flg[k] = 0;
    for (z_ui32 b = 0; b < ZGEOM_COPIES; ++b) flg[k] += s[b] == s[k];
  }
  z_ui32 best = 0;
  for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k)
    if (flg[best] < flg[k]) best = k;
  return s[best];
}

// The deepest depth at which copies k and k + 1 lie in the bytes received: the
// last byte of copy k + 1 is row 4 k + 7.
z_ui32 deepest_pair(const Zhead_image &img, z_ui32 k) {
  const z_ui64 deepest = img.size > 0 ? (img.size - 1) / (4 * k + 7) : 0;
  return static_cast<z_ui32>(std::min<z_ui64>(deepest, zgeom_depth(ZGEOM_MAX_PLAIN)));
}

// Depths whose one copy of the length a realignment is tried on, at most.
const std::size_t ONE_COPY_TRIES = 4;

// An image made before the records whose bytes were shifted among its first rows:
// behind the place its copies of the length lie elsewhere, and the first of them
// alone may be left where it belongs. Its length stands when the header column
// then shows where the bytes were shifted and its block decodes realigned (the
// realignment is found again as the image is decoded). Of the depths the scan
// found within a realignment's reach of the size, the nearest few.
bool realigned_by_one_copy(Z_rsco &rsc, const Zhead_image &img, const std::vector<z_ui32> &depths, Zhead &h) {
  const z_ui32 d0 = static_cast<z_ui32>(img.size / ZGEOM_COLUMN);
  std::size_t tried = 0;
  for (z_ui32 depth : depths) {
    const z_ui32 gap = depth > d0 ? depth - d0 : d0 - depth;
    if (gap > MOST_SHIFT / ZGEOM_COLUMN + 1 || tried == ONE_COPY_TRIES) continue;
    const z_ui32 len = copy_at(img, depth, 0);
    if (len == 0 || !gives_depth(len, depth)) continue;
    ++tried;
    Zhead one;
    one.depth = depth;
    one.length = len;
    const Zalign a = zalign_find(rsc, img, one);
    if (a.empty()) continue;
    const Zhead_image view = zalign_view(img, a);
    z_ui8 data[300];
    if (decode_at(rsc, view, depth, data) == Z_FAIL || z_get32(data) != len) continue;
    h = one;
    return true;
  }
  return false;
}

// The depth of an image cut short before eight copies of its length: copies 0 and
// 1 (rows 0..7), or 2 and 3, equal, not zero, and a length that gives a depth at
// which the bytes received are the image's first rows. Two words a depth apart
// that agree on a length naming just that depth are no chance; the first depth
// found stands.
bool two_copies_agree(const Zhead_image &img, Zhead &h) {
  const z_ui64 shortest = (img.size + ZGEOM_COLUMN - 1) / ZGEOM_COLUMN;
  const z_ui32 lo = static_cast<z_ui32>(std::max<z_ui64>(shortest, ZGEOM_MIN_DEPTH));
  for (z_ui32 k : {0u, 2u}) {
    const z_ui32 hi = deepest_pair(img, k);
    const bool agree = scan_middles(img, {k}, lo, hi, [&](z_ui32, z_ui32 depth) {
      const z_ui32 a = copy_at(img, depth, k), b = copy_at(img, depth, k + 1);
      if (a == 0 || a != b || !gives_depth(a, depth)) return false;
      h.depth = depth;
      h.length = a;
      h.from_copies = true;
      return true;
    });
    if (agree) return true;
  }
  return false;
}

// The length of an image whose header block and records are lost, from its last
// data block: past the smallest depth an image of depth d has d - 1 blocks, and the
// last holds its n bytes and then byte p = p up to 127 (the pad rule). The block
// must decode, to something but zeros. A last byte other than 127 is no pad: the
// block is full, and the length certain. Behind a pad the last data bytes may
// equal their positions too (one in 256 of them does), so that a pad gives no
// certain length: the length is then the shortest the pad allows, a guess whose
// bytes are all there.
bool length_from_padding(Z_rsco &rsc, const Zhead_image &img, z_ui32 depth, Zhead &h) {
  if (depth <= ZGEOM_MIN_DEPTH || static_cast<z_ui64>(depth) * ZGEOM_COLUMN > img.size) return false;
  z_ui64 lo, hi;
  if (!zgeom_lengths_of_depth(depth, lo, hi) || hi > 0xFFFFFFFFu) return false;
  z_ui8 data[300];
  if (!decode_column_at(rsc, img, depth, depth - 1, data)) return false;
  // A block of zeros is what any run of zeros decodes to: no sign of a last block.
  if (std::all_of(data, data + ZGEOM_BLOCK, [](z_ui8 b) { return b == 0; })) return false;
  z_ui32 n = ZGEOM_BLOCK;
  while (n > 0 && data[n - 1] == n - 1) --n;
  h.depth = depth;
  h.guessed = data[ZGEOM_BLOCK - 1] == ZGEOM_BLOCK - 1;
  h.length = static_cast<z_ui32>(lo - 1) + (n == 0 ? 1 : n);
  return true;
}
}  // namespace

Zhead zhead_decide(Z_rsco &rsc, const Zhead_image &img);

z_ui32 zhead_gather(const Zhead_image &img, z_ui32 depth, z_ui8 *col, z_ui16 *rows) {
  z_ui32 n = 0;
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) {
    const z_ui64 off = zgeom_offset(j, 0, depth);
    col[j] = byte_at(img, off);
    // Behind an image of the length-derived depth nothing is missing: a depth too
    // small for any image reads what lies behind the input as zeros, as ever.
    const bool beyond = off >= img.size && depth > img.size / ZGEOM_COLUMN;
    if (j < ZGEOM_CODE && (beyond || (img.missing && img.missing->has(off)))) rows[n++] = static_cast<z_ui16>(j);
  }
  return n;
}

namespace {
// The rows of the header column received as zero where the block is known not to
// be: all of it once it decoded, else the copies of a length that is no guess.
void prove_zeros(const Zhead_image &img, Zhead &h, const z_ui8 *decoded) {
  z_ui8 received[ZGEOM_COLUMN];
  z_ui16 rows[ZGEOM_COLUMN];
  const z_ui32 n = zhead_gather(img, h.depth, received, rows);
  h.zeroed = zjudge_head_zeroed(received, Zrows::of(rows, n), decoded, h.length, !h.guessed);
}

// The records of the filler row: where they lie shows bytes inserted or dropped
// before it. Without a digest from the block itself they may still tell it: they
// stand when they agree with the length found, or when that length rests on less
// than a block that decoded.
void look_at_records(Z_rsco &rsc, const Zhead_image &img, Zhead &h) {
  if (h.records.copies > 0) return;
  const Zfiller rec = find_records(img, static_cast<z_ui32>(img.size / ZGEOM_COLUMN));
  if (rec.copies == 0) return;
  if (h.digest == 0 && (rec.length == h.length || h.rc == Z_FAIL || h.guessed))
    h = from_records(rsc, img, rec);
  else if (rec.length == h.length && !h.guessed)
    h.records = rec;
}
}  // namespace

bool zhead_last_image(const Zhead_image &img, z_ui64 &start) { return last_image_start(img, start); }

std::vector<z_ui32> zhead_scanned_depths(const Zhead_image &img, z_ui32 lo, z_ui32 hi) {
  std::vector<z_ui32> out;
  scan_depths(img, lo, hi, out);
  std::sort(out.begin(), out.end());
  return out;
}

void zhead_set_scan(z_ui32 piece, z_ui32 fits) {
  scan_piece = piece ? piece : SCAN_PIECE;
  piece_fits = fits ? fits : PIECE_FITS;
}

namespace {
// The image read through a cache of its sectors, for as long as `use` runs.
template <typename Use>
auto with_sector_cache(const Zhead_image &img, Use use) {
  if (img.mem) return use(img);
  Sector_cache cache(img);
  Zhead_image cached = img;
  cached.read = [&cache](z_ui64 off, z_ui32 n, z_ui8 *buf) { cache.read(off, n, buf); };
  return use(static_cast<const Zhead_image &>(cached));
}

Zhead find(Z_rsco &rsc, const Zhead_image &img) {
  Zhead h = zhead_decide(rsc, img);
  look_at_records(rsc, img, h);
  hint_digest(img, h);
  if (h.recovered) {
    // The block as recovered from its copies: its content is known in full.
    z_ui8 data[300] = {0};
    for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(data + 4 * k, h.length);
    z_put32(data + 4 * ZGEOM_COPIES, static_cast<z_ui32>(h.digest));
    z_put32(data + 4 * ZGEOM_COPIES + 4, static_cast<z_ui32>(h.digest >> 32));
    rsc.code(data);
    prove_zeros(img, h, data);
  } else if (h.rc != Z_FAIL) {
    z_ui8 data[300];
    decode_at(rsc, img, h.depth, data);
    // A header block of nothing but zeros is what a lost one looks like: every
    // image vx writes now carries a digest there. Its length, 0, is a guess.
    if (zjudge_zero_word(data) && h.length == 0) h.guessed = true;
    prove_zeros(img, h, h.length == z_get32(data) ? data : nullptr);
  } else {
    prove_zeros(img, h, nullptr);
  }
  return h;
}
}  // namespace

namespace {
std::atomic<z_ui64> searches{0};
}  // namespace

z_ui64 zhead_searches() { return searches.load(); }

Zhead zhead_find(Z_rsco &rsc, const Zhead_image &img) {
  searches.fetch_add(1, std::memory_order_relaxed);
  Zhead h = with_sector_cache(img, [&](const Zhead_image &im) { return find(rsc, im); });
  // Only an input longer than any image gives a depth past the maximum (its size
  // over 256): what it holds is taken as an image of the longest kind, its length
  // a guess.
  if (h.depth > ZGEOM_MAX_DEPTH || h.length > ZGEOM_MAX_PLAIN) {
    h.depth = std::min(h.depth, ZGEOM_MAX_DEPTH);
    h.length = static_cast<z_ui32>(std::min<z_ui64>(h.length, ZGEOM_MAX_PLAIN));
    h.guessed = true;
  }
  return h;
}

Zhead zhead_decide(Z_rsco &rsc, const Zhead_image &img) {
  const z_ui32 d0 = static_cast<z_ui32>(img.size / ZGEOM_COLUMN);
  z_ui8 received[300] = {0}, data[300];
  z_ui16 rows[ZGEOM_COLUMN];
  zhead_gather(img, d0, received, rows);
  Zhead h;
  h.depth = d0;
  h.rc = decode_at(rsc, img, d0, data);
  if (h.rc != Z_FAIL && gives_depth(z_get32(data), d0)) {
    h.length = z_get32(data);
    h.digest = get64(data + 4 * ZGEOM_COPIES);
    // A block of zeros is what any run of zeros decodes to: when the copies as
    // received agree on a length, they are what lost sectors left of the block.
    if (zjudge_zero_word(data) && !zjudge_zero_word(received) && vote_agreeing(received, d0, 2, h.length)) recover(rsc, img, h);
    return h;
  }
  Found found;
  search(rsc, img, d0, found);
  if (!found.strong && !found.copies) search(rsc, img, d0, found, true);
  if (found.strong) return found.strong_head;
  const Zfiller rec = find_records(img, d0);
  if (rec.copies > 0) return from_records(rsc, img, rec);
  if (found.copies) {
    recover(rsc, img, found.copies_head);
    return found.copies_head;
  }
  if (vote_agreeing(received, d0, 1, h.length)) {
    recover(rsc, img, h);
    return h;
  }
  if (realigned_by_one_copy(rsc, img, found.depths, h)) return h;
  Zhead cut;
  if (two_copies_agree(img, cut)) {
    recover(rsc, img, cut);
    return cut;
  }
  if (length_from_padding(rsc, img, d0, h)) return h;
  // The length-derived depth's block decodes, but to a length that does not fit:
  // when that block is nothing but zeros, an image of nothing at the smallest
  // depth is all there is.
  if (h.rc != Z_FAIL && found.weak && zjudge_zero_word(received)) return found.weak_head;
  h.guessed = true;
  h.length = h.rc != Z_FAIL ? z_get32(data) : vote_all(received);
  // Zero is what lost sectors look like: an image too long for an empty file takes
  // the length that gives its depth and shares the most bytes with the copies.
  if (h.length == 0 && d0 > ZGEOM_MIN_DEPTH) infer_from_bytes(received, d0, h.length);
  const z_ui64 most = std::min<z_ui64>(img.size / 2, ZGEOM_MAX_PLAIN);
  if (h.length > most) h.length = static_cast<z_ui32>(most);
  return h;
}

namespace {
// Copies 0 and 1 (rows 0..7), or 2 and 3 for an image whose first rows were lost.
bool copies_agree(const Zhead_image &img) {
  for (z_ui32 k : {0u, 2u}) {
    const z_ui32 hi = deepest_pair(img, k);
    const bool agree = scan_middles(img, {k}, ZGEOM_MIN_DEPTH, hi, [&](z_ui32, z_ui32 depth) {
      const z_ui32 a = copy_at(img, depth, k), b = copy_at(img, depth, k + 1);
      return a != 0 && a == b && gives_depth(a, depth);
    });
    if (agree) return true;
  }
  return false;
}

// Columns probed in each of three places.
const z_ui32 PROBED = 256;

// Data columns at the depth of the image's size that decode, to something but zeros.
bool blocks_decode(Z_rsco &rsc, const Zhead_image &img) {
  const z_ui64 d0 = img.size / ZGEOM_COLUMN;
  if (d0 < 2 || d0 > zgeom_depth(ZGEOM_MAX_PLAIN)) return false;
  const z_ui32 depth = static_cast<z_ui32>(d0), last = depth - 1;
  const z_ui32 starts[] = {1, 1 + (last - 1) / 2, last > PROBED ? last - PROBED + 1 : 1};
  std::vector<z_ui8> rows;
  for (z_ui32 c0 : starts) {
    const z_ui32 n = std::min(PROBED, last - c0 + 1);
    rows.assign(static_cast<std::size_t>(ZGEOM_CODE) * n, 0);
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
      z_ui8 *row = rows.data() + static_cast<std::size_t>(j) * n;
      const z_ui64 off = zgeom_offset(j, c0, depth);
      if (img.mem)
        std::memcpy(row, img.mem + off, n);
      else
        img.read(off, n, row);
    }
    for (z_ui32 q = 0; q < n; ++q) {
      z_ui8 data[300] = {0};
      z_ui16 eras[ZGEOM_COLUMN];
      z_ui32 ne = 0;
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
        data[j] = rows[static_cast<std::size_t>(j) * n + q];
        if (img.missing && img.missing->has(zgeom_offset(j, c0 + q, depth))) eras[ne++] = static_cast<z_ui16>(j);
      }
      const z_ui16 rc = ne ? rsc.decode_eras(data, eras, ne) : rsc.decode(data);
      if (rc != Z_FAIL && !std::all_of(data, data + ZGEOM_BLOCK, [](z_ui8 b) { return b == 0; })) return true;
    }
  }
  return false;
}
}  // namespace

bool zhead_remains(Z_rsco &rsc, const Zhead_image &img) {
  return with_sector_cache(img, [&](const Zhead_image &im) { return blocks_decode(rsc, im) || copies_agree(im); });
}
