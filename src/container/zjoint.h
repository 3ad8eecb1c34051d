// Joint location of the rows in error of neighbouring columns.
//
// A sector of garbage covers one row of many neighbouring columns, so columns that
// fail on their own often share the rows they went wrong in. Put the syndromes of
// l such columns side by side as a 115 x l matrix S = H E (H the code's check
// matrix, E the error values, nonzero only in the rows T). The column space of S
// lies in the span of the check columns H_t, t in T; any 115 check columns are
// independent, so for |T| <= 114 no H_j outside T lies in that span, and when the
// error values vary enough that rank(S) = |T| the span is the column space. The
// rows found are the j whose H_j every vector of the left null space of S (from the
// elimination of S transposed) is orthogonal to: each such vector is a polynomial,
// and its values at the points alpha^j, which the decoder's own Chien search and
// Forney step give row j, tell. A location is proven when the rows found number the
// rank: then every column's errors lie in them, and each column decodes with them as
// erasures.
//
// Rows known missing (unreadable, cut off) are taken out first: the syndromes times
// their erasure locator (the modified syndromes of the errors-and-erasures decoder)
// leave 115 - e equations in which those rows vanish, and the location runs on them.
//
// Groups are fixed by absolute column number: aligned runs of ZJOINT_GROUP columns
// from column 1, then, for the columns still failing, the same runs moved by half a
// group, cut at the tiles' edges. A tile holds whole groups and a band whole tiles,
// so no band splits a group, and the results are the same for any band width,
// engine and thread count. A group's columns are taken in order while the rank stays
// within what can be proven, so that a burst that moves by a row inside a group
// parts into runs (from either end) located one by one. A tile's columns still
// failing then start from the rows of the proven run nearest before them (in the tile,
// or in the tiles before, in column order), taken out first like missing rows: the
// image's last tile, narrower than its rows in error, and the short side of a burst
// moved at a tile's edge restore that way. Each run located costs one unit of a
// budget of the image's size (zjudge_budget, an allowance of its own), paid in column
// order; the columns a proven location restores cost nothing more.
//
// Besides the rank, a location needs ZJOINT_EVIDENCE bits against chance: with more
// rows in error than the proof allows, the syndromes' span holds a row's check vector
// only by chance, and where few equations are left that chance is not small. What a
// location gives is then a proposal as the burst rule's are: every failing column of
// the run must match its checksums, and the digest decides where the image carries
// one known for certain. Without it a location stands only with ZJUDGE_SPARE check
// symbols to spare and never as the block of zeros.
#ifndef ZJOINT_H
#define ZJOINT_H

#include <cstddef>
#include <functional>
#include <vector>
#include "zgeom.h"
#include "ztype.h"

class Z_pool;

// Bits of evidence a location needs besides: how unlikely it is to be found by
// chance where the rows in error are too many for the proof (zjoint_locate).
const double ZJOINT_EVIDENCE = 64;
// Columns of an aligned group.
const z_ui32 ZJOINT_GROUP = 256;
static_assert(ZGEOM_TILE % ZJOINT_GROUP == 0, "a tile holds whole groups");
// The most rows, erased ones included, a proven location takes: below the 115 at
// which every check vector lies in the span of those of the rows.
const z_ui32 ZJOINT_MOST = ZGEOM_NPAR - 1;

// What the location of a group's rows came to.
struct Zjoint_found {
  z_ui32 used = 0;     // the columns located: the first `used` of those given
  Zrows rows;          // the rows found (besides the erased ones)
  z_ui32 rank = 0;     // rank of the modified syndromes of the columns used
  bool proven = false; // the rows found number the rank, within ZJOINT_MOST with the erased,
                       // with ZJOINT_EVIDENCE bits against chance
};

// Locates the rows in error of n columns from their syndromes: column k's S_1 ..
// S_115 (polynomial form) at syn[k * stride ..]. The rows `erased` are taken out
// first (at most ZJOINT_MOST of them; none located otherwise); the rows found exclude
// them. The columns are taken in order as long as the rank stays within what a
// location can prove (ZJOINT_MOST with the erased rows): the first column that would
// pass it and those behind are left (used < n), for a location of their own.
Zjoint_found zjoint_locate(const z_ui8 *syn, std::size_t stride, z_ui32 n, const Zrows &erased);

// The syndromes S_1 .. S_115 of the n columns of rows 0..254 held at a pitch (byte j
// of column q at rows[j * pitch + q]), through the vector kernels: column q's at
// syn[q * stride ..] (stride >= 115).
void zjoint_syndromes(const z_ui8 *rows, std::size_t pitch, z_ui32 n, z_ui8 *syn, std::size_t stride);

// A band's rows for the location: columns c0 .. c0 + W - 1 (c0 at a tile's start),
// byte j of column c0 + q at rows[j * pitch + q].
struct Zjoint_band {
  const z_ui8 *rows;
  std::size_t pitch;
  z_ui32 c0;
  z_ui32 W;
};

