#include "zrsbulk.h"

#include <cstring>
#include "zgeneral.h"
#include "zgfv.h"

namespace {

const z_ui32 NN = Z_rsbulk::NN, KK = Z_rsbulk::KK, NP = Z_rsbulk::NP;
// Bytes a row of unit parities takes: whole vectors for zgfv_combine.
const z_ui32 UNIT = 128;
// From this many roots on, the Forney values come from the vector kernels.
const z_ui32 VECTOR_ROOTS = 6;
const z_ui64 LOW7 = 0x7F7F7F7F7F7F7F7Full;

// GF(2^8) with x^8+x^4+x^3+x^2+1 (Z_rsal's field) in the forms the decoder uses,
// built once: the field's antilogarithms that take a sum of two logarithms without
// reduction (zgfv's), the solutions of y^2 + y = c and the syndromes' tables for
// zgfv_evaluate (the Chien search takes the powers of every point from zgfv_powers).
struct Tables {
  const z_ui8 *exp = zgfv_exp();
  const z_ui16 *log = zgfv_log();
  z_ui16 half[256];               // a y with y^2 + y = c, or 256 when there is none
  z_ui8 eval[2 * NP * ZGFV_TAB];  // per syndrome i: alpha^i, then alpha^(140 i)
  z_ui8 units[KK * UNIT];         // row p: the parity of the unit word at p

