// Bursts inferred from the columns that fail. A burst covers the same run of
// consecutive rows in every column it touches (a row more or less at its two
// ends), so rows that, taken as erasures, let one failing column decode are worth
// trying on the others: up to 115 rows of a burst can be restored that way,
// against 57 wrong bytes without. A correction found that way stands only with 8
// check symbols to spare (2 x errors + erasures <= 107) and matching checksums.
//
// Columns are taken in column order and never revisited: each tries the windows
// known so far, in the order they were found, and the first column that none of
// them restores is searched for a window of its own (a limited number of times an
// image, and no more once two in a row have found nothing). So the results do not
// depend on how the columns are cut into bands.
#ifndef ZBURST_H
#define ZBURST_H

#include <vector>
#include "ztype.h"

#include <memory>

class Z_eras;
class Z_rsco;

// Rows first .. last of every column.
struct Zburst_window {
  z_ui16 first, last;
};

// Prepared erasure patterns for the windows one worker tries: a column that has no
// error outside a window is solved through its pattern, far cheaper than through
// the errors-and-erasures decoder, with the same result.
class Zburst_cache {
 public:
  Zburst_cache();
  ~Zburst_cache();
  // The pattern of the erasure rows (sorted, distinct, at most 115), prepared once.
  const Z_eras *pattern(const std::vector<z_ui16> &eras);
  // The same while there is room; once the cache is full, only the patterns it
  // holds (null for any other). Every column asks the same sets in the same order,
  // so a cache that replaced its patterns would prepare every one of them again
  // for every column, at a hundred decoder runs each.
  const Z_eras *pattern_if_room(const std::vector<z_ui16> &eras);

 private:
  struct Slot;
  const Z_eras *held(const std::vector<z_ui16> &eras) const;
  std::vector<std::unique_ptr<Slot>> slots;
  std::size_t next;
};

class Z_bursts {
 public:
  Z_bursts();
  // A new image: no windows, the full number of searches.
  void reset();

  // A failing column: word holds its 255 symbols as received (and its filler), its
  // rows missing[0 .. nmissing) could not be had. Tries the windows from number
  // `from` on, each with its neighbours; on success corrects the word and gives the
  // block codec's result, otherwise 0xFFFF and the word as it was.
  z_ui16 retry(Z_rsco &rsc, z_ui8 *word, const z_ui16 *missing, z_ui32 nmissing, std::size_t from = 0,
               Zburst_cache *cache = nullptr) const;
  // Searches the column for a window of its own; on success keeps the burst's rows
  // as windows, corrects the word and gives the result. Each search, found or not,
  // uses up one of the image's searches.
  z_ui16 search(Z_rsco &rsc, z_ui8 *word, const z_ui16 *missing, z_ui32 nmissing);
  bool can_search() const;
  std::size_t count() const { return windows.size(); }
  const Zburst_window &window(std::size_t i) const { return windows[i]; }

 private:
  std::vector<Zburst_window> windows;
  z_ui32 searches_left;
  z_ui32 fruitless;  // searches in a row that found nothing
};

// Decodes word with the rows of `rows` (sorted, distinct) and the missing rows as
// erasures, and accepts the result only with 8 check symbols to spare and
// matching checksums, and not when it turns a word that is not all zero into the
// block of zeros. On success the word is corrected; otherwise it is as it was.
// With a cache and the word's parity difference pdiff (received parity XOR the
// parity of its information part as received), the erasures go through a prepared
// pattern first; the result is the same.
z_ui16 zburst_accept(Z_rsco &rsc, z_ui8 *word, const std::vector<z_ui16> &rows, const z_ui16 *missing,
                     z_ui32 nmissing, Zburst_cache *cache = nullptr, const z_ui8 *pdiff = nullptr);

#endif
