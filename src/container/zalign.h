// Images whose bytes were shifted: bytes dropped (a copy that skipped an unreadable
// block instead of filling it), inserted (a block written twice, a stray byte) at
// one place or a few. Behind such a place every byte lies a fixed distance from
// where the image puts it, so columns decode to their neighbours' blocks or fail.
//
// The places are found from what the image is known to hold: the header column,
// whose content follows from the length and the digest (the records of the filler
// row give them when the block itself is lost), and the records, which name the
// column they were written at. For every row the distances at which the header
// column's byte lies are looked up, and the run of distances that explains most
// rows with fewest changes is the image's: a change between two rows is a place.
// Where in its row a place lies is not known: that row of every column is taken as
// missing (one erasure a column), as are bytes dropped; bytes inserted are left
// out. What then decodes is judged as any decode is: the digest proves it.
#ifndef ZALIGN_H
#define ZALIGN_H

#include <vector>
#include "zhead.h"
#include "ztype.h"

class Z_missing;
class Z_rsco;

// Bytes the image's own offsets [from, to) are at in the bytes received: at their
// offset plus delta, or nowhere (dropped, or where a place may lie).
struct Zalign_piece {
  z_ui64 from, to;
  long long delta;
  bool gone;
};

// A place: between the image's own offsets from and to, `by` bytes were inserted
// (by > 0) or dropped (by < 0).
struct Zalign_place {
  z_ui64 from, to;
  long long by;
};

class Zalign {
 public:
  bool empty() const { return places.empty(); }
  const std::vector<Zalign_place> &where() const { return places; }
  const std::vector<Zalign_piece> &pieces() const { return map; }
  // The bytes of the image that were not received (dropped, or in a row where a
  // place may lie), recorded as missing.
  void add_gone(Z_missing &missing) const;
  // The bytes of the image that lie behind the end of the bytes received (an image
  // shifted and cut short), recorded as missing; their number.
  z_ui64 add_cut(z_ui64 received, Z_missing &missing) const;
  // The rows of which the data columns of an image of depth `depth` lost a byte to
  // the places (the rows they may lie in).
  Zrows rows_gone(z_ui32 depth) const;
  // Reads n bytes of the image at its own offset off from the bytes received, which
  // read_received(r, m, buf, delta) reads: m bytes received at r, the image's own
  // bytes at r - delta (it reads what lies outside the bytes received as zero).
  // What is gone reads as zero.
  template <typename Read>
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf, Read read_received) const;

 private:
  friend struct Zalign_finder;
  std::vector<Zalign_piece> map;  // in order, covering the image's offsets
  std::vector<Zalign_place> places;
};

// The places of an image whose header (h: its depth, length, and digest, or 0 when
// none is known) was found in the bytes received (img); none when its bytes lie
// where the image puts them.
Zalign zalign_find(Z_rsco &rsc, const Zhead_image &img, const Zhead &h);

// Whether the header found calls for a look at the places: the records show their
// row moved, or, without records, the header block did not decode where the image
// puts it.
bool zalign_wanted(const Zhead &h);

// Whether the header found through the realignment (after) bears out the places
// found from the header before: the same length, and the header block now decodes
// (or the records showed the places).
bool zalign_confirmed(const Zhead &before, const Zhead &after);

// The image seen through its realignment (which must outlive it): reads at its
// own offsets, what is gone as zero; of the image's own size.
Zhead_image zalign_view(const Zhead_image &img, const Zalign &a);

template <typename Read>
void Zalign::read(z_ui64 off, z_ui32 n, z_ui8 *buf, Read read_received) const {
  z_ui32 done = 0;
  for (const Zalign_piece &p : map) {
    if (done == n) break;
    const z_ui64 at = off + done;
    if (p.to <= at) continue;
    if (p.from > at) break;
    const z_ui32 m = static_cast<z_ui32>(p.to - at < n - done ? p.to - at : n - done);
    const long long r = static_cast<long long>(at) + p.delta;
    if (p.gone || r < 0) {
      for (z_ui32 i = 0; i < m; ++i) buf[done + i] = 0;
    } else {
      read_received(static_cast<z_ui64>(r), m, buf + done, p.delta);
    }
    done += m;
  }
  for (; done < n; ++done) buf[done] = 0;
}

#endif
