/*
 * Wraps a 255-symbol Reed-Solomon codec so that a correction counts only when three 32-bit sums
 * stored inside the information part agree with the corrected data. A word is kk - 12 data bytes,
 * 12 bytes of sums, then 255 - kk parity bytes. Encoding writes the sums before the parity, which
 * therefore protects them too. The decoding paths differ in how they find errors but end in the
 * same sum check, which overwrites the crc members.
 */
#include "zrsco.h"

#include <new>
#include "zgeneral.h"
#include "zeras.h"
#include "zrsal.h"
#include "zrsbulk.h"

// Sums wrap modulo 2^32. Word 0 enters all three; word 3 enters crc1 and crc3, word 5 crc1 and
// crc5, word 15 all three again.
void zrsco_sums(const z_ui8 *data, z_ui32 nwords, z_ui32 &crc1, z_ui32 &crc3, z_ui32 &crc5) {
  crc1 = crc3 = crc5 = 0;
  for (z_ui32 i = 0; i < nwords; ++i) {
    z_ui32 w = z_get32(data + 4 * i);
    crc1 += w;
    if (i % 3 == 0) crc3 += w;
    if (i % 5 == 0) crc5 += w;
  }
}

void zrsco_put_sums(z_ui8 *sums, z_ui32 crc1, z_ui32 crc3, z_ui32 crc5) {
  z_put32(sums, crc1);
  z_put32(sums + 4, crc3);
  z_put32(sums + 8, crc5);
}

bool zrsco_sums_match(const z_ui8 *data, z_ui32 nwords) {
  z_ui32 c1, c3, c5;
  zrsco_sums(data, nwords, c1, c3, c5);
  const z_ui8 *stored = data + 4 * nwords;
  return z_get32(stored) == c1 && z_get32(stored + 4) == c3 && z_get32(stored + 8) == c5;
}

Z_rsco::Z_rsco(z_ui16 kkk) : crc1(0), crc3(0), crc5(0) {
  z_ui16 sum = static_cast<z_ui16>(kkk + 12);
  // kkk = 128 gives kk = 140 and 115 parity symbols; kkk = 243 reaches 255, leaving no parity, so
  // kk becomes 239.
  kk = sum < 255 ? sum : 239;
  rs = new (std::nothrow) Z_rsal(255, kk);
}

Z_rsco::~Z_rsco() {
  delete rs;
  rs = nullptr;
}

void Z_rsco::calc_crc(const z_ui8 *data) {
  if (!rs) return;
  zrsco_sums(data, (kk - 12u) / 4, crc1, crc3, crc5);
}

z_ui16 Z_rsco::code(z_pui8 data) {
  if (!rs) return Z_FAIL;
  calc_crc(data);
  zrsco_put_sums(data + kk - 12, crc1, crc3, crc5);
  return rs->encode_rs(data, data + kk);
}

// A decoder's result stands only when the corrected data bytes match their sums.
z_ui16 Z_rsco::checked(const z_ui8 *data, z_ui16 rc) {
  // A failure here does not undo corrections the decoder has already written into data.
  if (rc == Z_FAIL) return Z_FAIL;
  calc_crc(data);
  if (z_get32(data + kk - 12) != crc1 || z_get32(data + kk - 8) != crc3 || z_get32(data + kk - 4) != crc5)
    return Z_FAIL;
  return rc;
}

z_ui16 Z_rsco::decode(z_pui8 data) {
  if (!rs) return Z_FAIL;
  return checked(data, rs->eras_dec_rs(data, nullptr, 0));
}

z_ui16 Z_rsco::decode_eras(z_pui8 data, const z_ui16 *eras_pos, z_ui32 no_eras) {
  if (!rs) return Z_FAIL;
  // Checked before the cast to 16 bits, which could turn a huge count into a small one.
  if (no_eras > 255u - kk) return Z_FAIL;
  return checked(data, rs->eras_dec_rs(data, const_cast<z_pui16>(eras_pos), static_cast<z_ui16>(no_eras)));
}

z_ui16 Z_rsco::decode_par(z_pui8 data, const z_ui8 *pdiff) {
  if (!rs) return Z_FAIL;
  return checked(data, rs->eras_dec_par(data, pdiff));
}

z_ui16 Z_rsco::decode_bulk(z_pui8 data, const z_ui8 *syn) {
  if (!rs || kk != Z_rsbulk::KK) return Z_FAIL;
  return checked(data, Z_rsbulk::decode(data, syn));
}

z_ui16 Z_rsco::decode_pattern(z_pui8 data, const z_ui8 *pdiff, const Z_eras &pattern, const z_ui16 *eras_pos,
                              z_ui32 no_eras, const z_ui16 *syn) {
  if (!rs) return Z_FAIL;
  z_ui16 rc;
  if (solve_pattern(data, pdiff, pattern, rc)) return rc;
  return syn ? decode_syn(data, syn, eras_pos, no_eras) : decode_eras(data, eras_pos, no_eras);
}

bool Z_rsco::solve_pattern(z_pui8 data, const z_ui8 *pdiff, const Z_eras &pattern, z_ui16 &rc) {
  rc = Z_FAIL;
  if (!rs) return true;
  const z_ui16 solved = pattern.solve(data, pdiff);
  // False leaves the word to another decoder. Once the pattern is solved the answer is final, even
  // if the sums then reject it.
  if (solved == Z_FAIL) return false;
  rc = checked(data, solved);
  return true;
}

z_ui16 Z_rsco::get_syndromes(const z_ui8 *data, z_ui16 *syn) { return rs ? rs->get_syndromes(data, syn) : 0; }

z_ui16 Z_rsco::decode_syn(z_pui8 data, const z_ui16 *syn, const z_ui16 *eras_pos, z_ui32 no_eras) {
  if (!rs) return Z_FAIL;
  if (no_eras > 255u - kk) return Z_FAIL;
  return checked(data, rs->eras_dec_syn(data, syn, const_cast<z_pui16>(eras_pos), static_cast<z_ui16>(no_eras)));
}

bool Z_rsco::parity(const z_ui8 *info, z_ui8 *par) {
  if (!rs) return false;
  // The container's code through the vector kernels, as long as the codec has its tables.
  z_ui16 g[256];
  // get_gen returns 0 without tables, so that case falls through to encode_rs, which reports the
  // failure.
  if (kk == Z_rsbulk::KK && rs->get_gen(g) == 255u - kk) {
    Z_rsbulk::parity(info, par);
    return true;
  }
  z_ui8 data[256];
  for (z_ui32 i = 0; i < kk; ++i) data[i] = info[i];
  return rs->encode_rs(data, par) == 0;
}

z_ui16 Z_rsco::verify(const z_ui8 *data) const {
  if (!rs) return Z_FAIL;
  // Compares sums only; damage confined to the parity goes unnoticed.
  return zrsco_sums_match(data, (kk - 12u) / 4) ? 0 : Z_FAIL;
}

z_ui16 Z_rsco::get_gen(z_ui16 *g) { return rs ? rs->get_gen(g) : 0; }
