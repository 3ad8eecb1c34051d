// Finding an image in the bytes received, the one way both decode paths take (the
// whole image in memory and the streaming bands): the header search (zhead.h);
// where the header calls for it, the places where the image's bytes were shifted
// (zalign.h), which stand only when a second header search through them bears them
// out; and, for an image whose bytes lie where they are, the rule of an image cut
// short (its rows from the end of the bytes received on are missing). What is
// missing comes out at the image's own offsets.
#ifndef ZLOCATE_H
#define ZLOCATE_H

#include <functional>
#include "zalign.h"
#include "zhead.h"
#include "zmiss.h"
#include "ztype.h"

// What finding an image gives.
struct Zlocated {
  Zhead head;
  Zalign align;        // where its bytes were shifted; empty: they lie where the image puts them
  Z_missing missing;   // what could not be read, what realignment found gone, what was cut off
  z_ui64 cut_off = 0;  // bytes of the image beyond the end of the bytes received (in missing)
  z_ui64 gone = 0;     // bytes realignment found dropped or took as missing (in missing)
};

// How the image is read through a realignment (which outlives the reads): a view
// at the image's own offsets whose reads record what cannot be read in `missing`.
// Empty: zalign_view of the image.
typedef std::function<Zhead_image(const Zalign &align, Z_missing &missing)> Zlocate_view;

// The steps, given how the header search and realignment search run (Z_perem's,
// on its codec and workers).
struct Zlocate_steps {
  std::function<Zhead(const Zhead_image &)> header;
  std::function<Zalign(const Zhead_image &, const Zhead &)> alignment;
};

// The image in img (img.missing: what could not be read so far, or null), read
// through `view` once it is realigned.
Zlocated zlocate(const Zlocate_steps &steps, const Zhead_image &img, const Zlocate_view &view);

#endif
