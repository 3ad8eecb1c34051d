#include "zperem_prog.h"
#include "zperem_bulk.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

Z_perem_prog::Z_perem_prog(z_ui32 l) : len(l), blocks(zperem_blocks(l)), pct(0), next(0) {
  last[0] = 0;
}

// Share of the plain bytes before block k, in whole percent.
z_ui32 Z_perem_prog::percent(z_ui32 k) const {
  return static_cast<z_ui32>(static_cast<z_ui64>(k) * 128 * 100 / len);
}

// Blocks come in order, and the percentage only grows: it changes first at the
// block `next`, so most blocks cost one comparison.
bool Z_perem_prog::due(z_ui32 k) {
  if (k == 0 || k >= next) {
    pct = percent(k);
    // The first block whose percentage exceeds pct: 12,800 k >= (pct + 1) len.
    next = static_cast<z_ui32>(((static_cast<z_ui64>(pct) + 1) * len + 12799) / 12800);
    return true;
  }
  return k + 1 == blocks;
}

void Z_perem_prog::show(const char *line) {
  if (std::strcmp(line, last) == 0) return;
  std::snprintf(last, sizeof last, "%s", line);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void Z_perem_prog::code_block(z_ui32 k) {
  if (!due(k)) return;
  char line[160];
  std::snprintf(line, sizeof line, "\rCode %2.2d%%", static_cast<int>(pct));
  show(line);
}

void Z_perem_prog::decode_block(z_ui32 k, z_ui64 corrected, z_ui64 failed) {
  if (!due(k)) return;
  char line[160];
  std::snprintf(line, sizeof line, "\rDecode %2.2d%%  Error corrected=%" PRIu64 "  Non correctable block=%" PRIu64,
                static_cast<int>(pct), corrected, failed);
  show(line);
}
