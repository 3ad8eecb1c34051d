#include "zrsal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include "zcheck.h"
#include "zgeneral.h"
#include "zgfv.h"
#include "zmem.h"

namespace {
// Primitive polynomials, coefficient of x^0 first; row m is for GF(2^m).
const z_ui16 pp02[] = {1, 1, 1};
const z_ui16 pp03[] = {1, 1, 0, 1};
const z_ui16 pp04[] = {1, 1, 0, 0, 1};
const z_ui16 pp05[] = {1, 0, 1, 0, 0, 1};
const z_ui16 pp06[] = {1, 1, 0, 0, 0, 0, 1};
const z_ui16 pp07[] = {1, 0, 0, 1, 0, 0, 0, 1};
const z_ui16 pp08[] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
const z_ui16 pp09[] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const z_ui16 pp10[] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
const z_ui16 pp11[] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const z_ui16 pp12[] = {1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1};
const z_ui16 pp13[] = {1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const z_ui16 pp14[] = {1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
const z_ui16 pp15[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const z_ui16 pp16[] = {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
const z_ui16 *const ppp[17] = {nullptr, nullptr, pp02, pp03, pp04, pp05, pp06, pp07, pp08,
                               pp09,    pp10,    pp11, pp12, pp13, pp14, pp15, pp16};

z_ui16 *table(z_ui32 entries) { return static_cast<z_ui16 *>(z_alloc(entries * 2, 1)); }

void free_table(z_ui16 *&p) {
  if (p) z_free(p);
  p = nullptr;
}

// Syndromes of byte symbols that fit in one combination of the rows.
const z_ui32 VECTOR_SYNDROMES = 128;

// Coefficients of a byte-symbol polynomial held, one past the largest degree (254).
const z_ui32 BYTE_POLY = 256;

// n rounded up to whole vectors of the kernels (no scalar tail).
std::size_t whole_vectors(std::size_t n) { return (n + 31) & ~static_cast<std::size_t>(31); }

// The erasure locator, the product of (1 + alpha^p x) over the count positions p,
// into lam[0 .. count] (polynomial form): each factor is one combination of the
// product so far with itself moved up by one.
void erasure_locator(const z_ui16 *alpha_to, const z_ui16 *pos, z_ui32 count, z_ui8 *lam) {
  lam[0] = 1;
  if (count == 0) return;
  // buf[k][0] = 0 and buf[k][1 + j] the coefficient of x^j, zero above the degree.
  alignas(32) z_ui8 buf[2][BYTE_POLY + 32];
  std::memset(buf, 0, sizeof buf);
  buf[0][1] = 1;
  buf[0][2] = static_cast<z_ui8>(alpha_to[pos[0]]);
  unsigned cur = 0;
  for (z_ui32 i = 1; i < count; ++i) {
    const z_ui8 coef[2] = {static_cast<z_ui8>(alpha_to[pos[i]]), 1};
    zgfv_combine(coef, 2, buf[cur], 1, buf[cur ^ 1] + 1, whole_vectors(i + 2));
    cur ^= 1;
  }
  std::memcpy(lam, buf[cur] + 1, count + 1);
}
}  // namespace

Z_rsal::Z_rsal(z_ui16 nnn, z_ui16 kkk) {
  z_ui32 i = 0;
  while ((1u << i) < nnn) ++i;
  mm = static_cast<z_ui8>(i < 2 ? 2 : i);
  nn = static_cast<z_ui16>((1u << mm) - 1);
  kk = kkk < nn ? kkk : static_cast<z_ui16>((nn - 1) / 2);
  init();
}

Z_rsal::~Z_rsal() { release(); }

void Z_rsal::release() {
  free_table(alpha_to);
  free_table(index_of);
  free_table(gg);
  free_table(recd);
  free_table(lambda);
  free_table(s);
  free_table(b);
  free_table(t);
  free_table(omega);
  free_table(root);
  free_table(reg);
  free_table(loc);
}

void Z_rsal::init() {
  pp = ppp[mm];
  b0 = 1;
  a0 = nn;
  flg_nomem = 0;
  flg_generic = 0;
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  z_ui16 **tables[12] = {&alpha_to, &index_of, &gg, &recd, &lambda, &s,
                         &b,        &t,        &omega, &root, &reg, &loc};
  const z_ui32 entries[12] = {nn + 8u, nn + 8u, np + 8, nn + 7u, np + 8, np + 8,
                              np + 8,  np + 8,  np + 8, np + 7,  np + 8, np + 7};
  for (int i = 0; i < 12; ++i) {
    *tables[i] = table(entries[i]);
    if (!*tables[i]) flg_nomem = 1;
  }
  if (flg_nomem) release();
  gen_gf();
  gen_poly();
}

void Z_rsal::gen_gf() {
  if (flg_nomem) return;
  z_ui32 mask = 1;
  alpha_to[mm] = 0;
  for (z_ui32 i = 0; i < mm; ++i) {
    alpha_to[i] = static_cast<z_ui16>(mask);
    index_of[mask] = static_cast<z_ui16>(i);
    if (pp[i] != 0) alpha_to[mm] ^= static_cast<z_ui16>(mask);
    mask <<= 1;
  }
  index_of[alpha_to[mm]] = mm;
  mask >>= 1;
  for (z_ui32 i = mm + 1u; i < nn; ++i) {
    if (alpha_to[i - 1] >= mask)
      alpha_to[i] = static_cast<z_ui16>(alpha_to[mm] ^ ((alpha_to[i - 1] ^ mask) << 1));
    else
      alpha_to[i] = static_cast<z_ui16>(alpha_to[i - 1] << 1);
    index_of[alpha_to[i]] = static_cast<z_ui16>(i);
  }
  index_of[0] = a0;
  alpha_to[nn] = 0;
}

void Z_rsal::gen_poly() {
  if (flg_nomem) return;
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  gg[0] = alpha_to[b0];
  gg[1] = 1;
  for (z_ui32 i = 2; i <= np; ++i) {
    gg[i] = 1;
    for (z_ui32 j = i - 1; j > 0; --j) {
      if (gg[j] != 0)
        gg[j] = gg[j - 1] ^ alpha_to[modnn(static_cast<z_ui32>(index_of[gg[j]]) + b0 + i - 1)];
      else
        gg[j] = gg[j - 1];
    }
    gg[0] = alpha_to[modnn(static_cast<z_ui32>(index_of[gg[0]]) + b0 + i - 1)];
  }
  for (z_ui32 i = 0; i <= np; ++i) gg[i] = index_of[gg[i]];
}

z_ui16 Z_rsal::modnn(z_ui32 x) const {
  while (x >= nn) {
    x -= nn;
    x = (x >> mm) + (x & nn);
  }
  return static_cast<z_ui16>(x);
}

z_ui16 Z_rsal::d_get(const void z_huge *p, z_ui16 i) const {
  if (mm <= 8) return static_cast<const z_ui8 *>(p)[i];
  z_ui16 v;
  std::memcpy(&v, static_cast<const z_ui8 *>(p) + 2u * i, 2);
  return v;
}

void Z_rsal::d_put(void z_huge *p, z_ui16 i, z_ui16 d) const {
  if (mm <= 8) {
    static_cast<z_ui8 *>(p)[i] = static_cast<z_ui8>(d);
    return;
  }
  std::memcpy(static_cast<z_ui8 *>(p) + 2u * i, &d, 2);
}

void Z_rsal::get_par(z_ui16 &n, z_ui16 &k, z_ui8 &m) {
  n = nn;
  k = kk;
  m = mm;
}

namespace {
// Whether the n bytes at b lie apart from the k bytes at a.
bool apart(const void *a, z_ui32 k, const void *b, z_ui32 n) {
  const std::uintptr_t x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return y >= x + k || y + n <= x;
}
}  // namespace

z_ui16 Z_rsal::encode_rs(void z_huge *data, void z_huge *bb) {
  z_ui16 RC = 0;
  if (flg_nomem) return Z_FAIL;
  if (!bb) bb = static_cast<z_ui8 *>(data) + (mm <= 8 ? kk : 2u * kk);
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  if (byte_steps() && apart(data, kk, bb, np)) {
    encode_bytes(static_cast<const z_ui8 *>(data), static_cast<z_pui8>(bb));
    return 0;
  }
  for (z_ui32 j = np; j-- > 0;) d_put(bb, static_cast<z_ui16>(j), 0);
  for (z_ui32 i = kk; i-- > 0;) {
    z_ui16 di = d_get(data, static_cast<z_ui16>(i));
    if (mm != 8 && di > nn) {
      RC = Z_FAIL;
      break;
    }
    z_ui16 feedback = index_of[di ^ d_get(bb, static_cast<z_ui16>(np - 1))];
    if (feedback != a0) {
      for (z_ui32 j = np - 1; j > 0; --j) {
        z_ui16 v = d_get(bb, static_cast<z_ui16>(j - 1));
        if (gg[j] != a0) v ^= alpha_to[modnn(static_cast<z_ui32>(gg[j]) + feedback)];
        d_put(bb, static_cast<z_ui16>(j), v);
      }
      d_put(bb, 0, alpha_to[modnn(static_cast<z_ui32>(gg[0]) + feedback)]);
    } else {
      for (z_ui32 j = np - 1; j > 0; --j) d_put(bb, static_cast<z_ui16>(j), d_get(bb, static_cast<z_ui16>(j - 1)));
      d_put(bb, 0, 0);
    }
  }
  return RC;
}

// Steps 9 and 10 of decoding: the evaluator Omega = S * Lambda mod x^(nn - kk),
// then Forney's error values for the count roots found, in increasing symbol number.
z_ui16 Z_rsal::error_values(void z_huge *data, z_ui32 count, z_ui32 deg_lambda) {
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  if (byte_steps()) {
    z_ui8 lam[BYTE_POLY];
    for (z_ui32 i = 0; i <= np; ++i) lam[i] = static_cast<z_ui8>(alpha_to[lambda[i]]);
    return forney_bytes(static_cast<z_pui8>(data), count, lam, deg_lambda);
  }
  // Evaluator: omega = s * lambda mod x^(nn - kk).
  z_ui32 deg_omega = 0;
  for (z_ui32 i = 0; i < np; ++i) {
    z_ui16 tmp = 0;
    for (z_ui32 j = i < deg_lambda ? i : deg_lambda; j + 1 > 0; --j)
      if (s[i + 1 - j] != a0 && lambda[j] != a0)
        tmp ^= alpha_to[modnn(static_cast<z_ui32>(s[i + 1 - j]) + lambda[j])];
    if (tmp != 0) deg_omega = i;
    omega[i] = index_of[tmp];
  }
  omega[np] = a0;

  // Forney: error values, in increasing symbol number.
  for (z_ui32 jj = count; jj-- > 0;) {
    const z_ui32 rt = root[jj];
    z_ui16 num1 = 0;
    for (z_ui32 i = deg_omega + 1; i-- > 0;)
      if (omega[i] != a0) num1 ^= alpha_to[modnn(omega[i] + i * rt)];
    z_ui16 num2 = alpha_to[modnn(rt * (b0 - 1u) + nn)];
    z_ui16 den = 0;
    z_ui32 top = (deg_lambda < np - 1 ? deg_lambda : np - 1) & ~1u;
    for (z_ui32 i = top + 2; i >= 2; i -= 2)
      if (lambda[i - 1] != a0) den ^= alpha_to[modnn(lambda[i - 1] + (i - 2) * rt)];
    if (den == 0) return Z_FAIL;
    if (num1 != 0) {
      z_ui16 v = d_get(data, loc[jj]);
      v ^= alpha_to[modnn(static_cast<z_ui32>(index_of[num1]) + index_of[num2] + nn - index_of[den])];
      d_put(data, loc[jj], v);
    }
  }
  return static_cast<z_ui16>(count);
}

z_ui16 Z_rsal::eras_dec_rs(void z_huge *data, z_pui16 eras_pos, z_ui16 no_eras) {
  if (flg_nomem) return Z_FAIL;
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  // An erasure list outside the word's bounds is refused before anything is touched.
  if (no_eras > np) return Z_FAIL;
  for (z_ui32 i = 0; i < no_eras; ++i)
    if (eras_pos[i] >= nn) return Z_FAIL;

  if (mm == 8 && b0 == 1 && np < VECTOR_SYNDROMES) return vector_syndromes(data) ? decode_from_syndromes(data, eras_pos, no_eras) : 0;

  // Received word to index form; a symbol above nn is no field element.
  for (z_ui32 i = nn; i-- > 0;) {
    z_ui16 v = d_get(data, static_cast<z_ui16>(i));
    if (mm != 8 && v > nn) {
      v = 1;
      d_put(data, static_cast<z_ui16>(i), 1);
    }
    recd[i] = index_of[v];
  }

  // Syndromes: the word evaluated at the roots of the generator.
  z_ui16 syn_error = 0;
  for (z_ui32 i = 1; i <= np; ++i) {
    z_ui16 tmp = 0;
    const z_ui32 e = b0 + i - 1;
    for (z_ui32 j = 0; j < nn; ++j)
      if (recd[j] != a0) tmp ^= alpha_to[modnn(recd[j] + e * j)];
    syn_error |= tmp;
    s[i] = index_of[tmp];
  }
  if (!syn_error) return 0;
  return decode_from_syndromes(data, eras_pos, no_eras);
}

z_ui16 Z_rsal::vector_syndromes(const void z_huge *data) {
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  alignas(32) z_ui8 v[VECTOR_SYNDROMES];
  zgfv_combine(static_cast<const z_ui8 *>(data), nn, zgfv_powers(), 256, v, VECTOR_SYNDROMES);
  z_ui16 syn_error = 0;
  for (z_ui32 i = 1; i <= np; ++i) {
    syn_error |= v[i];
    s[i] = index_of[v[i]];
  }
  return syn_error;
}

z_ui16 Z_rsal::get_syndromes(const void z_huge *data, z_ui16 *syn) {
  if (flg_nomem || mm != 8) return 0;
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  if (b0 == 1 && np < VECTOR_SYNDROMES) {
    const z_ui16 syn_error = vector_syndromes(data);
    for (z_ui32 i = 1; i <= np; ++i) syn[i] = s[i];
    return syn_error;
  }
  z_ui16 syn_error = 0;
  for (z_ui32 i = 1; i <= np; ++i) {
    z_ui16 tmp = 0;
    const z_ui32 e = b0 + i - 1;
    for (z_ui32 j = 0; j < nn; ++j) {
      const z_ui16 r = index_of[d_get(data, static_cast<z_ui16>(j))];
      if (r != a0) tmp ^= alpha_to[modnn(r + e * j)];
    }
    syn_error |= tmp;
    syn[i] = index_of[tmp];
  }
  return syn_error;
}

z_ui16 Z_rsal::eras_dec_syn(void z_huge *data, const z_ui16 *syn, z_pui16 eras_pos, z_ui16 no_eras) {
  if (flg_nomem || mm != 8) return Z_FAIL;
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  if (no_eras > np) return Z_FAIL;
  for (z_ui32 i = 0; i < no_eras; ++i)
    if (eras_pos[i] >= nn) return Z_FAIL;
  z_ui16 syn_error = 0;
  for (z_ui32 i = 1; i <= np; ++i) {
    s[i] = syn[i];
    syn_error |= static_cast<z_ui16>(syn[i] != a0);
  }
  if (!syn_error) return 0;
  return decode_from_syndromes(data, eras_pos, no_eras);
}

// Steps 4 to 11 of decoding, from the syndromes in s.
z_ui16 Z_rsal::decode_from_syndromes(void z_huge *data, z_pui16 eras_pos, z_ui16 no_eras) {
  if (byte_steps()) return decode_bytes(static_cast<z_pui8>(data), eras_pos, no_eras);
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  // Erasure locator: the product of (1 + alpha^p x) over the erased positions.
  for (z_ui32 i = 1; i <= np; ++i) lambda[i] = 0;
  lambda[0] = 1;
  if (no_eras > 0) {
    lambda[1] = alpha_to[eras_pos[0]];
    for (z_ui32 i = 1; i < no_eras; ++i) {
      const z_ui32 u = eras_pos[i];
      for (z_ui32 j = i + 1; j > 0; --j) {
        z_ui16 tmp = index_of[lambda[j - 1]];
        if (tmp != a0) lambda[j] ^= alpha_to[modnn(u + tmp)];
      }
    }
  }
  for (z_ui32 i = 0; i <= np; ++i) b[i] = index_of[lambda[i]];

  // Berlekamp-Massey, started from the erasure locator.
  z_ui32 r = no_eras;
  z_ui32 el = no_eras;
  while (++r <= np) {
    z_ui16 discr_r = 0;
    for (z_ui32 i = 0; i < r; ++i)
      if (lambda[i] != 0 && s[r - i] != a0)
        discr_r ^= alpha_to[modnn(static_cast<z_ui32>(index_of[lambda[i]]) + s[r - i])];
    discr_r = index_of[discr_r];
    if (discr_r == a0) {
      for (z_ui32 i = np; i > 0; --i) b[i] = b[i - 1];
      b[0] = a0;
      continue;
    }
    t[0] = lambda[0];
    for (z_ui32 i = 0; i < np; ++i)
      t[i + 1] = b[i] != a0 ? lambda[i + 1] ^ alpha_to[modnn(static_cast<z_ui32>(b[i]) + discr_r)] : lambda[i + 1];
    if (2 * el <= r + no_eras - 1) {
      el = r + no_eras - el;
      for (z_ui32 i = 0; i <= np; ++i)
        b[i] = lambda[i] == 0 ? a0 : modnn(static_cast<z_ui32>(index_of[lambda[i]]) + nn - discr_r);
    } else {
      for (z_ui32 i = np; i > 0; --i) b[i] = b[i - 1];
      b[0] = a0;
    }
    for (z_ui32 i = np + 1; i-- > 0;) lambda[i] = t[i];
  }

  // Degree of the locator, now in index form.
  z_ui32 deg_lambda = 0;
  for (z_ui32 i = 0; i <= np; ++i) {
    lambda[i] = index_of[lambda[i]];
    if (lambda[i] != a0) deg_lambda = i;
  }

  // Chien search: try every nonzero element; i = nn stands for symbol 0.
  z_ui32 count = 0;
  for (z_ui32 i = np; i > 0; --i) reg[i] = lambda[i];
  for (z_ui32 i = 1; i <= nn; ++i) {
    z_ui16 q = 1;
    for (z_ui32 j = deg_lambda; j > 0; --j) {
      if (reg[j] != a0) {
        reg[j] = modnn(reg[j] + j);
        q ^= alpha_to[reg[j]];
      }
    }
    if (q == 0) {
      root[count] = static_cast<z_ui16>(i);
      loc[count] = static_cast<z_ui16>(nn - i);
      ++count;
    }
    // Too few elements left to find the roots still missing: the root test fails.
    if (count + (nn - i) < deg_lambda) return Z_FAIL;
  }
  if (count != deg_lambda) return Z_FAIL;

  return error_values(data, count, deg_lambda);
}

bool Z_rsal::byte_steps() const { return mm == 8 && b0 == 1 && !flg_generic; }

// encode_rs for byte symbols whose parity lies apart from the information: the
// register held apart and written at the end, a product one look-up.
void Z_rsal::encode_bytes(const z_ui8 *data, z_pui8 bb) {
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  const z_ui8 *ex = zgfv_exp();
  const z_ui16 *lg = zgfv_log();
  z_ui16 gl[BYTE_POLY];  // logarithms of the generator's coefficients
  for (z_ui32 j = 0; j < np; ++j) gl[j] = gg[j] == a0 ? static_cast<z_ui16>(ZGFV_LOG0) : gg[j];
  z_ui8 reg[BYTE_POLY];
  std::memset(reg, 0, np);
  for (z_ui32 i = kk; i-- > 0;) {
    const z_ui32 feedback = lg[data[i] ^ reg[np - 1]];  // the stand-in: a plain shift
    for (z_ui32 j = np - 1; j > 0; --j) reg[j] = static_cast<z_ui8>(reg[j - 1] ^ ex[gl[j] + feedback]);
    reg[0] = ex[gl[0] + feedback];
  }
  std::memcpy(bb, reg, np);
}

// decode_from_syndromes for byte symbols. Without erasures the locator comes from
// zgfv_locator (the errors-only steps); with them, Berlekamp-Massey holds the
// discrepancies to come as a polynomial of their own. The locator's roots and the
// error values come from polynomials evaluated at every point at once.
z_ui16 Z_rsal::decode_bytes(z_pui8 data, const z_ui16 *eras_pos, z_ui16 no_eras) {
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  // lam(x) at lw[0 ..], B(x) at lw[B_AT ..] with zeros below: B(x) moved up by k
  // is the row at lw + B_AT - k. D(x) = lam(x) S(x), the discrepancies to come, and
  // B(x) S(x) beside it in dw, the same way.
  enum { B_AT = 2 * BYTE_POLY };
  alignas(32) z_ui8 lw[B_AT + BYTE_POLY];
  std::memset(lw, 0, sizeof lw);
  z_ui8 *const lam = lw;
  if (no_eras == 0 && np < ZGFV_LOCATOR) {
    z_ui8 syn[ZGFV_LOCATOR];
    for (z_ui32 i = 0; i < np; ++i) syn[i] = static_cast<z_ui8>(alpha_to[s[i + 1]]);
    zgfv_locator(syn, np, lam);
  } else {
    erasure_locator(alpha_to, eras_pos, no_eras, lam);
    const std::size_t n = whole_vectors(np + 1);
    alignas(32) z_ui8 dw[B_AT + BYTE_POLY], next[BYTE_POLY];
    // D = lam * S: the rows of S moved up by each degree of lam, as the combination of
    // sb moved by no_eras - m with lam's coefficients in reverse (sb[BYTE_POLY + k] = S_k).
    {
      alignas(32) z_ui8 sb[2 * BYTE_POLY + 32];
      std::memset(sb, 0, sizeof sb);
      for (z_ui32 k = 1; k <= np; ++k) sb[BYTE_POLY + k] = static_cast<z_ui8>(alpha_to[s[k]]);
      z_ui8 rev[BYTE_POLY];
      for (z_ui32 m = 0; m <= no_eras; ++m) rev[m] = lam[no_eras - m];
      std::memset(dw, 0, sizeof dw);
      zgfv_combine(rev, no_eras + 1u, sb + BYTE_POLY - no_eras, 1, dw, n);
      std::memset(dw + np + 1, 0, n - (np + 1));
    }
    std::memcpy(lw + B_AT, lw, np + 1);  // B = lam
    std::memcpy(dw + B_AT, dw, np + 1);  // B * S = D
    z_ui32 boff = 0;                     // B(x) stands moved up by boff
    z_ui32 el = no_eras;
    for (z_ui32 r = no_eras + 1u; r <= np; ++r) {
      const z_ui8 discr = dw[r];
      if (!discr) {
        ++boff;
        continue;
      }
      const bool longer = 2 * el <= r + no_eras - 1;
      z_ui32 x = nn - index_of[discr];
      if (x >= nn) x -= nn;
      const z_ui8 inverse = static_cast<z_ui8>(alpha_to[x]);
      // lam += discr * x * B and D += discr * x * B * S, up to x^np; on a longer
      // register B = lam / discr and B * S = D / discr from before the step.
      const z_ui8 coef[2] = {1, discr};
      z_ui8 *const both[2] = {lw, dw};
      for (z_ui8 *w : both) {
        zgfv_combine(coef, 2, w, B_AT - 1 - boff, next, n);
        if (longer) zgfv_combine(&inverse, 1, w, 0, w + B_AT, n);
        std::memcpy(w, next, np + 1);
      }
      if (longer) {
        el = r + no_eras - el;
        boff = 0;
      } else {
        ++boff;
      }
    }
  }
  z_ui32 deg_lambda = 0;  // lam is zero above x^np
  for (z_ui32 i = 0; i <= np; ++i)
    if (lam[i]) deg_lambda = i;

  // Chien search: the locator at every point at once (lam[0] is 1); i = nn stands
  // for symbol 0.
  alignas(32) z_ui8 at[256];
  zgfv_combine(lam, deg_lambda + 1, zgfv_powers(), 256, at, 256);
  z_ui32 count = 0;
  for (z_ui32 i = 1; i <= nn && count < deg_lambda + 1; ++i) {
    if (at[i]) continue;
    root[count] = static_cast<z_ui16>(i);
    loc[count] = static_cast<z_ui16>(nn - i);
    ++count;
  }
  if (count != deg_lambda) return Z_FAIL;
  return forney_bytes(data, count, lam, deg_lambda);
}

// error_values for byte symbols: the evaluator as a combination of the syndromes
// moved up by each degree of lambda, then the evaluator and the odd part of lambda
// at every point; the loop over the roots only looks their values up.
z_ui16 Z_rsal::forney_bytes(z_pui8 data, z_ui32 count, const z_ui8 *lam, z_ui32 deg_lambda) {
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  // Omega = S * lambda mod x^np with its coefficients reversed: omega_i at
  // om[np - 1 - i] = sum over j of lambda_j * rs[np - 1 - i + j], rs[k] = S_(np - k)
  // (zero from k = np on).
  const std::size_t n = whole_vectors(np);
  alignas(32) z_ui8 rs[2 * BYTE_POLY + 32];
  for (z_ui32 k = 0; k < np; ++k) rs[k] = static_cast<z_ui8>(alpha_to[s[np - k]]);
  std::memset(rs + np, 0, deg_lambda + n - np);
  alignas(32) z_ui8 om[BYTE_POLY];
  zgfv_combine(lam, deg_lambda + 1, rs, 1, om, n);
  z_ui8 omega_p[BYTE_POLY];
  z_ui32 deg_omega = 0;
  for (z_ui32 i = 0; i < np; ++i) {
    omega_p[i] = om[np - 1 - i];
    if (omega_p[i]) deg_omega = i;
  }
  alignas(32) z_ui8 num[256];
  zgfv_combine(omega_p, deg_omega + 1, zgfv_powers(), 256, num, 256);
  // The denominator: sum over odd m <= top + 1 of lambda_m alpha^((m - 1) rt), the
  // odd part of lambda over x at the even powers (rows 2k of the powers).
  const z_ui32 top = (deg_lambda < np - 1 ? deg_lambda : np - 1) & ~1u;
  z_ui8 odd[BYTE_POLY / 2];
  for (z_ui32 k = 0; 2 * k <= top; ++k) odd[k] = lam[2 * k + 1];
  alignas(32) z_ui8 den[256];
  zgfv_combine(odd, top / 2 + 1, zgfv_powers(), 512, den, 256);

  // Error values, in increasing symbol number (num2 is 1 for the first root alpha^1).
  for (z_ui32 jj = count; jj-- > 0;) {
    const z_ui32 rt = root[jj];
    if (!den[rt]) return Z_FAIL;
    if (num[rt]) {
      z_ui32 x = static_cast<z_ui32>(index_of[num[rt]]) + nn - index_of[den[rt]];
      if (x >= nn) x -= nn;
      data[loc[jj]] ^= static_cast<z_ui8>(alpha_to[x]);
    }
  }
  return static_cast<z_ui16>(count);
}

namespace {
void report(const char *mes) { zwarning(mes, "", "", "", "", 0, 0); }
}  // namespace

void Z_rsal::test() {
  const z_ui8 sd = mm <= 8 ? 1 : 2;
  char ss[300];
  void z_huge *data1 = z_alloc((nn + 7u) * sd, 1);
  void z_huge *data2 = data1 ? z_alloc((nn + 7u) * sd, 1) : nullptr;
  if (!data1 || !data2) {
    report(" No memory for test.");
  } else {
    for (z_ui32 i = 0; i < kk; ++i) {
      z_ui16 v = static_cast<z_ui16>((d_get(data1, static_cast<z_ui16>(i)) ^ (i + 1)) & nn);
      d_put(data1, static_cast<z_ui16>(i), v);
      d_put(data2, static_cast<z_ui16>(i), v);
    }
    if (encode_rs(data1, static_cast<z_ui8 *>(data1) + static_cast<z_ui32>(kk) * sd) != 0)
      report("Not correct encode");
    const z_ui16 nerr = static_cast<z_ui16>((nn - kk) / 2);
    for (z_ui32 i = 0; i < nerr; ++i)
      d_put(data1, static_cast<z_ui16>(i), d_get(data1, static_cast<z_ui16>(i)) ^ (sd == 1 ? 0x99 : 0x9999));
    z_ui16 RC = eras_dec_rs(data1, nullptr, 0);
    std::snprintf(ss, sizeof ss, " Err_cor=%ld (%d ?)  nn=%d kk=%d mm=%d", static_cast<long>(RC), nerr, nn, kk, mm);
    report(ss);
    if (RC == 0) report("No decoder");
    for (z_ui32 i = 0; i < kk; ++i) {
      if (d_get(data2, static_cast<z_ui16>(i)) != d_get(data1, static_cast<z_ui16>(i))) {
        std::snprintf(ss, sizeof ss, "Error in data i=%ld", static_cast<long>(i));
        report(ss);
      }
    }
  }
  if (data1) z_free(data1);
  if (data2) z_free(data2);
}

void Z_rsal::test(z_ui16 n1, z_ui16 k1, z_ui8 m1) {
  char ss[300];
  Z_rsal *codec = new (std::nothrow) Z_rsal(n1, k1);
  if (!codec) {
    report("No memory for tests");
    return;
  }
  codec->test();
  z_ui16 n2, k2;
  z_ui8 m2;
  codec->get_par(n2, k2, m2);
  if (n1 != n2 || k1 != k2 || m1 != m2) {
    std::snprintf(ss, sizeof ss, "Test no accepted. n1=%d n2=%d  k1=%d k2=%d  m1=%d m2=%d", n1, n2, k1, k2, m1, m2);
    report(ss);
  }
  delete codec;
}

void Z_rsal::tests() { test(255, 140, 8); }

z_ui16 Z_rsal::get_gen(z_ui16 *g) {
  if (flg_nomem) return 0;
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  for (z_ui32 i = 0; i <= np; ++i) g[i] = alpha_to[gg[i]];
  return static_cast<z_ui16>(np);
}

z_ui16 Z_rsal::eras_dec_par(z_pui8 data, const z_ui8 *pdiff) {
  if (flg_nomem || mm != 8) return Z_FAIL;
  const z_ui32 np = static_cast<z_ui32>(nn - kk);
  const z_ui32 n = nn;  // 255

  // Syndromes of (0 ... 0, pdiff): parity symbol j sits at position kk + j. The
  // exponent of each term grows by the position from one syndrome to the next.
  z_ui16 syn[256];
  for (z_ui32 i = 1; i <= np; ++i) syn[i] = 0;
  z_ui16 syn_error = 0;
  for (z_ui32 j = 0; j < np; ++j) {
    if (!pdiff[j]) continue;
    const z_ui32 pos = (kk + j) % n;
    z_ui32 x = index_of[pdiff[j]];
    for (z_ui32 i = 1; i <= np; ++i) {
      x += pos;
      if (x >= n) x -= n;
      syn[i] ^= alpha_to[x];
    }
  }
  for (z_ui32 i = 1; i <= np; ++i) {
    syn_error |= syn[i];
    s[i] = index_of[syn[i]];
  }
  if (!syn_error) return 0;

  // Berlekamp-Massey as in eras_dec_rs, with lambda kept in polynomial form up to
  // hl and B(x) held as a window b[0 .. bl) shifted up by boff: the shifts of B cost
  // nothing and every loop covers only coefficients that can be nonzero.
  for (z_ui32 i = 0; i <= np; ++i) lambda[i] = 0;
  lambda[0] = 1;
  z_ui32 hl = 0;  // lambda[i] = 0 for i > hl
  b[0] = 0;       // B(x) = 1
  z_ui32 bl = 1, boff = 0;
  z_ui32 el = 0;
  for (z_ui32 r = 1; r <= np; ++r) {
    z_ui16 discr_r = 0;
    const z_ui32 top = hl < r - 1 ? hl : r - 1;
    for (z_ui32 i = 0; i <= top; ++i)
      if (lambda[i] != 0 && s[r - i] != a0) {
        z_ui32 x = static_cast<z_ui32>(index_of[lambda[i]]) + s[r - i];
        if (x >= n) x -= n;
        discr_r ^= alpha_to[x];
      }
    discr_r = index_of[discr_r];
    if (discr_r == a0) {
      ++boff;
      continue;
    }
    // T(x) = lambda(x) + discr * x * B(x), only where x * B(x) can be nonzero (degree <= np).
    for (z_ui32 i = 0; i <= np; ++i) t[i] = lambda[i];
    z_ui32 ht = hl;
    for (z_ui32 q = 0; q < bl; ++q) {
      const z_ui32 i = q + boff;  // coefficient of x^i in B
      if (i >= np) break;
      if (b[q] != a0) {
        z_ui32 x = static_cast<z_ui32>(b[q]) + discr_r;
        if (x >= n) x -= n;
        t[i + 1] ^= alpha_to[x];
      }
      if (i + 1 > ht) ht = i + 1;
    }
    if (2 * el <= r - 1) {
      el = r - el;
      // B(x) = lambda(x) / discr, from lambda before this step.
      for (z_ui32 i = 0; i <= hl; ++i) {
        if (lambda[i] == 0) {
          b[i] = a0;
        } else {
          z_ui32 x = static_cast<z_ui32>(index_of[lambda[i]]) + n - discr_r;
          if (x >= n) x -= n;
          b[i] = static_cast<z_ui16>(x);
        }
      }
      bl = hl + 1;
      boff = 0;
    } else {
      ++boff;
    }
    for (z_ui32 i = 0; i <= ht; ++i) lambda[i] = t[i];
    hl = ht;
  }

  z_ui32 deg_lambda = 0;
  for (z_ui32 i = 0; i <= np; ++i) {
    lambda[i] = index_of[lambda[i]];
    if (lambda[i] != a0) deg_lambda = i;
  }

  // Chien search.
  for (z_ui32 i = 1; i <= deg_lambda; ++i) reg[i] = lambda[i];
  z_ui32 count = 0;
  for (z_ui32 i = 1; i <= n; ++i) {
    z_ui16 q = 1;
    for (z_ui32 j = deg_lambda; j > 0; --j) {
      if (reg[j] != a0) {
        z_ui32 x = static_cast<z_ui32>(reg[j]) + j;
        if (x >= n) x -= n;
        reg[j] = static_cast<z_ui16>(x);
        q ^= alpha_to[x];
      }
    }
    if (q == 0) {
      if (count >= deg_lambda) return Z_FAIL;  // more roots than the degree: cannot happen
      root[count] = static_cast<z_ui16>(i);
      loc[count] = static_cast<z_ui16>(n - i);
      ++count;
    }
  }
  if (count != deg_lambda) return Z_FAIL;

  return error_values(data, count, deg_lambda);
}
