// The decoder of one image, the one way both decode paths take (the whole image
// in memory and the streaming bands). It reads the image through a source and
// writes the restored bytes through a sink.
#ifndef ZDECODER_H
#define ZDECODER_H

#include <cstddef>
#include "ztype.h"

class Z_verdict;

// The bytes of an image as received, at the image's own offsets (realigned where
// its bytes were shifted).
class Zimage_source {
 public:
  virtual ~Zimage_source() {}
  // n bytes at off into buf; what lies beyond the bytes received reads as zero, and
  // so does what could not be had.
  virtual void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const = 0;
  // The image's bytes held in memory, when they are and reach to at least `n`;
  // otherwise null.
  virtual const z_ui8 *held(z_ui64 n) const {
    (void)n;
    return nullptr;
  }
};

// An image held in memory: `size` bytes received, nothing behind them.
class Zmemory_source : public Zimage_source {
 public:
  Zmemory_source(const z_ui8 *bytes, z_ui64 size) : bytes(bytes), size(size) {}
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const override;
  const z_ui8 *held(z_ui64 n) const override { return n <= size ? bytes : nullptr; }

 private:
  const z_ui8 *bytes;
  z_ui64 size;
};

// Where the restored bytes of an image go, at their offsets in its plain bytes.
class Zplain_sink {
 public:
  virtual ~Zplain_sink() {}
  // n restored bytes from the first plain byte of data column c on (of c and the
  // columns after it); false when they could not be written.
  virtual bool write(z_ui32 c, const z_ui8 *bytes, z_ui64 n) = 0;
  // Whether bytes written can be written again: false for an output that takes
  // them only in order, where the reading that went out stands.
  virtual bool rewrites() const { return true; }
};

// The restored bytes in memory: `len` of them at plain.
class Zmemory_sink : public Zplain_sink {
 public:
  Zmemory_sink(z_ui8 *plain, z_ui64 len) : plain(plain), len(len) {}
  bool write(z_ui32 c, const z_ui8 *bytes, z_ui64 n) override;

 private:
  z_ui8 *plain;
  z_ui64 len;
};

// Rows 0 .. rows - 1 of the columns c .. c + w - 1 of an image of depth `depth` as
// the source has them, column by column: `rows` bytes a column into out. Rows
// 0..127 of a data column are its plain bytes as received; all 256, its word.
void zdecoder_columns(const Zimage_source &src, z_ui32 depth, z_ui32 c, z_ui32 w, z_ui32 rows, z_ui8 *out);

// The bytes of the reading that stands put in place of those of the reading that
// went out (Z_verdict::patch), into the sink: kept bytes as they are, blocks the
// rules left as received from the data rows the source has, of an image of depth
// `depth` and `len` plain bytes. False when a write fails.
bool zdecoder_patch(const Z_verdict &v, const Zimage_source &src, z_ui32 depth, z_ui64 len, Zplain_sink &sink);

#endif
