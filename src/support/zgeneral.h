// Common declarations shared by all modules.
#ifndef ZGENERAL_H
#define ZGENERAL_H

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

#endif
