// The judgement of damage past the bound.
//
// Within the bound (at most 57 wrong bytes in a column, or 2 e + f <= 115 with f of
// its rows missing) a column's decode is the one codeword near what was received:
// it needs no judgement. Past the bound the image still says a good deal, and the
// rules here read it:
//
// - Bursts. A burst covers the same run of rows in every column it touches (a row
//   more or less at its two ends), so rows that, taken as erasures, let one failing
//   column decode are worth trying on the others: up to 115 rows of a burst can be
//   restored that way, against 57 wrong bytes without.
// - Blocks of zeros that may be damage. The all-zero column is a codeword and a
//   block of zeros passes every checksum, so a column that keeps at most 57 nonzero
//   bytes after sectors were zeroed (the way many disks and recovery copies report
//   what they lost) decodes to a block of zeros. Such a column is decided again (see
//   zjudge_zero_tile).
// - Fill-ins for what no rule restores: long runs of zeros as erasures, data rows
//   that arrived with their checksums (zjudge_fill).
//
// What a rule finds is a proposal. Where the image's digest is known, the digest
// decides between the unique decode and the proposals (zverdict.h); without it the
// rules decide alone, and then each correction past the bound keeps ZJUDGE_SPARE
// check symbols unused and never turns a word that is not all zero into the block
// of zeros.
//
// Everything is judged within a tile of ZGEOM_TILE columns, so that both engines
// and every band layout decide alike.
#ifndef ZJUDGE_H
#define ZJUDGE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>
#include "zgeom.h"
#include "ztype.h"

class Z_eras;
class Z_pool;
class Z_rsco;

// ---------------------------------------------------------------- shared rules

// Check symbols a correction past the bound must leave unused: with 8 of them a
// codeword found by chance among the ways to fill the erasures is one in 2^64.
const z_ui32 ZJUDGE_SPARE = 8;
// The most erasures and twice the errors such a correction may take: 107.
const z_ui32 ZJUDGE_MOST = ZGEOM_NPAR - ZJUDGE_SPARE;
// Errors a column corrects without erasures: within them decoding is unique.
const z_ui32 ZJUDGE_BOUND = ZGEOM_NPAR / 2;
// Rows in which a column known or decoded to be nonzero must have been received as
// zero before it proves runs of zeros damage. Lost sectors leave zeros in many rows
// of every column they cross that still decodes; a random error makes a zero once
// in 255 times, so one such row is chance.
const z_ui32 ZJUDGE_PROOF_ROWS = 2;

// ---------------------------------------------------------------- the budget

// A decoder run past the bound costs a hundred times a column's clean decode, and a
// crafted image could ask for thousands of them a column. So an image gets a number
// of runs that grows with its columns, not with its damage (zjudge_budget), and what
// it cannot pay for stays as the unique decode left it: failed. A run is charged when
// it fails or corrects errors besides the rows it was given; one that only fills in
// the given rows is what a prepared pattern does at a small part of the cost. The
// runs are charged in column order, so that the budget settles the same columns for
// any thread count, band layout and engine.
z_ui64 zjudge_budget(z_ui32 columns);
// Test seam: budgets of `fixed` runs and one more per `columns_per_run` columns from
// now on; (0, 0) restores the default.
void zjudge_set_budget(z_ui64 fixed, z_ui32 columns_per_run);

// Whether a correction with `erasures` erased rows and `errors` further errors
// leaves the check symbols a correction past the bound must keep unused.
inline bool zjudge_spare_left(z_ui32 erasures, z_ui32 errors) { return 2 * errors + erasures <= ZJUDGE_MOST; }

// Whether the 255 code bytes of a word are all zero.
bool zjudge_zero_word(const z_ui8 *word);
// Whether a correction turns a word that is not all zero into the block of zeros,
// which every run of zeros decodes to: never taken past the bound on its own word.
bool zjudge_to_zeros(const z_ui8 *received, const z_ui8 *decoded);

// Decodes word with `rows` and the missing rows as erasures and accepts the result
// only with check symbols to spare and matching checksums, and, unless allow_zero,
// not when it turns the word into the block of zeros. On success the word is
// corrected and the block codec's result returned; otherwise 0xFFFF and the word
// as it was. With a cache and the word's parity difference pdiff (received parity
// XOR the parity of its information part as received), the erasures go through a
// prepared pattern first; the result is the same.
// charged, when given, tells whether the run is one the budget charges.
class Zburst_cache;
z_ui16 zjudge_accept(Z_rsco &rsc, z_ui8 *word, const Zrows &rows, const Zrows &missing, bool allow_zero = false,
                     Zburst_cache *cache = nullptr, const z_ui8 *pdiff = nullptr, bool *charged = nullptr);

// ---------------------------------------------------------------- bursts

// Rows first .. last of every column.
struct Zburst_window {
  z_ui16 first, last;
};

