#include "zzero.h"

#include <cstring>
#include <vector>
#include "zgeneral.h"
#include "zgeom.h"
#include "zrsco.h"

namespace {
// Zeros in a row this long are a run that lost sectors may have left.
const z_ui32 ZERO_RUN = 8;
// Nonzero bytes in a row this long are data, not a stray error.
const z_ui32 DATA_RUN = 4;
// Rows of data a column must show before its zeros are doubted.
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
  // The suspects, and the columns whose decoding can prove a run: a nonzero block.
  std::vector<int> suspect(t.W, -1);
  std::vector<char> trusted(t.W, 0);
  std::vector<z_ui32> suspects;
  for (z_ui32 q = 0; q < t.W; ++q) {
    if (t.res[q] == Z_FAIL) continue;
    if (!zero_code(word(q))) {
      trusted[q] = 1;
      continue;
    }
    z_ui8 received[ZGEOM_COLUMN];
    zgeom_gather(t.rows, t.pitch, q, received);
    if (zzero_suspect(received, word(q))) {
      suspect[q] = static_cast<int>(suspects.size());
      suspects.push_back(q);
    }
  }
  if (suspects.empty()) return;

  std::vector<Evidence> ev(suspects.size());
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
    for (z_ui32 q = 0; q < t.W;) {
      const bool zero = rx(j, q) == 0;
      z_ui32 r = q + 1;
      while (r < t.W && (rx(j, r) == 0) == zero) ++r;
      const z_ui32 len = r - q;
      // A run that goes on from a zero of the header column proven damage lies in the
      // same lost sector, however short a piece of it the tile holds.
      bool proven = zero && q == 0 && has(t.head_proof, j);
      if (zero && len >= ZERO_RUN)
        for (z_ui32 p = q; p < r && !proven; ++p) proven = trusted[p] && word(p)[j] != 0;
      for (z_ui32 p = q; p < r; ++p) {
        if (suspect[p] < 0 || has(lost(p), j)) continue;
        Evidence &e = ev[suspect[p]];
        if (zero && len >= ZERO_RUN) put(e.long_zero, j);
        if (proven) put(e.proven, j);
        if (!zero && len >= DATA_RUN) put(e.data, j);
      }
      q = r;
    }
  }

  for (std::size_t i = 0; i < suspects.size(); ++i) {
    const z_ui32 q = suspects[i];
    const Evidence &e = ev[i];
    z_ui8 received[300] = {0};
    zgeom_gather(t.rows, t.pitch, q, received);
    if (count(e.proven) > 0) {
      // The proven zeros, and what could not be had, as erasures.
      std::vector<z_ui16> eras;
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
        if (has(e.proven, j) || has(lost(q), j)) eras.push_back(static_cast<z_ui16>(j));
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
    if (count(e.data) >= DATA_ROWS && 2 * count(e.long_zero) >= zeros) {
      t.res[q] = Z_FAIL;
      std::memcpy(word(q), received, ZGEOM_COLUMN);
    }
  }
}
