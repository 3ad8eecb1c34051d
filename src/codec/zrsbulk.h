// Z_rsbulk: the errors-only decoder of the container's (255,140) code for the
// damaged columns of a tile, taken together. Their syndromes come from their parity
// differences through the bulk kernels (zgfv_evaluate: 115 evaluations a column,
// many columns a vector); a word with one or two errors is then solved in closed
// form, checked against every syndrome; any other goes through Berlekamp-Massey, a
// Chien search done as one combination of rows (zgfv_combine) and Forney's values
// over the evaluator's nonzero part. Every word gets exactly what
// Z_rsal::eras_dec_par gives it: the same corrections, the same count, the same
// failures, beyond the bound too.
//
// Symbol j of a word is the coefficient of x^j: 0..139 the information part,
// 140..254 the parity part; the generator's roots are alpha^1 .. alpha^115.
#ifndef ZRSBULK_H
#define ZRSBULK_H

#include <cstddef>
#include "ztype.h"

// Words one load takes at most: a tile of the bulk engine.
const z_ui32 ZRSBULK_MOST = 512;

class Z_rsbulk {
 public:
  enum : z_ui32 { NN = 255, KK = 140, NP = NN - KK };

  Z_rsbulk();
  Z_rsbulk(const Z_rsbulk &) = delete;
  Z_rsbulk &operator=(const Z_rsbulk &) = delete;

  // The syndromes of n <= ZRSBULK_MOST words from their parity differences (the
  // received parity XOR the parity of the information part as received): the 115
  // rows pdiff[j * pitch + q], q < n.
  void load(const z_ui8 *pdiff, std::size_t pitch, z_ui32 n);
  // S_1 .. S_115 of word q of the last load into syn[0 .. 115), in polynomial form.
  void syndromes(z_ui32 q, z_ui8 *syn) const;
  // The same in place: valid until the next load.
  const z_ui8 *syndromes(z_ui32 q) const { return cols_ + q * NP; }

  // Corrects word (255 symbols) whose syndromes are syn (S_1 .. S_115): the
  // number of symbols located, or 0xFFFF, exactly as eras_dec_par.
  static z_ui16 decode(z_ui8 *word, const z_ui8 *syn);
  // The parity part of the information part info (140 bytes) into par (115), as
  // Z_rsal::encode_rs gives it: one combination of the unit words' parities.
  static void parity(const z_ui8 *info, z_ui8 *par);
  // The syndromes in index form, as Z_rsal::get_syndromes gives them (idx[1 .. 115],
  // 255 for a zero): for the errors-and-erasures decoder.
  static void index_form(const z_ui8 *syn, z_ui16 *idx);

 private:
  z_ui8 rows_[NP * ZRSBULK_MOST];  // syndrome i + 1 of word q at rows_[i * n_ + q]
  z_ui8 cols_[ZRSBULK_MOST * NP];  // the same at cols_[q * NP + i]
  z_ui32 n_;
};

#endif
