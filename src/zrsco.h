// Z_rsco: the checksummed block codec. A block's information part is kk - 12 data
// bytes followed by three 32-bit additive checksums (little-endian); a Reed-Solomon
// (255, kk) codec appends the parity part.
#ifndef ZRSCO_H
#define ZRSCO_H

#include "ztype.h"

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
  // The codec inside, or null (for the bulk engine, which needs the generator).
  Z_rsal *codec() { return rs; }
  z_ui16 get_kk() const { return kk; }

 private:
  void calc_crc(const z_ui8 *data);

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