  Tables() {
    for (z_ui32 c = 0; c < 256; ++c) half[c] = 256;
    for (z_ui32 y = 0; y < 256; ++y) half[mul(static_cast<z_ui8>(y), static_cast<z_ui8>(y)) ^ y] = static_cast<z_ui16>(y);
    z_ui8 coef[2 * NP];
    for (z_ui32 i = 1; i <= NP; ++i) {
      coef[2 * (i - 1)] = exp[i];
      coef[2 * (i - 1) + 1] = exp[(KK * i) % NN];
    }
    zgfv_tables(coef, 2 * NP, eval);
    build_units();
  }
  // The generator prod (x + alpha^i), i = 1..115, and the parity of every unit
  // word through the portable kernel (the parity of a word is linear in it).
  void build_units() {
    z_ui8 g[NP + 1] = {1};
    for (z_ui32 i = 1; i <= NP; ++i) {
      for (z_ui32 j = i; j > 0; --j) g[j] = static_cast<z_ui8>(g[j - 1] ^ mul(exp[i], g[j]));
      g[0] = mul(exp[i], g[0]);
    }
    z_ui8 gtab[NP * ZGFV_TAB];
    zgfv_tables(g, NP, gtab);
    static z_ui8 unit[KK * KK], par[NP * KK];
    for (z_ui32 p = 0; p < KK; ++p) unit[p * KK + p] = 1;
    zgfv_parity_base(gtab, NP, KK, unit, KK, par, KK, KK);
    std::memset(units, 0, sizeof units);
    for (z_ui32 p = 0; p < KK; ++p)
      for (z_ui32 j = 0; j < NP; ++j) units[p * UNIT + j] = par[j * KK + p];
  }
  z_ui8 mul(z_ui8 a, z_ui8 b) const { return exp[log[a] + log[b]]; }
  z_ui8 div(z_ui8 a, z_ui8 b) const { return a ? exp[log[a] + NN - log[b]] : 0; }  // b != 0
};

const Tables &tables() {
  static const Tables t;
  return t;
}

inline z_ui32 mod(z_ui32 x) { return x >= NN ? x - NN : x; }

// One error e at position p: S_i = e alpha^(i p). Every syndrome must say so.
bool one_error(const Tables &t, const z_ui8 *s, z_ui8 *word, z_ui16 &rc) {
  if (!s[0] || !s[1]) return false;
  const z_ui32 p = mod(t.log[s[1]] + NN - t.log[s[0]]);
  z_ui32 l = t.log[s[1]];
  for (z_ui32 i = 2; i < NP; ++i) {
    l = mod(l + p);
    if (!s[i] || t.log[s[i]] != l) return false;
  }
  word[p] ^= t.exp[t.log[s[0]] + NN - p];
  rc = 1;
  return true;
}

// Two errors: the locator 1 + a x + b x^2 from S_1..S_4 (Peterson), which every
// later syndrome must follow; its roots from y^2 + y = b / a^2. Without two distinct
// roots in the field the word fails, as the Chien search would find.
bool two_errors(const Tables &t, const z_ui8 *s, z_ui8 *word, z_ui16 &rc) {
  const z_ui8 d = t.mul(s[1], s[1]) ^ t.mul(s[0], s[2]);
  if (!d) return false;
  const z_ui8 a = t.div(t.mul(s[1], s[2]) ^ t.mul(s[0], s[3]), d);
  const z_ui8 b = t.div(t.mul(s[2], s[2]) ^ t.mul(s[1], s[3]), d);
  if (!b) return false;
  for (z_ui32 k = 2; k < NP; ++k)
    if (s[k] != (t.mul(a, s[k - 1]) ^ t.mul(b, s[k - 2]))) return false;
  rc = Z_FAIL;
  if (!a) return true;  // a double root
  const z_ui16 y = t.half[t.div(b, t.mul(a, a))];
  if (y > 255) return true;  // no root in the field
  const z_ui8 x1 = t.mul(a, static_cast<z_ui8>(y)), x2 = t.mul(a, static_cast<z_ui8>(y ^ 1));
  // Forney: e = (S_1 + (S_2 + a S_1) / X) / a.
  const z_ui8 o1 = s[1] ^ t.mul(a, s[0]);
  word[t.log[x1]] ^= t.div(s[0] ^ t.div(o1, x1), a);
  word[t.log[x2]] ^= t.div(s[0] ^ t.div(o1, x2), a);
  rc = 2;
  return true;
}

// Many roots: the evaluator as one combination of shifted syndromes, and it and the
// locator's derivative at every point at once (rows of zgfv_powers), for the same
// values that the sums root by root give, applied in the same order.
z_ui16 forney_at_every_point(const Tables &t, const z_ui8 *s, const z_ui8 *lam, z_ui32 deg, z_ui32 no,
                             const z_ui16 *root, const z_ui16 *loc, z_ui32 count, z_ui8 *word) {
  // om[i] = sum over j <= min(i, deg) of lam[j] S_(i+1-j): row k of `shifted` from
  // byte k on is the syndromes after deg - k zeros, with the factor lam[deg - k].
  // Whole vectors of the kernel: the values past no are not used.
  const z_ui32 wide = (no + 31) / 32 * 32;
  z_ui8 shifted[NP + 1 + 128] = {};
  std::memcpy(shifted + deg, s, no);
  z_ui8 rev[NP + 1];
  for (z_ui32 k = 0; k <= deg; ++k) rev[k] = lam[deg - k];
  alignas(32) z_ui8 om[128];
  zgfv_combine(rev, deg + 1, shifted, 1, om, wide);
  // The derivative's terms lam[i] x^(i-1), odd i, at x^0, x^2, ...
  z_ui8 odd[NP + 1] = {};
  for (z_ui32 i = 1; i <= deg; i += 2) odd[i - 1] = lam[i];
  alignas(32) z_ui8 num_at[256], den_at[256];
  zgfv_combine(om, no, zgfv_powers(), 256, num_at, 256);
  zgfv_combine(odd, deg, zgfv_powers(), 256, den_at, 256);
  for (z_ui32 jj = count; jj-- > 0;) {
    const z_ui8 num = num_at[root[jj]], den = den_at[root[jj]];
    if (!den) return Z_FAIL;
    if (num) word[loc[jj]] ^= t.exp[t.log[num] + NN - t.log[den]];
  }
  return static_cast<z_ui16>(count);
}

// eras_dec_par from its syndromes on: the same Berlekamp-Massey steps, the roots
// among alpha^1 .. alpha^255 in the same order, the same values.
z_ui16 general(const Tables &t, const z_ui8 *s, z_ui8 *word) {
  alignas(32) z_ui8 lam[ZGFV_LOCATOR];
  const z_ui32 el = zgfv_locator(s, NP, lam);
  // The locator's degree is at most the register's length.
  z_ui32 deg = el < NP ? el : NP;
  while (deg > 0 && !lam[deg]) --deg;
  z_ui16 ll[NP + 2];  // logarithms of lam[0 .. deg]
  for (z_ui32 i = 0; i <= deg; ++i) ll[i] = t.log[lam[i]];

  // Chien search: lam at alpha^i for every i at once; i = 255 stands for symbol 0.
  alignas(32) z_ui8 at[256];
  zgfv_combine(lam, deg + 1, zgfv_powers(), 256, at, 256);
  // The roots in order, eight values at a time: only an eight with a zero among them
  // is looked into, and each of its values is listed and counted when it is zero.
  // More roots than the degree fail, as fewer do.
  z_ui16 root[256 + 8], loc[NP];
  z_ui32 count = 0;
  at[0] = 1;  // alpha^0 stands for no symbol
  for (z_ui32 w = 0; w < 256 && count <= deg; w += 8) {
    z_ui64 v;
    std::memcpy(&v, at + w, sizeof v);
    if ((((v & LOW7) + LOW7) | v | LOW7) == ~z_ui64{0}) continue;
    for (z_ui32 i = w; i < w + 8; ++i) {
      root[count] = static_cast<z_ui16>(i);
      count += at[i] == 0;
    }
  }
  if (count != deg) return Z_FAIL;
  for (z_ui32 k = 0; k < count; ++k) loc[k] = static_cast<z_ui16>(NN - root[k]);

  // The evaluator S * lam mod x^115. The locator generates the syndromes with
  // length el, so its coefficients from el on are zero and are not computed.
  const z_ui32 no = el < NP ? el : NP;
  if (count >= VECTOR_ROOTS) return forney_at_every_point(t, s, lam, deg, no, root, loc, count, word);
  z_ui16 sl[NP + 1];  // sl[i]: log S_i, as far as the evaluator reads them
  for (z_ui32 i = 1; i <= no; ++i) sl[i] = t.log[s[i - 1]];
  z_ui16 om[NP];
  z_ui32 deg_omega = 0;
  for (z_ui32 i = 0; i < no; ++i) {
    z_ui8 v = 0;
    for (z_ui32 j = i < deg ? i : deg; j + 1 > 0; --j) v ^= t.exp[ll[j] + sl[i + 1 - j]];
    if (v) deg_omega = i;
    om[i] = t.log[v];
  }
  for (z_ui32 jj = count; jj-- > 0;) {
    const z_ui32 rt = root[jj] % NN;
    z_ui8 num = 0;
    for (z_ui32 i = 0, e = 0; i <= deg_omega && i < no; ++i, e = mod(e + rt)) num ^= t.exp[om[i] + e];
    z_ui8 den = 0;
    for (z_ui32 i = 1, e = 0; i <= deg; i += 2, e = mod(mod(e + rt) + rt)) den ^= t.exp[ll[i] + e];
    if (!den) return Z_FAIL;
    if (num) word[loc[jj]] ^= t.exp[t.log[num] + NN - t.log[den]];
  }
  return static_cast<z_ui16>(count);
}

}  // namespace

