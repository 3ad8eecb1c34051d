// Damages a file in place for the benchmarks: a share of its bytes, picked at
// random (with repeats, as independent errors fall), each changed to another value.
//   vx_damage FILE FRACTION SEED
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vx_damage FILE FRACTION SEED\n");
    return 1;
  }
  std::FILE *f = std::fopen(argv[1], "r+b");
  if (!f || std::fseek(f, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const long long size = std::ftell(f);
  std::vector<unsigned char> b(static_cast<std::size_t>(size));
  std::rewind(f);
  if (size <= 0 || std::fread(b.data(), 1, b.size(), f) != b.size()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  const long long n = static_cast<long long>(std::atof(argv[2]) * static_cast<double>(size));
  for (long long i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(rng() % static_cast<unsigned long long>(size));
    b[at] = static_cast<unsigned char>(b[at] ^ (1 + rng() % 255));
  }
  std::rewind(f);
  if (std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