// Prepared erasure patterns for the row sets one worker tries: a column that has no
// error outside a set is solved through its pattern, far cheaper than through the
// errors-and-erasures decoder, with the same result.
class Zburst_cache {
 public:
  Zburst_cache();
  ~Zburst_cache();
  // The pattern of the erasure rows (at most 115), prepared once.
  const Z_eras *pattern(const Zrows &eras);
  // The same while there is room; once the cache is full, only the patterns it
  // holds (null for any other). Every column asks the same sets in the same order,
  // so a cache that replaced its patterns would prepare every one of them again for
  // every column, at a hundred decoder runs each.
  const Z_eras *pattern_if_room(const Zrows &eras);
  // The pattern of the retries' row set number k (k < ZJUDGE_CHEAP_SETS), `rows`:
  // every worker has one for each of them, so that what they tell of a column is the
  // same on every worker.
  const Z_eras *planned(std::size_t k, const Zrows &rows);
  // The first checks of the planned patterns 0 .. n - 1 for a word's parity
  // difference, all at once: checks[k] nonzero when pattern k (prepared) has a
  // check that the word fails, so that it cannot solve it.
  void planned_checks(const z_ui8 *pdiff, std::size_t n, z_ui8 *checks) const;

 private:
  struct Slot;
  const Z_eras *held(const Zrows &eras) const;
  void set_form(std::size_t k, const Z_eras *pattern);
  std::vector<std::unique_ptr<Slot>> slots;
  std::size_t next;
  std::vector<std::unique_ptr<Slot>> plan_slots;
  // Column k of row j: what the difference at parity row j adds to pattern k's check
  // (all zero without one).
  std::vector<z_ui8> forms;
};

// The first row sets of a retry, which every column tries through a prepared
// pattern first, for nothing: most columns of a burst have no error outside one of
// them.
const std::size_t ZJUDGE_CHEAP_SETS = 48;
// Bytes a row of the planned patterns' checks takes: whole vectors for zgfv_combine.
const std::size_t ZJUDGE_CHECK_ROW = 64;
static_assert(ZJUDGE_CHEAP_SETS <= ZJUDGE_CHECK_ROW, "a check for every planned set");

// What a column's retry came to: the block codec's result (0xFFFF: not restored),
// the runs charged, whether the run that restored it was charged, and whether it
// stopped at its limit.
struct Zburst_retry {
  z_ui16 rc = 0xFFFF;
  z_ui64 spent = 0;
  bool last_charged = false;
  bool capped = false;
};

// The bursts inferred from the failing columns of an image. Columns are taken in
// column order and never revisited: each tries the row sets the bursts known so far
// give, and the first column that none of them restores is searched for a burst of
// its own (a limited number of times an image, and no more once two in a row have
// found nothing). Retries and searches are paid from the image's budget in column
// order (settle). So the results do not depend on how the columns are cut into bands.
//
// The row sets, in the order the bursts were found: for a burst of several runs of
// rows, all of them together (and, for two, each with a row more at either end); then
// for each new window the window and its neighbours (a row more or less at either
// end), and the window joined with each window before it (two bursts over the same
// columns). A column first tries every set through its prepared pattern (the first
// ZJUDGE_CHEAP_SETS sets, when it has no missing rows), which restores a column with
// no error outside the set for nothing; then the sets in order through the decoder,
// which is charged.
class Z_bursts {
 public:
  // allow_zero: corrections to the block of zeros stand too (proposals the digest
  // decides on).
  explicit Z_bursts(bool allow_zero = false);
  // A new image: no windows, the full number of searches, `budget` decoder runs.
  void reset(z_ui64 budget = ~z_ui64{0});