Z_rsbulk::Z_rsbulk() : rows_(), cols_(), n_(0) {}

void Z_rsbulk::load(const z_ui8 *pdiff, std::size_t pitch, z_ui32 n) {
  n_ = n < ZRSBULK_MOST ? n : ZRSBULK_MOST;
  zgfv_evaluate(tables().eval, NP, NP, pdiff, pitch, rows_, n_, n_);
  zgfv_rows_to_columns(rows_, n_, n_, NP, cols_, NP);
}

void Z_rsbulk::syndromes(z_ui32 q, z_ui8 *syn) const { std::memcpy(syn, syndromes(q), NP); }

z_ui16 Z_rsbulk::decode(z_ui8 *word, const z_ui8 *syn) {
  z_ui8 any = 0;
  for (z_ui32 i = 0; i < NP; ++i) any |= syn[i];
  if (!any) return 0;
  const Tables &t = tables();
  z_ui16 rc = 0;
  if (one_error(t, syn, word, rc) || two_errors(t, syn, word, rc)) return rc;
  return general(t, syn, word);
}

void Z_rsbulk::parity(const z_ui8 *info, z_ui8 *par) {
  alignas(32) z_ui8 sum[UNIT];
  zgfv_combine(info, KK, tables().units, UNIT, sum, UNIT);
  std::memcpy(par, sum, NP);
}

void Z_rsbulk::index_form(const z_ui8 *syn, z_ui16 *idx) {
  const Tables &t = tables();
  for (z_ui32 i = 0; i < NP; ++i) idx[i + 1] = syn[i] ? t.log[syn[i]] : static_cast<z_ui16>(NN);
}
