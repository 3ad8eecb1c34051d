// Keeping images healthy: vx -t tests an image, vx -r refreshes it. Both decode in
// bounded memory (the streaming driver) and end with one summary line on standard
// output; the run's findings give the exit status (zrun.h):
//   0  clean: nothing to correct (or, for a refresh, the fresh image is in place)
//   4  damaged, and everything correctable: a refresh is advised
//   3  something lost: a data block, the plain length or the digest
//   2  a warning: the image could not be tested, or the fresh image not written
//   5  no vx image at all (zrun_no_image)
// Progress lines only on a terminal, where someone watches them.
#ifndef ZHEALTH_H
#define ZHEALTH_H

#include "zperem.h"
#include "zrun.h"

// Tests the image f_in and, with f_out, refreshes it: when it is damaged and
// nothing is lost, a fresh image of the restored bytes, as encoding them gives,
// goes to f_out (which may name f_in itself) by the output rules of the platform
// layer, and the rule for existing files (zdrive_keep.h; `forced`: the force form,
// -rf). Nothing is written otherwise. What the run came to.
// The summary line says what failed, and why, when the image could not be tested
// or the fresh image not put in place.
Zrun zhealth_run(Z_perem &z, const char *f_in, const char *f_out, bool forced = false);
// A test or refresh of f_in refused before it starts: the warning (mes, file) and
// the summary line that says so.
Zrun zhealth_refuse(const char *f_in, bool refreshing, const char *mes, const char *file);

#endif
