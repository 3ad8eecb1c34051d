// The rule for existing files: a file that exists under the output's name is
// replaced only when that is plainly what the run is for.
//   - the input itself (the same file) is replaced, as ever;
//   - decoding replaces the damaged original: a file that is not a vx image, as
//     long as the restored bytes and at most half of its bytes other (zdrive_out
//     checks once they are restored); never an image, nor another file;
//   - encoding replaces only a vx image of the same bytes (its digests equal the
//     new image's: nothing changes but damage), never another file;
//   - a refresh writes its fresh image to a new name or over the image itself.
// The force form of the option (-cf, -df, -rf) replaces whatever file is there.
// Devices, FIFOs and the like are written as they are; directories are refused
// where the output is created. "Is a vx image" is zident's test.
#ifndef ZDRIVE_KEEP_H
#define ZDRIVE_KEEP_H

#include <cstdio>
#include "ztype.h"

enum Zkeep_run : z_ui8 { ZKEEP_CODE, ZKEEP_DECODE, ZKEEP_REFRESH };

// Whether a run of that kind, reading the open input `in` (len bytes; 0 when it has
// no length to go by), may write f_out; `forced` for the force form. Sets what the
// run's output is to find when it is opened and put in place (zdrive_expect).
// True, or false after the warning "Existing file kept " with what is there and
// how to replace it on purpose.
bool zdrive_keep(Zkeep_run run, std::FILE *in, z_ui64 len, const char *f_out, bool forced);

// Whether the option of the command line asks for the force form: `f` or `F` as the
// character right after the option's letter ("-cf"; "-Code" does not).
bool zdrive_forced(const char *option);

#endif
