#include "zperem_prog.h"

#include <cinttypes>
#include <cstring>
#include "zgeom.h"
#include "zplat.h"

Z_perem_prog::Z_perem_prog(z_ui64 l, z_ui64 b, std::FILE *o)
    : len(l), blocks(b), out(o), pct(0), next(0), last_due(false) {
  last[0] = 0;
}

// Share of the plain bytes before block k, in whole percent.
z_ui32 Z_perem_prog::percent(z_ui64 k) const { return static_cast<z_ui32>(k * ZGEOM_BLOCK * 100 / len); }

// Blocks come in order, and the percentage only grows: it changes first at the
// block `next`, so most blocks cost one comparison.
bool Z_perem_prog::due(z_ui64 k) {
  if (k == 0 || k >= next) {
    pct = percent(k);
    // The first block whose percentage exceeds pct: 12,800 k >= (pct + 1) len.
    next = ((static_cast<z_ui64>(pct) + 1) * len + 12799) / 12800;
    return true;
  }
  return k + 1 == blocks;
}

void Z_perem_prog::show(const char *line) {
  if (std::strcmp(line, last) == 0) return;
  std::snprintf(last, sizeof last, "%s", line);
  if (!out) return;
  std::fputs(line, out);
  std::fflush(out);
  zplat_progress_shown(out);
}

void Z_perem_prog::code_block(z_ui64 k) {
  if (!due(k)) return;
  char line[160];
  std::snprintf(line, sizeof line, "\rCode %2.2d%%", static_cast<int>(pct));
  show(line);
}

void Z_perem_prog::code_blocks(z_ui64 from, z_ui64 to) {
  for (z_ui64 k = from; k < to;) {
    code_block(k);
    k = next_due(k);
  }
}

// After block k, the next block with a line: the first of a higher percentage, or
// the last.
z_ui64 Z_perem_prog::next_due(z_ui64 k) const {
  const z_ui64 line = next < blocks - 1 ? next : blocks - 1;
  return line > k ? line : k + 1;
}

void Z_perem_prog::decode_block(z_ui64 k, z_ui64 corrected, z_ui64 failed) {
  if (!due(k)) return;
  if (k + 1 == blocks) {
    last_due = true;
    return;
  }
  decode_again(k, corrected, failed);
}

void Z_perem_prog::decode_blocks(z_ui64 from, z_ui64 to, z_ui64 corrected, z_ui64 failed) {
  for (z_ui64 k = from; k < to;) {
    decode_block(k, corrected, failed);
    k = next_due(k);
  }
}

void Z_perem_prog::finish(z_ui64 corrected, z_ui64 failed) {
  if (last_due) decode_again(blocks - 1, corrected, failed);
  last_due = false;
}

void Z_perem_prog::decode_again(z_ui64 k, z_ui64 corrected, z_ui64 failed) {
  char line[160];
  std::snprintf(line, sizeof line, "\rDecode %2.2d%%  Error corrected=%" PRIu64 "  Non correctable block=%" PRIu64,
                static_cast<int>(percent(k)), corrected, failed);
  show(line);
}
