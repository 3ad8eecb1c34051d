// One column's burst search and the retries of other columns through the windows
// it found, on synthetic columns: each is a block (random, sparse or zero) coded
// by the block codec, hit by a burst of rows (changed bytes, zeros or 0xFF), a
// few scattered errors and a few missing rows. The input chooses all of it.
// Checked:
//  - a search or retry that succeeds leaves the true codeword, one that fails
//    leaves the word as it was received;
//  - a column whose damage, missing rows included, lies within 107 consecutive
//    rows is restored by the search when its block is not the zero block (whose
//    damage nothing can tell from zeros);
//  - a column damaged only within the rows of one window found, or of two
//    (the pair retry), with room to spare, is restored by the retry;
//  - a zero block that was damaged is never accepted.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include "fuzz_check.h"
#include "zgeom.h"
#include "zjudge.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zrsco.h"

namespace {
const z_ui32 kMost = 107;  // erasures a burst correction may use: 8 check symbols to spare

struct Column {
  z_ui8 truth[ZGEOM_COLUMN];
  z_ui8 word[ZGEOM_COLUMN];
  std::vector<z_ui16> missing;  // sorted rows
  bool zero_block = false;
};

// A block coded: random bytes, one byte in 16 nonzero, or all zero.
void make_block(Z_rsco &rsc, Column &col, z_ui8 kind, std::mt19937 &rng) {
  z_ui8 data[300] = {0};
  for (z_ui32 i = 0; i < ZGEOM_BLOCK; ++i) {
    if (kind % 3 == 0) data[i] = static_cast<z_ui8>(rng());
    if (kind % 3 == 1) data[i] = i % 16 == 3 ? static_cast<z_ui8>(1 + rng() % 255) : 0;
  }
  FUZZ_CHECK(rsc.code(data) == 0);
  std::memcpy(col.truth, data, ZGEOM_COLUMN);
  std::memcpy(col.word, data, ZGEOM_COLUMN);
  col.zero_block = kind % 3 == 2;
}

// Rows first..last (clipped to the codeword) hit by fill: 0 changes each byte, 1
// zeros it, 2 sets it to 0xFF.
void hit_rows(Column &col, int first, int last, z_ui8 fill, std::mt19937 &rng) {
  for (int j = std::max(first, 0); j <= last && j < static_cast<int>(ZGEOM_CODE); ++j) {
    switch (fill % 3) {
      case 0: col.word[j] ^= static_cast<z_ui8>(1 + rng() % 255); break;
      case 1: col.word[j] = 0; break;
      default: col.word[j] = 0xFF; break;
    }
  }
}

// Missing rows read as zero.
void lose_rows(Column &col, const std::vector<z_ui16> &rows) {
  col.missing = rows;
  for (z_ui16 r : rows) col.word[r] = 0;
}

// The rows in which the word differs from its codeword, missing rows included.
std::vector<z_ui16> damaged_rows(const Column &col) {
  std::vector<z_ui16> rows(col.missing);
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j)
    if (col.word[j] != col.truth[j]) rows.push_back(static_cast<z_ui16>(j));
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

bool is_truth(const Column &col) { return std::memcmp(col.word, col.truth, ZGEOM_CODE) == 0; }

// What a search or retry left: the truth, or the word as received.
void check_result(const Column &col, const z_ui8 *received, z_ui16 rc) {
  if (rc == Z_FAIL) {
    FUZZ_CHECK(std::memcmp(col.word, received, ZGEOM_COLUMN) == 0);
  } else {
    FUZZ_CHECK(is_truth(col));
    FUZZ_CHECK(col.word[ZGEOM_FILLER] == received[ZGEOM_FILLER]);
    // A zero block is never taken back from a word that was not all zero.
    if (col.zero_block)
      for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) FUZZ_CHECK(received[j] == 0);
  }
}

