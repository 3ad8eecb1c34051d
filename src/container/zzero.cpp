#include "zzero.h"

#include <cstring>
#include <vector>
#include "zgeneral.h"
#include "zburst.h"
#include "zgeom.h"
#include "zrsco.h"

namespace {
// Zeros in a row this long are a run that lost sectors may have left.
const z_ui32 ZERO_RUN = 8;
// Zeros in a row this long are what a column of data can prove damage: a lost
// sector of 512 bytes leaves as many in a row, while errors within the bound over
// zero blocks (57 a column at most) break them up: 32 zeros in a row come there
// three times in 10,000.
const z_ui32 PROOF_RUN = 32;
// Nonzero bytes in a row this long are data, not stray errors: errors within the
// bound make at most 57 in 255 bytes nonzero, and 16 of them side by side come by
// chance once in 10^10 places (4 did in every few rows of a column).
const z_ui32 DATA_RUN = 16;
// Rows of data a column must show before its zeros are doubted: a row of garbage
// across a run of zero blocks (a bad sector) is no reason.
const z_ui32 DATA_ROWS = 3;


bool zero_code(const z_ui8 *w) {
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (w[j]) return false;
  return true;
}

bool has(const z_ui64 *set, z_ui32 j) { return set && (set[j / 64] >> (j % 64) & 1); }
void put(z_ui64 *set, z_ui32 j) { set[j / 64] |= z_ui64{1} << (j % 64); }

z_ui32 count(const z_ui64 *set) {
  z_ui32 n = 0;
  for (int i = 0; i < 4; ++i)
    for (z_ui64 v = set[i]; v; v &= v - 1) ++n;
  return n;
}

// What the rows of the tile say about one suspect column.
struct Evidence {
  z_ui64 proven[4] = {}, long_zero[4] = {}, data[4] = {};
};
}  // namespace

bool zzero_suspect(const z_ui8 *received, const z_ui8 *decoded) {
  return zero_code(decoded) && !zero_code(received);
}

