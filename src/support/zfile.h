// Bulk file transfer in pieces that end at 64 KiB address boundaries.
#ifndef ZFILE_H
#define ZFILE_H

#include <cstdio>
#include "ztype.h"

// Neither reports failures; the caller checks the stream (ferror, position) afterwards.
void z_fread(z_pchr p, z_ui16 r, z_ui32 l, std::FILE *F);
void z_fwrite(z_pchr p, z_ui16 r, z_ui32 l, std::FILE *F);

#endif