  // A failing column: word holds its 255 symbols as received (and its filler), its
  // rows `missing` could not be had. Tries the row sets from number `from` on,
  // through their patterns (retry_free: nothing charged) and then through the
  // decoder (retry_paid: at most `limit` charged runs, the sets the patterns settled
  // passed by); on success corrects the word and gives the block codec's result,
  // otherwise 0xFFFF and the word as it was. Spends nothing: the caller settles. A
  // column that tried the sets before `from` goes on where it stopped: the patterns
  // of all sets come before the decoder of any.
  Zburst_retry retry(Z_rsco &rsc, z_ui8 *word, const Zrows &missing, std::size_t from = 0,
                     Zburst_cache *cache = nullptr, z_ui64 limit = ~z_ui64{0}) const;
  // settled, when given, gets for each set from `from` on whether its pattern settled
  // it; retry_paid over the same sets then takes it instead of solving them again.
  z_ui16 retry_free(Z_rsco &rsc, z_ui8 *word, const Zrows &missing, std::size_t from, Zburst_cache *cache,
                    std::vector<char> *settled = nullptr) const;
  Zburst_retry retry_paid(Z_rsco &rsc, z_ui8 *word, const Zrows &missing, std::size_t from, Zburst_cache *cache,
                          z_ui64 limit, const std::vector<char> *settled = nullptr) const;
  // Whether a column whose paid retry (run with a limit of at least what is left)
  // came to r is restored with what is left of the budget; takes its runs from it.
  bool settle(const Zburst_retry &r);
  // Searches the column for a burst of its own; on success keeps its rows as
  // windows, corrects the word and gives the result. Each search, found or not, uses
  // up one of the image's searches; its decoder runs are paid from the budget, and
  // it stops when that is spent.
  // With workers (pool and a codec for each of them), the windows are tried side by
  // side, and the search comes to what it does alone.
  z_ui16 search(Z_rsco &rsc, z_ui8 *word, const Zrows &missing);
  z_ui16 search(Z_pool &pool, const std::vector<Z_rsco *> &codecs, z_ui8 *word, const Zrows &missing);
  bool can_search() const;
  // The row sets known: a column that tried this many has tried them all.
  std::size_t sets() const { return plan.size(); }
  std::size_t count() const { return windows.size(); }
  const Zburst_window &window(std::size_t i) const { return windows[i]; }
  z_ui64 budget_left() const { return budget; }

 private:
  void add_burst(const std::vector<Zburst_window> &found);
  void add_set(const Zrows &rows);
  bool pay();
  // Whether the pattern of set i restores the word with nothing outside its rows
  // wrong, into data: 1 and acceptable, 0 settled but refused, -1 not settled.
  // Whether set i goes through a prepared pattern: one of the first, within the
  // check symbols a correction past the bound leaves, and enough rows.
  bool plain_set(std::size_t i) const;
  int by_pattern(Z_rsco &rsc, const z_ui8 *word, const z_ui8 *pdiff, std::size_t i, Zburst_cache *cache,
                 z_ui8 *data, z_ui16 &rc) const;
  std::vector<Zburst_window> windows;
  std::vector<Zrows> plan;  // the row sets, in order
  std::vector<char> plain;  // per set, plain_set
  z_ui32 searches_left;
  z_ui32 fruitless;  // searches in a row that found nothing
  z_ui64 budget;     // decoder runs left
  bool allow_zero;
};

// A column solved through the erasures of a window of rows (nothing outside them
// wrong), whose solution changes more bytes than the bound: it stands only for the
// window of the first burst inferred, with check symbols to spare, matching
// checksums, not as the block of zeros, and not where zeros proven damage decide
// the column (proofs).
bool zjudge_window_stands(Z_rsco &codec, const z_ui8 *received, const z_ui8 *solution, const Zrows &rows,
                          bool first_window, bool proofs);

// ---------------------------------------------------------------- blocks of zeros

// A tile's columns after their unique decode, for the judgement of blocks of zeros.
struct Zjudge_tile {
  const z_ui8 *rows = nullptr;  // received rows 0..255 of the tile's columns, at `pitch`
  std::size_t pitch = 0;
  z_ui32 W = 0;
  z_ui8 *words = nullptr;       // per column 256 bytes: the word as decoded (received when it failed)
  z_ui16 *res = nullptr;        // per column the block codec's result
  const Zrows *lost = nullptr;  // per column its missing rows, or null
  // For the tile at column 1: rows whose zeros at the header column are damage.
  const Zrows *head_proof = nullptr;
  // Per row, how many of the tile's columns (from its first on) lie in a run of
  // zeros that goes on from a zero of the header column proven damage; or null.
  const z_ui32 *prefix = nullptr;
  // Rows whose zeros at the header column are damage, whichever tile this is: lost
  // sectors are known to have struck the image.
  const Zrows *head_zeroed = nullptr;
};

// The tile of columns c0 .. c0 + W - 1 (rows, words, res and lost as above); the
// header column's proof goes to the tile at column 1.
inline Zjudge_tile zjudge_tile_of(const z_ui8 *rows, std::size_t pitch, z_ui32 c0, z_ui32 W, z_ui8 *words,
                                  z_ui16 *res, const Zrows *lost, const Zrows *head_zeroed, const z_ui32 *prefix) {
  Zjudge_tile t;
  t.rows = rows;
  t.pitch = pitch;
  t.W = W;
  t.words = words;
  t.res = res;
  t.lost = lost;
  t.head_proof = c0 == 1 ? head_zeroed : nullptr;
  t.prefix = prefix;
  t.head_zeroed = head_zeroed;
  return t;
}

// The data bytes a column's unique decode gave, kept where the rules decide
// otherwise (q: the column within its tile).
struct Zjudge_unique {
  z_ui32 q;
  z_ui8 bytes[ZGEOM_BLOCK];
};

// Whether a decoded column is a suspect: zeros decoded from a word that is not.
inline bool zjudge_suspect(const z_ui8 *received, const z_ui8 *decoded) { return zjudge_to_zeros(received, decoded); }

