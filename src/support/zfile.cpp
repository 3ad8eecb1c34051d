#include "zfile.h"

#include <cstdint>
#include "zcheck.h"

namespace {
// Bytes from p up to, not including, the last byte before the next 64 KiB boundary.
z_ui16 piece_before_boundary(const char *p) {
  return static_cast<z_ui16>(65535u - (reinterpret_cast<std::uintptr_t>(p) & 0xFFFFu));
}
}  // namespace

void z_fread(z_pchr p, z_ui16 r, z_ui32 l, std::FILE *F) {
  static const char p_name[] = "void z_fread(z_pchr p,z_ui16 r,z_ui32 l,FILE *F)";
  (void)r;
  zcheck(1, 0, p_name);
  while (l != 0) {
    z_ui16 off = piece_before_boundary(p);
    if (l > off) {
      std::fread(p, 1, off, F);
      char c;
      // A byte that could not be read leaves the destination as it was.
      if (std::fread(&c, 1, 1, F) == 1) p[off] = c;
      l -= static_cast<z_ui32>(off) + 1;
      p += static_cast<z_ui32>(off) + 1;
    } else {
      std::fread(p, 1, l, F);
      l = 0;
    }
  }
  zcheck(2, 0, p_name);
}

void z_fwrite(z_pchr p, z_ui16 r, z_ui32 l, std::FILE *F) {
  static const char p_name[] = "void z_fwrite(z_pchr p,z_ui16 r,z_ui32 l,FILE *F)";
  (void)r;
  zcheck(1, 0, p_name);
  while (l != 0) {
    z_ui16 off = piece_before_boundary(p);
    if (l > off) {
      std::fwrite(p, 1, off, F);
      char c = p[off];
      std::fwrite(&c, 1, 1, F);
      l -= static_cast<z_ui32>(off) + 1;
      p += static_cast<z_ui32>(off) + 1;
    } else {
      std::fwrite(p, 1, l, F);
      l = 0;
    }
  }
  zcheck(2, 0, p_name);
}
