#include "zfile.h"

#include <cstdint>
#include <cstring>
#include <vector>
#include "zcheck.h"
#include "zmem.h"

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
      // What was read is not looked at here: the caller checks the stream.
      const std::size_t got = std::fread(p, 1, off, F);
      (void)got;
      char c;
      // A byte that could not be read leaves the destination as it was.
      if (std::fread(&c, 1, 1, F) == 1) p[off] = c;
      l -= static_cast<z_ui32>(off) + 1;
      p += static_cast<z_ui32>(off) + 1;
    } else {
      const std::size_t got = std::fread(p, 1, l, F);
      (void)got;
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

namespace {
// A stream of unknown length is gathered in pieces, then copied into one block of
// its exact size: growing one block would copy it again and again.
const z_ui32 READ_ALL_PIECE = 16u << 20;

// Frees the pieces, and copies them into dest first when there is one.
void gather_pieces(std::vector<z_pui8> &pieces, z_ui64 total, z_pui8 dest) {
  z_ui64 off = 0;
  for (z_pui8 piece : pieces) {
    const z_ui64 n = total - off < READ_ALL_PIECE ? total - off : READ_ALL_PIECE;
    if (dest && n > 0) std::memcpy(dest + off, piece, static_cast<std::size_t>(n));
    off += n;
    z_free(piece);
  }
  pieces.clear();
}
}  // namespace

Z_read_all z_fread_all(std::FILE *F, z_ui64 limit, z_pui8 &buf, z_ui32 &len) {
  buf = nullptr;
  len = 0;
  std::vector<z_pui8> pieces;
  z_ui64 total = 0;
  Z_read_all rc = Z_READ_ALL_OK;
  for (;;) {
    z_pui8 piece = static_cast<z_pui8>(z_alloc(READ_ALL_PIECE, 1));
    if (!piece) {
      rc = Z_READ_ALL_NO_MEMORY;
      break;
    }
    pieces.push_back(piece);
    const std::size_t got = std::fread(piece, 1, READ_ALL_PIECE, F);
    total += got;
    if (total > limit) {
      rc = Z_READ_ALL_TOO_LONG;
      break;
    }
    if (got < READ_ALL_PIECE) {
      if (std::ferror(F)) rc = Z_READ_ALL_FAILED;
      break;
    }
  }
  if (rc == Z_READ_ALL_OK) {
    buf = static_cast<z_pui8>(z_alloc(static_cast<z_ui32>(total) + 5, 1));
    if (!buf) rc = Z_READ_ALL_NO_MEMORY;
  }
  // Each piece goes as soon as it is copied: memory peaks at the input and one piece.
  gather_pieces(pieces, total, buf);
  if (rc == Z_READ_ALL_OK) len = static_cast<z_ui32>(total);
  return rc;
}