void zzero_tile(Z_rsco &rsc, const Zzero_tile &t) {
  auto rx = [&](z_ui32 j, z_ui32 q) { return t.rows[j * t.pitch + q]; };
  auto word = [&](z_ui32 q) { return t.words + static_cast<std::size_t>(q) * ZGEOM_COLUMN; };
  auto lost = [&](z_ui32 q) { return t.lost ? t.lost + 4 * q : nullptr; };
  auto in_prefix = [&](z_ui32 j, z_ui32 q) { return t.prefix && q < t.prefix[j]; };
  bool any_prefix = false;
  for (z_ui32 j = 0; t.prefix && j < ZGEOM_CODE && !any_prefix; ++j) any_prefix = t.prefix[j] > 0;
  // The columns to decide again: suspects, and, where a proven run from the header
  // column reaches into the tile, the failing ones and those received as zeros.
  // Columns that decoded to a nonzero block can prove a run.
  enum Kind { NONE, SUSPECT, FAILED, EMPTY };
  std::vector<int> index(t.W, -1);
  std::vector<char> kind(t.W, NONE), trusted(t.W, 0);
  std::vector<z_ui32> picked;
  for (z_ui32 q = 0; q < t.W; ++q) {
    z_ui8 received[ZGEOM_COLUMN];
    if (t.res[q] == Z_FAIL) {
      kind[q] = any_prefix ? FAILED : NONE;
    } else if (!zero_code(word(q))) {
      trusted[q] = 1;
    } else {
      zgeom_gather(t.rows, t.pitch, q, received);
      kind[q] = zzero_suspect(received, word(q)) ? SUSPECT : any_prefix ? EMPTY : NONE;
    }
    if (kind[q] != NONE) {
      index[q] = static_cast<int>(picked.size());
      picked.push_back(q);
    }
  }
  if (picked.empty()) return;
  // Columns that decoded to a nonzero block and show zeros where it has data in
  // enough rows to prove the runs they lie in.
  std::vector<char> proves(t.W, 0);
  bool sectors_lost = false;
  for (int i = 0; t.head_zeroed && i < 4; ++i) sectors_lost = sectors_lost || t.head_zeroed[i] != 0;
  for (z_ui32 p = 0; p < t.W; ++p) {
    if (!trusted[p]) continue;
    z_ui32 zeroed = 0;
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) zeroed += rx(j, p) == 0 && word(p)[j] != 0 && !has(lost(p), j);
    proves[p] = zeroed >= ZZERO_PROOF_ROWS;
    sectors_lost = sectors_lost || proves[p];
  }

  std::vector<Evidence> ev(picked.size());
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    for (z_ui32 q = 0; q < t.W;) {
      const bool zero = rx(j, q) == 0;
      z_ui32 r = q + 1;
      while (r < t.W && (rx(j, r) == 0) == zero) ++r;
      const z_ui32 len = r - q;
      // A run that goes on from a zero of the header column proven damage lies in the
      // same lost sectors, however short a piece of it the tile holds.
      bool proven = zero && q == 0 && has(t.head_proof, j);
      if (zero && len >= PROOF_RUN)
        for (z_ui32 p = q; p < r && !proven; ++p) proven = proves[p] && word(p)[j] != 0;
      for (z_ui32 p = q; p < r; ++p) {
        if (index[p] < 0 || has(lost(p), j)) continue;
        Evidence &e = ev[index[p]];
        if (zero && len >= ZERO_RUN) put(e.long_zero, j);
        if (proven || (zero && in_prefix(j, p))) put(e.proven, j);
      }
      q = r;
    }
    // Nonzero bytes side by side of columns that did not decode to a nonzero block:
    // what survives of sectors of data. Errors in a zero block beside data blocks
    // make no such run, however long the data's own.
    for (z_ui32 q = 0; q < t.W;) {
      if (rx(j, q) == 0 || trusted[q]) {
        ++q;
        continue;
      }
      z_ui32 r = q + 1;
      while (r < t.W && rx(j, r) != 0 && !trusted[r]) ++r;
      if (r - q >= DATA_RUN)
        for (z_ui32 p = q; p < r; ++p)
          if (index[p] >= 0 && !has(lost(p), j)) put(ev[index[p]].data, j);
      q = r;
    }
  }

  for (std::size_t i = 0; i < picked.size(); ++i) {
    const z_ui32 q = picked[i];
    const Evidence &e = ev[i];
    z_ui8 received[300] = {0};
    zgeom_gather(t.rows, t.pitch, q, received);
    std::vector<z_ui16> eras;
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
      if (has(e.proven, j) || has(lost(q), j)) eras.push_back(static_cast<z_ui16>(j));
    const z_ui32 nproven = count(e.proven);
    if (kind[q] == EMPTY) {
      // Zeros everywhere, proven damage in more rows than a nonzero block needs.
      if (eras.size() > ZGEOM_NPAR) {
        t.res[q] = Z_FAIL;
        std::memcpy(word(q), received, ZGEOM_COLUMN);
      }
      continue;
    }
    if (kind[q] == FAILED) {
      if (nproven == 0) continue;
      std::memcpy(word(q), received, ZGEOM_COLUMN);
      const z_ui16 rc = zburst_accept(rsc, word(q), eras, nullptr, 0);
      if (rc != Z_FAIL) t.res[q] = rc;
      continue;
    }
    if (nproven > 0) {
      // Zeros again would read the column's nonzero bytes as errors, which zeroed
      // sectors do not make: then the two readings cannot be told apart.
      z_ui8 data[300] = {0};
      std::memcpy(data, received, ZGEOM_COLUMN);
      t.res[q] = rsc.decode_eras(data, eras.data(), static_cast<z_ui32>(eras.size()));
      if (t.res[q] != Z_FAIL && zero_code(data)) t.res[q] = Z_FAIL;
      std::memcpy(word(q), t.res[q] == Z_FAIL ? received : data, ZGEOM_COLUMN);
      continue;
    }
    z_ui32 zeros = 0;
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) zeros += received[j] == 0 && !has(lost(q), j);
    if (sectors_lost && count(e.data) >= DATA_ROWS && 2 * count(e.long_zero) >= zeros) {
      t.res[q] = Z_FAIL;
      std::memcpy(word(q), received, ZGEOM_COLUMN);
    }
  }
}
