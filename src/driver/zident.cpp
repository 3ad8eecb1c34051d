#include "zident.h"

#include <atomic>
#include <cstring>
#include "zband.h"
#include "zgeom.h"
#include "zhead.h"
#include "zperem.h"
#include "zplat.h"
#include "zrsco.h"
#include "zrun.h"

namespace {
// The images of the file by the header search alone; false when it found none.
bool by_headers(Z_perem &z, std::FILE *f, z_ui64 len, Zident &id) {
  const std::vector<Zhead> heads = zband_headers(z, f, len);
  bool any = false, all = !heads.empty();
  for (const Zhead &h : heads) {
    if (h.guessed)
      all = false;
    else
      any = true;
    id.length += h.length;
    id.digests.push_back(h.guessed ? 0 : h.digest);
  }
  id.headers = all;
  if (!all) {
    id.length = 0;
    id.digests.clear();
  }
  return any;
}

// What is left of an image, in the first image's worth of bytes of a file too long
// to decode to tell; true also when it cannot be read, which leaves it unsure.
bool remains(Z_perem &z, std::FILE *f, z_ui64 len, bool &read_failed) {
  std::atomic<bool> failed{false};
  Zhead_image img;
  img.size = len < ZGEOM_MAX_IMAGE ? len : ZGEOM_MAX_IMAGE;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) {
    if (zplat_read_at(f, buf, off, n)) return;
    std::memset(buf, 0, n);
    failed = true;
  };
  const bool left = z.image_remains(img);
  read_failed = failed;
  return left || read_failed;
}
}  // namespace

bool zident_is_image(std::FILE *f, z_ui64 len, Zident *what) {
  Zident id;
  Z_perem z;
  z.set_progress(nullptr);
  if (by_headers(z, f, len, id)) {
    id.image = id.sure = true;
  } else if (len <= ZIDENT_DECODE_LIMIT) {
    // What the decode of a file without a header decides by: what is left of an image.
    Zrun_findings found;
    id.sure = zband_examine(z, f, len, "", nullptr, found) == 0 && !zband_unread(found, len);
    id.image = !id.sure || !zrun_no_image(found);
  } else {
    // A long file: what is left of an image, as the decode looks for it, and no
    // decode of all of it.
    bool read_failed = false;
    id.image = remains(z, f, len, read_failed);
    id.sure = !read_failed;
  }
  if (what) *what = id;
  return id.image;
}

bool zident_has_header(std::FILE *f, z_ui64 len) {
  const z_ui64 depth = len / ZGEOM_COLUMN;
  if (len % ZGEOM_COLUMN != 0 || depth < ZGEOM_MIN_DEPTH || depth > zgeom_depth(ZGEOM_MAX_PLAIN)) return false;
  Zhead_image img;
  img.size = len;
  bool read = true;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { read = zplat_read_at(f, buf, off, n) && read; };
  z_ui8 col[300] = {0};
  z_ui16 rows[ZGEOM_COLUMN];
  zhead_gather(img, static_cast<z_ui32>(depth), col, rows);
  Z_rsco rsc(128);
  if (!read || rsc.decode(col) == Z_FAIL) return false;
  const z_ui32 length = z_get32(col);
  return length <= ZGEOM_MAX_PLAIN && zgeom_depth(length) == depth;
}
