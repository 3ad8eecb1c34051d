// Several damaged copies of one image restored together. On the command line of
// -d and -r, the names that are vx images of one file are its copies; a last name
// that is no image (or names nothing) is the output. The copies are decoded side
// by side, band by band, as one image (zband_decode_copies, zmerge.h): what one
// copy lacks another supplies, and the digest judges the whole. No copy is written
// by a decode; a refresh puts the fresh image of the pooled restore in place of
// every copy that differs from it, when nothing was lost.
#ifndef ZCOPIES_H
#define ZCOPIES_H

#include "zperem.h"
#include "zrun.h"

// How the n names of a decode or refresh split: the copies first, then at most one
// output. The number of leading names that are images, when they are two or more
// (each name before the last must then be one; the last is one too or is the
// output); 1 when they are fewer: the names are one input and its output, as
// without copies. 0 after a warning (a name before the last that is no image
// behind two copies), with run set to what that came to.
int zcopies_split(Z_perem &z, int n, char *const *names, bool refreshing, Zrun &run);
// Decodes the k copies names[0 .. k) together into f_out, by the rule for existing
// files (zdrive_keep.h; `forced`: -df). What the run came to.
Zrun zcopies_decode(Z_perem &z, int k, char *const *names, const char *f_out, const char *create_advice = nullptr,
                    bool forced = false);
// Refreshes the k copies names[0 .. k) from their pooled restore: one summary
// line each. What the run came to.
Zrun zcopies_refresh(Z_perem &z, int k, char *const *names);

#endif
