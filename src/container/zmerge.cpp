#include "zmerge.h"

#include <cstring>
#include <vector>
#include "zpool.h"

Zmerge_byte zmerge_byte(const Zmerge_say *says, unsigned n) {
  z_ui8 value[ZMERGE_MOST];
  unsigned votes[ZMERGE_MOST], kinds = 0, readings = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (says[i].missing) continue;
    ++readings;
    unsigned k = 0;
    while (k < kinds && value[k] != says[i].byte) ++k;
    if (k == kinds) {
      value[kinds] = says[i].byte;
      votes[kinds++] = 0;
    }
    ++votes[k];
  }
  if (kinds == 0) return Zmerge_byte{0, true};
  if (kinds == 1) return Zmerge_byte{value[0], false};
  // Readings that disagree: the value most copies read, when two or more do and no
  // other value has as many.
  unsigned best = 0;
  bool tie = false;
  for (unsigned k = 1; k < kinds; ++k) {
    if (votes[k] > votes[best]) {
      best = k;
      tie = false;
    } else if (votes[k] == votes[best]) {
      tie = true;
    }
  }
  if (votes[best] >= 2 && !tie) return Zmerge_byte{value[best], false};
  return Zmerge_byte{0, true};
}

namespace {
// What a copy reads over [a, b): 1 mostly nonzero bytes (three in four), -1 mostly
// zeros (one in four at most) or too few read (less than half), 0 between.
int leaning(const z_ui8 *read, const z_ui8 *missing, z_ui32 a, z_ui32 b) {
  z_ui32 have = 0, nonzero = 0;
  for (z_ui32 q = a; q < b; ++q) {
    if (missing[q]) continue;
    ++have;
    nonzero += read[q] != 0;
  }
  if (2 * have < b - a || 4 * nonzero <= have) return -1;
  return 4 * nonzero >= 3 * have ? 1 : 0;
}

struct Run {
  unsigned copy;
  z_ui32 a, b;
};

// The zeros of copy i over [a, b) that another copy proves damage, into proven:
// all of them where one copy reads mostly data there; where one reads data in part
// (a run of zeros lost that ends where the file's own zeros begin), each half on
// its own, down to single bytes.
void prove(const z_ui8 *const *reads, z_ui8 *const *missing, unsigned n, unsigned i, z_ui32 a, z_ui32 b,
           std::vector<Run> &proven) {
  bool part = false;
  for (unsigned o = 0; o < n; ++o) {
    if (o == i) continue;
    const int lean = leaning(reads[o], missing[o], a, b);
    if (lean > 0) {
      proven.push_back(Run{i, a, b});
      return;
    }
    part = part || lean == 0;
  }
  if (!part || b - a < 2) return;
  prove(reads, missing, n, i, a, a + (b - a) / 2, proven);
  prove(reads, missing, n, i, a + (b - a) / 2, b, proven);
}
}  // namespace

void zmerge_prove_zeros(const z_ui8 *const *reads, z_ui8 *const *missing, unsigned n, z_ui32 len) {
  if (n < 2) return;
  // The runs are found first and proven after, so that a run proven damage in one
  // copy still counts as zeros for the runs of the others.
  struct Proven {
    std::vector<Run> v;
  };
  std::vector<Run> &proven = zpool_local<Proven>().v;
  proven.clear();
  for (unsigned i = 0; i < n; ++i) {
    for (z_ui32 q = 0; q < len;) {
      // Zeros are rare in the rows of most data: the next one is looked for at once.
      const void *z = std::memchr(reads[i] + q, 0, len - q);
      if (!z) break;
      q = static_cast<z_ui32>(static_cast<const z_ui8 *>(z) - reads[i]);
      if (missing[i][q]) {
        // What a copy lacks reads as zero: the run of it skipped at once (a copy cut
        // short lacks whole rows).
        const void *have = std::memchr(missing[i] + q, 0, len - q);
        if (!have) break;
        q = static_cast<z_ui32>(static_cast<const z_ui8 *>(have) - missing[i]);
        continue;
      }
      z_ui32 e = q;
      while (e < len && reads[i][e] == 0 && !missing[i][e]) ++e;
      // Judged piece by piece: the zeros of two copies may overlap in part. One
      // copy that reads data there is enough: the zeros of sectors lost in several
      // copies would otherwise outvote it.
      for (z_ui32 x = q; e - q >= ZMERGE_ZERO_RUN && x < e; x += ZMERGE_PROOF_PIECE)
        prove(reads, missing, n, i, x, e - x < 2 * ZMERGE_PROOF_PIECE ? e : x + ZMERGE_PROOF_PIECE, proven);
      q = e;
    }
  }
  for (const Run &r : proven)
    for (z_ui32 p = r.a; p < r.b; ++p) missing[r.copy][p] = 1;
}

namespace {
void merge(const z_ui8 *const *reads, const z_ui8 *const *missing, unsigned n, z_ui32 len, z_ui8 *out,
           z_ui8 *erased) {
  if (n == 2) {
    // The usual case, without the tally and without branches: a byte mask each of
    // what copy a and copy b have, and of the erasures.
    const z_ui8 *a = reads[0], *b = reads[1], *ma = missing[0], *mb = missing[1];
    for (z_ui32 q = 0; q < len; ++q) {
      const z_ui8 ha = static_cast<z_ui8>(ma[q] ? 0 : 0xFF), hb = static_cast<z_ui8>(mb[q] ? 0 : 0xFF);
      const z_ui8 differ = static_cast<z_ui8>(a[q] != b[q] ? 0xFF : 0);
      const z_ui8 er = static_cast<z_ui8>((ha & hb & differ) | ~(ha | hb));
      out[q] = static_cast<z_ui8>(((a[q] & ha) | (b[q] & hb & ~ha)) & ~er);
      erased[q] = er & 1;
    }
    return;
  }
  Zmerge_say says[ZMERGE_MOST];
  for (z_ui32 q = 0; q < len; ++q) {
    // Most bytes: every copy reads them, alike.
    bool alike = true;
    for (unsigned i = 0; i < n && alike; ++i) alike = !missing[i][q] && reads[i][q] == reads[0][q];
    if (alike) {
      out[q] = reads[0][q];
      erased[q] = 0;
      continue;
    }
    for (unsigned i = 0; i < n; ++i) says[i] = Zmerge_say{reads[i][q], missing[i][q] != 0};
    const Zmerge_byte m = zmerge_byte(says, n);
    out[q] = m.byte;
    erased[q] = m.erased;
  }
}
}  // namespace

void zmerge_row(const z_ui8 *const *reads, const z_ui8 *const *missing, unsigned n, z_ui32 len, z_ui8 *out,
                z_ui8 *erased, int prefer) {
  merge(reads, missing, n, len, out, erased);
  if (prefer < 0 || static_cast<unsigned>(prefer) >= n) return;
  const z_ui8 *r = reads[prefer], *m = missing[prefer];
  for (z_ui32 q = 0; q < len; ++q)
    if (!m[q]) {
      out[q] = r[q];
      erased[q] = 0;
    }
}
