#include "zeras.h"

#include <cstring>
#include <utility>

#include "zgeneral.h"
#include "zgfv.h"

// With c = r + e (e on the erased rows) and pdiff = parity(r_I) + r_P:
//   pdiff = parity(e_I) + e_P,
// so at a known parity row j, pdiff[j] = sum over erased information symbols p of
// e_p * G_p[j] (G_p: parity of the unit word at p). The first |E_i| known rows give
// a square system (nonsingular: every square part of an MDS code's systematic parity
// matrix is), the other known rows must agree, and the erased parity rows follow.
// Everything after pdiff at the basis rows is one fixed matrix.

namespace {

const z_ui32 NN = Z_eras::NN, KK = Z_eras::KK, NP = Z_eras::NP;

// GF(2^8) with x^8+x^4+x^3+x^2+1, Z_rsal's field (zgfv's logarithm tables), its
// products, and the parity columns of its generator prod_{i=1..115} (x + alpha^i).
// Built once, shared by all objects.
struct Gf {
  const z_ui8 *exp = zgfv_exp();
  const z_ui16 *log = zgfv_log();
  z_ui8 mul[256][256];
  z_ui8 par[KK][NP];  // par[p]: the parity encode_rs gives the unit word at p

  Gf() {
    for (z_ui32 a = 0; a < 256; ++a)
      for (z_ui32 b = 0; b < 256; ++b) mul[a][b] = exp[log[a] + log[b]];  // zero's stand-in gives zero
    build_parity();
  }

  z_ui8 inv(z_ui8 a) const { return exp[NN - log[a]]; }  // a != 0

 private:
  // The shift register of encode_rs: the unit at p is fed at the step of symbol p,
  // then p zero symbols follow, each one step of the register without input.
  void build_parity() {
    z_ui8 g[NP + 1] = {1};
    for (z_ui32 i = 1; i <= NP; ++i) {
      for (z_ui32 j = i; j > 0; --j) g[j] = static_cast<z_ui8>(g[j - 1] ^ mul[exp[i]][g[j]]);
      g[0] = mul[exp[i]][g[0]];
    }
    for (z_ui32 j = 0; j < NP; ++j) par[0][j] = g[j];
    for (z_ui32 p = 1; p < KK; ++p) {
      const z_ui8 fb = par[p - 1][NP - 1];
      for (z_ui32 j = NP - 1; j > 0; --j) par[p][j] = static_cast<z_ui8>(par[p - 1][j - 1] ^ mul[g[j]][fb]);
      par[p][0] = mul[g[0]][fb];
    }
  }
};

const Gf &gf() {
  static const Gf tables;
  return tables;
}

// Inverts the n x n matrix m in place (rows of NP bytes); false when singular.
bool invert(z_ui8 (*m)[NP], z_ui32 n) {
  const Gf &t = gf();
  z_ui8 inv[NP][NP];
  for (z_ui32 i = 0; i < n; ++i)
    for (z_ui32 j = 0; j < n; ++j) inv[i][j] = i == j;
  for (z_ui32 c = 0; c < n; ++c) {
    z_ui32 piv = c;
    while (piv < n && !m[piv][c]) ++piv;
    if (piv == n) return false;
    if (piv != c) {
      std::swap(m[c], m[piv]);
      std::swap(inv[c], inv[piv]);
    }
    const z_ui8 *scale = t.mul[t.inv(m[c][c])];
    for (z_ui32 j = 0; j < n; ++j) {
      m[c][j] = scale[m[c][j]];
      inv[c][j] = scale[inv[c][j]];
    }
    for (z_ui32 i = 0; i < n; ++i) {
      if (i == c || !m[i][c]) continue;
      const z_ui8 *f = t.mul[m[i][c]];
      for (z_ui32 j = 0; j < n; ++j) {
        m[i][j] ^= f[m[c][j]];
        inv[i][j] ^= f[inv[c][j]];
      }
    }
  }
  for (z_ui32 i = 0; i < n; ++i) std::memcpy(m[i], inv[i], n);
  return true;
}

}  // namespace

