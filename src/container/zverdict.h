// What a decode restored, judged by the evidence.
//
// Within the bound a column's unique decode is its block; past it the rules of
// zjudge.h only propose. A decode therefore keeps three readings of an image:
//
//   unique       every column's unique decode; where it fails, what the rules or,
//                failing them, the fill-ins restore
//   rules first  the rules' corrections, and the unique decode where the rules
//                refused one (a block they doubted and could not restore)
//   rules        the rules decide, as vx reads an image whose digest it cannot know
//
// Where the image's digest is known (its header block, its records, or the digest
// bytes as received), each reading's digest is taken as the bytes go by; the first
// reading that matches stands, and its bytes are proven. Where none matches, the
// rules' reading stands: its doubtful blocks (those the unique decode does not
// give) are lost when the digest could be trusted, its failed blocks otherwise.
//
// The unique reading goes out as the bands are decoded (the rules' when the digest
// is not known); the bytes by which the others differ are kept, to be put in its
// place at the end should another reading stand. Kept bytes are bounded: a reading
// whose bytes could not all be kept cannot stand.
#ifndef ZVERDICT_H
#define ZVERDICT_H

#include <functional>
#include <vector>
#include "zdigest.h"
#include "zgeom.h"
#include "ztype.h"

enum Zreading : z_ui8 { ZREAD_UNIQUE = 0, ZREAD_RULES_FIRST = 1, ZREAD_RULES = 2 };
const z_ui32 ZREADINGS = 3;

// A column of a band for which the readings may differ. Every other column decoded
// alike by the unique decode and by the rules, and needs no fill-in.
struct Zverdict_column {
  z_ui32 q = 0;                     // column within the band
  z_ui16 unique = 0;                // the unique decode's result
  z_ui16 rules = 0;                 // the rules' result (their bytes are the band's)
  z_ui16 fill = 0xFFFF;             // the fill-in's result, 0xFFFF for none
  const z_ui8 *unique_bytes = nullptr;  // the unique decode's bytes; null: the rules' bytes
  const z_ui8 *fill_bytes = nullptr;    // the fill-in's bytes
  // The rules' bytes are the column's data rows as received (a block they could
  // not restore): they can be read again instead of kept.
  bool rules_received = false;
};

// Counts of one reading over an image, or over a run of images.
struct Zverdict_counts {
  z_ui64 corrected = 0;  // bytes corrected
  z_ui64 fixed = 0;      // blocks that needed a correction and had it
  z_ui64 failed = 0;     // blocks that could not be corrected
};

// Byte ranges of an output: their number, the number of blocks in them, and the
// first few.
class Zranges {
 public:
  static constexpr z_ui32 KEPT = 5;
  void add(z_ui64 from, z_ui64 to);
  void add_all(const Zranges &o);
  z_ui64 count() const { return n; }
  z_ui64 blocks() const { return nblocks; }
  std::size_t kept() const { return first.size(); }
  z_ui64 from(std::size_t i) const { return first[i].first; }
  z_ui64 to(std::size_t i) const { return first[i].second; }
  void clear();

 private:
  std::vector<std::pair<z_ui64, z_ui64>> first;
  z_ui64 n = 0, nblocks = 0;
  z_ui64 last_to = ~z_ui64{0};
};

class Z_verdict {
 public:
  Z_verdict();
  Z_verdict(const Z_verdict &) = delete;
  Z_verdict &operator=(const Z_verdict &) = delete;

  // A new image of `len` plain bytes at `plain_off` in the run's output. digest: the
  // one it carries (0: none known); trusted: read for certain (its header block or
  // its records), not only as received.
  void begin_image(z_ui64 len, z_ui64 plain_off, z_ui64 digest, bool trusted);
  // Digests that other evidence claims for the image (records left of an older
  // image beside its own): a reading that matches one of them matches the digest.
  // After begin_image.
  void also_digests(const std::vector<z_ui64> &d) { others = d; }
  // The image is cut short at `from` (its depth `depth`): the erasures behind it are
  // bytes cut off, not corrected, and not counted as corrections.
  void cut_at(z_ui64 from, z_ui32 depth);
  // The rows of the data columns that realignment found gone: their erasures are
  // no corrections either.
  void gone_rows(const Zrows &rows) { gone = rows.count(); }
  // Rows of column c whose erasures are no corrections either (bytes of which
  // several copies read no value they agree on); none when not set. Kept from
  // image to image until set again.
  void uncounted_rows(const std::function<z_ui32(z_ui32 c)> &rows) { uncounted = rows; }
  // Whether the readings are weighed: the image's digest is known.
  bool judging() const { return digest != 0; }
  // The reading whose bytes go out as the bands are decoded.
  Zreading primary() const { return judging() ? ZREAD_UNIQUE : ZREAD_RULES; }

