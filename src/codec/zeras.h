// Z_eras: the erasure-only decoder of the container's (255,140) code for one fixed
// set of erased symbols. Many columns of a damaged image share the same erased rows
// (a file cut short, an unreadable sector); for such a column with no further error
// the correction is a fixed linear function of the parity difference, so it is
// prepared once per set of rows and then costs 115 multiplications per erased
// information symbol instead of a full decoder run.
//
// Symbol j of a word is the coefficient of x^j; symbols 0..139 are the information
// part, 140..254 the parity part as Z_rsal::encode_rs computes it.
#ifndef ZERAS_H
#define ZERAS_H

#include "ztype.h"

class Z_eras {
 public:
  enum : z_ui32 { NN = 255, KK = 140, NP = NN - KK };
  static_assert(NN <= 256, "row numbers are held in bytes");

  // Unusable (solve fails) until the first successful prepare.
  Z_eras();

  // Prepares the map for the erased symbol numbers pos[0..f) (each 0..254, distinct,
  // any order). false, and the object unusable until the next prepare, when f > 115,
  // a position is >= 255 or repeats.
  bool prepare(const z_ui16 *pos, z_ui32 f);

  // word: 255 received symbols (erased ones may hold anything). pdiff: 115 bytes, the
  // received parity symbols XOR the parity encode_rs computes from word[0..140) as
  // received. When the symbols outside the pattern agree with a codeword, writes it
  // into word and returns what eras_dec_rs(word, pos, f) returns for it: 0 when word
  // already is that codeword, otherwise f. 0xFFFF, word untouched, when they agree
  // with none (an error outside the pattern) or the object is unusable.
  // first_check: the first check row alone before the others, which ends early most
  // words that agree with none (a guess); false, the same result for words that
  // mostly do (a burst's columns through its proven rows), without it.
  z_ui16 solve(z_ui8 *word, const z_ui8 *pdiff, bool first_check = true) const;
  // The first check row of solve alone, from pdiff: false when solve cannot find a
  // codeword (an error outside the pattern, most of the time), or the object is
  // unusable. A caller that asks first need not copy a word it tries a guess on.
  bool may_solve(const z_ui8 *pdiff) const;

  // The first check of solve as a linear form over pdiff: solve finds no codeword
  // unless form[0 .. 115) . pdiff is zero. false, form untouched, when there is no such
  // check (115 erasures) or the object is unusable.
  bool check_form(z_ui8 *form) const;

  z_ui32 size() const { return ready_ ? f_ : 0; }  // f
  bool ready() const { return ready_ != 0; }
  // How many of the erased symbols are information symbols.
  z_ui32 info_size() const { return ready_ ? ninfo_ : 0; }

 private:
  // Runs of bytes that move together: len bytes from offset `from` of one
  // vector to offset `to` of another. A burst's rows are few runs, so that the
  // moves of solve are a few block copies rather than a byte at a time.
  struct Run {
    z_ui8 from, to, len;
  };
  struct Runs {
    Run run[NP];
    z_ui8 n;
    void build(const z_ui8 *from, const z_ui8 *to, z_ui32 count);
  };

  void place_rows(const bool *erased);
  // The differences at the basis rows, d[k] from pdiff at basis_[k].
  void basis_differences(const z_ui8 *pdiff, z_ui8 *d) const;
  // Whether the first check row holds for those differences (none to check: true).
  bool first_holds(const z_ui8 *d, const z_ui8 *pdiff) const;
  void place_runs();
  bool fill_coefficients();

  // Rows of the map, one per parity row not in the basis and one per erased
  // information symbol: first the NP - f known parity rows that check the word,
  // then the erased parity rows, then the erased information symbols. target_
  // holds the parity index of a check row and the symbol number of an erased row.
  z_ui8 ready_;
  z_ui8 f_;
  z_ui8 ninfo_;
  // Parity indices of the first ninfo_ known parity rows: their differences
  // determine the erased information symbols.
  z_ui8 basis_[NP];
  z_ui8 target_[NP];
  // Column k (NP bytes from coef_ + k * ROW, zeros up to ROW) is what one unit of difference at
  // parity row basis_[k] contributes to every row.
  enum : z_ui32 { ROW = 128 };  // whole vectors for zgfv_combine
  z_ui8 coef_[NP * ROW];
  // The moves of solve, from the rows above: the differences at the basis rows
  // into the combination's coefficients (pdiff -> d), the check rows (acc against
  // pdiff), the erased parity rows (pdiff into acc) and the corrections (acc into
  // the word).
  Runs basis_runs_, check_runs_, parity_runs_, fix_runs_;
  // Logarithms of the first check row's coefficients (coef_[k * ROW]), for the early
  // test of solve through tables small enough to stay in L1.
  z_ui16 first_log_[NP];
};

#endif