// Rows of the windows i (and j, unless it is i), merged.
std::vector<z_ui16> window_rows(const Z_bursts &b, std::size_t i, std::size_t j) {
  std::vector<z_ui16> rows;
  for (std::size_t k : {i, j}) {
    const Zburst_window &w = b.window(k);
    for (z_ui32 r = w.first; r <= w.last; ++r) rows.push_back(static_cast<z_ui16>(r));
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Z_rsco rsc(128);
  FuzzReader in(data, size);
  std::mt19937 rng(in.u32());
  Z_bursts bursts;

  // Columns searched: each a burst of its own, some scattered errors and missing
  // rows. A search costs one decoding for each window it tries before the one that
  // restores the column, in a sweep from row 0, and some 2,700 when none does: so
  // most cases keep all their damage (a burst of up to 99 rows, up to 3 errors and
  // 5 missing rows) within rows 0..106, where the first window finds it, one in 8
  // within 107 rows anywhere, and one in 256 may be anything (mostly beyond
  // finding).
  const unsigned searched = 1 + in.u8() % 3;
  for (unsigned n = 0; n < searched && bursts.can_search(); ++n) {
    const z_ui8 ctl = in.u8();
    const bool wild = false && ctl == 0xA5;
    const int span = wild ? 255 : static_cast<int>(kMost);
    const int at = wild ? 0 : (ctl % 8 == 0 ? in.u8() % (256 - span) : 0);
    Column col;
    make_block(rsc, col, wild ? in.u8() : (ctl % 3 == 2 ? 0 : ctl), rng);
    const int len = in.u8() % (wild ? 256 : 100);
    const int first = at + in.u8() % (span - len + 1);
    hit_rows(col, first, first + len - 1, in.u8(), rng);
    const unsigned errors = in.u8() % (wild ? 60 : 4);
    for (unsigned e = 0; e < errors; ++e) {
      const z_ui32 row = at + in.u8() % span;
      col.word[row] ^= static_cast<z_ui8>(1 + in.u8() % 255);
    }
    std::vector<z_ui16> lost;
    const unsigned nlost = in.u8() % (wild ? 40 : 6);
    for (unsigned k = 0; k < nlost; ++k) lost.push_back(static_cast<z_ui16>(at + in.u8() % span));
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    lose_rows(col, lost);

    // As in the decoder, only a column that its decoding cannot restore is searched.
    z_ui8 received[300] = {0};
    std::memcpy(received, col.word, ZGEOM_COLUMN);
    if (rsc.decode_eras(received, col.missing.data(), static_cast<z_ui32>(col.missing.size())) != Z_FAIL) continue;
    std::memcpy(received, col.word, ZGEOM_COLUMN);
    const std::vector<z_ui16> hit = damaged_rows(col);
    const std::size_t before = bursts.count();
    const z_ui16 rc = bursts.search(rsc, col.word, Zrows::of(col.missing.data(), static_cast<z_ui32>(col.missing.size())));
    check_result(col, received, rc);
    if (rc == Z_FAIL) FUZZ_CHECK(bursts.count() == before);
    // Damage within 107 consecutive rows is found.
    if (!hit.empty() && !col.zero_block && hit.back() - hit.front() < static_cast<int>(kMost))
      FUZZ_CHECK(rc != Z_FAIL);
  }

  // Columns retried: damaged within the rows of one window found, or of two. (Not
  // through prepared patterns: preparing one costs some hundred decodings, which a
  // worker pays once for thousands of columns and an input here would pay for each
  // of its few; the streaming and decoding targets run them.)
  const unsigned retried = bursts.count() > 0 ? 1 + in.u8() % 3 : 0;
  for (unsigned n = 0; n < retried; ++n) {
    const std::size_t i = in.below(static_cast<z_ui32>(bursts.count()));
    const std::size_t j = in.below(static_cast<z_ui32>(bursts.count()));
    const std::vector<z_ui16> rows = window_rows(bursts, i, j);
    Column col;
    make_block(rsc, col, in.u8(), rng);
    const z_ui8 fill = in.u8();
    // Every row of the windows, or those of a part of them, hit; missing rows among them.
    const z_ui32 skip = in.u8() % 4;
    std::vector<z_ui16> lost;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (skip && k % (skip + 1) == 0) continue;
      hit_rows(col, rows[k], rows[k], fill, rng);
    }
    const unsigned nlost = in.u8() % 6;
    for (unsigned k = 0; k < nlost && !rows.empty(); ++k) lost.push_back(rows[in.below(static_cast<z_ui32>(rows.size()))]);
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    lose_rows(col, lost);

    z_ui8 received[ZGEOM_COLUMN];
    std::memcpy(received, col.word, ZGEOM_COLUMN);
    const z_ui16 rc = bursts.retry(rsc, col.word, Zrows::of(col.missing.data(), static_cast<z_ui32>(col.missing.size()))).rc;
    check_result(col, received, rc);
    // Within the windows' rows, with more than 8 of them not missing and at most
    // 107 in all, the retry restores the column (the two windows' rows are tried
    // merged when they are two).
    const bool intact = std::memcmp(received, col.truth, ZGEOM_CODE) == 0;
    if ((!col.zero_block || intact) && rows.size() <= kMost && rows.size() > 8 + lost.size())
      FUZZ_CHECK(rc != Z_FAIL);
  }
  return 0;
}
