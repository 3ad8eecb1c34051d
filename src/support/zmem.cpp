#include "zmem.h"

#include <cstdint>
#include <cstdlib>
#include "zcheck.h"
#include "zplat.h"

void z_huge *z_alloc(z_ui32 size, z_ui32 num) {
  static const char p_name[] = "void z_huge *z_alloc(z_ui32 size,z_ui32 num)";
  zcheck(1, 0, p_name);
  // The total is formed in 64 bits: a product that wraps in 32 bits would hand out a
  // block smaller than asked for.
  z_ui64 total = static_cast<z_ui64>(size) * num + 37;
  if (total > 0xFFFFFFFFu) return nullptr;
  z_ui32 ssize = static_cast<z_ui32>(total);
  void z_huge *res = nullptr;
  if (void *region = zplat_region_alloc(ssize)) {
    Z_mem *h = static_cast<Z_mem *>(region);
    h->p = static_cast<z_ui64>(reinterpret_cast<std::uintptr_t>(region));
    h->size = size;
    h->num = num;
    h->ssize = ssize;
    h->r1 = h->r2 = h->r3 = 0;
    res = static_cast<z_ui8 *>(region) + sizeof(Z_mem);
  }
  zcheck(2, 0, p_name);
  return res;
}

void z_free(void z_huge *p) {
  static const char p_name[] = "void z_free(void z_huge *p)";
  zcheck(1, 0, p_name);
  if (p) {
    Z_mem *h = reinterpret_cast<Z_mem *>(static_cast<z_ui8 *>(p) - sizeof(Z_mem));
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
