// Progress lines of the container. A block's line is shown for the first block,
// whenever its percentage differs from the previous block's, and for the last one,
// and never twice in a row; each is flushed so that a terminal shows it at once.
// The last block's line of a decode waits for the verdict: its counts are the
// verdict's, what the run reports.
// Blocks are counted over the whole plain length the lines describe, which may be
// more than one image.
#ifndef ZPEREM_PROG_H
#define ZPEREM_PROG_H

#include <cstdio>
#include "ztype.h"

class Z_perem_prog {
 public:
  // Lines for `len` plain bytes in `blocks` data blocks, written to `out` (none
  // when it is null).
  Z_perem_prog(z_ui64 len, z_ui64 blocks, std::FILE *out);
  // Data block k (0-based, over the whole length) has been coded. Blocks are
  // reported in order.
  void code_block(z_ui64 k);
  // Blocks from .. to - 1 have been coded: the lines code_block shows for each of
  // them in turn, at the cost of those lines alone.
  void code_blocks(z_ui64 from, z_ui64 to);
  // Data block k has been decoded; the counters as they stand after it. The last
  // block's line waits for finish.
  void decode_block(z_ui64 k, z_ui64 corrected, z_ui64 failed);
  // Blocks from .. to - 1 have been decoded, the counters the same after each: the
  // lines decode_block shows for each of them in turn, at the cost of those lines.
  void decode_blocks(z_ui64 from, z_ui64 to, z_ui64 corrected, z_ui64 failed);
  // The verdict on the whole run is known: the last block's line, if it was
  // decoded, with the verdict's counters.
  void finish(z_ui64 corrected, z_ui64 failed);
  // Shows the line of block k again with new counters, when they changed after the
  // block was first reported.
  void decode_again(z_ui64 k, z_ui64 corrected, z_ui64 failed);

 private:
  z_ui32 percent(z_ui64 k) const;
  bool due(z_ui64 k);
  z_ui64 next_due(z_ui64 k) const;
  void show(const char *line);

  z_ui64 len;
  z_ui64 blocks;
  std::FILE *out;
  z_ui32 pct;   // percentage of the last block looked at
  z_ui64 next;  // first block with a higher percentage
  char last[160];
  bool last_due;  // the last block was decoded, its line not shown yet
};

#endif
