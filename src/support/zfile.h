// Bulk file transfer in pieces that end at 64 KiB address boundaries.
#ifndef ZFILE_H
#define ZFILE_H

#include <cstdio>
#include "ztype.h"

// Neither reports failures; the caller checks the stream (ferror, position) afterwards.
void z_fread(z_pchr p, z_ui16 r, z_ui32 l, std::FILE *F);
void z_fwrite(z_pchr p, z_ui16 r, z_ui32 l, std::FILE *F);

// What reading a stream to its end gave.
enum Z_read_all { Z_READ_ALL_OK, Z_READ_ALL_FAILED, Z_READ_ALL_TOO_LONG, Z_READ_ALL_NO_MEMORY };
// Reads F to its end into a new z_alloc block holding its len bytes and at least 5
// zero bytes behind them (z_free gives it back). More than `limit` bytes (at most
// 0xFFFFFFF0) are too long; reading stops within a piece past the limit, so an
// endless stream ends too. buf is null unless the result is Z_READ_ALL_OK.
Z_read_all z_fread_all(std::FILE *F, z_ui64 limit, z_pui8 &buf, z_ui32 &len);

#endif
