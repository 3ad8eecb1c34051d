// What every path of the file driver shares at its end: the warnings, with the
// driver's signature text, and how a written output is put in place. The
// whole-image path (zdrive), the streaming path (zband) and the test and refresh
// of images (zhealth) all end here, so that none of them reaches back into another.
#ifndef ZDRIVE_OUT_H
#define ZDRIVE_OUT_H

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
void zdrive_report_findings(const Zrun_findings &f);

// Puts a written output in place, with the warnings of what fails. A doubtful
// restore (status 3) leaves an existing file as it is and goes beside it (warning
// "Existing file kept, output in <name>"), as a written output. 0, or 0xFFFF after
// a warning.
z_ui16 zdrive_commit(Zplat_out &out, const char *f_out, bool doubtful);

#endif