// Decides the suspect columns of a tile again, and the columns touched by zeros
// proven damage; their results and words change where that decides otherwise (an
// uncorrectable column gets its received word):
//
// - Zeros that prove to be damage are erasures: a long run of zeros in a row, in
//   which a column that decoded to a nonzero block has a nonzero byte (or the
//   header column, whose content is known, for the runs that start at it). With
//   them as erasures the column decodes to the nonzero block it is, or cannot be
//   told (zeros again would take its nonzero bytes for errors, which zeroed
//   sectors do not make): then it is uncorrectable.
// - A column received as nothing but zeros whose zeros are proven damage in 116
//   rows or more cannot be told from a nonzero block either; one that failed is
//   decoded again with its proven zeros as erasures, accepted with check symbols
//   to spare.
// - Otherwise the reading as zeros stands, unless lost sectors are known to have
//   struck the image (at the header column, or in a data column of the tile) and
//   the column looks like sectors of data that survived among zeroed ones: its
//   nonzero bytes lie in long runs of nonzero bytes, its zeros in long runs of
//   zeros. Noise in a run of zero blocks, garbage written over them and a zero
//   block among data blocks look otherwise, or come without lost sectors, and keep
//   restoring.
//
// A column that decoded is decided again only when its own rows prove it damaged
// past the bound (zjudge_own_past_bound): within it, its decode is the only block
// near what was received, whatever the columns around it show.
//
// What the unique decode gave for the columns decided otherwise goes to `unique`,
// when given.
void zjudge_zero_tile(Z_rsco &rsc, const Zjudge_tile &t, std::vector<Zjudge_unique> *unique = nullptr);

// Whether a column's own rows prove it damaged past what its decode (decoded, from
// received) corrected: the rows it corrected, those it lost (unreadable, cut off)
// and those whose zeros a proven zeroed sector covers (proven), together more
// than the 57 errors within which its decode is unique.
bool zjudge_own_past_bound(const z_ui8 *received, const z_ui8 *decoded, const Zrows &lost, const Zrows &proven);

// ---------------------------------------------------------------- fill-ins

// Proposals for the columns that neither their unique decode nor the rules restore;
// only the digest can take them (besides bursts that end in zeros, which a Z_bursts
// that allows them proposes).

// The rows of each of a tile's W columns that lie in a run of zeros of their row
// long enough to be what zeroed sectors leave (ZERO_RUN bytes), into runs[q].
void zjudge_zero_runs(const z_ui8 *rows, std::size_t pitch, z_ui32 W, Zrows *runs);
// A column restored with its rows in long runs of zeros, and its missing rows, as
// erasures (long runs of zeros in data are the damage): the block codec's result,
// the word corrected; 0xFFFF, the word as it was, when that is no help (no row
// added to the missing ones, or more erasures than the code has check symbols).
z_ui16 zjudge_fill_zero_runs(Z_rsco &rsc, z_ui8 *word, const Zrows &runs, const Zrows &missing);
// Whether a column's data rows as received may be its block: all of them arrived,
// and each of its three checksums that arrived whole matches them (an image cut
// short past its data rows, parity rows destroyed).
bool zjudge_data_rows_stand(const z_ui8 *word, const Zrows &missing);

// ---------------------------------------------------------------- shifts

// A byte a correction set: where in the image, and to what.
struct Zshift_sample {
  z_ui64 off;
  z_ui8 value;
};

// Corrected bytes kept to look for a shift: a few per tile, up to this many an image.
const z_ui32 ZJUDGE_SHIFT_SAMPLES = 256;
const z_ui32 ZJUDGE_SHIFT_PER_TILE = 4;

// Bytes inserted into an image or dropped from it move what follows: columns then
// decode, within the bound, to their neighbours' blocks (or to their own, with the
// moved rows as errors), and the bytes the corrections set are the bytes lying a
// fixed distance away in the image as received. The distance that most of the
// corrections show, when it is one (a file whose blocks repeat does not count:
// there the bytes beyond it are the same again), or 0. read(off, n, buf) reads the
// image, what lies outside it as zero.
long long zjudge_shift(const std::vector<Zshift_sample> &samples,
                       const std::function<void(z_ui64 off, z_ui32 n, z_ui8 *buf)> &read);

// The rows of the header column received as zero where its content is known not to
// be zero: zeros there are damage. `decoded` is the block as decoded (or recovered),
// or null; without it the copies of a length that is no guess are known, and the
// parity of a block that is not all zeros is taken to be nonzero (all but one in
// 256 of its bytes are). One such row is chance: then none.
Zrows zjudge_head_zeroed(const z_ui8 *received, const Zrows &missing, const z_ui8 *decoded, z_ui32 length,
                         bool length_known);

#endif
