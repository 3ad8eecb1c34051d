// Whether a file is a vx image: the one test, the same evidence that decides "not
// a vx image" (exit status 5) when such a file is decoded. It reads what the
// header search of a decode reads. A file in which that search finds no header is
// decoded to tell, as a decode of it would, up to ZIDENT_DECODE_LIMIT bytes; a
// longer one is judged by what is left of an image in it (zhead_remains: copies of
// a length that agree, columns that decode), without the decode of all of it.
// Where the file cannot be read, the test cannot be sure, and the file counts as
// an image: what asks (the rule for existing files) then keeps it.
#ifndef ZIDENT_H
#define ZIDENT_H

#include <cstdio>
#include <vector>
#include "ztype.h"

// Files in which the header search finds no header are decoded to tell up to this
// length (about a tenth of a second of the machine's work).
const z_ui64 ZIDENT_DECODE_LIMIT = 64u << 20;

// What the test learned of a file.
struct Zident {
  bool image = false;    // a vx image, or counted as one
  bool sure = false;     // the test could tell; false: counted as an image
  bool headers = false;  // every image of it found by its header block or records
  z_ui64 length = 0;     // with headers: the plain bytes of all its images
  // With headers: the digest of each image's plain bytes, in order; 0 where one
  // carries none, or none known for certain.
  std::vector<z_ui64> digests;
};

// Whether the open file of len bytes is a vx image (or counts as one); `what`,
// when given, gets what the test learned. Reads the file at its offsets and
// leaves its stream where it was.
bool zident_is_image(std::FILE *f, z_ui64 len, Zident *what = nullptr);

// The first look of the header search alone: whether the header block at the
// depth of the file's length decodes to a length that gives that depth. What an
// image as vx wrote it shows, read in 256 bytes; no proof that a file is none.
bool zident_has_header(std::FILE *f, z_ui64 len);

#endif