Z_eras::Z_eras()
    : ready_(0), f_(0), ninfo_(0), basis_(), target_(), coef_(), basis_runs_(), check_runs_(), parity_runs_(),
      fix_runs_(), first_log_() {}

void Z_eras::Runs::build(const z_ui8 *from, const z_ui8 *to, z_ui32 count) {
  n = 0;
  for (z_ui32 i = 0; i < count; ++i) {
    Run *last = n ? &run[n - 1] : nullptr;
    if (last && from[i] == last->from + last->len && to[i] == last->to + last->len) {
      ++last->len;
      continue;
    }
    run[n++] = Run{from[i], to[i], 1};
  }
}

bool Z_eras::prepare(const z_ui16 *pos, z_ui32 f) {
  ready_ = 0;
  f_ = 0;
  ninfo_ = 0;
  if (f > NP || (f > 0 && !pos)) return false;
  bool erased[NN] = {};
  for (z_ui32 i = 0; i < f; ++i) {
    if (pos[i] >= NN || erased[pos[i]]) return false;
    erased[pos[i]] = true;
  }
  f_ = static_cast<z_ui8>(f);
  place_rows(erased);
  place_runs();
  // A singular system would mean the tables are not those of an MDS code.
  if (!fill_coefficients()) return false;
  const z_ui16 *log = zgfv_log();
  for (z_ui32 k = 0; k < ninfo_; ++k) first_log_[k] = log[coef_[k * ROW]];
  ready_ = 1;
  return true;
}

// Basis, check rows, erased parity rows and erased information symbols in that
// order, each in increasing row number.
void Z_eras::place_rows(const bool *erased) {
  z_ui32 a = 0;
  for (z_ui32 p = 0; p < KK; ++p) a += erased[p];
  ninfo_ = static_cast<z_ui8>(a);
  z_ui32 nb = 0, nc = 0, ne = NP - f_, ni = NP - a;
  for (z_ui32 j = 0; j < NP; ++j) {
    if (erased[KK + j])
      target_[ne++] = static_cast<z_ui8>(KK + j);
    else if (nb < a)
      basis_[nb++] = static_cast<z_ui8>(j);
    else
      target_[nc++] = static_cast<z_ui8>(j);
  }
  for (z_ui32 p = 0; p < KK; ++p)
    if (erased[p]) target_[ni++] = static_cast<z_ui8>(p);
}

void Z_eras::place_runs() {
  const z_ui32 a = ninfo_, nc = NP - f_;
  z_ui8 from[NP], to[NP];
  for (z_ui32 k = 0; k < a; ++k) {
    from[k] = basis_[k];
    to[k] = static_cast<z_ui8>(k);
  }
  basis_runs_.build(from, to, a);
  for (z_ui32 r = 0; r < NP; ++r) {
    from[r] = static_cast<z_ui8>(r);
    to[r] = r >= nc && r < NP - a ? static_cast<z_ui8>(target_[r] - KK) : target_[r];
  }
  check_runs_.build(from, to, nc);
  parity_runs_.build(from + nc, to + nc, NP - a - nc);
  for (z_ui32 r = nc; r < NP; ++r) to[r] = target_[r];
  fix_runs_.build(from + nc, to + nc, NP - nc);
}

