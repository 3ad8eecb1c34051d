// Times the search for an image's depth and length (the header block) over a file
// read through positional reads, as the streaming decoder reads it:
//   vx_head FILE [SIZE]   (SIZE: take the file as cut short to that many bytes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "zhead.h"
#include "zmiss.h"
#include "zplat.h"
#include "zrsco.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vx_head FILE [SIZE]\n");
    return 1;
  }
  std::FILE *f = std::fopen(argv[1], "rb");
  z_ui64 len = 0;
  if (!f || !zplat_measure(f, len)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  if (argc > 2) len = std::strtoull(argv[2], nullptr, 10);
  Z_missing missing;
  Zhead_image img;
  img.size = len;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) {
    if (!zplat_read_at(f, buf, off, n)) missing.add(off, off + n);
  };
  Z_rsco rsc(128);
  const auto t0 = std::chrono::steady_clock::now();
  const Zhead h = zhead_find(rsc, img);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f s  depth %u (length-derived %llu)  length %u  %s\n", s, h.depth,
              static_cast<unsigned long long>(len / 256), h.length, h.guessed ? "guessed" : "agrees");
  return 0;
}
