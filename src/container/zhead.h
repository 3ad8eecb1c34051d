// The header block of an image: which depth the image has and which plain length
// it carries.
//
// The length-derived depth (the image's length over 256) stands when its header
// block decodes to a length that gives exactly that depth. Otherwise the image may
// have been cut short or grown: the depth is then the one whose header block
// decodes, with the bytes beyond the end as erasures, to a length that gives it.
// When no depth qualifies, the records of the filler row (zfiller.h) give the
// length and digest, and with them the depth; failing those, the copies of the
// length in rows 0..119 of an image cut short past row 119 give its depth; failing
// those, the length-derived depth stays and the length comes from the copies of it
// that agree with that depth; only when none does is the length a guess, by the
// majority vote over all thirty copies, clamped to half the image.
#ifndef ZHEAD_H
#define ZHEAD_H

#include <functional>
#include <vector>
#include "zgeneral.h"
#include "zfiller.h"
#include "zgeom.h"
#include "ztype.h"

class Z_missing;
class Z_rsco;

// How the header search reads an image.
struct Zhead_image {
  z_ui64 size = 0;              // bytes received
  const z_ui8 *mem = nullptr;   // the image in memory, or null to read it through `read`
  // Reads n bytes at off (off + n <= size) into buf; bytes that cannot be read
  // read as zero and are recorded as missing.
  std::function<void(z_ui64 off, z_ui32 n, z_ui8 *buf)> read;
  const Z_missing *missing = nullptr;  // bytes that could not be read, or null
  // Runs task(i) for every i < n and returns when all have run, side by side when
  // there are workers; `read` must then take calls from several threads at once.
  // Empty: the tasks run one after the other.
  std::function<void(z_ui32 n, const std::function<void(z_ui32)> &task)> parallel;
};

struct Zhead {
  z_ui32 depth = 0;
  z_ui32 length = 0;
  z_ui16 rc = Z_FAIL;    // the header block's decoding at that depth
  bool guessed = false;  // no copy of the length agreed with the depth
  z_ui64 digest = 0;     // the digest of the plain bytes the block carries; 0: none, or not known
  // The digest bytes of the block as received, when the block could not be read for
  // certain: restored bytes that match it are confirmed, a mismatch says nothing.
  z_ui64 digest_hint = 0;
  bool recovered = false;  // the block's content known in full: from the copies of its length, or the records
  Zfiller records;         // what the filler row's records say, when the block was looked for in them
  // Digests that other records claim for the same length: a reading that matches
  // one is proven too.
  std::vector<z_ui64> other_digests;
  bool from_copies = false;  // the depth from the copies of the length of an image cut short
  // Rows at which the header column was received as zero where its content, as
  // far as it is known, is not: zeros there are damage.
  Zrows zeroed;
};

// The depth and length of the image, never past ZGEOM_MAX_DEPTH and ZGEOM_MAX_PLAIN.
Zhead zhead_find(Z_rsco &rsc, const Zhead_image &img);

// Whether what is left of an image shows one when its header block is lost and
// no copy of its length agrees with its size: two copies of a length that agree at
// some depth (copies 0 and 1, or 2 and 3, equal, not zero, and a length that gives
// that depth; an image cut short or grown, even where too few rows remain for any
// column to decode), or data columns at the depth of its size that decode to
// something but zeros (a few hundred of them, at its start, middle and end). Asked
// only when nothing else shows an image: it reads about one and a half times it.
bool zhead_remains(Z_rsco &rsc, const Zhead_image &img);

// Where the last of several images in a row starts, by the records of its filler
// row in the image's last bytes (0 when they are the whole image's); false when
// none are there.
bool zhead_last_image(const Zhead_image &img, z_ui64 &start);

// Test seam: the scans of the header search in pieces of `piece` depths, each
// keeping at most `fits` of the depths it finds before the rest is used; (0, 0)
// restores the default. Not for use while a search runs.
void zhead_set_scan(z_ui32 piece, z_ui32 fits);

// Test seam: the header searches (zhead_find) run so far, in all threads.
z_ui64 zhead_searches();

// Test seam: the depths in [lo, hi] at which the header search decodes a header
// block, by the copies of the length it scans, in increasing order (a depth once for
// each copy that gives it).
std::vector<z_ui32> zhead_scanned_depths(const Zhead_image &img, z_ui32 lo, z_ui32 hi);

// Column 0 of the image at depth `depth` into col (256 bytes), and its rows 0..254
// that could not be had (beyond the end, or missing) into rows; their number.
z_ui32 zhead_gather(const Zhead_image &img, z_ui32 depth, z_ui8 *col, z_ui16 *rows);

#endif
