// Progress lines of the container. A block's line is shown for the first block,
// whenever its percentage differs from the previous block's, and for the last one,
// and never twice in a row; each is flushed so that a terminal shows it at once.
#ifndef ZPEREM_PROG_H
#define ZPEREM_PROG_H

#include "ztype.h"

class Z_perem_prog {
 public:
  explicit Z_perem_prog(z_ui32 len);
  // Data block k (0-based) has been coded. Blocks are reported in order.
  void code_block(z_ui32 k);
  // Data block k has been decoded; the counters as they stand after it.
  void decode_block(z_ui32 k, z_ui64 corrected, z_ui64 failed);

 private:
  z_ui32 percent(z_ui32 k) const;
  bool due(z_ui32 k);
  void show(const char *line);

  z_ui32 len;
  z_ui32 blocks;
  z_ui32 pct;   // percentage of the last block looked at
  z_ui32 next;  // first block with a higher percentage
  char last[160];
};

#endif
