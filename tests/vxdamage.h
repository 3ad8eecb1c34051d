// Damage for the tests that compare two ways of decoding: kinds of damage done to
// an image, and the thread counts to compare over.
#ifndef VXDAMAGE_H
#define VXDAMAGE_H

#include <algorithm>
#include <random>
#include <vector>

#include "zgeom.h"
#include "zplat.h"

namespace vxdamage {

typedef std::vector<z_ui8> Bytes;

inline Bytes random_bytes(size_t n, std::mt19937 &rng) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<z_ui8>(rng());
  return b;
}

// 1, 2 and 3 workers, and one per CPU.
inline std::vector<unsigned> thread_counts() {
  std::vector<unsigned> t = {1, 2, 3};
  if (zplat_cpus() > 3) t.push_back(zplat_cpus());
  return t;
}

// k errors in distinct rows of column c of an image, drawn at random.
inline void errors_in_column(Bytes &img, size_t c, z_ui32 k, std::mt19937 &rng) {
  const size_t depth = img.size() / ZGEOM_COLUMN;
  std::vector<z_ui32> rows(255);
  for (z_ui32 j = 0; j < 255; ++j) rows[j] = j;
  std::shuffle(rows.begin(), rows.end(), rng);
  for (z_ui32 e = 0; e < k; ++e) img[rows[e] * depth + c] ^= static_cast<z_ui8>(1 + rng() % 255);
}

// FEW: none, one or two errors a column (the closed forms); BOUND: 57 or 58 in
// every other column (the bound and just past it); BUDGET: a burst of 100 rows and
// 5 wrong bytes besides in every column, which no window restores: the searches
// past the bound spend the image's budget. GARBAGE: a quarter of the image's 4 KiB
// sectors overwritten with random bytes; LONG_BURST: 112 rows of random bytes. Both
// restore only through the joint location of neighbouring columns.
enum Kind { NONE, BURST, SCATTERED, BEYOND, HEADER, NOISE, FEW, BOUND, BUDGET, GARBAGE, LONG_BURST, ROWS, ROWS_MIXED };

// Damages the image of a plain length len.
inline void damage(Bytes &img, size_t len, Kind kind, std::mt19937 &rng) {
  const z_ui32 kper = zgeom_depth(len);
  const z_ui32 blocks = zgeom_blocks(len);
  switch (kind) {
    case NONE:
      break;
    case BURST: {
      size_t burst = 57u * kper, start = rng() % (img.size() - burst + 1);
      for (size_t i = start; i < start + burst; ++i) img[i] = static_cast<z_ui8>(rng());
      break;
    }
    case SCATTERED:
      for (z_ui32 c = 0; c <= blocks; ++c)
        for (z_ui32 e = rng() % 58; e > 0; --e)
          img[static_cast<size_t>(rng() % 255) * kper + c] ^= static_cast<z_ui8>(1 + rng() % 255);
      break;
    case BEYOND:  // some columns far past the bound, some a little past, one with a checksum-only mismatch
      for (z_ui32 c = 1; c <= blocks; c += 1 + rng() % 40) {
        z_ui32 e = 58 + rng() % 60;
        for (z_ui32 i = 0; i < e; ++i)
          img[static_cast<size_t>(rng() % 255) * kper + c] ^= static_cast<z_ui8>(1 + rng() % 255);
      }
      break;
    case HEADER:  // the header column beyond correction, most length words intact
      for (z_ui32 j = 120; j < 255; ++j) img[static_cast<size_t>(j) * kper] ^= 0xA5;
      for (z_ui32 k = 0; k < 3; ++k) img[static_cast<size_t>(4 * k) * kper] ^= 0x01;
      break;
    case NOISE:
      for (auto &x : img) x = static_cast<z_ui8>(rng());
      break;
    case FEW:
      for (z_ui32 c = 0; c <= blocks; ++c) errors_in_column(img, c, rng() % 3, rng);
      break;
    case BOUND:
      for (z_ui32 c = 1; c <= blocks; c += 2) errors_in_column(img, c, 57 + rng() % 2, rng);
      break;
    case GARBAGE:
      for (size_t at = 0; at < img.size(); at += 4096)
        if (rng() % 4 == 0)
          for (size_t i = at; i < std::min(img.size(), at + 4096); ++i) img[i] = static_cast<z_ui8>(rng());
      break;
    case LONG_BURST: {
      size_t burst = 112u * kper, start = rng() % (img.size() - burst + 1);
      for (size_t i = start; i < start + burst; ++i) img[i] = static_cast<z_ui8>(rng());
      break;
    }
    case ROWS:  // rows 60 .. 159 of every column garbage
      for (size_t i = 60u * kper; i < 160u * kper; ++i) img[i] = static_cast<z_ui8>(rng());
      break;
    case ROWS_MIXED:  // the same over the first half; then, by runs of 512 columns, the same rows,
                      // one row fewer, the same rows and a stray error in every seventh column, 0xFF
      for (z_ui32 c = 0; c < kper; ++c) {
        const z_ui32 run = c < kper / 2 ? 0 : c / 512 % 4;
        for (z_ui32 j = run == 1 ? 61 : 60; j < 160; ++j)
          img[static_cast<size_t>(j) * kper + c] = run == 3 ? 0xFF : static_cast<z_ui8>(rng());
        if (run == 2 && c % 7 == 0) img[static_cast<size_t>(200) * kper + c] ^= 0x5A;
      }
      break;
    case BUDGET:
      for (size_t i = 60u * kper; i < 160u * kper; ++i) img[i] = static_cast<z_ui8>(rng());
      for (z_ui32 c = 0; c < kper; ++c)
        for (z_ui32 e = 0; e < 5; ++e) {
          const z_ui32 j = rng() % 155;
          img[static_cast<size_t>(j < 60 ? j : j + 100) * kper + c] ^= static_cast<z_ui8>(1 + rng() % 255);
        }
      break;
  }
}

}  // namespace vxdamage

#endif
