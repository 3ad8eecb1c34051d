// Damages an image in place the way a crafted image would, for the figures of the
// budget past the bound and of the header search:
//   vx_craft IMAGE burst-noise SEED  a burst over rows 60..159 of every column and 5
//                                    wrong bytes besides in each: no window restores it
//   vx_craft IMAGE windows SEED      in every column 12 runs of 5 wrong bytes, 9 rows or
//                                    more apart, in places of its own: searches find
//                                    bursts of many windows, which no other column shares
//   vx_craft IMAGE head SEED         the header column destroyed, and rows 0..3 set so
//                                    that at every depth the first copy of the length
//                                    gives that depth: the depth search decodes at each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {
typedef std::vector<unsigned char> Bytes;

void burst_noise(Bytes &b, std::size_t depth, std::mt19937_64 &rng) {
  for (std::size_t i = 60 * depth; i < 160 * depth; ++i) b[i] = static_cast<unsigned char>(rng());
  for (std::size_t c = 0; c < depth; ++c)
    for (int e = 0; e < 5; ++e) {
      const std::size_t j = rng() % 155;
      b[(j < 60 ? j : j + 100) * depth + c] ^= static_cast<unsigned char>(1 + rng() % 255);
    }
}

void windows(Bytes &b, std::size_t depth, std::mt19937_64 &rng) {
  for (std::size_t c = 0; c < depth; ++c) {
    std::size_t j = rng() % 8;
    for (int run = 0; run < 12 && j + 5 <= 255; ++run) {
      for (int k = 0; k < 5; ++k) b[(j + k) * depth + c] ^= static_cast<unsigned char>(1 + rng() % 255);
      j += 5 + 9 + rng() % 6;
    }
  }
}

void head(Bytes &b, std::size_t depth, std::mt19937_64 &rng) {
  for (std::size_t j = 0; j < 255; ++j) b[j * depth] = static_cast<unsigned char>(rng());
  // Depths up to those at which rows 0..119 still fit in the image.
  const std::size_t deepest = (b.size() - 1) / 119;
  for (std::size_t d = 513; d <= deepest; ++d) {
    const unsigned long long len = 128ull * (d - 2) + 1;  // the shortest length of depth d
    for (int i = 0; i < 4 && static_cast<std::size_t>(i) * d < b.size(); ++i)
      b[static_cast<std::size_t>(i) * d] = static_cast<unsigned char>(len >> (8 * i));
  }
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vx_craft IMAGE burst-noise|windows|head SEED\n");
    return 1;
  }
  std::FILE *f = std::fopen(argv[1], "r+b");
  if (!f || std::fseek(f, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const long size = std::ftell(f);
  Bytes b(static_cast<std::size_t>(size > 0 ? size : 0));
  std::rewind(f);
  if (size < 256 * 512 || std::fread(b.data(), 1, b.size(), f) != b.size()) {
    std::fprintf(stderr, "cannot read an image in %s\n", argv[1]);
    return 1;
  }
  const std::size_t depth = b.size() / 256;
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  const std::string kind = argv[2];
  if (kind == "burst-noise")
    burst_noise(b, depth, rng);
  else if (kind == "windows")
    windows(b, depth, rng);
  else if (kind == "head")
    head(b, depth, rng);
  else {
    std::fprintf(stderr, "unknown kind %s\n", argv[2]);
    return 1;
  }
  std::rewind(f);
  if (std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
