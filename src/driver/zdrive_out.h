// What every path of the file driver shares at its end: the warnings, with the
// driver's signature text, and how a written output is put in place. The
// whole-image path (zdrive), the streaming path (zband) and the test and refresh
// of images (zhealth) all end here, so that none of them reaches back into another.
#ifndef ZDRIVE_OUT_H
#define ZDRIVE_OUT_H

#include "zperem.h"
#include "zplat.h"
#include "zrun.h"

// The warnings of the driver; each one shows the driver's signature text, the
// message and the file name, and ends the run with status 2. The first one since
// zdrive_forget_failure is the run's failure. Returns 0xFFFF.
z_ui16 zdrive_warn(const char *mes, const char *file);
// A run starts with no failure.
void zdrive_forget_failure();
// The first warning since zdrive_forget_failure into f; false when there was none.
bool zdrive_failure(Zrun_failure &f);

// The note of a decode whose blocks all decoded but whose restored bytes differ
// from the digest the image carries: only the digest can tell.
void zdrive_report_digest(const Zrun_findings &f);

// Puts a written output in place, with the warnings of what fails. A doubtful
// restore (status 3) leaves an existing file as it is and goes beside it (warning
// "Existing file kept, output in <name>"), as a written output. 0, or 0xFFFF after
// a warning.
z_ui16 zdrive_commit(Zplat_out &out, const char *f_out, bool doubtful);

#endif
