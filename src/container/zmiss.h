// The bytes of an image that could not be had: ranges that could not be read, and
// what lies beyond the end of an image cut short. The decoder takes them as
// erasures of their columns; they read as zero.
#ifndef ZMISS_H
#define ZMISS_H

#include <atomic>
#include <shared_mutex>
#include <vector>
#include "zgeom.h"
#include "ztype.h"

class Z_missing {
 public:
  Z_missing() { changed(); }
  Z_missing(const Z_missing &o);
  Z_missing &operator=(const Z_missing &o);

  // Records the bytes [begin, end) of the image as missing; safe to call from
  // several threads at once.
  void add(z_ui64 begin, z_ui64 end);
  // Records the spans [first, second) at once, after everything recorded so far:
  // in increasing order, none touching another or anything recorded before.
  void append(const std::vector<std::pair<z_ui64, z_ui64>> &sorted);
  // Takes as missing, beside what is recorded, the rows sets[q] of each column
  // c0 + q (q < W) of an image of depth `depth`; `any`: whether one is not empty.
  // The sets are the caller's and must stay as they are while this set is used: a
  // band whose erasures are dense (copies that disagree on a byte in three) costs
  // then neither a span for each of them nor a copy of the spans for every worker,
  // and a column's rows are had at once. bytes() and ranges() count them apart
  // from the spans: for rows no span covers.
  void over_band(z_ui32 depth, z_ui32 c0, z_ui32 W, const Zrows *sets, bool any);
  bool empty() const;
  // Missing bytes in all, and the number of separate ranges they form.
  z_ui64 bytes() const;
  z_ui64 ranges() const;

  // Whether the image byte at off is missing.
  bool has(z_ui64 off) const;
  // Whether each of the n bytes from `from` on is missing: out[i] 1 or 0.
  void flags(z_ui64 from, z_ui32 n, z_ui8 *out) const;
  // The rows 0..254 of column c of an image of depth `depth` that are missing, in
  // increasing order into rows (room for 255); their number.
  z_ui32 column_rows(z_ui32 depth, z_ui32 c, z_ui16 *rows) const;
  // The missing rows 0..254 of the columns c0 .. c0 + W - 1: sets[q] those of column
  // c0 + q. false (sets untouched) when none of them is missing.
  bool band_rows(z_ui32 depth, z_ui32 c0, z_ui32 W, Zrows *sets) const;

 private:
  typedef std::vector<std::pair<z_ui64, z_ui64>> Spans;
  // The spans as this thread last copied them, copied again once they changed:
  // every worker asks for the missing rows of every column it decodes, and even a
  // shared lock taken that often makes them wait on one another.
  const Spans &seen() const;
  // The rows of column c that the spans cover (column_rows without the band's).
  z_ui32 spans_rows(z_ui32 depth, z_ui32 c, z_ui16 *rows) const;
  void changed();
  // The band's rows (over_band), none unless `any`.
  struct Dense {
    const Zrows *sets = nullptr;
    z_ui32 depth = 0, c0 = 0, W = 0;
    bool any = false;
    // Whether the image byte at off is one of the band's rows.
    bool has(z_ui64 off) const;
  } dense;
  // Sorted, disjoint and not touching one another.
  Spans spans;
  // Written while the image is read, read by every worker while it is decoded.
  mutable std::shared_mutex mu;
  // Which state of spans this is, unique among all sets; changed under mu.
  std::atomic<z_ui64> version{0};
};

#endif
