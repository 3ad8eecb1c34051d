// The digest of a file's plain bytes that an image's header block carries in its
// bytes 120-127: XXH3, 64 bits, from Debian's libxxhash. A digest of 0 is stored
// as 1, so that 0 there means an image without one.
#ifndef ZDIGEST_H
#define ZDIGEST_H

#include <cstddef>
#include "ztype.h"

class Z_digest {
 public:
  Z_digest();
  ~Z_digest();
  Z_digest(const Z_digest &) = delete;
  Z_digest &operator=(const Z_digest &) = delete;

  // Starts over, for the bytes of another file.
  void reset();
  // The next n bytes of the file, in order.
  void update(const void *p, std::size_t n);
  // Takes on the bytes o has seen so far: both go on from there alike.
  void copy_from(const Z_digest &o);
  // The digest of the bytes so far, as stored (never 0).
  z_ui64 value() const;
  // The digest of one buffer, as stored.
  static z_ui64 of(const void *p, std::size_t n);

 private:
  void *state;
};

#endif