bool Z_eras::fill_coefficients() {
  const Gf &t = gf();
  const z_ui32 a = ninfo_;
  if (a == 0) return true;
  const z_ui8 *info = target_ + NP - a;
  // m[k][l]: what erased symbol info[l] adds to the difference at basis row k;
  // inverted, row l gives e at info[l] from the differences at the basis rows.
  z_ui8 m[NP][NP];
  for (z_ui32 k = 0; k < a; ++k)
    for (z_ui32 l = 0; l < a; ++l) m[k][l] = t.par[info[l]][basis_[k]];
  if (!invert(m, a)) return false;
  for (z_ui32 k = 0; k < a; ++k) {
    z_ui8 *col = coef_ + k * ROW;
    for (z_ui32 l = 0; l < a; ++l) col[NP - a + l] = m[l][k];
    for (z_ui32 r = 0; r < NP - a; ++r) {
      const z_ui32 j = r < NP - f_ ? target_[r] : target_[r] - KK;
      z_ui8 v = 0;
      for (z_ui32 l = 0; l < a; ++l) v ^= t.mul[t.par[info[l]][j]][m[l][k]];
      col[r] = v;
    }
  }
  return true;
}

bool Z_eras::check_form(z_ui8 *form) const {
  if (!ready_ || f_ >= NP) return false;
  std::memset(form, 0, NP);
  for (z_ui32 k = 0; k < ninfo_; ++k) form[basis_[k]] = coef_[k * ROW];
  form[target_[0]] ^= 1;
  return true;
}

namespace {
// to[i] ^= from[i] for i < n, eight bytes at a time.
void xor_run(z_ui8 *to, const z_ui8 *from, z_ui32 n) {
  z_ui32 i = 0;
  for (; i + 8 <= n; i += 8) {
    z_ui64 a, b;
    std::memcpy(&a, to + i, 8);
    std::memcpy(&b, from + i, 8);
    a ^= b;
    std::memcpy(to + i, &a, 8);
  }
  for (; i < n; ++i) to[i] ^= from[i];
}
}  // namespace

void Z_eras::basis_differences(const z_ui8 *pdiff, z_ui8 *d) const {
  for (z_ui32 i = 0; i < basis_runs_.n; ++i) {
    const Run &u = basis_runs_.run[i];
    std::memcpy(d + u.to, pdiff + u.from, u.len);
  }
}

bool Z_eras::first_holds(const z_ui8 *d, const z_ui8 *pdiff) const {
  if (f_ == NP) return true;
  const z_ui8 *exp = zgfv_exp();
  const z_ui16 *log = zgfv_log();
  z_ui8 first = 0;
  for (z_ui32 k = 0; k < ninfo_; ++k) first ^= exp[log[d[k]] + first_log_[k]];
  return first == pdiff[target_[0]];
}

bool Z_eras::may_solve(const z_ui8 *pdiff) const {
  if (!ready_) return false;
  z_ui8 d[NP];
  basis_differences(pdiff, d);
  return first_holds(d, pdiff);
}

z_ui16 Z_eras::solve(z_ui8 *word, const z_ui8 *pdiff, bool first_check) const {
  if (!ready_) return Z_FAIL;
  const z_ui32 a = ninfo_, nc = NP - f_;
  z_ui8 d[NP];
  basis_differences(pdiff, d);
  // A word with an error outside the pattern (most words a guess is tried on)
  // fails at the first check row: that row alone first.
  if (first_check && !first_holds(d, pdiff)) return Z_FAIL;
  // acc[r]: the part of the difference at row r that the erased information
  // symbols explain, or for an information row its error value.
  alignas(32) z_ui8 acc[ROW];
  zgfv_combine(d, a, coef_, ROW, acc, ROW);
  for (z_ui32 i = 0; i < check_runs_.n; ++i) {
    const Run &u = check_runs_.run[i];
    if (std::memcmp(acc + u.from, pdiff + u.to, u.len) != 0) return Z_FAIL;
  }
  for (z_ui32 i = 0; i < parity_runs_.n; ++i) {
    const Run &u = parity_runs_.run[i];
    xor_run(acc + u.from, pdiff + u.to, u.len);
  }
  z_ui8 any = 0;
  for (z_ui32 r = nc; r < NP; ++r) any |= acc[r];
  if (!any) return 0;
  for (z_ui32 i = 0; i < fix_runs_.n; ++i) {
    const Run &u = fix_runs_.run[i];
    xor_run(word + u.to, acc + u.from, u.len);
  }
  return f_;
}
