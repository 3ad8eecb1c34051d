// Several copies of one image read as one: the merge rule, byte for byte. Each
// copy is read as it would be alone (its own alignment, its unreadable sectors and
// what was cut off of it missing), and then what each copy says of a byte, with
// what it proves of it, gives the byte the pooled image holds, or an erasure:
// - a byte a copy could not deliver, or zeros it proves damage (below), is no
//   reading of that copy: the others decide;
// - a byte that only one copy reads is that copy's reading;
// - bytes on which every reading agrees are trusted;
// - where readings disagree, a value that two copies or more read, and more than
//   any other value, decides (the majority of three or more copies); otherwise the
//   byte is an erasure, and it reads as zero.
// Zeros proven damage: a run of ZMERGE_ZERO_RUN zeros or more in a row of a copy
// (what a zeroed sector leaves), piece by piece of ZMERGE_PROOF_PIECE bytes (the
// last one up to twice that), where another copy reads mostly
// nonzero bytes (even where further copies hold zeros too: sectors lost in two of
// three copies must not outvote the third). What no copy proves (zeros in every
// copy) is left to the decoder's own rules of zeros.
#ifndef ZMERGE_H
#define ZMERGE_H

#include "ztype.h"

// Most copies merged at a time.
const unsigned ZMERGE_MOST = 16;
// Zeros in a row of a copy that make a run another copy may prove damage, and the
// pieces of a run that are proven one by one.
const z_ui32 ZMERGE_ZERO_RUN = 64;
const z_ui32 ZMERGE_PROOF_PIECE = 16;

// One byte as one copy has it: its reading, and whether it is none (missing).
struct Zmerge_say {
  z_ui8 byte;
  bool missing;
};

// The pooled byte of what n copies (n <= ZMERGE_MOST) say of it; erased: the
// byte is an erasure (then it is zero).
struct Zmerge_byte {
  z_ui8 byte;
  bool erased;
};
Zmerge_byte zmerge_byte(const Zmerge_say *says, unsigned n);

// The bytes of one row piece of n copies: reads[i] the n bytes of copy i,
// missing[i] its flags (nonzero: missing), which take the zeros it proves damage
// too. Into out the pooled bytes, erased[q] nonzero where byte q is an erasure.
// With `prefer` (a copy's number), every byte that copy reads is its reading, and
// the others fill in only what it lacks: the proposal of that copy, for the digest
// to judge (never less than the copy alone: two damaged copies can agree by
// chance, one byte in 256 where both are garbage).
void zmerge_prove_zeros(const z_ui8 *const *reads, z_ui8 *const *missing, unsigned n, z_ui32 len);
void zmerge_row(const z_ui8 *const *reads, const z_ui8 *const *missing, unsigned n, z_ui32 len, z_ui8 *out,
                z_ui8 *erased, int prefer = -1);

#endif
