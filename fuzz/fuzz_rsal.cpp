// Z_rsal::eras_dec_rs on arbitrary words and erasure lists, for a few codes of
// different symbol sizes. The first byte picks the code (bits 0-5) and the mode
// (bit 7; bit 6 lets raw erasure positions run past the word):
//  - raw: the word and the erasure list come straight from the input. Whatever
//    the decoder says must be consistent: a refused erasure list leaves the word
//    alone, a success counts at most nn - kk symbols and changes no more than
//    it counts (the decoder does not check that its result is a codeword);
//  - structured: fuzz-chosen information is encoded, then hit by fuzz-chosen
//    errors and erasures within the code's power (2e + f <= nn - kk); the decoder
//    must restore the codeword exactly and count e + f symbols (none for a word
//    that arrived intact).
// For the byte codes, eras_dec_par (the decoder that starts from the parity
// difference) must agree with eras_dec_rs on every word.
#include <cstring>
#include <memory>
#include <vector>
#include "fuzz_check.h"
#include "zgeneral.h"
#include "zrsal.h"

namespace {
struct Code {
  z_ui16 n, k;
};
const Code kCodes[] = {{255, 140}, {15, 9}, {511, 380}, {7, 3}, {255, 223}};
const unsigned kNumCodes = sizeof kCodes / sizeof kCodes[0];

// A word of nn symbols in the codec's storage: bytes up to GF(256), 16-bit above.
struct Word {
  unsigned nn, width;
  std::vector<z_ui8> bytes;
  Word(unsigned n, unsigned w) : nn(n), width(w), bytes(n * w) {}
  z_ui16 get(unsigned i) const {
    if (width == 1) return bytes[i];
    z_ui16 v;
    std::memcpy(&v, &bytes[2 * i], 2);
    return v;
  }
  void put(unsigned i, z_ui16 v) {
    if (width == 1) {
      bytes[i] = static_cast<z_ui8>(v);
    } else {
      std::memcpy(&bytes[2 * i], &v, 2);
    }
  }
};

unsigned distance(const Word &a, const Word &b) {
  unsigned d = 0;
  for (unsigned i = 0; i < a.nn; ++i) d += a.get(i) != b.get(i);
  return d;
}

// For byte symbols: the decoder that starts from the parity difference must give
// what eras_dec_rs gives without erasures, result and corrected word alike.
void check_par_decoder(Z_rsal &rs, const Word &received, unsigned kk) {
  if (received.width != 1 || received.nn != 255) return;
  Word enc = received;
  FUZZ_CHECK(rs.encode_rs(enc.bytes.data(), nullptr) == 0);
  std::vector<z_ui8> pdiff(received.nn - kk);
  for (unsigned j = 0; j < pdiff.size(); ++j) pdiff[j] = received.bytes[kk + j] ^ enc.bytes[kk + j];
  Word a = received, b = received;
  const z_ui16 ra = rs.eras_dec_rs(a.bytes.data(), nullptr, 0);
  const z_ui16 rb = rs.eras_dec_par(b.bytes.data(), pdiff.data());
  FUZZ_CHECK(ra == rb);
  FUZZ_CHECK(a.bytes == b.bytes);
}

void raw_case(Z_rsal &rs, unsigned nn, unsigned kk, unsigned width, bool wild, FuzzReader &in) {
  const unsigned np = nn - kk;
  Word w(nn, width);
  const unsigned no_eras = in.u8() % (np + 4);  // a few more than the code allows
  std::vector<z_ui16> eras(no_eras + 1);
  bool eras_ok = no_eras <= np;
  for (unsigned i = 0; i < no_eras; ++i) {
    // Positions inside the word, unless the case is one about positions past it.
    z_ui16 raw = in.u16();
    eras[i] = wild ? raw : static_cast<z_ui16>(raw % nn);
    if (eras[i] >= nn) eras_ok = false;
  }
  for (unsigned i = 0; i < nn; ++i) w.put(i, width == 1 ? in.u8() : in.u16());
  check_par_decoder(rs, w, kk);
  const Word before = w;
  const z_ui16 rc = rs.eras_dec_rs(w.bytes.data(), eras.data(), static_cast<z_ui16>(no_eras));
  if (!eras_ok) {
    FUZZ_CHECK(rc == Z_FAIL);
    FUZZ_CHECK(w.bytes == before.bytes);
    return;
  }
  if (rc == Z_FAIL) return;
  FUZZ_CHECK(rc <= np);
  // The decoder does not check its own result: beyond the code's power a word can
  // pass the root test (a locator of degree 0, or of lower degree than the register
  // length) and come back changed in rc symbols, or not at all, without being a
  // codeword. The container's checksums catch that. What holds for every word: no
  // more symbols change than the count says (replaced symbols above nn aside).
  Word valid = before;
  for (unsigned i = 0; i < nn; ++i)
    if (valid.get(i) > nn) valid.put(i, 1);
  FUZZ_CHECK(distance(valid, w) <= rc);
}

void structured_case(Z_rsal &rs, unsigned nn, unsigned kk, unsigned width, FuzzReader &in) {
  const unsigned np = nn - kk;
  Word cw(nn, width);
  for (unsigned i = 0; i < kk; ++i) cw.put(i, static_cast<z_ui16>((width == 1 ? in.u8() : in.u16()) & nn));
  FUZZ_CHECK(rs.encode_rs(cw.bytes.data(), nullptr) == 0);

  const unsigned f = in.u8() % (np + 1);
  const unsigned e = in.u8() % ((np - f) / 2 + 1);
  // Distinct positions: a partial shuffle of 0..nn-1 driven by the input.
  std::vector<z_ui16> perm(nn);
  for (unsigned i = 0; i < nn; ++i) perm[i] = static_cast<z_ui16>(i);
  for (unsigned i = 0; i < e + f; ++i) {
    unsigned j = i + in.below(nn - i);
    std::swap(perm[i], perm[j]);
  }
  Word w = cw;
  std::vector<z_ui16> eras(f + 1);
  for (unsigned i = 0; i < f; ++i) {
    eras[i] = perm[i];
    // An erased symbol may hold anything, its right value included.
    z_ui16 v = static_cast<z_ui16>((width == 1 ? in.u8() : in.u16()) & nn);
    w.put(perm[i], v);
  }
  for (unsigned i = f; i < f + e; ++i) {
    z_ui16 x = static_cast<z_ui16>((width == 1 ? in.u8() : in.u16()) & nn);
    if (x == 0) x = 1;  // an error changes the symbol
    w.put(perm[i], static_cast<z_ui16>(w.get(perm[i]) ^ x));
  }
  if (f == 0) check_par_decoder(rs, w, kk);
  // A received codeword needs nothing; otherwise every erasure counts as located,
  // whether its symbol was wrong or not.
  const bool intact = w.bytes == cw.bytes;
  const z_ui16 rc = rs.eras_dec_rs(w.bytes.data(), eras.data(), static_cast<z_ui16>(f));
  FUZZ_CHECK(rc == (intact ? 0 : e + f));
  FUZZ_CHECK(w.bytes == cw.bytes);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzReader in(data, size);
  const std::uint8_t sel = in.u8();
  const Code &code = kCodes[(sel & 0x3F) % kNumCodes];
  Z_rsal rs(code.n, code.k);
  z_ui16 nn, kk;
  z_ui8 mm;
  rs.get_par(nn, kk, mm);
  FUZZ_CHECK(nn == code.n && kk == code.k);
  const unsigned width = mm <= 8 ? 1 : 2;
  if (sel & 0x80)
    structured_case(rs, nn, kk, width, in);
  else
    raw_case(rs, nn, kk, width, (sel & 0x40) != 0, in);
  return 0;
}