  // A band's data columns c0 .. c0 + W - 1: `plain` holds the rules' bytes (len of
  // them) and gets the primary reading's; res the rules' results; cols the columns
  // for which the readings may differ, in column order. What the other readings
  // differ by is kept for the band's feed (slot: the band's place in a ring of two)
  // and, should they stand, for the end.
  void compose(z_ui32 slot, z_ui32 c0, z_ui32 W, z_ui8 *plain, z_ui64 len, const z_ui16 *res,
               const std::vector<Zverdict_column> &cols);
  // The digests of the readings over the band composed into `slot`, whose primary
  // bytes are plain (len of them). Bands are fed in order; compose of the band two
  // after must wait for it.
  void feed(z_ui32 slot, const z_ui8 *plain, z_ui64 len);

  // A column decoded alone (beyond the columns of the bands), after them: alike in
  // every reading.
  void column(z_ui32 c, z_ui16 rc, const z_ui8 *plain);

  // The end of the image: which reading stands.
  void decide();
  Zreading winner() const { return won; }
  // Whether the reading that stands matches the digest.
  bool confirmed() const { return proven; }
  // Whether the digest was trusted and no reading matches it.
  bool differs() const { return judging() && trusted && !proven; }
  // The standing reading's counts; lost blocks and their ranges: none when
  // confirmed, the doubtful ones when the digest differs, else the failed ones.
  const Zverdict_counts &counts() const { return count[won]; }
  z_ui64 lost() const;
  const Zranges &lost_ranges() const;
  // The digest of the standing reading's bytes.
  z_ui64 value() const { return value_of(won); }
  // The reading that went out stands, as it could not be changed (an output written
  // in order): proven only when its own bytes match.
  void settle_on_primary();
  // Whether the standing reading is not the one that went out: then its bytes are
  // put in place by `patch`, which gives, in column order, the kept bytes of a
  // column (n plain bytes) or a run of columns whose data rows as received are its
  // bytes.
  bool needs_patch() const { return won != primary(); }
  void patch(const std::function<void(z_ui32 c, const z_ui8 *bytes, z_ui32 n)> &bytes,
             const std::function<void(z_ui32 c_first, z_ui32 c_last)> &received) const;

 private:
  struct Alt {
    z_ui32 c;
    z_ui8 readings;   // bit r: reading r has these bytes
    bool received;    // kept as the column's data rows as received
    std::size_t at;   // its bytes in the pool
  };
  struct Slot {
    std::vector<Alt> alts;
    std::vector<z_ui8> pool;
    z_ui32 c0 = 0, W = 0;
  };
  z_ui32 bytes_of(z_ui32 c) const;
  z_ui64 value_of(z_ui32 r) const { return shared[r] ? dig[primary()].value() : dig[r].value(); }
  void tally(z_ui32 r, z_ui16 rc, z_ui32 c);
  void keep(const Alt &a, const z_ui8 *bytes);

  bool matches(z_ui64 v) const;
  z_ui64 len, plain_off, digest;
  std::vector<z_ui64> others;
  z_ui64 cut_from;
  z_ui32 cut_depth;
  z_ui32 gone;
  std::function<z_ui32(z_ui32 c)> uncounted;
  bool trusted;
  Z_digest dig[ZREADINGS];
  bool shared[ZREADINGS];  // the reading's bytes are the primary's so far
  Zverdict_counts count[ZREADINGS];
  Zranges failed[ZREADINGS];
  Zranges doubtful;        // blocks the unique decode does not give as the rules do
  z_ui64 ndoubtful;
  Slot slots[2];
  // What the other readings differ by, for the end: kept bytes and runs of columns
  // received, bounded.
  std::vector<Alt> kept;
  std::vector<z_ui8> kept_pool;
  bool overflow[ZREADINGS];
  Zreading won;
  bool proven;
};

#endif
