// The bulk engine of the container: whole rows of many columns at a time, with the
// SIMD kernels of zgfv, spread over worker threads. Every byte it writes and every
// count it reports is what the one-column-at-a-time path gives.
#ifndef ZPEREM_BULK_H
#define ZPEREM_BULK_H

#include <functional>
#include "ztype.h"

// Data blocks of a plain length: 128 bytes each, the last one possibly short.
inline z_ui32 zperem_blocks(z_ui64 len) { return static_cast<z_ui32>((len + 127) / 128); }

// Gathers column c of an image of depth kper: byte j from offset j * kper + c.
void zperem_gather(const z_ui8 *p_in, z_ui32 kper, z_ui32 c, z_ui8 *data);

// Columns per unit of work: the tile of one column range, its information rows and
// its re-encoded parity rows stay in the worker's cache.
enum { ZBULK_TILE = 512 };

// Runs work(worker, tile) for tiles 0 .. ntiles - 1 on `workers` threads (each
// thread takes the next tile not yet taken), and calls done(tile) on the calling
// thread for every tile in tile order, as soon as that tile and all before it are
// finished. Falls back to running everything on the calling thread when no thread
// can be started.
void zbulk_run(unsigned workers, z_ui32 ntiles, const std::function<void(unsigned, z_ui32)> &work,
               const std::function<void(z_ui32)> &done);

#endif
