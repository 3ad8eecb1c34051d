// Z_rsal: systematic Reed-Solomon codec over GF(2^mm), 2 <= mm <= 16, sizes chosen
// at construction. A codeword is nn = 2^mm - 1 symbols: kk information symbols,
// then nn - kk parity symbols. Symbols are bytes for mm <= 8, 16-bit elements above.
#ifndef ZRSAL_H
#define ZRSAL_H

#include "ztype.h"

class Z_rsal {
 public:
  Z_rsal(z_ui16 nnn, z_ui16 kkk);
  ~Z_rsal();
  Z_rsal(const Z_rsal &) = delete;
  Z_rsal &operator=(const Z_rsal &) = delete;

  // Parity of the kk symbols at data into bb (or behind the information part when
  // bb is null); 0, or 0xFFFF without tables or for a symbol above nn.
  z_ui16 encode_rs(void z_huge *data, void z_huge *bb);
  // Corrects a word of nn symbols in place; the number of symbols located, or 0xFFFF.
  z_ui16 eras_dec_rs(void z_huge *data, z_pui16 eras_pos, z_ui16 no_eras);
  void get_par(z_ui16 &n, z_ui16 &k, z_ui8 &m);

  // Generator coefficients g_0..g_(nn-kk) in polynomial form (g_(nn-kk) = 1) into g;
  // returns nn - kk, or 0 without tables.
  z_ui16 get_gen(z_ui16 *g);
  // The decoder for a byte-symbol word (mm = 8, no erasures) whose parity part is
  // known to differ from the re-encoding of its information part by pdiff (nn - kk
  // bytes). The word's syndromes are those of pdiff alone, so they cost nn - kk
  // symbols instead of nn, and the later steps run only over the nonzero part of
  // each polynomial. Result and corrections are exactly those of
  // eras_dec_rs(data, null, 0); 0xFFFF for a codec with other symbols or no tables.
  z_ui16 eras_dec_par(z_pui8 data, const z_ui8 *pdiff);

  // The syndromes of a byte-symbol word (mm = 8), in index form, into syn[1 .. nn - kk];
  // nonzero when the word is no codeword (0 also without tables).
  z_ui16 get_syndromes(const void z_huge *data, z_ui16 *syn);
  // eras_dec_rs(data, eras_pos, no_eras) for a byte-symbol word whose syndromes are
  // syn (from get_syndromes): the same result and corrections, without computing
  // them again, for a word decoded with one set of erasures after another.
  z_ui16 eras_dec_syn(void z_huge *data, const z_ui16 *syn, z_pui16 eras_pos, z_ui16 no_eras);

  // Self-test: encode a known word, damage what the code can correct, decode, compare.
  void test();
  void test(z_ui16 n1, z_ui16 k1, z_ui8 m1);
  void tests();

 private:
  friend struct Z_rsal_probe;  // white-box access for the tests of the tables

  void init();
  void gen_gf();
  void gen_poly();
  void release();
  z_ui16 d_get(const void z_huge *p, z_ui16 i) const;
  void d_put(void z_huge *p, z_ui16 i, z_ui16 d) const;
  z_ui16 modnn(z_ui32 x) const;
  z_ui16 error_values(void z_huge *data, z_ui32 count, z_ui32 deg_lambda);
  z_ui16 decode_from_syndromes(void z_huge *data, z_pui16 eras_pos, z_ui16 no_eras);
  // The field of byte symbols with first root alpha^1 (the container's) takes the
  // steps below, through the vector kernels and the field's logarithm tables; the
  // results, corrections and their order are those of the steps for any field.
  bool byte_steps() const;
  void encode_bytes(const z_ui8 *data, z_pui8 bb);
  z_ui16 decode_bytes(z_pui8 data, const z_ui16 *eras_pos, z_ui16 no_eras);
  // Forney's error values from the locator lam (polynomial form, coefficients up to
  // nn - kk) and the syndromes in s, as error_values finds them.
  z_ui16 forney_bytes(z_pui8 data, z_ui32 count, const z_ui8 *lam, z_ui32 deg_lambda);
  // The syndromes of a byte-symbol word with first root alpha^1 into s, through the
  // vector kernels; nonzero when the word is no codeword.
  z_ui16 vector_syndromes(const void z_huge *data);

  z_ui16 nn;
  z_ui16 kk;
  z_ui8 mm;
  const z_ui16 *pp;
  z_ui16 b0;
  z_ui16 a0;
  z_ui16 *alpha_to;
  z_ui16 *index_of;
  z_ui16 *gg;
  z_ui16 *recd;
  z_ui16 *lambda;
  z_ui16 *s;
  z_ui16 *b;
  z_ui16 *t;
  z_ui16 *omega;
  z_ui16 *root;
  z_ui16 *reg;
  z_ui16 *loc;
  z_ui8 flg_nomem;
  z_ui8 flg_generic;  // the steps for any field also for byte symbols (set by tests)
};

#endif