// What a tile settled ahead through the rows of the run before it: the aligned groups
// (one attempt each) and their columns.
struct Zjoint_ahead {
  z_ui32 groups = 0;
  z_ui32 columns = 0;
  Zrows rows;  // the rows of their runs
};

// The rows the joint location of an aligned group (n band columns from its start,
// byte j of column q at rows[j * pitch + q]) proves in its first run, when that run
// takes every column of the group and no row is missing: false otherwise.
bool zjoint_first_run(const z_ui8 *rows, std::size_t pitch, z_ui32 n, Zrows &found);

// Whether the error values of n columns, the bytes of f rows T (f <= ZJOINT_MOST)
// at err[k * 128 .. + f) and zeros after them, span all f: then the syndromes of
// those columns span what the check vectors of T span, and the joint location of
// an aligned group whose damaged columns they are (every column's errors within T,
// no row missing) finds T in its first run, proven, with every column of the group
// in it: the attempt it makes first restores its failing columns with T as erasures.
bool zjoint_errors_span(const z_ui8 *err, z_ui32 n, z_ui32 f);

// The joint location of one image's failing columns, band after band.
class Z_joint {
 public:
  Z_joint();
  // A new image of `len` plain bytes: `budget` attempts; with_digest when a digest
  // known for certain decides between the readings (locations up to ZJOINT_MOST rows
  // stand as proposals), otherwise they keep ZJUDGE_SPARE check symbols unused and
  // never turn a word into the block of zeros.
  void reset(z_ui64 budget, z_ui64 len, bool with_digest);
  // The columns `failing` of a band (band columns, in increasing order): those that a
  // proven location restores get the block codec's result in res[q] and their plain
  // bytes at out(q). missing(c) gives the rows of image column c that could not be
  // had. Runs the groups of each tile on the workers; pays in column order.
  // ahead (or null): per tile, the groups already settled before the band came here
  // (Z_bulk::decode_tile), as the location would have settled them; each is paid for
  // in its place as the attempt that would have settled it.
  void band(Z_pool &pool, const Zjoint_band &b, const std::vector<z_ui32> &failing,
            const std::function<Zrows(z_ui32)> &missing, z_ui16 *res, const std::function<z_ui8 *(z_ui32)> &out,
            const std::vector<Zjoint_ahead> *ahead = nullptr);
  // Whether the budget pays for `groups` attempts and for every attempt `tiles` tiles
  // could make: then no attempt of a band goes unpaid whichever settles what.
  bool pays_for(z_ui64 groups, z_ui32 tiles) const;
  // The rows of the proven run that ends last so far, or null.
  const Zrows *last_rows() const { return hint_known_ && !hint_.empty() ? &hint_ : nullptr; }
  z_ui64 budget_left() const { return budget_; }
  // Attempts paid for and columns restored since reset.
  z_ui64 attempts() const { return attempts_; }
  z_ui64 restored() const { return restored_; }

 private:
  struct Attempt;
  struct Tile;
  void tile(const Zjoint_band &b, z_ui32 q0, z_ui32 W, const std::vector<z_ui32> &failing,
            const std::function<Zrows(z_ui32)> &missing, Tile &t) const;
  void hinted(const Zjoint_band &b, z_ui32 q0, z_ui32 W, const std::function<Zrows(z_ui32)> &missing, Tile &t) const;
  // Tiles k0 .. k1 - 1 of a band; false once the budget is spent.
  bool tiles_from(Z_pool &pool, const Zjoint_band &b, z_ui32 k0, z_ui32 k1,
                  const std::vector<std::vector<z_ui32>> &per_tile, const std::function<Zrows(z_ui32)> &missing,
                  z_ui16 *res, const std::function<z_ui8 *(z_ui32)> &out, const std::vector<Zjoint_ahead> *ahead);
  bool settle(const std::vector<Attempt> &attempts, const Zjoint_band &b, z_ui16 *res,
              const std::function<z_ui8 *(z_ui32)> &out);
  // The columns qa .. qb - 1 of the band located, run by run (each run one attempt);
  // open[q - q0]: band column q still fails.
  // hint: rows taken out first besides the missing ones.
  void window(const Zjoint_band &b, z_ui32 qa, z_ui32 qb, std::vector<char> &open, z_ui32 q0,
              const std::function<Zrows(z_ui32)> &missing, const Zrows &hint, std::vector<Attempt> &done) const;
  // The failing columns of a run (window columns from .. to - 1, the window's rows at
  // pitch w) decoded with the rows found and erased as erasures, when they stand.
  void located(const Zjoint_found &found, const Zrows &erased, const z_ui8 *rows, z_ui32 w, z_ui32 qa,
               z_ui32 from, z_ui32 to, std::vector<char> &open, z_ui32 q0, Attempt &a) const;

  z_ui64 budget_;
  z_ui64 len_;
  bool digest_;
  z_ui64 attempts_, restored_;
  // The rows of the proven run that ends last in the tiles so far.
  Zrows hint_;
  bool hint_known_;
};

#endif
