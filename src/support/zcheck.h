// Checkpoints with an optional trace log, warnings and the fatal exit.
#ifndef ZCHECK_H
#define ZCHECK_H

#include "ztype.h"

// Fixed when the program is built: 1 makes every checkpoint append a record to "trace.log".
extern const z_ui8 trace;

void zcheck(z_ui16 pt, z_ui16 nstr, const char *name);
void zwarning(const char *mes1, const char *mes2, const char *mes3, const char *mes4,
              const char *mes5, z_ui16 pt, z_ui16 nstr);
// The same warning with the reason for it shown beside its text (null or empty:
// none); the text is composed as ever.
void zwarning_because(const char *reason, const char *mes1, const char *mes2, const char *mes3, const char *mes4,
                      const char *mes5, z_ui16 pt, z_ui16 nstr);
[[noreturn]] void zabort(const char *mes);

#endif
