/*
 * Writes and reads back a row of short records, each holding its position in the row, the image's
 * length and digest, and a check. One function generates a stretch of that row, another collects
 * the records that pass the check from received bytes, and the last takes those records, picks the
 * length and digest with the most copies and measures how far they lie from their expected
 * offsets.
 */
#include "zfiller.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include "zdigest.h"
#include "zgeneral.h"
#include "zgeom.h"

namespace {
const z_ui8 MARK[4] = {0xF1, 0x76, 0x78, 0x01};
const z_ui32 CHECKED = 20;  // bytes the check covers

void put64(z_ui8 *p, z_ui64 v) {
  z_put32(p, static_cast<z_ui32>(v));
  z_put32(p + 4, static_cast<z_ui32>(v >> 32));
}

z_ui64 get64(const z_ui8 *p) { return z_get32(p) | static_cast<z_ui64>(z_get32(p + 4)) << 32; }

z_ui32 check_of(const z_ui8 *r) { return static_cast<z_ui32>(Z_digest::of(r, CHECKED)); }

void record(z_ui32 position, z_ui32 length, z_ui64 digest, z_ui8 *r) {
  std::memcpy(r, MARK, 4);
  z_put32(r + 4, position);
  z_put32(r + 8, length);
  put64(r + 12, digest);
  // Goes last: the check covers the 20 bytes written above (4 + 4 + 4 + 8).
  z_put32(r + 20, check_of(r));
}
}  // namespace

// The stretch may start or end inside a record: byte c of the row is byte c % ZFILLER_RECORD of
// record c / ZFILLER_RECORD, which is rebuilt only when that quotient changes.
void zfiller_bytes(z_ui32 length, z_ui64 digest, z_ui32 from, z_ui32 n, z_ui8 *out) {
  z_ui8 r[ZFILLER_RECORD];
  z_ui32 have = 0xFFFFFFFFu;  // the record in r
  for (z_ui32 i = 0; i < n; ++i) {
    const z_ui32 c = from + i, k = c / ZFILLER_RECORD;
    if (k != have) {
      record(k * ZFILLER_RECORD, length, digest, r);
      have = k;
    }
    out[i] = r[c % ZFILLER_RECORD];
  }
}

void zfiller_scan(const z_ui8 *bytes, std::size_t n, z_ui64 base, std::vector<Zfiller_record> &out) {
  for (std::size_t i = 0; i + ZFILLER_RECORD <= n;) {
    // Looks only at starts that leave room for a whole record; the loop condition keeps this count
    // at least 1.
    const void *m = std::memchr(bytes + i, MARK[0], n - ZFILLER_RECORD + 1 - i);
    if (!m) return;
    i = static_cast<const z_ui8 *>(m) - bytes;
    const z_ui8 *r = bytes + i;
    // A length past the format's maximum is no image's, whatever its check.
    if (std::memcmp(r, MARK, 4) == 0 && z_get32(r + 20) == check_of(r) && z_get32(r + 8) <= ZGEOM_MAX_PLAIN) {
      out.push_back(Zfiller_record{base + i, z_get32(r + 4), z_get32(r + 8), get64(r + 12)});
      i += ZFILLER_RECORD;
      continue;
    }
    // One byte on, not a whole record, since a real record may begin inside a false match.
    ++i;
  }
}

Zfiller zfiller_judge(const std::vector<Zfiller_record> &found, z_ui64 image) {
  Zfiller f;
  // A clean row of a large image holds hundreds of thousands of records: count each
  // distinct (length, digest) once, keeping where it was first found for ties.
  struct Tally {
    std::size_t first;
    z_ui32 n;
  };
  std::map<std::pair<z_ui32, z_ui64>, Tally> tally;
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto it = tally.emplace(std::make_pair(found[i].length, found[i].digest), Tally{i, 0}).first;
    ++it->second.n;
  }
  // An index past the end means no winner, which is what an empty list leaves.
  std::size_t best = found.size();
  z_ui32 best_n = 0;
  for (const auto &t : tally)
    if (t.second.n > best_n || (t.second.n == best_n && t.second.first < best)) {
      best_n = t.second.n;
      best = t.second.first;
    }
  if (best == found.size()) return f;
  f.copies = best_n;
  f.length = found[best].length;
  f.digest = found[best].digest;
  for (const auto &t : tally) {
    if (t.second.first == best) continue;
    Zfiller_claim c;
    c.length = t.first.first;
    c.digest = t.first.second;
    c.copies = t.second.n;
    f.others.push_back(c);
  }
  // Sorted before the cut, so the claims with the most copies are kept; equal counts stay in the
  // map's order, by length and then digest.
  std::stable_sort(f.others.begin(), f.others.end(),
                   [](const Zfiller_claim &a, const Zfiller_claim &b) { return a.copies > b.copies; });
  if (f.others.size() > ZFILLER_OTHERS) f.others.resize(ZFILLER_OTHERS);
  const z_ui64 row = image + static_cast<z_ui64>(ZGEOM_FILLER) * zgeom_depth(f.length);
  bool first = true;
  for (const Zfiller_record &r : found) {
    if (r.length != f.length || r.digest != f.digest) continue;
    // Signed, as a record can lie before its place: with the row at 1000, position 48 found at
    // 1050 gives 2, at 1045 gives -3.
    const long long s = static_cast<long long>(r.at) - static_cast<long long>(row + r.position);
    if (first) f.shift = s;
    f.shift_varies = f.shift_varies || s != f.shift;
    first = false;
  }
  return f;
}
