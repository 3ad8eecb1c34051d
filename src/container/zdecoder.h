// The decoder of one image, the one way both decode paths take (the whole image
// in memory and the streaming bands). It reads the image through a source and
// writes the restored bytes through a sink.
#ifndef ZDECODER_H
#define ZDECODER_H

#include <cstddef>
#include "zalign.h"
#include "zhead.h"
#include "zmiss.h"
#include "zperem.h"
#include "zpool.h"
#include "ztype.h"

// The bytes of an image as received, at the image's own offsets (realigned where
// its bytes were shifted).
class Zimage_source {
 public:
  virtual ~Zimage_source() {}
  // n bytes at off into buf; what lies beyond the bytes received reads as zero, and
  // so does what could not be had.
  virtual void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const = 0;
};

// An image held in memory: `size` bytes received, nothing behind them.
class Zmemory_source : public Zimage_source {
 public:
  Zmemory_source(const z_ui8 *bytes, z_ui64 size) : bytes(bytes), size(size) {}
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const override;
  // The bytes, when they reach to at least n; otherwise null.
  const z_ui8 *held(z_ui64 n) const { return n <= size ? bytes : nullptr; }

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
  // Room for the `len` restored bytes of an image decoded whole; false when it
  // cannot be had.
  virtual bool take(z_ui64 len) {
    (void)len;
    return true;
  }
  // Where the n restored bytes from column c on can be decoded in place, when the
  // sink holds them in memory; otherwise null, and they are written.
  virtual z_ui8 *place(z_ui32 c, z_ui64 n) {
    (void)c;
    (void)n;
    return nullptr;
  }
};

// The restored bytes in memory: `len` of them at plain.
class Zmemory_sink : public Zplain_sink {
 public:
  Zmemory_sink(z_ui8 *plain, z_ui64 len) : plain(plain), len(len) {}
  bool write(z_ui32 c, const z_ui8 *bytes, z_ui64 n) override;
  z_ui8 *place(z_ui32 c, z_ui64 n) override;

 protected:
  void reset(z_ui8 *p, z_ui64 n) {
    plain = p;
    len = n;
  }

 private:
  z_ui8 *plain;
  z_ui64 len;
};

// Rows 0 .. rows - 1 of the columns c .. c + w - 1 of an image of depth `depth` as
// the source has them, column by column: `rows` bytes a column into out. Rows
// 0..127 of a data column are its plain bytes as received; all 256, its word.
void zdecoder_columns(const Zimage_source &src, z_ui32 depth, z_ui32 c, z_ui32 w, z_ui32 rows, z_ui8 *out);

// What the decode of an image came to.
enum Zdecoder_end : z_ui8 {
  ZDECODER_DONE,          // decoded: its verdict, and the run's counts, say how well
  ZDECODER_NO_MEMORY,     // no memory for its buffers: nothing restored
  ZDECODER_WRITE_FAILED,  // the sink refused restored bytes
};

// The decoder of one image found in the bytes received (Z_perem::locate), on the
// engine of a run the caller opened (Z_perem::open_run). It owns the order of an
// image's decode: begin, with the header, what was cut off and what realignment
// found gone; the bands in column order, each decoded and then, once its restored
// bytes went out, given to the digests of the readings; then finish: the columns a
// guessed length asks for beyond the image, gathered one by one from the source and
// written to the sink, the verdict (the reading that went out stands when the sink
// cannot take bytes again), the search for a shift, and the patch of the reading
// that stands. A driver that streams the image reads and writes the bands itself
// and feeds them; decode_in_memory does it all for an image held in memory.
class Z_decoder {
 public:
  // sink: where the restored bytes go; null: nowhere (a test).
  Z_decoder(Z_perem &z, const Zimage_source &src, Zplain_sink *sink) : z(z), src(src), sink(sink) {}
  Z_decoder(const Z_decoder &) = delete;
  Z_decoder &operator=(const Z_decoder &) = delete;

  // Begins the image of that header, realignment (empty: none) and bytes cut off
  // its end, of which `received` bytes were received, its first block block
  // `first_block` of the run.
  void begin(const Zhead &head, const Zalign &align, z_ui64 cut_off, z_ui64 received, z_ui64 first_block = 0);
  z_ui32 depth() const { return z.get_depth(); }
  z_ui64 length() const { return z.get_size(); }
  // The data columns decoded in bands: those inside the image.
  z_ui32 inside() const { return z.inside_columns(); }
  // Decodes a band of data columns (Z_perem::decode_band), the next in column order.
  void decode_band(const Z_band &band, z_ui8 *plain, const Z_missing *missing, z_ui32 nside = 0,
                   const Z_pool::Work &side = Z_pool::Work()) {
    z.decode_band(band, plain, missing, nside, side);
  }
  // Whether the band decoded last is its codewords as received.
  bool band_as_received() const { return z.band_as_received(); }
  // The n restored bytes of the next band as they went out, for the digests; the
  // bands in order, each after its decode (it may run beside the next one's).
  void band_out(const z_ui8 *plain, z_ui64 n) { z.digest_band(plain, n); }
  // The end of the image, once every band went out.
  Zdecoder_end finish();
  const Z_verdict &verdict() const { return z.image_verdict(); }

  // Finds and decodes the image in the `size` bytes at `bytes` (those in `missing`
  // could not be had and hold zeros), as a run of its own of z, into the sink.
  static Zdecoder_end decode_in_memory(Z_perem &z, const z_ui8 *bytes, z_ui32 size, const Z_missing *missing,
                                       Zplain_sink &sink);

 private:
  Z_perem &z;
  const Zimage_source &src;
  Zplain_sink *sink;
};

// The bytes of the reading that stands put in place of those of the reading that
// went out (Z_verdict::patch), into the sink: kept bytes as they are, blocks the
// rules left as received from the data rows the source has, of an image of depth
// `depth` and `len` plain bytes. False when a write fails.
bool zdecoder_patch(const Z_verdict &v, const Zimage_source &src, z_ui32 depth, z_ui64 len, Zplain_sink &sink);

#endif
