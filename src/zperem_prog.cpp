#include "zperem_prog.h"
#include "zperem_bulk.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

Z_perem_prog::Z_perem_prog(z_ui32 l) : len(l), blocks(zperem_blocks(l)) {
  last[0] = 0;
}

// Share of the plain bytes before block k, in whole percent.
z_ui32 Z_perem_prog::percent(z_ui32 k) const {
  return static_cast<z_ui32>(static_cast<z_ui64>(k) * 128 * 100 / len);
}

bool Z_perem_prog::due(z_ui32 k) const {
  return k == 0 || k + 1 == blocks || percent(k) != percent(k - 1);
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
  std::snprintf(line, sizeof line, "\rCode %2.2d%%", static_cast<int>(percent(k)));
  show(line);
}

void Z_perem_prog::decode_block(z_ui32 k, z_ui64 corrected, z_ui64 failed) {
  if (!due(k)) return;
  char line[160];
  std::snprintf(line, sizeof line, "\rDecode %2.2d%%  Error corrected=%" PRIu64 "  Non correctable block=%" PRIu64,
                static_cast<int>(percent(k)), corrected, failed);
  show(line);
}
