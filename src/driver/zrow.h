// The images of a row: an input that holds images one after the other (the
// segments of a file longer than one image holds, or images put together, `cat
// a.vx b.vx`), each found by its own evidence, wherever it starts.
//
// The first image is looked for as a file of its own would be, and so is each one
// behind a full segment of a long file. Otherwise the records of the filler rows,
// found by one scan from start to end, show where the next image ends and, with its
// length, where it starts: the bytes from the end of the image before to there are
// that image, with what was inserted or dropped in it, when they are no more than
// realignment reaches; otherwise they are an image of their own when their header
// search or what is left of one shows one, and else bytes that are no image, left
// out. Where no records follow, the header search over the rest decides. Bytes
// behind the last image that are no image, fewer than the smallest image, are
// appended to it, as to an image alone; behind a full segment they are left out,
// what may be left of the next. Bytes left out that could hold an image are not
// proven to hold none: the decode says so (status 3).
#ifndef ZROW_H
#define ZROW_H

#include <functional>
#include <vector>
#include "zgeom.h"
#include "ztype.h"

// What looking at some bytes as one image found.
struct Zrow_image {
  bool found = false;  // a header: a depth and a length that are no guess
  z_ui64 end = 0;      // where the image ends in those bytes, as received
  bool intact = false;  // its header block decoded as it lies, without a correction, and it fills them
};

// How the row is looked at.
struct Zrow_look {
  z_ui64 len = 0;  // bytes of the input
  // n bytes of the input at off; what cannot be read reads as zero.
  std::function<void(z_ui64 off, z_ui32 n, z_ui8 *buf)> read;
  // Whether the header search over n bytes from base finds an image that fills
  // them (or one cut short): a quick look, without a realignment.
  std::function<bool(z_ui64 base, z_ui64 n)> fills;
  // The image in the n bytes from base, found in full.
  std::function<Zrow_image(z_ui64 base, z_ui64 n)> image;
  // Whether the n bytes from base, in which `image` found no header, show what is
  // left of an image.
  std::function<bool(z_ui64 base, z_ui64 n)> remains;
};

// One piece of the row: the bytes from `base` on that `image` looked at (`looked`),
// of which the piece holds `size`; an image, or bytes that are no image (left out).
struct Zrow_piece {
  z_ui64 base = 0, looked = 0, size = 0;
  z_ui64 end = 0;  // where its image ends, as `image` found it
  bool left_out = false;
};

// The pieces of the row, in order, covering the input (at least one).
// The fewest bytes that can hold what restores of an image cut short: the
// information rows of the smallest depth.
inline z_ui64 zrow_least_remains() { return static_cast<z_ui64>(ZGEOM_INFO) * ZGEOM_MIN_DEPTH; }

std::vector<Zrow_piece> zrow_pieces(const Zrow_look &look);

class Z_perem;
// The pieces of the row of `size` bytes held in memory at `bytes`, found with z's
// header search; changes nothing of z's decode.
std::vector<Zrow_piece> zrow_pieces_in_memory(Z_perem &z, const z_ui8 *bytes, z_ui64 size);

#endif
