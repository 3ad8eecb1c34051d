// Choice of the bulk GF(2^8) kernel variant: the best one the CPU runs, found
// once at the first call; zgfv_force may switch it later (tests, benchmarks).
#include <atomic>
#include <cstring>
#include "zgfv.h"

namespace {

// One row of kVariants. The initialisers there go by position, so a new kernel needs a field here
// and an entry at the same place in every row.
struct Zgfv_variant {
  const char *name;
  zgfv_parity_fn *parity;
  zgfv_differ_fn *differ;
  zgfv_sums_fn *sums;
  zgfv_columns_to_rows_fn *columns_to_rows;
  zgfv_rows_to_columns_fn *rows_to_columns;
  // Has the same function type as parity: swapping the two in a row of kVariants would still
  // compile.
  zgfv_evaluate_fn *evaluate;
  zgfv_combine_fn *combine;
  zgfv_locator_fn *locator;
};

// Worst to best.
const Zgfv_variant kVariants[] = {
    {"base", zgfv_parity_base, zgfv_differ_base, zgfv_sums_base, zgfv_columns_to_rows_base, zgfv_rows_to_columns_base,
     zgfv_evaluate_base, zgfv_combine_base, zgfv_locator_base},
    {"ssse3", zgfv_parity_ssse3, zgfv_differ_ssse3, zgfv_sums_ssse3, zgfv_columns_to_rows_ssse3,
     zgfv_rows_to_columns_ssse3, zgfv_evaluate_ssse3, zgfv_combine_ssse3, zgfv_locator_ssse3},
    {"avx2", zgfv_parity_avx2, zgfv_differ_avx2, zgfv_sums_avx2, zgfv_columns_to_rows_avx2, zgfv_rows_to_columns_avx2,
     zgfv_evaluate_avx2, zgfv_combine_avx2, zgfv_locator_avx2},
    {"gfni", zgfv_parity_gfni, zgfv_differ_avx2, zgfv_sums_avx2, zgfv_columns_to_rows_avx2, zgfv_rows_to_columns_avx2,
     zgfv_evaluate_gfni, zgfv_combine_gfni, zgfv_locator_avx2},
    {"avx512", zgfv_parity_avx512, zgfv_differ_avx2, zgfv_sums_avx2, zgfv_columns_to_rows_avx2,
     zgfv_rows_to_columns_avx2, zgfv_evaluate_gfni, zgfv_combine_gfni, zgfv_locator_avx2},
};
const unsigned kNvariants = sizeof kVariants / sizeof kVariants[0];

// Whether this CPU can run kVariants[v]. The numbers tested below are positions in that table, so
// reordering or inserting rows means changing both.
bool cpu_runs(unsigned v) {
  if (v == 0) return true;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  __builtin_cpu_init();
  // __builtin_cpu_supports also checks that the OS saves the ymm state.
  if (v == 1) return __builtin_cpu_supports("ssse3");
  if (v == 2) return __builtin_cpu_supports("avx2");
  // This row borrows AVX2 kernels beside its GFNI ones, so both features must be there.
  if (v == 3) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
  if (v == 4)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw");
#endif
  // Reached for a row without a test above and, on other architectures or compilers, for every row
  // but the base one.
  return false;
}

// The row with exactly this name, or nullptr for a null or unknown one. The result points into
// kVariants, so callers get its index by subtracting the array.
const Zgfv_variant *find(const char *name) {
  if (!name) return nullptr;
  for (unsigned v = 0; v < kNvariants; ++v)
    if (std::strcmp(kVariants[v].name, name) == 0) return &kVariants[v];
  return nullptr;
}

// The one shared selection. The local static is initialised once, even when several threads make
// the first call together, and is returned by reference so that zgfv_force stores into the same
// atomic.
std::atomic<const Zgfv_variant *> &current() {
  static std::atomic<const Zgfv_variant *> cur([] {
    unsigned best = 0;
    // Later rows win, and a row that cannot run does not end the search: with SSSE3 and AVX2 but
    // no GFNI, best goes 0, 1, 2 and stays 2.
    for (unsigned v = 1; v < kNvariants; ++v)
      if (cpu_runs(v)) best = v;
    return &kVariants[best];
  }());
  return cur;
}

}  // namespace

void zgfv_parity(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *info, std::size_t ipitch,
                 z_ui8 *par, std::size_t ppitch, std::size_t ncols) {
  // The pointer is loaded afresh at each call, here and in the wrappers below, so a switch takes
  // effect from the next call while a running kernel finishes in its old variant.
  current().load(std::memory_order_acquire)->parity(tab, r, k, info, ipitch, par, ppitch, ncols);
}

void zgfv_differ(const z_ui8 *a, std::size_t apitch, const z_ui8 *b, std::size_t bpitch,
                 unsigned rows, std::size_t ncols, z_ui8 *flags) {
  current().load(std::memory_order_acquire)->differ(a, apitch, b, bpitch, rows, ncols, flags);
}

void zgfv_sums(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t ncols, z_ui8 *ok) {
  current().load(std::memory_order_acquire)->sums(rows, pitch, nwords, ncols, ok);
}

void zgfv_columns_to_rows(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  current().load(std::memory_order_acquire)->columns_to_rows(col, ncols, nrows, rows, pitch);
}

void zgfv_rows_to_columns(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                          std::size_t stride) {
  current().load(std::memory_order_acquire)->rows_to_columns(rows, pitch, ncols, nrows, cols, stride);
}

void zgfv_evaluate(const z_ui8 *tab, unsigned r, unsigned k, const z_ui8 *in, std::size_t ipitch, z_ui8 *out,
                   std::size_t opitch, std::size_t ncols) {
  current().load(std::memory_order_acquire)->evaluate(tab, r, k, in, ipitch, out, opitch, ncols);
}

void zgfv_combine(const z_ui8 *coef, unsigned m, const z_ui8 *vec, std::size_t vpitch, z_ui8 *out, std::size_t n) {
  current().load(std::memory_order_acquire)->combine(coef, m, vec, vpitch, out, n);
}

unsigned zgfv_locator(const z_ui8 *syn, unsigned r, z_ui8 *lam) {
  return current().load(std::memory_order_acquire)->locator(syn, r, lam);
}

const char *zgfv_name() { return current().load(std::memory_order_acquire)->name; }

// Tests the CPU only; the selection is neither made nor changed.
bool zgfv_supported(const char *name) {
  const Zgfv_variant *v = find(name);
  return v && cpu_runs(static_cast<unsigned>(v - kVariants));
}

bool zgfv_force(const char *name) {
  const Zgfv_variant *v = find(name);
  if (!v || !cpu_runs(static_cast<unsigned>(v - kVariants))) return false;
  // If this is the first use, current() makes the automatic choice before it is overwritten.
  current().store(v, std::memory_order_release);
  return true;
}
