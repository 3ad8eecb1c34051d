// Bulk GF(2^8) kernels over the rows of an interleaved image.
//
// The field is GF(2^8) with the primitive polynomial x^8+x^4+x^3+x^2+1 (0x11D),
// the field of the container's (255,140) code. An image holds one codeword per
// column; row i holds symbol i of every column. The kernels work on whole rows,
// many columns at a time, and give for every column exactly what the
// one-codeword shift register of Z_rsal::encode_rs gives.
//
// Every kernel comes as a portable `_base` version and, where the CPU has it,
// an instruction-set version with the same signature. The plain names dispatch
// to the best variant, chosen once at the first call.
#ifndef ZGFV_H
#define ZGFV_H

#include <cstddef>
#include "ztype.h"

// Bytes of split-nibble tables per generator coefficient.
enum { ZGFV_TAB = 32 };

// Builds the tables for a monic generator g(x) = x^r + gpoly[r-1] x^(r-1) + ... + gpoly[0]
// (coefficients in polynomial form, 1 <= r <= 254): for each j, tab[32 j + x] = gpoly[j]*x
// and tab[32 j + 16 + x] = gpoly[j]*(x << 4), x = 0..15. tab holds r * ZGFV_TAB bytes.
void zgfv_tables(const z_ui8 *gpoly, unsigned r, z_ui8 *tab);

// Systematic parity of ncols codewords. Column c has the information symbols
// d_i = info[i*ipitch + c], i = 0..k-1, and receives the parity symbols
// bb_j = par[j*ppitch + c], j = 0..r-1, as the shift register computes them:
//   bb = 0; for i = k-1 down to 0: fb = d_i ^ bb_(r-1);
//           for j = r-1 down to 1: bb_j = bb_(j-1) ^ g_j*fb;  bb_0 = g_0*fb.
// Rows need no alignment; info and par do not overlap.
typedef void zgfv_parity_fn(const z_ui8 *tab, unsigned r, unsigned k,
                            const z_ui8 *info, std::size_t ipitch,
                            z_ui8 *par, std::size_t ppitch, std::size_t ncols);
zgfv_parity_fn zgfv_parity, zgfv_parity_base, zgfv_parity_ssse3, zgfv_parity_avx2;

// For each column c < ncols: flags[c] = 1 if any of the rows 0..rows-1 of a and b
// differ in that column (a[i*apitch + c] != b[i*bpitch + c]), else 0.
typedef void zgfv_differ_fn(const z_ui8 *a, std::size_t apitch,
                            const z_ui8 *b, std::size_t bpitch,
                            unsigned rows, std::size_t ncols, z_ui8 *flags);
zgfv_differ_fn zgfv_differ, zgfv_differ_base, zgfv_differ_ssse3, zgfv_differ_avx2;

// Kernel selection. zgfv_name() names the variant in use ("base", "ssse3", "avx2").
// zgfv_force(name) switches all kernels to that variant; it returns false (and
// changes nothing) when the name is unknown or the CPU lacks the instructions.
// Meant for tests and benchmarks; the program itself never calls it.
const char *zgfv_name();
bool zgfv_force(const char *name);
// Whether this CPU can run the named variant.
bool zgfv_supported(const char *name);

#endif
