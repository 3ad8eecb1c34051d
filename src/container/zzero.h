// Blocks of zeros that may be damage. The all-zero column is a codeword and a
// block of zeros passes every checksum, so a column that keeps at most 57 nonzero
// bytes after sectors were zeroed (the way many disks, controllers and recovery
// copies report what they lost) decodes to a block of zeros. A column that decodes
// to zeros from a received word that is not all zero is therefore decided again:
//
// - Zeros that prove to be damage are erasures: a long run of zeros in a row, in
//   which a column that decoded to a nonzero block has a nonzero byte (or the
//   header column, whose content is known, for the runs that start at it). With
//   them as erasures the column decodes to the nonzero block it is, or cannot be
//   told (zeros again would take its nonzero bytes for errors, which zeroed
//   sectors do not make): then it is uncorrectable.
// - A column received as nothing but zeros whose zeros are proven damage in 116
//   rows or more cannot be told from a nonzero block either; one that failed is
//   decoded again with its proven zeros as erasures, accepted with 8 check
//   symbols to spare.
// - Otherwise the reading as zeros stands, unless lost sectors are known to have
//   struck the image (at the header column, or in a data column of the tile) and
//   the column looks like sectors of data that survived among zeroed ones: its
//   nonzero bytes lie in long runs of nonzero bytes, its zeros in long runs of
//   zeros. Noise in a run of zero blocks, garbage written over them and a zero
//   block among data blocks look otherwise, or come without lost sectors, and keep
//   restoring.
//
// Everything is judged within a tile of ZBULK_TILE columns (counted from column 1),
// so that both engines and every band layout decide alike.
#ifndef ZZERO_H
#define ZZERO_H

#include <cstddef>
#include "ztype.h"

class Z_rsco;

// Rows in which a column known or decoded to be nonzero must have been received as
// zero before it proves runs of zeros damage. Lost sectors leave zeros in many rows
// of every column they cross that still decodes; a random error makes a zero once
// in 255 times, so one such row is chance, and taken as proof it would doubt every
// zero block of its run in a file of few data blocks.
const z_ui32 ZZERO_PROOF_ROWS = 2;

struct Zzero_tile {
  const z_ui8 *rows = nullptr;        // received rows 0..255 of the tile's columns, at `pitch`
  std::size_t pitch = 0;
  z_ui32 W = 0;
  z_ui8 *words = nullptr;             // per column 256 bytes: the word as decoded (received when it failed)
  z_ui16 *res = nullptr;              // per column the block codec's result
  const z_ui64 *lost = nullptr;       // per column 4 words: its missing rows as a bit set, or null
  const z_ui64 *head_proof = nullptr; // for the tile at column 1: rows whose zeros at the header column are damage
  // Per row, how many of the tile's columns (from its first on) lie in a run of
  // zeros that goes on from a zero of the header column proven damage; or null.
  const z_ui32 *prefix = nullptr;
  // Rows whose zeros at the header column are damage, whichever tile this is: lost
  // sectors are known to have struck the image.
  const z_ui64 *head_zeroed = nullptr;
};

// Whether a decoded column is a suspect: zeros decoded from a word that is not.
bool zzero_suspect(const z_ui8 *received, const z_ui8 *decoded);
// Decides the suspect columns of a tile again, and the columns touched by zeros
// proven damage; their results and words change where that decides otherwise (an
// uncorrectable column gets its received word).
void zzero_tile(Z_rsco &rsc, const Zzero_tile &t);

#endif
