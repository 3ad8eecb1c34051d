#include "zdecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "zgeom.h"
#include "zverdict.h"

void Zmemory_source::read(z_ui64 off, z_ui32 n, z_ui8 *buf) const {
  const z_ui64 have = off < size ? size - off : 0;
  const z_ui32 m = have < n ? static_cast<z_ui32>(have) : n;
  if (m > 0) std::memcpy(buf, bytes + off, m);
  std::memset(buf + m, 0, n - m);
}

void zdecoder_columns(const Zimage_source &src, z_ui32 depth, z_ui32 c, z_ui32 w, z_ui32 rows, z_ui8 *out) {
  std::vector<z_ui8> row(w);
  for (z_ui32 j = 0; j < rows; ++j) {
    src.read(zgeom_offset(j, c, depth), w, row.data());
    for (z_ui32 q = 0; q < w; ++q) out[static_cast<std::size_t>(q) * rows + j] = row[q];
  }
}

bool Zmemory_sink::write(z_ui32 c, const z_ui8 *bytes, z_ui64 n) {
  const z_ui64 off = zgeom_plain_offset(c);
  if (off > len || n > len - off) return false;
  std::memcpy(plain + off, bytes, static_cast<std::size_t>(n));
  return true;
}

namespace {
// Columns whose data rows are read at a time for a patch.
const z_ui32 PATCH_COLUMNS = 4096;
}  // namespace

bool zdecoder_patch(const Z_verdict &v, const Zimage_source &src, z_ui32 depth, z_ui64 len, Zplain_sink &sink) {
  bool ok = true;
  std::vector<z_ui8> plain;
  v.patch([&](z_ui32 c, const z_ui8 *bytes, z_ui32 n) { ok = ok && sink.write(c, bytes, n); },
          [&](z_ui32 c1, z_ui32 c2) {
            for (z_ui32 c = c1; c <= c2 && ok; c += PATCH_COLUMNS) {
              const z_ui32 w = c2 - c + 1 < PATCH_COLUMNS ? c2 - c + 1 : PATCH_COLUMNS;
              plain.resize(static_cast<std::size_t>(ZGEOM_BLOCK) * w);
              zdecoder_columns(src, depth, c, w, ZGEOM_BLOCK, plain.data());
              const z_ui64 n = std::min<z_ui64>(len - zgeom_plain_offset(c), plain.size());
              ok = sink.write(c, plain.data(), n);
            }
          });
  return ok;
}
