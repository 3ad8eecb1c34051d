// Running the container in-process: one encoding or decoding on a Z_perem, with
// what it returns, leaves in its output buffer, counts and prints.
#ifndef VXCONTAINER_H
#define VXCONTAINER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "zgeom.h"
#include "zperem.h"
#include "zrsco.h"

namespace vxcontainer {

typedef std::vector<z_ui8> Bytes;

struct Result {
  z_ui16 rc;
  Bytes out;  // empty when there is no output buffer
  std::string progress;
  z_ui64 corrected, failed;
  z_ui64 content = 0;  // blocks that decoded to something but zeros
  bool guessed = false;
  bool operator==(const Result &o) const {
    return rc == o.rc && out == o.out && progress == o.progress && corrected == o.corrected && failed == o.failed &&
           content == o.content && guessed == o.guessed;
  }
};

// Codes or decodes `in`, handed over as the file driver does: with five zero bytes behind it.
inline Result run(Z_perem &z, const Bytes &in, bool decode) {
  Bytes block(in);
  block.resize(in.size() + 5, 0);
  testing::internal::CaptureStdout();
  Result r;
  const z_ui32 n = static_cast<z_ui32>(in.size());
  r.rc = decode ? z.decode(block.data(), n) : z.code(block.data(), n);
  r.progress = testing::internal::GetCapturedStdout();
  z_pui8 p;
  z_ui32 len;
  z.get_out(p, len);
  if (p) r.out.assign(p, p + len);
  z.get_stat(r.corrected, r.failed);
  r.content = z.content_blocks();
  r.guessed = z.length_guessed();
  return r;
}

// The image vx writes of `plain`.
inline Bytes encode(const Bytes &plain) {
  Z_perem z;
  return run(z, plain, false).out;
}

inline size_t depth_of(const Bytes &img) { return img.size() / ZGEOM_COLUMN; }

// Rows first .. first + rows - 1 of every column set to `fill` (or random bytes).
inline void rows_burst(Bytes &img, size_t first, size_t rows, int fill, std::mt19937 &rng) {
  const size_t D = depth_of(img);
  for (size_t i = first * D; i < (first + rows) * D && i < img.size(); ++i)
    img[i] = fill < 0 ? static_cast<z_ui8>(rng()) : static_cast<z_ui8>(fill);
}

// A text: words and lines, the kind of file whose bytes repeat.
inline Bytes text_file(size_t len, std::mt19937 &rng) {
  static const char *const words[] = {"the", "image", "column", "of", "bytes", "a", "restored", "digest", "\n"};
  Bytes b;
  while (b.size() < len) {
    const char *w = words[rng() % 9];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    b.push_back(' ');
  }
  b.resize(len);
  return b;
}

// The image as vx wrote it before images carried records in their filler row: the
// row all zero.
inline Bytes without_records(Bytes img) {
  const size_t depth = img.size() / ZGEOM_COLUMN;
  std::fill(img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_FILLER * depth),
            img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_COLUMN * depth), 0);
  return img;
}

// The image as vx wrote it before images carried a digest: no records, and bytes
// 120-127 of the header block zero, its checksums and parity made valid again.
inline Bytes without_digest(Bytes img) {
  img = without_records(img);
  const z_ui32 depth = static_cast<z_ui32>(img.size() / ZGEOM_COLUMN);
  z_ui8 head[300] = {0};
  zgeom_gather(img.data(), depth, 0, head);
  for (int i = 120; i < 128; ++i) head[i] = 0;
  Z_rsco rsc(128);
  rsc.code(head);
  head[ZGEOM_FILLER] = 0;
  zgeom_scatter(head, img.data(), depth, 0);
  return img;
}

}  // namespace vxcontainer

#endif
