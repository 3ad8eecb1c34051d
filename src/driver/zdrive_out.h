// What every path of the file driver shares at its end: the warnings, with the
// driver's signature text, and how a written output is put in place. The
// whole-image path (zdrive), the streaming path (zband) and the test and refresh
// of images (zhealth) all end here, so that none of them reaches back into another.
#ifndef ZDRIVE_OUT_H
#define ZDRIVE_OUT_H

#include <vector>
#include "zperem.h"
#include "zplat.h"
#include "zrun.h"

// A run starts with no failure and no reasons kept. `create_advice`, when given,
// is what the user can do when the output cannot be created.
void zdrive_begin_run(const char *create_advice = nullptr);

// The warnings of the driver; each one shows the driver's signature text, the
// message and the file name, and on a line of its own the reason: `why`, or the
// one the platform layer kept of the failure the message names, with what the
// user can do where that is not plain. A warning ends the run with status 2; the
// first one since zdrive_begin_run is the run's failure. Returns 0xFFFF.
z_ui16 zdrive_warn(const char *mes, const char *file, const char *why = nullptr);
// A run that memory was refused to where no check of its own could tell (a
// std::bad_alloc, a thread that could not start): "No memory for  buf " of its
// input, and what it had found so far counts for nothing. Returns 0xFFFF.
z_ui16 zdrive_out_of_memory(const char *f_in, Zrun_findings &found);
// The first warning since zdrive_begin_run into f; false when there was none.
bool zdrive_failure(Zrun_failure &f);

// The notes of a decode, in the words and figures of a summary line: the bytes
// missing of the image (unreadable, cut off), decoded as erasures, and restored
// bytes that differ from the digest the image carries though every block decoded
// (only the digest can tell).
// The note of lost blocks names the output, `f_out`. Memory refused for a note
// drops it: the notes come once the output is in place, which nothing may undo.
void zdrive_report_findings(const Zrun_findings &f, const char *f_out);

// What the rule for existing files (zdrive_keep.h) settled for the run: what the
// output's name is to lead to, and, for an encoding that may replace only an image
// of the same bytes, the digests of that image's images, which the new image's
// must equal when it is put in place (empty: none asked); `original`: a restore that
// replaces a file that is no image, which must then be a damaged copy of the
// restored bytes (as long, and most of its pages the same).
void zdrive_expect(const Zplat_expect &e, const std::vector<z_ui64> &same_digests = std::vector<z_ui64>(),
                   bool original = false);
// Opens the run's output as zplat_out_open does, to what the run expects.
bool zdrive_out_open(Zplat_out &o, const char *path, std::FILE *input);

// Puts a written output in place, with the warnings of what fails. A doubtful
// restore (status 3) leaves an existing file as it is and goes beside it (warning
// "Existing file kept, output in <name>"), as a written output. 0, or 0xFFFF after
// a warning.
z_ui16 zdrive_commit(Zplat_out &out, const char *f_out, bool doubtful);

// The name a put output's bytes went to: beside the existing file, or f_out.
const char *zdrive_put_name(const Zplat_out &out, const char *f_out);

#endif
