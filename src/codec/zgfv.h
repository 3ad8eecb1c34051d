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
// to the best variant, chosen once at the first call. The GFNI variant has
// kernels of its own for the products by constants (parity, evaluate, combine) and
// takes the AVX2 ones for the rest; the AVX-512 variant has a parity kernel of its own,
// on 64-byte vectors, and takes the GFNI variant's for the rest.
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
zgfv_parity_fn zgfv_parity, zgfv_parity_base, zgfv_parity_ssse3, zgfv_parity_avx2, zgfv_parity_gfni,
    zgfv_parity_avx512;
// The bit matrices of vgf2p8affineqb for the r coefficients whose split-nibble tables
// tab holds, into m[0 .. r): for the GFNI kernels, which alone call it.
void zgfv_gfni_matrices(const z_ui8 *tab, unsigned r, unsigned long long *m);

// For each column c < ncols: flags[c] = 1 if any of the rows 0..rows-1 of a and b
// differ in that column (a[i*apitch + c] != b[i*bpitch + c]), else 0.
typedef void zgfv_differ_fn(const z_ui8 *a, std::size_t apitch,
                            const z_ui8 *b, std::size_t bpitch,
                            unsigned rows, std::size_t ncols, z_ui8 *flags);
zgfv_differ_fn zgfv_differ, zgfv_differ_base, zgfv_differ_ssse3, zgfv_differ_avx2;

// The checksums of many columns' blocks, taken in row form (the bytes as they lie in
// the rows, no column gathered). Column c holds nwords little-endian 32-bit words,
// word i in rows 4i .. 4i+3 (rows[j*pitch + c]), and in the 12 rows behind them three
// little-endian sums modulo 2^32: of all its words, of those whose index is divisible
// by 3, and of those divisible by 5. ok[c] = 1 when all three match, else 0.
// nwords <= 256: a sum of the bytes in one place of the words stays within 16 bits.
typedef void zgfv_sums_fn(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t ncols, z_ui8 *ok);
zgfv_sums_fn zgfv_sums, zgfv_sums_base, zgfv_sums_ssse3, zgfv_sums_avx2;

// Evaluations of many columns' polynomials at r points. Column c has the
// coefficients d_j = in[j*ipitch + c], j = 0..k-1, and receives
//   out[i*opitch + c] = gamma_i * (d_0 + d_1 beta_i + ... + d_(k-1) beta_i^(k-1)),
// i = 0..r-1, where tab holds 2r split-nibble tables (see zgfv_tables): beta_i's at
// 2i, gamma_i's at 2i + 1. The syndromes of received words come this way (beta_i a
// root of the generator, gamma_i its power of the first symbol's position). r <= 254,
// k <= 255; in and out do not overlap.
typedef void zgfv_evaluate_fn(const z_ui8 *tab, unsigned r, unsigned k,
                              const z_ui8 *in, std::size_t ipitch,
                              z_ui8 *out, std::size_t opitch, std::size_t ncols);
zgfv_evaluate_fn zgfv_evaluate, zgfv_evaluate_base, zgfv_evaluate_ssse3, zgfv_evaluate_avx2, zgfv_evaluate_gfni;

// A combination of m rows with constant factors: out[x] = coef[0]*vec[x] ^
// coef[1]*vec[vpitch + x] ^ ... ^ coef[m-1]*vec[(m-1)*vpitch + x], x < n. One
// polynomial evaluated at many points comes this way (row j: the points' j-th
// powers). out does not overlap the rows.
typedef void zgfv_combine_fn(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch,
                             z_ui8 *out, std::size_t n);
zgfv_combine_fn zgfv_combine, zgfv_combine_base, zgfv_combine_ssse3, zgfv_combine_avx2, zgfv_combine_gfni;

// Berlekamp-Massey over the syndromes S_1 .. S_r of one word (syn[0 .. r), polynomial
// form; 1 <= r <= ZGFV_LOCATOR - 1), step for step as the codec's errors-only decoder
// runs it (Z_rsal::eras_dec_par): the connection polynomial of the shortest shift
// register that generates them into lam[0 .. ZGFV_LOCATOR) (the coefficient of x^i at
// lam[i], zero above x^r); its length returned. The AVX2 variant keeps the
// discrepancies to come as a polynomial of their own (the locator times S(x)) and
// updates it with the locator, so that every step is products by one constant.
enum { ZGFV_LOCATOR = 128 };
typedef unsigned zgfv_locator_fn(const z_ui8 *syn, unsigned r, z_ui8 *lam);
zgfv_locator_fn zgfv_locator, zgfv_locator_base, zgfv_locator_ssse3, zgfv_locator_avx2;

// The split-nibble tables of every constant 0..255 (256 * ZGFV_TAB bytes), built once.
const z_ui8 *zgfv_constant_tables();
// The powers of the field, built once: row j holds alpha^(i j) at i = 0..255 (256
// rows of 256 bytes). A word's syndromes and a polynomial's values at every point
// are combinations of its rows.
const z_ui8 *zgfv_powers();

// Logarithms and antilogarithms of the field, built once. zgfv_log()[0] is ZGFV_LOG0,
// a stand-in for the logarithm of zero; zgfv_exp() holds 2 * ZGFV_LOG0 + 1 entries,
// alpha^i at i < 510 and zero from 510 on. A sum of exponents below 510 indexes the
// product without a reduction, and any sum with the stand-in in it (at most
// 2 * ZGFV_LOG0) lands on a zero: products without a test for zero.
enum { ZGFV_LOG0 = 512 };
const z_ui8 *zgfv_exp();
const z_ui16 *zgfv_log();

// Transpositions: the portable ones 8 x 8 bytes at a time, the SIMD ones 16 x 16 (two
// such blocks a vector in AVX2). Columns to rows: byte j of column q (at col[q] + j)
// goes to rows[j * pitch + q], for j < nrows and q < ncols. Rows to columns:
// rows[j * pitch + q] goes to cols[q * stride + j]. The GFNI variant takes the AVX2 ones.
typedef void zgfv_columns_to_rows_fn(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows,
                                     std::size_t pitch);
zgfv_columns_to_rows_fn zgfv_columns_to_rows, zgfv_columns_to_rows_base, zgfv_columns_to_rows_ssse3,
    zgfv_columns_to_rows_avx2;
typedef void zgfv_rows_to_columns_fn(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                                     std::size_t stride);
zgfv_rows_to_columns_fn zgfv_rows_to_columns, zgfv_rows_to_columns_base, zgfv_rows_to_columns_ssse3,
    zgfv_rows_to_columns_avx2;

// Kernel selection. zgfv_name() names the variant in use ("base", "ssse3", "avx2",
// "gfni", "avx512").
// zgfv_force(name) switches all kernels to that variant; it returns false (and
// changes nothing) when the name is unknown or the CPU lacks the instructions.
// Meant for tests and benchmarks; the program itself never calls it.
const char *zgfv_name();
bool zgfv_force(const char *name);
// Whether this CPU can run the named variant.
bool zgfv_supported(const char *name);

#endif
