// The bulk engine of the container: whole rows of up to ZGEOM_TILE columns at a
// time with the SIMD kernels of zgfv, one tile per call, so that a pool of workers
// can share a band. Every byte it writes and every result it gives is what the
// one-column-at-a-time path gives: it decides only which columns are codewords
// already, and leaves every decision about a block to the block codec.
#ifndef ZPEREM_BULK_H
#define ZPEREM_BULK_H

#include <cstddef>
#include <vector>
#include "zgeom.h"
#include "zjoint.h"
#include "zjudge.h"
#include "ztype.h"

class Z_bursts;
class Z_missing;
class Z_rsco;

// A tile (ZGEOM_TILE columns) is what one call works on: its information rows and
// re-encoded parity rows stay in the worker's cache.

class Z_bulk {
 public:
  Z_bulk();
  ~Z_bulk();
  Z_bulk(const Z_bulk &) = delete;
  Z_bulk &operator=(const Z_bulk &) = delete;

  // The tables of the generator gen (115 coefficients and the leading 1, in
  // polynomial form) and the scratch of `workers` workers, kept for later calls
  // with as many or fewer; false without memory or a usable codec for the workers.
  bool prepare(unsigned workers, const z_ui16 *gen);

  // Codes the W <= ZGEOM_TILE data columns whose plain bytes start at `plain`
  // (`len` of them from there on; the last block may be short, and no column may
  // lie past the last block): rows 0..255 of column q go to rows[j * pitch + q],
  // the filler row as zero.
  void code_tile(unsigned worker, const z_ui8 *plain, z_ui64 len, z_ui8 *rows, std::size_t pitch, z_ui32 W);

  // Decodes the W <= ZGEOM_TILE data columns held at rows[j * pitch + q]: their
  // plain bytes (`len` of them from the first column on, at most 128 per column) go
  // to plain, and the block codec's result of column q to res[q]. The tile's
  // columns are c0 .. c0 + W - 1 of an image of depth `depth`, whose bytes in
  // `missing` (or none) are erasures and read as zero. Columns that decode to
  // zeros are then decided again (zjudge.h); head_proof is what the header column
  // proves of zeros at its rows.
  // prefix (or null) gives per row the tile's columns in a run of zeros proven
  // from the header column on.
  // bursts (or null) are the bursts inferred so far: a column that has no error
  // outside one of them is solved through it.
  // ures gets per column the unique decode's result, and `unique` its bytes where
  // the rules past the bound decided otherwise.
  // joint_rows (or null): the rows the joint location proved last; a tile whose
  // columns they restore as the location would is settled here, in `ahead`.
  void decode_tile(unsigned worker, const z_ui8 *rows, std::size_t pitch, z_ui32 W, z_ui8 *plain, z_ui64 len,
                   z_ui16 *res, const Z_missing *missing, z_ui32 depth, z_ui32 c0, const Zrows *head_proof,
                   const z_ui32 *prefix, const Z_bursts *bursts, z_ui16 *ures, std::vector<Zjudge_unique> *unique,
                   const Zrows *joint_rows = nullptr, Zjoint_ahead *ahead = nullptr);

 private:
  struct Scratch;
  std::vector<Scratch *> scratch;
  z_ui8 *tab;  // split-nibble tables of the generator
};

#endif
