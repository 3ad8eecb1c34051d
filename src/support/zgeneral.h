// Common declarations shared by all modules.
#ifndef ZGENERAL_H
#define ZGENERAL_H

#include <cstring>

#include "ztype.h"

// Result code of a failed operation; any other 16-bit result is a count.
enum : z_ui16 { Z_FAIL = 0xFFFF };

// Reads a 32-bit little-endian word.
inline z_ui32 z_get32(const z_ui8 *p) {
  return static_cast<z_ui32>(p[0]) | (static_cast<z_ui32>(p[1]) << 8) |
         (static_cast<z_ui32>(p[2]) << 16) | (static_cast<z_ui32>(p[3]) << 24);
}

// Stores a 32-bit little-endian word.
inline void z_put32(z_ui8 *p, z_ui32 v) {
  p[0] = static_cast<z_ui8>(v);
  p[1] = static_cast<z_ui8>(v >> 8);
  p[2] = static_cast<z_ui8>(v >> 16);
  p[3] = static_cast<z_ui8>(v >> 24);
}

// Whether n bytes are all zero, a word at a time (blocks of zeros are common).
inline bool z_zeros(const z_ui8 *p, z_ui32 n) {
  z_ui64 any = 0;
  z_ui32 i = 0;
  for (; i + 8 <= n; i += 8) {
    z_ui64 w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

#endif
