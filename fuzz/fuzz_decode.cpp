// The container decoder on arbitrary bytes, as the file driver runs it: the input
// copied into a block of its length + 5, then Z_perem::decode. Checked:
//  - the result agrees with the counters (0xFFFF exactly when a block failed,
//    otherwise the corrected count, saturated at 0xFFFE);
//  - the output length is at most half the input, and no more blocks fail than it has;
//  - when every block decoded (and no bytes inserted or dropped were found), the
//    output differs from the data rows as received in no more bytes than were
//    counted as corrected;
//  - the one-column path and the default (threaded) engine agree byte for byte.
// The second decode reads from a heap copy, so that ASan sees any read beyond
// the input's block (z_alloc regions come from mmap, where ASan sees nothing).
#include <cstring>
#include <vector>
#include "fuzz_check.h"
#include "zgeneral.h"
#include "zmem.h"
#include "zperem.h"

namespace {
struct Result {
  z_ui16 rc;
  z_ui64 fixed, failed;
  bool incomplete;  // a block failed, the length is a guess, or the digest differs
  bool guessed;
  bool realigned;  // bytes inserted or dropped were found: the rows moved
  z_ui32 depth;
  std::vector<z_ui8> out;
};

Result run(Z_perem &z, z_pui8 buf, z_ui32 size) {
  Result r;
  r.rc = z.decode(buf, size);
  z.get_stat(r.fixed, r.failed);
  r.incomplete = z.incomplete();
  r.guessed = z.length_guessed();
  r.realigned = !z.realignment().empty();
  r.depth = z.get_depth();
  z_pui8 out;
  z_ui32 osize;
  z.get_out(out, osize);
  FUZZ_CHECK(out != nullptr);
  r.out.assign(out, out + osize);
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The progress lines are of no interest here.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 16u << 20) return 0;
  const z_ui32 n = static_cast<z_ui32>(size);

  z_pui8 buf = static_cast<z_pui8>(z_alloc(n + 5, 1));
  FUZZ_CHECK(buf != nullptr);
  if (n) std::memcpy(buf, data, n);
  Z_perem serial;
  serial.set_threads(0);
  const Result a = run(serial, buf, n);
  // The decoder works on a copy of each column; the input stays as it was read.
  FUZZ_CHECK(n == 0 || std::memcmp(buf, data, n) == 0);
  z_free(buf);

  const z_ui32 L = static_cast<z_ui32>(a.out.size());
  const z_ui64 blocks = (static_cast<z_ui64>(L) + 127) / 128;
  // A guessed length keeps to half the input; one that agrees with a depth keeps to
  // the columns of that depth (a depth found for an image cut short or grown).
  if (a.guessed)
    FUZZ_CHECK(L <= n / 2);
  else
    FUZZ_CHECK(a.depth >= 512 && L <= 128ull * (a.depth - 1));
  FUZZ_CHECK(a.failed <= blocks);
  if (a.failed > 0) FUZZ_CHECK(a.incomplete);
  if (a.incomplete) {
    FUZZ_CHECK(a.rc == Z_FAIL);
  } else {
    FUZZ_CHECK(a.rc == (a.fixed >= Z_FAIL ? Z_FAIL - 1 : a.fixed));
  }

  if (a.failed == 0 && L > 0 && !a.realigned) {
    // A block changes in no more bytes than its decoder counted, so the output
    // differs from the data rows as received (bytes past the input being zero) in
    // at most the corrected count; in a realigned image the rows lie elsewhere.
    const z_ui32 kper = a.depth;
    z_ui64 changed = 0;
    for (z_ui32 i = 0; i < L; ++i) {
      const z_ui32 c = 1 + i / 128, j = i % 128;
      const z_ui64 off = static_cast<z_ui64>(j) * kper + c;
      changed += a.out[i] != (off < n ? data[off] : 0);
    }
    FUZZ_CHECK(changed <= a.fixed);
  }

  std::vector<z_ui8> heap(data, data + size);
  heap.resize(size + 5, 0);
  Z_perem threaded;
  const Result b = run(threaded, heap.data(), n);
  FUZZ_CHECK(b.rc == a.rc && b.fixed == a.fixed && b.failed == a.failed);
  FUZZ_CHECK(b.out == a.out);
  return 0;
}
