/*
 * Hashes bytes piece by piece in a library state that each object owns; if its allocation fails,
 * updates do nothing and value() gives 0.
 */
#include "zdigest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {
z_ui64 stored(XXH64_hash_t h) { return h ? static_cast<z_ui64>(h) : 1; }
}  // namespace

// A new state must be reset before its first update.
Z_digest::Z_digest() : state(XXH3_createState()) { reset(); }

Z_digest::~Z_digest() { XXH3_freeState(static_cast<XXH3_state_t *>(state)); }

void Z_digest::reset() {
  if (state) XXH3_64bits_reset(static_cast<XXH3_state_t *>(state));
}

void Z_digest::update(const void *p, std::size_t n) {
  if (state && n) XXH3_64bits_update(static_cast<XXH3_state_t *>(state), p, n);
}

void Z_digest::copy_from(const Z_digest &o) {
  if (state && o.state) XXH3_copyState(static_cast<XXH3_state_t *>(state), static_cast<const XXH3_state_t *>(o.state));
}

// Reading the digest leaves the state unchanged, so more updates may follow.
z_ui64 Z_digest::value() const {
  return state ? stored(XXH3_64bits_digest(static_cast<const XXH3_state_t *>(state))) : 0;
}

z_ui64 Z_digest::of(const void *p, std::size_t n) { return stored(XXH3_64bits(p, n)); }
