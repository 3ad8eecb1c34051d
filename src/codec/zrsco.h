// Z_rsco: the checksummed block codec. A block's information part is kk - 12 data
// bytes followed by three 32-bit additive checksums (little-endian); a Reed-Solomon
// (255, kk) codec appends the parity part. Every way of decoding a block goes
// through here, so that a block counts as decoded only when its checksums match.
#ifndef ZRSCO_H
#define ZRSCO_H

#include "ztype.h"

class Z_eras;
class Z_rsal;

class Z_rsco {
 public:
  explicit Z_rsco(z_ui16 kkk);
  ~Z_rsco();
  Z_rsco(const Z_rsco &) = delete;
  Z_rsco &operator=(const Z_rsco &) = delete;

  // Stores the checksums of the data bytes and the parity part into data (255 bytes
  // or more); 0, or 0xFFFF without a codec.
  z_ui16 code(z_pui8 data);
  // Corrects one received codeword in place and verifies its checksums; the number
  // of symbols corrected, or 0xFFFF.
  z_ui16 decode(z_pui8 data);
  // The same with the symbols eras_pos[0 .. no_eras) known to be unreliable; more
  // erasures than the code has parity symbols fail at once.
  z_ui16 decode_eras(z_pui8 data, const z_ui16 *eras_pos, z_ui32 no_eras);
  // The same as decode for a word whose parity part differs from the re-encoding of
  // its information part by pdiff (nn - kk bytes); cheaper, same result.
  z_ui16 decode_par(z_pui8 data, const z_ui8 *pdiff);
  // The same as decode for a word whose syndromes syn (S_1 .. S_115 in polynomial
  // form) Z_rsbulk computed with those of the other damaged words of a tile; the
  // same result, found in closed form for one or two errors (the container's code,
  // kk = 140, alone).
  z_ui16 decode_bulk(z_pui8 data, const z_ui8 *syn);
  // The same as decode_eras(data, eras_pos, no_eras) for a word whose parity part
  // differs from the re-encoding of its information part by pdiff, with pattern
  // prepared for those erasures: when the word has no error outside them, the
  // pattern's solution (the same result, far cheaper); otherwise the full decoder,
  // from the word's syndromes syn in index form when given (see get_syndromes).
  z_ui16 decode_pattern(z_pui8 data, const z_ui8 *pdiff, const Z_eras &pattern, const z_ui16 *eras_pos,
                        z_ui32 no_eras, const z_ui16 *syn = nullptr);
  // The first step of decode_pattern alone: true, with its result in rc, when the
  // word has no error outside the pattern's erasures; false, data untouched, when
  // the full decoder must decide (decode_syn or decode_eras, the same result).
  bool solve_pattern(z_pui8 data, const z_ui8 *pdiff, const Z_eras &pattern, z_ui16 &rc);
  // The syndromes of a received word, for decode_syn (see Z_rsal::get_syndromes).
  z_ui16 get_syndromes(const z_ui8 *data, z_ui16 *syn);
  // decode_eras for a word whose syndromes are syn: the same result.
  z_ui16 decode_syn(z_pui8 data, const z_ui16 *syn, const z_ui16 *eras_pos, z_ui32 no_eras);
  // The parity part the code gives the information part info (kk bytes, taken as
  // they are, checksums included) into par (255 - kk bytes); false without a codec.
  bool parity(const z_ui8 *info, z_ui8 *par);
  // Checks the checksums of an information part that needs no correction: 0 when
  // they match, otherwise 0xFFFF.
  z_ui16 verify(const z_ui8 *data) const;
  // Generator coefficients in polynomial form (see Z_rsal::get_gen); 0 without a codec.
  z_ui16 get_gen(z_ui16 *g);
  z_ui16 get_kk() const { return kk; }

 private:
  void calc_crc(const z_ui8 *data);
  z_ui16 checked(const z_ui8 *data, z_ui16 rc);

  z_ui16 kk;
  z_ui32 crc1;
  z_ui32 crc3;
  z_ui32 crc5;
  Z_rsal *rs;
};

// The three sums of a block's n_w = (kk - 12) / 4 data words: all words, the words
// whose index is divisible by 3, and those divisible by 5 (all modulo 2^32).
void zrsco_sums(const z_ui8 *data, z_ui32 nwords, z_ui32 &crc1, z_ui32 &crc3, z_ui32 &crc5);
// The three sums as little-endian words into sums[0..11].
void zrsco_put_sums(z_ui8 *sums, z_ui32 crc1, z_ui32 crc3, z_ui32 crc5);
// Whether the 12 bytes behind the nwords data words of data hold their sums.
bool zrsco_sums_match(const z_ui8 *data, z_ui32 nwords);

#endif
