// The file driver of vx: every rule about the files a run reads and writes. It
// opens and measures the input, reads it, has the container code or decode it, and
// creates, writes and puts in place the output; the operating system's side of
// each step is in the platform layer. Files that can be read and written at any
// offset go through the streaming path (zband), and every path ends in zdrive_out.
#ifndef ZDRIVE_H
#define ZDRIVE_H

#include "zdrive_out.h"
#include "zperem.h"
#include "zrun.h"

// The whole-file driver (its warnings carry the signature text of Z_perem::fcode):
// flg 0 encodes f_in into f_out, anything else decodes. `create_advice` is what
// the user can do when the output cannot be created, if that is not plain.
// `forced`: the force form, which replaces any file under f_out (zdrive_keep.h has
// the rule for existing files). What the run came to.
Zrun zdrive_fcode(Z_perem &z, const char *f_in, const char *f_out, z_ui8 flg, const char *create_advice = nullptr,
                  bool forced = false);

#endif
