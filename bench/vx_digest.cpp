// Times the digest of a file's plain bytes (XXH3-64, as the header block stores it)
// alone: the file read in 8 MiB pieces, each hashed in turn, as the encoder and the
// decoder hash what passes through them.
//   vx_digest FILE
// Prints the seconds spent hashing, the seconds of the whole pass (reads included),
// the byte count and the digest.
#include <chrono>
#include <cstdio>
#include <vector>
#include "zdigest.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vx_digest FILE\n");
    return 1;
  }
  std::FILE *f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<unsigned char> piece(std::size_t(8) << 20);
  Z_digest digest;
  double hashing = 0;
  unsigned long long bytes = 0;
  const Clock::time_point start = Clock::now();
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), f);
    if (got == 0) break;
    const Clock::time_point t0 = Clock::now();
    digest.update(piece.data(), got);
    hashing += seconds_since(t0);
    bytes += got;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "read error in %s\n", argv[1]);
    return 2;
  }
  std::printf("%.3f s hashing  %.3f s in all  %llu bytes  digest %016llx\n", hashing, seconds_since(start),
              bytes, static_cast<unsigned long long>(digest.value()));
  return 0;
}
