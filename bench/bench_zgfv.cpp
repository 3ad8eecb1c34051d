// Throughput of the bulk GF(2^8) kernels on container-shaped images: 140
// information rows (128 data + 12 checksum bytes per column) and 115 parity
// rows, one thread, rows at the image's own odd pitch. Rates count user data,
// 128 bytes per column.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "zgfv.h"

#if VX_BENCH_ISAL
#include <isa-l/erasure_code.h>
#endif

namespace {

// Unsigned constants, so products such as kK * kR used for buffer sizes stay unsigned.
const unsigned kR = 115, kK = 140, kUser = 128;

// Shift-and-add multiplication: a is doubled for each bit of b and reduced by 0x11D as soon as bit
// 8 appears, so it stays below 256. For 0x80 times 2, a becomes 0x100, then 0x1D, which the next
// bit of b adds to p.
z_ui8 gmul(unsigned a, unsigned b) {
  unsigned p = 0;
  for (; b; b >>= 1) {
    if (b & 1) p ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x11D;
  }
  return static_cast<z_ui8>(p);
}

// Tables of g(x) = prod_{l=1..115} (x + alpha^l).
std::vector<z_ui8> container_tables() {
  std::vector<z_ui8> p(kR + 1, 0);
  p[0] = 1;
  unsigned root = 1;
  for (unsigned l = 1; l <= kR; ++l) {
    root = gmul(root, 2);
    // Multiplies the polynomial by (x + root) in place, lowest degree first. d must run downwards
    // so that p[d - 1] still holds its old value; p[0] has no lower neighbour and comes last.
    // After l = 1, p is {2, 1}.
    for (unsigned d = l; d > 0; --d) p[d] = p[d - 1] ^ gmul(p[d], root);
    p[0] = gmul(p[0], root);
  }
  std::vector<z_ui8> tab(kR * ZGFV_TAB);
  zgfv_tables(p.data(), kR, tab.data());
  return tab;
}

struct Rows {
  std::vector<z_ui8> info, par;
  std::size_t ncols, pitch;
  // The vectors are sized from the parameter p because pitch, declared later, is not yet set here.
  // The fixed seed gives every variant the same input.
  Rows(std::size_t n, std::size_t p) : info(kK * p), par(kR * p), ncols(n), pitch(p) {
    std::mt19937 g(1);
    for (z_ui8 &b : info) b = static_cast<z_ui8>(g());
  }
};

// Args: ncols, pitch.
void parity(benchmark::State &state, zgfv_parity_fn *fn, const char *name) {
  // Support is looked up by name alone, so name must belong to fn; this must come before the first
  // call.
  if (!zgfv_supported(name)) {
    state.SkipWithError("variant does not run on this CPU");
    return;
  }
  const std::vector<z_ui8> tab = container_tables();
  Rows rows(state.range(0), state.range(1));
  for (auto _ : state) {
    fn(tab.data(), kR, kK, rows.info.data(), rows.pitch, rows.par.data(), rows.pitch, rows.ncols);
    benchmark::DoNotOptimize(rows.par.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.ncols * kUser));
}

// Comparing a whole 255-row image with a copy that has a few bytes changed.
void differ(benchmark::State &state, zgfv_differ_fn *fn, const char *name) {
  if (!zgfv_supported(name)) {
    state.SkipWithError("variant does not run on this CPU");
    return;
  }
  const std::size_t n = state.range(0), pitch = state.range(1);
  std::vector<z_ui8> a(255 * pitch), b, flags(n);
  std::mt19937 g(2);
  for (z_ui8 &x : a) x = static_cast<z_ui8>(g());
  b = a;
  // Flips one bit in every 97th column, with the row moving along: column 97 in row 97, column 291
  // in row 36. With 8191 columns, 85 differ.
  for (std::size_t c = 0; c < n; c += 97) b[(c % 255) * pitch + c] ^= 1;
  for (auto _ : state) {
    fn(a.data(), pitch, b.data(), pitch, 255, n, flags.data());
    benchmark::DoNotOptimize(flags.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * kUser));
}

#if VX_BENCH_ISAL
// ec_encode_data with a 115x140 Cauchy matrix over the same row layout.
void isal_encode(benchmark::State &state) {
  Rows rows(state.range(0), state.range(1));
  std::vector<unsigned char> a((kK + kR) * kK), gft(32 * kK * kR);
  gf_gen_cauchy1_matrix(a.data(), kK + kR, kK);
  // The generated matrix starts with a 140x140 identity, so the parity coefficients begin at kK *
  // kK. Each one expands to 32 table bytes.
  ec_init_tables(kK, kR, a.data() + kK * kK, gft.data());
  std::vector<unsigned char *> data(kK), coding(kR);
  for (unsigned i = 0; i < kK; ++i) data[i] = rows.info.data() + i * rows.pitch;
  for (unsigned j = 0; j < kR; ++j) coding[j] = rows.par.data() + j * rows.pitch;
  for (auto _ : state) {
    ec_encode_data(static_cast<int>(rows.ncols), kK, kR, gft.data(), data.data(), coding.data());
    benchmark::DoNotOptimize(rows.par.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.ncols * kUser));
}
#endif

void shapes(benchmark::internal::Benchmark *b) {
  // The third shape has the columns of the first at the pitch of the second, which separates the
  // effect of row spacing from that of row length.
  b->Args({8191, 8191})->Args({65537, 65537})->Args({8191, 65537})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(parity, base, zgfv_parity_base, "base")->Apply(shapes);
BENCHMARK_CAPTURE(parity, ssse3, zgfv_parity_ssse3, "ssse3")->Apply(shapes);
BENCHMARK_CAPTURE(parity, avx2, zgfv_parity_avx2, "avx2")->Apply(shapes);
BENCHMARK_CAPTURE(parity, gfni, zgfv_parity_gfni, "gfni")->Apply(shapes);
BENCHMARK_CAPTURE(parity, avx512, zgfv_parity_avx512, "avx512")->Apply(shapes);
#if VX_BENCH_ISAL
BENCHMARK(isal_encode)->Apply(shapes);
#endif
BENCHMARK_CAPTURE(differ, base, zgfv_differ_base, "base")->Apply(shapes);
BENCHMARK_CAPTURE(differ, ssse3, zgfv_differ_ssse3, "ssse3")->Apply(shapes);
BENCHMARK_CAPTURE(differ, avx2, zgfv_differ_avx2, "avx2")->Apply(shapes);

BENCHMARK_MAIN();
