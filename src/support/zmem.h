// Page-granular memory blocks and heap wrappers.
#ifndef ZMEM_H
#define ZMEM_H

#include "ztype.h"

// Header in front of every z_alloc block; the caller's area starts right behind it.
// The address is held in 64 bits so the header is 32 bytes on every system; that
// takes the room of one of the reserved words.
struct Z_mem {
  z_ui64 p;      // address of the block (the header itself)
  z_ui32 size;   // element size as requested
  z_ui32 num;    // element count as requested
  z_ui32 ssize;  // bytes obtained from the system: size * num + 37
  z_ui32 r1, r2, r3;
};
static_assert(sizeof(Z_mem) == 32, "the block header is 32 bytes");

// A zero-filled area of size * num + 5 bytes, 32 bytes into a fresh region; null
// when the total does not fit in 32 bits or the system refuses. The five bytes
// behind size * num are a zero margin that no code here reads: a caller that needs
// bytes behind its data asks for them in its size (the file driver's input block
// is its length + 5). Built with AddressSanitizer, everything behind size * num is
// poisoned, so that any access past the caller's size is reported.
void z_huge *z_alloc(z_ui32 size, z_ui32 num);
void z_free(void z_huge *p);
void z_huge *z_malloc(z_ui16 size);
void z_mfree(void z_huge *p);

// Test seam for failed allocations: from zmem_fail_nth(n, count) on, every allocation
// that asks zmem_refused is counted, in every thread, and the n-th (from 1) and the
// count - 1 after it fail. z_alloc blocks and thread starts (zpool_start) ask, and so
// may the operator new of a test binary. zmem_fail_nth(0) turns it off.
void zmem_fail_nth(z_ui64 n, z_ui64 count = 1);
// Counts one allocation while the seam is on: whether it is to fail.
bool zmem_refused();
// The allocations counted since zmem_fail_nth.
z_ui64 zmem_counted();

#endif
