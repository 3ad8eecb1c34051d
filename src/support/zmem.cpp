#include "zmem.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include "zcheck.h"
#include "zplat.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZMEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZMEM_ASAN 1
#endif
#endif
#ifdef ZMEM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {
// Under AddressSanitizer a region is poisoned from the end of the caller's
// size*num bytes to the end of its last page (the smallest page there is), so
// that an access past the caller's size is reported; the system's regions are
// unknown to the sanitizer otherwise. Unpoisoned again before it goes back, so
// that what the system maps there next is clean.
#ifdef ZMEM_ASAN
const z_ui64 SMALLEST_PAGE = 4096;
z_ui64 mapped_bytes(z_ui32 ssize) { return (static_cast<z_ui64>(ssize) + SMALLEST_PAGE - 1) / SMALLEST_PAGE * SMALLEST_PAGE; }
void poison_behind(void *region, z_ui32 ssize, z_ui64 used) {
  z_ui8 *r = static_cast<z_ui8 *>(region);
  __asan_poison_memory_region(r + used, mapped_bytes(ssize) - used);
}
// Only what was poisoned: the shadow of the rest was never written, and writing
// it would make it resident (an eighth of the region).
void unpoison_behind(void *region, z_ui32 ssize, z_ui64 used) {
  __asan_unpoison_memory_region(static_cast<z_ui8 *>(region) + used, mapped_bytes(ssize) - used);
}
#else
void poison_behind(void *, z_ui32, z_ui64) {}
void unpoison_behind(void *, z_ui32, z_ui64) {}
#endif

// The seam's window of allocations that fail, counted from 1; [0, 0) when off.
std::atomic<bool> seam_on{false};
std::atomic<z_ui64> seam_count{0}, seam_from{0}, seam_to{0};
}  // namespace

void zmem_fail_nth(z_ui64 n, z_ui64 count) {
  seam_on = false;
  seam_count = 0;
  seam_from = n;
  seam_to = n + count;
  seam_on = n > 0 && count > 0;
}

bool zmem_refused() {
  if (!seam_on.load(std::memory_order_relaxed)) return false;
  const z_ui64 k = ++seam_count;
  return k >= seam_from.load() && k < seam_to.load();
}

z_ui64 zmem_counted() { return seam_count.load(); }

void z_huge *z_alloc(z_ui32 size, z_ui32 num) {
  static const char p_name[] = "void z_huge *z_alloc(z_ui32 size,z_ui32 num)";
  zcheck(1, 0, p_name);
  // The total is formed in 64 bits: a product that wraps in 32 bits would hand out a
  // block smaller than asked for.
  z_ui64 total = static_cast<z_ui64>(size) * num + 37;
  if (total > 0xFFFFFFFFu) return nullptr;
  z_ui32 ssize = static_cast<z_ui32>(total);
  void z_huge *res = nullptr;
  if (zmem_refused()) {
    zplat_memory_refused();
  } else if (void *region = zplat_region_alloc(ssize)) {
    Z_mem *h = static_cast<Z_mem *>(region);
    h->p = static_cast<z_ui64>(reinterpret_cast<std::uintptr_t>(region));
    h->size = size;
    h->num = num;
    h->ssize = ssize;
    h->r1 = h->r2 = h->r3 = 0;
    res = static_cast<z_ui8 *>(region) + sizeof(Z_mem);
    poison_behind(region, ssize, sizeof(Z_mem) + static_cast<z_ui64>(size) * num);
  }
  zcheck(2, 0, p_name);
  return res;
}

void z_free(void z_huge *p) {
  static const char p_name[] = "void z_free(void z_huge *p)";
  zcheck(1, 0, p_name);
  if (p) {
    Z_mem *h = reinterpret_cast<Z_mem *>(static_cast<z_ui8 *>(p) - sizeof(Z_mem));
    unpoison_behind(h, h->ssize, sizeof(Z_mem) + static_cast<z_ui64>(h->size) * h->num);
    zplat_region_free(h, h->ssize);
  }
  zcheck(2, 0, p_name);
}

void z_huge *z_malloc(z_ui16 size) {
  static const char p_name[] = "void z_huge *z_malloc(z_ui16 size)";
  zcheck(1, 0, p_name);
  void z_huge *res = std::malloc(size);
  zcheck(2, 0, p_name);
  return res;
}

void z_mfree(void z_huge *p) {
  static const char p_name[] = "void z_mfree(void z_huge *p)";
  zcheck(1, 0, p_name);
  std::free(p);
  zcheck(2, 0, p_name);
}
