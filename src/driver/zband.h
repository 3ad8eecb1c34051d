// The streaming side of the file driver: an image coded or decoded one band of
// columns at a time. A band of W columns is 128 W contiguous plain bytes and 256
// runs of W image bytes, one per row at a stride of the depth; both are read and
// written at their offsets, and while the container's workers code one band, the
// same workers read the next and write the one before. Memory stays at two bands
// whatever the size of the file.
#ifndef ZBAND_H
#define ZBAND_H

#include <cstdio>
#include <functional>
#include <vector>
#include "zhead.h"
#include "zperem.h"
#include "zplat.h"
#include "zrun.h"
#include "ztype.h"

// Whether encoding can stream: the input can be read at any offset (an output
// that takes bytes only in order gets them through a scratch file).
bool zband_can_code(std::FILE *in);
// Whether decoding can stream: the image can be read at any offset (the restored
// bytes are written in order, so any output will do).
bool zband_can_decode(std::FILE *in);

// Encodes the len plain bytes of the open input into f_out; 0, or 0xFFFF after a
// warning. An output that takes bytes only in order (a device, a pipe) gets the
// image coded into a scratch file first. A new output's permission bits come from
// mode_of, or, when null, from the input.
z_ui16 zband_code(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out,
                  std::FILE *mode_of = nullptr);
// Encodes as zband_code does, into an output that is open and takes writes at any
// offset (left to the caller); f_out names it in warnings.
z_ui16 zband_code_into(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zplat_out &out, const char *f_out);
// Decodes the image of len bytes in the open input into f_out, and tells what it
// found; 0, or 0xFFFF after a warning. mode_of as for zband_code.
z_ui16 zband_decode(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out, Zrun_findings &found,
                    std::FILE *mode_of = nullptr);

// One of several copies of an image: its open input (readable at any offset), its
// length and its name.
struct Zband_copy {
  std::FILE *in;
  z_ui64 len;
  const char *name;
};
// Decodes the copies of one image together (zmerge.h) into f_out, which is none of
// them, and tells what it found; or, with `restored` (open, taking writes at any
// offset), into that, which is left to the caller. Copies whose headers show
// images of different files (their lengths or digests) are refused with a warning
// that names them, before anything is written. 0, or 0xFFFF after a warning.
z_ui16 zband_decode_copies(Z_perem &z, const std::vector<Zband_copy> &copies, const char *f_out, Zplat_out *restored,
                           Zrun_findings &found);

// What became of a fresh image.
enum Zband_fresh_state : z_ui8 {
  ZBAND_FRESH_NONE,     // not begun: nothing showed that the image differs from it
  ZBAND_FRESH_WRITTEN,  // all of it is in `out`, which waits to be put in place
  ZBAND_FRESH_FAILED,   // it could not be made: failed_mes and failed_file say why
};

// A fresh image of the restored bytes, as encoding them would give, for a refresh.
// It is begun only once the decode finds that the image differs from it (a block
// lost later on leaves it to be dropped): `open` then opens `out`, taking writes at
// any offset (false when it cannot: the platform layer keeps why), and `coder`
// codes it; `name` is for warnings. Whatever fails in it, the decode goes on.
struct Zband_fresh {
  Zplat_out *out;
  const char *name;
  Z_perem *coder;
  std::function<bool()> open;
  bool replaces_input = false;  // it goes in the input's place: the input's cached pages may go as it is read
  Zband_fresh_state state = ZBAND_FRESH_NONE;
  const char *failed_mes = nullptr;   // the warning: "Can't create ", "Can't write ", "Can't read "
  const char *failed_file = nullptr;  // and the name it concerns
};

// Decodes the image of len bytes in the open input and keeps nothing of the
// restored bytes but what `found` tells, or, with `fresh`, a fresh image of them,
// made in the same pass: it is WRITTEN (or FAILED) whenever the image is damaged
// and nothing of it is lost. 0, or 0xFFFF after a warning.
z_ui16 zband_examine(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zband_fresh *fresh,
                     Zrun_findings &found);
// Whether what a decode found of an input of len bytes is nothing, because not a
// byte of it could be read: nothing tells whether it is an image ("Can't read").
bool zband_unread(const Zrun_findings &found, z_ui64 len);

// The header search of a decode and nothing more: the header of each image of the
// len bytes of the open input, in order, as decoding it would find them (guessed:
// none was found). Reads what that search reads.
std::vector<Zhead> zband_headers(Z_perem &z, std::FILE *in, z_ui64 len);

// How a run of `columns` columns is cut into bands.
struct Zband_plan {
  z_ui32 width;     // columns per band
  z_ui32 bands;     // number of bands
  z_ui32 in_flight; // bands held at once
  z_ui64 bytes;     // memory of the bands held at once
};
Zband_plan zband_plan(z_ui32 columns);
// Test seam: whether a decode reads its image through a scratch copy made in one
// pass from start to end (1), never (0), or as the input charges for seeks (-1, the
// default: a jump across it costs far more than a read that follows the last).
void zband_set_staging(int mode);
// Test seam: bands of at most `width` columns from now on; 0 restores the default.
void zband_set_width(z_ui32 width);

#endif
