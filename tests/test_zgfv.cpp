// Bulk GF(2^8) kernels: the portable variant against a naive one-column shift
// register over a log/antilog field written here, the SIMD variants against the
// portable one, at every width, odd pitches, misaligned rows, with guard pages
// behind the last row and guard bytes around every output row.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "zgfv.h"
#include "zgeneral.h"
#include "zrsco.h"

namespace {

// ---- reference field and codec --------------------------------------------

struct Ref_gf {
  // Doubled so that mul can add two logarithms without reducing the sum: each is at most 254, so
  // the index is at most 508.
  z_ui8 exp[512];
  // Holds -1 for zero, which has no logarithm, so callers must test for zero before indexing exp
  // with it.
  int log[256];
  Ref_gf() {
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = exp[i + 255] = static_cast<z_ui8>(x);
      log[x] = i;
      x <<= 1;
      // A bit shifted out of the byte is folded back by the field polynomial: 0x80 doubles to
      // 0x100, which becomes 0x1D.
      if (x & 0x100) x ^= 0x11D;
    }
    // The loop fills 0..509, and these two entries only keep the array fully initialised, as no
    // sum of two logarithms reaches them.
    exp[510] = exp[511] = 0;
    log[0] = -1;
  }
  // Zero is taken out first because log[0] is no usable index. For 2 and 0x80 the logarithms 1 and
  // 7 add up to 8, and exp[8] is 0x1D.
  z_ui8 mul(z_ui8 a, z_ui8 b) const { return a && b ? exp[log[a] + log[b]] : 0; }
};

// Built on the first call and shared by the reference routines, which then only read it.
const Ref_gf &gf() {
  static const Ref_gf g;
  return g;
}

// Low coefficients g_0..g_(r-1) of the monic prod_{l=b..b+r-1} (x + alpha^l).
std::vector<z_ui8> root_generator(unsigned r, unsigned b) {
  // One place more than the result needs: the product is monic of degree r, and its leading 1 is
  // cut off before returning.
  std::vector<z_ui8> p(r + 1, 0);
  p[0] = 1;  // p[d] = coefficient of x^d
  for (unsigned l = b; l < b + r; ++l) {
    // The exponent wraps because alpha^255 = 1, and l passes 254 as soon as b + r exceeds 255.
    const z_ui8 root = gf().exp[l % 255];
    const unsigned deg = l - b;  // current degree
    // Multiplies p by (x + root) in place. Going down from the new top degree keeps p[d - 1] at
    // its old value until it has been used. For r = 2, b = 1 the roots are 2 and 4: p goes from
    // {2, 1} to {8, 6, 1}, that is x^2 + 6x + 8.
    for (unsigned d = deg + 1; d > 0; --d) p[d] = p[d - 1] ^ gf().mul(p[d], root);
    p[0] = gf().mul(p[0], root);
  }
  // Each step moves the leading 1 up one degree, so anything else here means the product was built
  // wrongly.
  EXPECT_EQ(p[r], 1);
  p.resize(r);
  return p;
}

// One codeword: d[i] information symbols, returns bb_0..bb_(r-1).
std::vector<z_ui8> naive_parity(const std::vector<z_ui8> &g, const std::vector<z_ui8> &d) {
  // Divides by the generator one symbol at a time, leaving the remainder in bb. With g = {8, 6}
  // and d = {0, 1} the first step gives {8, 6}, and the second, with feedback 6, gives {48, 28}.
  // An empty d leaves all zeros.
  const unsigned r = static_cast<unsigned>(g.size());
  std::vector<z_ui8> bb(r, 0);
  // The highest index enters first, as it belongs to the highest power. The other order would give
  // the parity of the reversed word.
  for (std::size_t i = d.size(); i-- > 0;) {
    const z_ui8 fb = d[i] ^ bb[r - 1];
    // Runs from the top down so that bb[j - 1] is still the value before this step. For r = 1 the
    // loop is empty and the line below does all the work.
    for (unsigned j = r - 1; j > 0; --j) bb[j] = bb[j - 1] ^ gf().mul(g[j], fb);
    bb[0] = gf().mul(g[0], fb);
  }
  return bb;
}

std::vector<z_ui8> tables_of(const std::vector<z_ui8> &g) {
  // ZGFV_TAB bytes for each coefficient, in the order of g. The table test below pins their
  // layout: 16 products by the low nibble, then 16 by the high nibble, so a full product is the
  // XOR of two lookups.
  std::vector<z_ui8> t(g.size() * ZGFV_TAB);
  zgfv_tables(g.data(), static_cast<unsigned>(g.size()), t.data());
  return t;
}

// ---- variants -------------------------------------------------------------

struct Variant {
  // The name is also what zgfv_supported and zgfv_force take, so it has to match the dispatcher's
  // spelling.
  const char *name;
  zgfv_parity_fn *parity;
  // Writes one byte per column: 1 if the two images differ there in at least one row, 0 otherwise.
  zgfv_differ_fn *differ;
  // Writes one byte per column: 1 if the three sums stored below the words match them, 0
  // otherwise.
  zgfv_sums_fn *sums;
  zgfv_columns_to_rows_fn *columns_to_rows;
  zgfv_rows_to_columns_fn *rows_to_columns;
  // Its tables come in pairs for each output row: first the point, then the factor the value is
  // multiplied by.
  zgfv_evaluate_fn *evaluate;
  // Takes the plain coefficients, unlike parity and evaluate, which take tables prepared from
  // them.
  zgfv_combine_fn *combine;
  // Returns the register length and writes ZGFV_LOCATOR coefficients, whatever that length is.
  zgfv_locator_fn *locator;
};
// The GFNI variant has kernels of its own for the products by constants and the
// AVX2 ones for the rest, the AVX-512 one its parity and the GFNI ones for the rest,
// as the dispatcher pairs them.
const Variant kVariants[] = {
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

// Looks the entry up by content, not by pointer, since the test parameters are separate string
// literals.
const Variant &variant(const std::string &name) {
  for (const Variant &v : kVariants)
    if (name == v.name) return v;
  ADD_FAILURE() << "no variant " << name;
  // A reference has to be returned even for an unknown name. The failure recorded above still
  // fails the test.
  return kVariants[0];
}

// One generator with a fixed seed serves the whole file, so what a test draws depends on the tests
// run before it. Running a single test by filter therefore gives it other data than a full run
// does.
std::mt19937 &rng() {
  static std::mt19937 g(20240611u);
  return g;
}

// Takes the low byte of one draw for each byte, so zeros turn up as often as other values. With n
// = 0 the pointer is not touched and may be null.
void fill_random(z_ui8 *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<z_ui8>(rng()());
}

// ---- memory with PROT_NONE guard pages ------------------------------------

// [guard page][data pages][guard page]; a buffer can be placed so that it ends
// exactly at the trailing guard or starts exactly after the leading one.
class Guarded {
 public:
  explicit Guarded(std::size_t size) : size_(size) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, since protection works by the page. With 4096-byte pages, 5000
    // bytes take 8192, and at_end then lies 3192 bytes into the data.
    data_ = (size + page_ - 1) / page_ * page_;
    // An empty buffer still gets a data page. at_end then points at the trailing guard itself, so
    // even a one-byte read there faults.
    if (data_ == 0) data_ = page_;
    void *m = mmap(nullptr, data_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Nothing is mapped at this point, and the destructor does not run after a throwing
    // constructor, so there is nothing to release.
    if (m == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<z_ui8 *>(m);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + data_, page_, PROT_NONE);
  }
  ~Guarded() { munmap(base_, data_ + 2 * page_); }
  // The object owns its mapping, and a copy would unmap the same pages a second time.
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  // Only the end is flush with a guard here; the slack of the rounding lies in front of the buffer
  // and is accessible. The address is aligned only as far as the size happens to be, which also
  // exercises misaligned rows.
  z_ui8 *at_end() const { return base_ + page_ + data_ - size_; }
  // Page-aligned, with the leading guard just before it. An overrun is noticed here only once it
  // passes the end of the last data page.
  z_ui8 *at_start() const { return base_ + page_; }

 private:
  std::size_t size_, page_, data_;
  z_ui8 *base_;
};

// Rows 0..rows-1 of ncols bytes at a pitch, surrounded by fill bytes: the
// buffer starts `off` bytes before row 0 and ends `after` bytes after the last
// row's last column.
struct Image {
  std::vector<z_ui8> buf;
  std::size_t off, pitch;
  // pitch_ must be at least ncols, or rows would overlap. The default tail of 37 bytes is relied
  // on by ParityEveryWidth when it computes the extent of the rows.
  Image(unsigned rows, std::size_t ncols, std::size_t pitch_, std::size_t off_, std::size_t after = 37)
      : off(off_), pitch(pitch_) {
    // The last row takes only ncols bytes, not a full pitch: 3 rows of 5 at pitch 8 and offset 2
    // need 2 + 21 + 37 = 60. Without the test for zero rows, rows - 1 would wrap around.
    buf.resize(off + (rows ? (rows - 1) * pitch + ncols : 0) + after);
    // Output images start random too, so a kernel that adds to its output instead of overwriting
    // it gives a wrong result.
    fill_random(buf.data(), buf.size());
  }
  z_ui8 *row0() { return buf.data() + off; }
};

// Compares the columns [0, ncols) of `rows` rows, and requires every other
// byte of got.buf to have kept its value from `before`.
void expect_rows(const Image &got, const std::vector<z_ui8> &before, const Image &want, unsigned rows,
                 std::size_t ncols, const std::string &what) {
  // A fatal assertion leaves only this helper, not the test that called it, which is why the
  // callers look at HasFailure afterwards.
  ASSERT_EQ(got.buf.size(), before.size());
  // Marks the bytes the kernel may write. Whatever stays unmarked is the lead-in, the gaps between
  // rows and the tail.
  std::vector<bool> inside(got.buf.size(), false);
  for (unsigned j = 0; j < rows; ++j)
    for (std::size_t c = 0; c < ncols; ++c) {
      // The two images may have different offsets and pitches, so each position is computed from
      // its own image.
      const std::size_t pos = got.off + j * got.pitch + c;
      inside[pos] = true;
      const z_ui8 w = want.buf[want.off + j * want.pitch + c];
      if (got.buf[pos] != w) {
        ADD_FAILURE() << what << ": row " << j << " col " << c << " got " << int(got.buf[pos]) << " want "
                      << int(w);
        // One report is enough: a wrong kernel would otherwise print a line for nearly every byte.
        return;
      }
    }
  for (std::size_t pos = 0; pos < got.buf.size(); ++pos)
    if (!inside[pos] && got.buf[pos] != before[pos]) {
      ADD_FAILURE() << what << ": byte " << pos << " outside the rows was written";
      return;
    }
}

// Parity rows and information rows of the code under test, 255 together.
const unsigned kR = 115, kK = 140;

// ---- reference and portable variant ---------------------------------------

TEST(GfvReference, KnownCodeword) {
  const std::vector<z_ui8> g = root_generator(kR, 1);
  std::vector<z_ui8> d(kK);
  // The symbols 1 to 140, so that no two are equal and a swapped order of rows shows.
  for (unsigned i = 0; i < kK; ++i) d[i] = static_cast<z_ui8>(i + 1);
  const std::vector<z_ui8> bb = naive_parity(g, d);
  const std::vector<z_ui8> head(bb.begin(), bb.begin() + 8), tail(bb.end() - 4, bb.end());
  // Fixed numbers tie the reference to something outside itself. The other tests compare computed
  // values with one another, where an error common to both sides would pass.
  EXPECT_EQ(head, (std::vector<z_ui8>{59, 241, 178, 224, 4, 198, 60, 158}));
  EXPECT_EQ(tail, (std::vector<z_ui8>{116, 144, 230, 23}));

  // The same column through the portable kernel and the dispatched one.
  const std::vector<z_ui8> tab = tables_of(g);
  for (zgfv_parity_fn *fn : {zgfv_parity_base, zgfv_parity}) {
    // Prefilled with a value other than zero, so that a row the kernel skips does not look like a
    // zero result.
    std::vector<z_ui8> par(kR, 0xEE);
    fn(tab.data(), kR, kK, d.data(), 1, par.data(), 1, 1);
    EXPECT_EQ(par, bb);
  }
}

TEST(GfvReference, Tables) {
  for (unsigned r : {1u, 115u, 254u}) {
    std::vector<z_ui8> g(r);
    fill_random(g.data(), r);
    // Makes sure a zero coefficient is among them, whose table has to be zero throughout.
    g[0] = 0;
    const std::vector<z_ui8> tab = tables_of(g);
    for (unsigned j = 0; j < r; ++j)
      for (unsigned x = 0; x < 16; ++x) {
        ASSERT_EQ(tab[ZGFV_TAB * j + x], gf().mul(g[j], static_cast<z_ui8>(x))) << r << " " << j << " " << x;
        ASSERT_EQ(tab[ZGFV_TAB * j + 16 + x], gf().mul(g[j], static_cast<z_ui8>(x << 4)));
      }
  }
}

// Generators for (r, kind): kind 0 = roots alpha^1.., 1 = other consecutive
// roots, 2 = random coefficients (zeros included).
std::vector<z_ui8> some_generator(unsigned r, int kind) {
  if (kind == 0) return root_generator(r, 1);
  // The first root's exponent lies in 1..254, so the run of roots may wrap past alpha^254.
  if (kind == 1) return root_generator(r, 1 + rng()() % 254);
  std::vector<z_ui8> g(r);
  fill_random(g.data(), r);
  // Every fifth coefficient, g_0 included, is zero. Such a set need not come from a product of
  // roots, but the register is defined for any coefficients.
  for (unsigned j = 0; j < r; j += 5) g[j] = 0;
  return g;
}

TEST(GfvBase, MatchesNaiveRegister) {
  struct Shape {
    unsigned r, k;
  };
  // Some shapes pass the code length, such as 115 + 200 = 315 rows. Parity is only a polynomial
  // remainder, so the kernel has no bound at 255.
  const Shape shapes[] = {{115, 140}, {1, 140}, {2, 2}, {16, 200}, {32, 1}, {114, 140}, {254, 1}, {254, 3}, {115, 200}};
  // Widths just below, at and above 64 and 128, where a block loop hands over to its remainder.
  const std::size_t widths[] = {1, 7, 63, 64, 65, 127, 128, 129, 300};
  for (const Shape &s : shapes)
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<z_ui8> g = some_generator(s.r, kind);
      const std::vector<z_ui8> tab = tables_of(g);
      for (std::size_t n : widths) {
        // Two different pitches, both wider than the row, so mixing them up or using n in place of
        // either reads or writes the wrong column.
        const std::size_t ip = n + 3, pp = n + 1;
        std::vector<z_ui8> info(s.k * ip), par(s.r * pp);
        fill_random(info.data(), info.size());
        zgfv_parity_base(tab.data(), s.r, s.k, info.data(), ip, par.data(), pp, n);
        for (std::size_t c = 0; c < n; ++c) {
          std::vector<z_ui8> d(s.k);
          for (unsigned i = 0; i < s.k; ++i) d[i] = info[i * ip + c];
          const std::vector<z_ui8> bb = naive_parity(g, d);
          for (unsigned j = 0; j < s.r; ++j)
            ASSERT_EQ(par[j * pp + c], bb[j]) << "r=" << s.r << " k=" << s.k << " kind=" << kind << " n=" << n
                                              << " col " << c << " row " << j;
        }
      }
    }
}

// Evaluations at points and a combination of rows, column by column in the field.
TEST(GfvBase, EvaluateAndCombineMatchTheField) {
  const unsigned r = 115, k = 115;
  // Pairs for each output row i: the point at 2i and the factor at 2i + 1.
  std::vector<z_ui8> pts(2 * r);
  fill_random(pts.data(), pts.size());
  std::vector<z_ui8> tab(pts.size() * ZGFV_TAB);
  zgfv_tables(pts.data(), static_cast<unsigned>(pts.size()), tab.data());
  for (std::size_t n : {1, 9, 70}) {
    std::vector<z_ui8> in(k * n), out(r * n);
    fill_random(in.data(), in.size());
    zgfv_evaluate_base(tab.data(), r, k, in.data(), n, out.data(), n, n);
    for (std::size_t c = 0; c < n; ++c)
      for (unsigned i = 0; i < r; ++i) {
        // Input row j is the coefficient of x^j, with powers built up from x = 1. At a point of
        // zero only row 0 counts, as x is 0 from the second round on.
        z_ui8 sum = 0, x = 1;
        for (unsigned j = 0; j < k; ++j) {
          sum ^= gf().mul(in[j * n + c], x);
          x = gf().mul(x, pts[2 * i]);
        }
        ASSERT_EQ(out[i * n + c], gf().mul(sum, pts[2 * i + 1])) << n << " " << c << " " << i;
      }
    std::vector<z_ui8> comb(n);
    // Reuses the first r bytes of pts as plain coefficients. This needs r rows of input, which are
    // there because k equals r.
    zgfv_combine_base(pts.data(), r, in.data(), n, comb.data(), n);
    for (std::size_t x = 0; x < n; ++x) {
      z_ui8 sum = 0;
      for (unsigned j = 0; j < r; ++j) sum ^= gf().mul(pts[j], in[j * n + x]);
      ASSERT_EQ(comb[x], sum) << n << " " << x;
    }
  }
  // One table for every constant, indexed by its value, laid out like those of zgfv_tables.
  const z_ui8 *all = zgfv_constant_tables();
  for (unsigned c = 0; c < 256; ++c)
    for (unsigned x = 0; x < 16; ++x) {
      ASSERT_EQ(all[ZGFV_TAB * c + x], gf().mul(static_cast<z_ui8>(c), static_cast<z_ui8>(x)));
      ASSERT_EQ(all[ZGFV_TAB * c + 16 + x], gf().mul(static_cast<z_ui8>(c), static_cast<z_ui8>(x << 4)));
    }
}

// ---- checksums in row form ----------------------------------------------------

// Columns of nwords words and their three sums, laid out as rows 0 .. 4 nwords + 11 at
// a pitch: each column one of the kinds below, chosen by its index and the seed.
enum Sums_kind { SUMS_RIGHT, SUMS_CARRIES, SUMS_DATA_FLIPPED, SUMS_SUM_FLIPPED, SUMS_MOVED, SUMS_RANDOM, SUMS_KINDS };

void lay_sums_column(z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t c, int kind) {
  // Four bytes for each word, then three sums of four bytes: 5 words make 32 rows.
  const unsigned nrows = 4 * nwords + 12;
  std::vector<z_ui8> col(nrows);
  fill_random(col.data(), col.size());
  // Words of 0xFFFFFFFF carry out of nearly every addition, so a kernel that loses carries between
  // the byte rows is caught.
  if (kind == SUMS_CARRIES) std::fill(col.begin(), col.begin() + 4 * nwords, 0xFF);
  // The sums are taken before anything is flipped below, so the damage makes words and sums
  // disagree. A random column keeps whatever bytes fell where its sums belong.
  if (kind != SUMS_RANDOM) {
    z_ui32 c1, c3, c5;
    zrsco_sums(col.data(), nwords, c1, c3, c5);
    zrsco_put_sums(col.data() + 4 * nwords, c1, c3, c5);
  }
  if (kind == SUMS_DATA_FLIPPED) col[rng()() % (4 * nwords)] ^= static_cast<z_ui8>(1u << (rng()() % 8));
  if (kind == SUMS_SUM_FLIPPED) col[4 * nwords + rng()() % 12] ^= static_cast<z_ui8>(1u << (rng()() % 8));
  // Word 4 exists only from five words on. With fewer, a column of this kind stays undamaged and
  // its sums match, so callers must ask the codec and not infer the answer from the kind.
  if (kind == SUMS_MOVED && nwords >= 5) {
    // A value moved from word 4 (in none but the first sum) to word 3 (in the first
    // two): the first sum still matches, the second does not.
    const z_ui32 d = rng()() | 1u;
    z_put32(col.data() + 12, z_get32(col.data() + 12) + d);
    z_put32(col.data() + 16, z_get32(col.data() + 16) - d);
  }
  // Scatters the finished column into the row layout, touching just byte c of each row.
  for (unsigned j = 0; j < nrows; ++j) rows[j * pitch + c] = col[j];
}

// What the codec says of column c.
bool codec_sums_match(const z_ui8 *rows, std::size_t pitch, unsigned nwords, std::size_t c) {
  // Gathers the column back into contiguous bytes, since the codec works on one packet at a time.
  std::vector<z_ui8> col(4 * nwords + 12);
  for (unsigned j = 0; j < col.size(); ++j) col[j] = rows[j * pitch + c];
  return zrsco_sums_match(col.data(), nwords);
}

TEST(GfvBase, SumsMatchTheCodec) {
  for (unsigned nwords : {1u, 5u, 7u, 32u, 256u})
    for (std::size_t n : {1, 63, 64, 65, 200}) {
      const std::size_t pitch = n + 5;
      std::vector<z_ui8> rows((4 * nwords + 12) * pitch);
      fill_random(rows.data(), rows.size());
      for (std::size_t c = 0; c < n; ++c)
        lay_sums_column(rows.data(), pitch, nwords, c, static_cast<int>(c % SUMS_KINDS));
      // Eight extra bytes keep their 0xCC unless the kernel writes past the last column.
      std::vector<z_ui8> ok(n + 8, 0xCC);
      zgfv_sums_base(rows.data(), pitch, nwords, n, ok.data());
      unsigned right = 0;
      for (std::size_t c = 0; c < n; ++c) {
        // Compared with 1 and 0 exactly, not as true and false: the flag values are part of what
        // callers may use.
        ASSERT_EQ(ok[c], codec_sums_match(rows.data(), pitch, nwords, c) ? 1 : 0)
            << "nwords=" << nwords << " n=" << n << " col " << c << " kind " << c % SUMS_KINDS;
        // Counting the matches guards against both sides agreeing on zero everywhere. Columns 0
        // and 1 are laid out right, hence at least two matches, or one when n = 1.
        right += ok[c];
      }
      for (std::size_t x = n; x < ok.size(); ++x) ASSERT_EQ(ok[x], 0xCC) << "written past ncols";
      // The columns laid right and those with carries in every place hold their sums.
      EXPECT_GE(right, std::min<std::size_t>(n, 2)) << "nwords=" << nwords << " n=" << n;
    }
}

// ---- every variant ------------------------------------------------------

class GfvVariant : public testing::TestWithParam<const char *> {
 protected:
  // Skipping here keeps the test body from running, so a body may use v_ without a null check.
  void SetUp() override {
    if (!zgfv_supported(GetParam())) GTEST_SKIP() << GetParam() << " does not run on this CPU";
    v_ = &variant(GetParam());
  }
  const Variant *v_ = nullptr;
};

// Runs the variant into a guarded image and the portable kernel into a plain
// one, and compares.
void check_parity(const Variant &v, const std::vector<z_ui8> &tab, unsigned r, unsigned k, const Image &info,
                  std::size_t ncols, std::size_t ppitch, std::size_t poff, const std::string &what) {
  // Packed without gaps, offset or tail, as only its rows are compared.
  Image want(r, ncols, ncols, 0, 0);
  zgfv_parity_base(tab.data(), r, k, info.buf.data() + info.off, info.pitch, want.row0(), want.pitch, ncols);
  Image got(r, ncols, ppitch, poff);
  // The copy must be taken after the random fill and before the kernel runs, as it is the record
  // of what must not change.
  const std::vector<z_ui8> before = got.buf;
  v.parity(tab.data(), r, k, info.buf.data() + info.off, info.pitch, got.row0(), got.pitch, ncols);
  expect_rows(got, before, want, r, ncols, what);
}

TEST_P(GfvVariant, ParityEveryWidth) {
  const std::vector<z_ui8> tab = tables_of(root_generator(kR, 1));
  std::vector<std::size_t> widths;
  // Starts at 0, where the kernel must write nothing at all.
  for (std::size_t n = 0; n <= 200; ++n) widths.push_back(n);
  for (std::size_t n : {255, 256, 257, 1000, 4097}) widths.push_back(n);
  const std::size_t pitches[] = {0, 1, 513, 515, 8191};  // 0, 1: ncols, ncols+1
  unsigned t = 0;
  for (std::size_t n : widths)
    for (bool zero : {false, true}) {
      ++t;
      // Turns a table entry into a valid pitch of at least n. For n = 600 the entry 513 becomes
      // 1113, while for n = 100 it is used as it is.
      auto pick = [n](std::size_t p) { return p <= 1 ? n + p : (p < n ? n + p : p); };
      const std::size_t ip = pick(pitches[t % 5]), pp = pick(pitches[(t + 2) % 5]);
      // The offset moves with t, so input rows begin at changing alignments; the output offset
      // below moves at another step.
      Image info(kK, n, ip, t % 32);
      // The size less the offset and the default tail of 37 is exactly the extent of the rows,
      // gaps included.
      if (zero) std::memset(info.row0(), 0, info.buf.size() - info.off - 37);
      check_parity(*v_, tab, kR, kK, info, n, pp, (t * 7) % 32,
                   "n=" + std::to_string(n) + " ip=" + std::to_string(ip) + " pp=" + std::to_string(pp) +
                       (zero ? " zero" : " random"));
      // Ends the sweep at the first bad shape, since the failure inside the helper does not end
      // it.
      if (HasFailure()) return;
    }
}

TEST_P(GfvVariant, ParityOtherShapes) {
  const unsigned rs[] = {1, 2, 16, 32, 114, 115, 254};
  const unsigned ks[] = {1, 2, 140, 200};
  const std::size_t widths[] = {1, 15, 16, 17, 31, 33, 64, 95, 200};
  unsigned t = 0;
  for (unsigned r : rs)
    for (unsigned k : ks) {
      const std::vector<z_ui8> tab = tables_of(some_generator(r, static_cast<int>(t % 3)));
      for (std::size_t n : widths) {
        ++t;
        Image info(k, n, n + t % 3, t % 17);
        check_parity(*v_, tab, r, k, info, n, n + 2 * (t % 2), t % 29,
                     "r=" + std::to_string(r) + " k=" + std::to_string(k) + " n=" + std::to_string(n));
        if (HasFailure()) return;
      }
    }
}

// Rows that end (or start) exactly at a PROT_NONE page: any access beyond the
// rows' extent faults.
TEST_P(GfvVariant, ParityAtAllocationEdges) {
  const std::vector<z_ui8> tab = tables_of(root_generator(kR, 1));
  for (std::size_t n : {1, 15, 17, 31, 33, 63, 65, 100, 4097, 8191})
    for (std::size_t extra : {0, 3})
      for (bool at_end : {true, false}) {
        const std::size_t pitch = n + extra;
        // The last row has no gap after it, so its final column is the last byte of the buffer
        // and, when placed at the end, touches the guard page.
        const std::size_t isize = (kK - 1) * pitch + n, psize = (kR - 1) * pitch + n;
        Guarded gi(isize), gp(psize);
        // Input and output sit at the same edge in a round, so reads and writes beyond the extent
        // are both exposed.
        z_ui8 *info = at_end ? gi.at_end() : gi.at_start();
        z_ui8 *par = at_end ? gp.at_end() : gp.at_start();
        fill_random(info, isize);
        v_->parity(tab.data(), kR, kK, info, pitch, par, pitch, n);

        std::vector<z_ui8> want(kR * n);
        // Runs after the variant on the same input, so a variant that changed its input in between
        // would make the two results differ.
        zgfv_parity_base(tab.data(), kR, kK, info, pitch, want.data(), n, n);
        for (unsigned j = 0; j < kR; ++j)
          ASSERT_EQ(0, std::memcmp(par + j * pitch, want.data() + j * n, n))
              << "n=" << n << " pitch=" << pitch << " row " << j << (at_end ? " at end" : " at start");
      }
}

// Single differing bytes: flags exactly the column of each.
TEST_P(GfvVariant, DifferSingleByte) {
  struct Case {
    unsigned rows;
    std::size_t n0, n1;  // widths n0..n1
  };
  const Case cases[] = {{1, 1, 70}, {2, 1, 70}, {5, 1, 40}, {3, 120, 140}, {2, 250, 260}};
  for (const Case &cs : cases)
    for (std::size_t n = cs.n0; n <= cs.n1; ++n) {
      const std::size_t ap = n + 1, bp = n + 4;
      std::vector<z_ui8> a(cs.rows * ap), b(cs.rows * bp), flags(n + 16);
      fill_random(a.data(), a.size());
      fill_random(b.data(), b.size());
      // Only the n columns are made equal. The gap bytes stay random in both, so a kernel
      // comparing beyond n can raise a false flag.
      for (unsigned i = 0; i < cs.rows; ++i) std::memcpy(&b[i * bp], &a[i * ap], n);
      for (unsigned i = 0; i < cs.rows; ++i)
        for (std::size_t c = 0; c < n; ++c) {
          // Changes a single bit, a different one from column to column, so a comparison that
          // ignores some bit is caught.
          b[i * bp + c] ^= static_cast<z_ui8>(1u << ((i + c) % 8));
          std::fill(flags.begin(), flags.end(), 0xCC);
          v_->differ(a.data(), ap, b.data(), bp, cs.rows, n, flags.data());
          // Restores the byte, so that each round has exactly one difference.
          b[i * bp + c] = a[i * ap + c];
          for (std::size_t x = 0; x < n; ++x)
            ASSERT_EQ(flags[x], x == c ? 1 : 0) << "rows=" << cs.rows << " n=" << n << " diff at " << i << "," << c
                                                << " flag " << x;
          for (std::size_t x = n; x < flags.size(); ++x) ASSERT_EQ(flags[x], 0xCC) << "written past ncols";
        }
      // Equal images flag nothing.
      std::fill(flags.begin(), flags.end(), 0xCC);
      v_->differ(a.data(), ap, b.data(), bp, cs.rows, n, flags.data());
      for (std::size_t x = 0; x < n; ++x) ASSERT_EQ(flags[x], 0) << "n=" << n;
    }
}

TEST_P(GfvVariant, DifferMatchesBase) {
  unsigned t = 0;
  for (unsigned rows : {0u, 1u, 140u, 255u})
    for (std::size_t n : {1, 31, 32, 33, 127, 128, 129, 161, 1000, 4097}) {
      ++t;
      const std::size_t ap = n + t % 5, bp = n + 513 * (t % 2);
      // With no rows the extent is zero, and rows - 1 must not be computed on an unsigned zero.
      const std::size_t asize = rows ? (rows - 1) * ap + n : 0, bsize = rows ? (rows - 1) * bp + n : 0;
      Guarded ga(asize), gb(bsize);
      z_ui8 *a = t % 2 ? ga.at_end() : ga.at_start();
      z_ui8 *b = t % 2 ? gb.at_end() : gb.at_start();
      fill_random(a, asize);
      for (unsigned i = 0; i < rows; ++i) std::memcpy(b + i * bp, a + i * ap, n);
      // Sparse differences, one per ~7 columns.
      for (std::size_t c = 0; c < n; ++c)
        if (rows && rng()() % 7 == 0) b[(rng()() % rows) * bp + c] ^= static_cast<z_ui8>(1 + rng()() % 255);
      std::vector<z_ui8> got(n + 8, 0xCC), want(n, 0xCC);
      v_->differ(a, ap, b, bp, rows, n, got.data());
      zgfv_differ_base(a, ap, b, bp, rows, n, want.data());
      for (std::size_t x = 0; x < n; ++x) ASSERT_EQ(got[x], want[x]) << "rows=" << rows << " n=" << n << " col " << x;
      for (std::size_t x = n; x < got.size(); ++x) ASSERT_EQ(got[x], 0xCC) << "written past ncols";
      // With nothing to compare, the flags must still be written: both buffers began as 0xCC, so a
      // zero proves the write.
      if (rows == 0) {
        for (std::size_t x = 0; x < n; ++x) ASSERT_EQ(want[x], 0);
      }
    }
}

// Every width and kind of column against the portable kernel, rows ending or starting
// at a PROT_NONE page.
TEST_P(GfvVariant, SumsMatchBase) {
  unsigned t = 0;
  for (unsigned nwords : {1u, 5u, 32u, 256u})
    for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 31, 33, 100, 512, 515}) {
      ++t;
      // 4 * nwords + 12 rows, the last without its gap. For nwords = 1 and n = 7 at pitch 24 that
      // is 15 * 24 + 7 = 367 bytes.
      const std::size_t pitch = n + (t % 3) * 17, size = (4 * nwords + 11) * pitch + n;
      Guarded g(size);
      z_ui8 *rows = t % 2 ? g.at_end() : g.at_start();
      fill_random(rows, size);
      for (std::size_t c = 0; c < n; ++c)
        lay_sums_column(rows, pitch, nwords, c, static_cast<int>((c + t) % SUMS_KINDS));
      std::vector<z_ui8> got(n + 16, 0xCC), want(n, 0xCC);
      v_->sums(rows, pitch, nwords, n, got.data());
      zgfv_sums_base(rows, pitch, nwords, n, want.data());
      for (std::size_t x = 0; x < n; ++x)
        ASSERT_EQ(got[x], want[x]) << "nwords=" << nwords << " n=" << n << " col " << x;
      for (std::size_t x = n; x < got.size(); ++x) ASSERT_EQ(got[x], 0xCC) << "written past ncols";
    }
}

// Both transpositions byte for byte as defined, at every shape around the vectors'
// blocks, the columns read where they end at a PROT_NONE page, and no byte written
// around what each fills.
TEST_P(GfvVariant, TranspositionsAsDefined) {
  unsigned t = 0;
  for (z_ui32 nrows : {0u, 1u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 115u, 116u, 128u, 140u, 256u})
    for (z_ui32 ncols : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 100u, 512u}) {
      ++t;
      // The distance between input rows and that between output columns change independently, both
      // with and without gaps.
      const std::size_t pitch = ncols + (t % 3) * 7, stride = nrows + (t % 2) * 12;
      // Rows to columns: the rows end at a guard page, the columns among fill bytes.
      const std::size_t rsize = nrows ? (nrows - 1) * pitch + ncols : 0;
      Guarded g(rsize);
      z_ui8 *rows = g.at_end();
      fill_random(rows, rsize);
      // The roles are swapped: a column of the input is a row of this image, nrows bytes long, so
      // there are ncols of them.
      Image cols(ncols, nrows, stride, t % 32);
      const std::vector<z_ui8> before = cols.buf;
      v_->rows_to_columns(rows, pitch, ncols, nrows, cols.row0(), stride);
      Image want(ncols, nrows, nrows, 0, 0);
      for (z_ui32 q = 0; q < ncols; ++q)
        for (z_ui32 j = 0; j < nrows; ++j) want.row0()[q * nrows + j] = rows[j * pitch + q];
      expect_rows(cols, before, want, ncols, nrows, "rows to columns " + std::to_string(nrows) + "x" +
                                                        std::to_string(ncols));
      if (HasFailure()) return;

      // Columns to rows: each column a block of its own ending at a guard page.
      std::vector<std::unique_ptr<Guarded>> blocks;
      std::vector<const z_ui8 *> col(ncols);
      for (z_ui32 q = 0; q < ncols; ++q) {
        // Guarded cannot be copied, so the blocks are held by pointer, which also keeps the
        // addresses in col valid while the vector grows.
        blocks.emplace_back(new Guarded(nrows));
        z_ui8 *c = blocks.back()->at_end();
        fill_random(c, nrows);
        // The kernel gets a list of separate pointers, so it may assume no fixed distance between
        // columns.
        col[q] = c;
      }
      Image out(nrows, ncols, pitch, t % 29);
      const std::vector<z_ui8> out_before = out.buf;
      v_->columns_to_rows(col.data(), ncols, nrows, out.row0(), pitch);
      Image out_want(nrows, ncols, ncols, 0, 0);
      for (z_ui32 j = 0; j < nrows; ++j)
        for (z_ui32 q = 0; q < ncols; ++q) out_want.row0()[j * ncols + q] = col[q][j];
      expect_rows(out, out_before, out_want, nrows, ncols, "columns to rows " + std::to_string(nrows) + "x" +
                                                               std::to_string(ncols));
      if (HasFailure()) return;
    }
}

// The evaluations: tables of random points and factors, zeros among them.
std::vector<z_ui8> evaluation_tables(unsigned r) {
  std::vector<z_ui8> c(2 * r);
  fill_random(c.data(), c.size());
  // Plants the special values among the random ones: positions 0, 7, 14 and 21 become 0, 1, 2 and
  // 0. As 7 is odd, they fall on points and factors in turn.
  for (unsigned i = 0; i < c.size(); i += 7) c[i] = static_cast<z_ui8>(i % 3);
  std::vector<z_ui8> t(c.size() * ZGFV_TAB);
  zgfv_tables(c.data(), static_cast<unsigned>(c.size()), t.data());
  return t;
}

TEST_P(GfvVariant, EvaluateMatchesBase) {
  unsigned t = 0;
  const zgfv_evaluate_fn *fn = v_->evaluate;
  for (unsigned r : {1u, 2u, 115u, 254u})
    for (unsigned k : {1u, 3u, 115u, 255u})
      for (std::size_t n : {1, 15, 16, 17, 31, 32, 33, 64, 127, 128, 129, 200, 512}) {
        ++t;
        const std::vector<z_ui8> tab = evaluation_tables(r);
        Image in(k, n, n + t % 3, t % 17);
        if (t % 5 == 0) std::memset(in.row0(), 0, n);  // a column's top coefficients zero
        Image want(r, n, n, 0, 0);
        zgfv_evaluate_base(tab.data(), r, k, in.row0(), in.pitch, want.row0(), want.pitch, n);
        Image got(r, n, n + 2 * (t % 2), t % 29);
        const std::vector<z_ui8> before = got.buf;
        fn(tab.data(), r, k, in.row0(), in.pitch, got.row0(), got.pitch, n);
        expect_rows(got, before, want, r, n, "r=" + std::to_string(r) + " k=" + std::to_string(k) + " n=" + std::to_string(n));
        if (HasFailure()) return;
      }
}

TEST_P(GfvVariant, CombineMatchesBase) {
  const zgfv_combine_fn *fn = v_->combine;
  unsigned t = 0;
  for (unsigned m : {0u, 1u, 2u, 58u, 116u})
    for (std::size_t n : {1, 15, 16, 17, 127, 128, 129, 255, 256, 257, 1000}) {
      ++t;
      std::vector<z_ui8> coef(m);
      fill_random(coef.data(), m);
      // Zero coefficients at every third place, the first included, check that such rows add
      // nothing.
      for (unsigned j = 0; j < m; j += 3) coef[j] = 0;
      Image vec(m, n, n + t % 4, t % 13);
      // want begins as zeros and got as 0xCC, so with m = 0 a kernel that returns without writing
      // is noticed.
      std::vector<z_ui8> want(n), got(n + 8, 0xCC);
      zgfv_combine_base(coef.data(), m, vec.row0(), vec.pitch, want.data(), n);
      fn(coef.data(), m, vec.row0(), vec.pitch, got.data(), n);
      for (std::size_t x = 0; x < n; ++x) ASSERT_EQ(got[x], want[x]) << "m=" << m << " n=" << n << " at " << x;
      for (std::size_t x = n; x < got.size(); ++x) ASSERT_EQ(got[x], 0xCC) << "written past n";
    }
}

// Massey's shift-register synthesis as the textbook has it: connection polynomial
// C, the last one before a length change B with its discrepancy bb, m steps since.
unsigned naive_locator(const z_ui8 *syn, unsigned r, z_ui8 *lam) {
  // The arrays are indexed up to r below, so r must not exceed ZGFV_LOCATOR.
  std::vector<z_ui8> c(ZGFV_LOCATOR + 1, 0), b(ZGFV_LOCATOR + 1, 0);
  c[0] = b[0] = 1;
  unsigned L = 0, m = 1;
  z_ui8 bb = 1;
  for (unsigned n = 0; n < r; ++n) {
    z_ui8 d = 0;
    // The discrepancy: how far the next syndrome is from what the register predicts. As c[0] = 1,
    // the term for i = 0 is syn[n] itself.
    for (unsigned i = 0; i <= n; ++i) d ^= gf().mul(c[i], syn[n - i]);
    if (!d) {
      ++m;
      continue;
    }
    // f = d / bb, the inverse taken through the logarithm. bb starts at 1 and only ever takes a
    // nonzero d, so its logarithm exists.
    const z_ui8 f = gf().mul(d, gf().exp[(255 - gf().log[bb]) % 255]);
    // Saved before the update, because after a length change B must be the polynomial as it was
    // before this step.
    std::vector<z_ui8> t = c;
    // Adds f x^m B, which cancels the discrepancy. For the syndromes {1, 2, 4} the first step
    // gives 1 + x, the second corrects it by f = 3 to 1 + 2x, and the third finds no discrepancy,
    // leaving L = 1.
    for (unsigned i = 0; i + m <= r; ++i) c[i + m] ^= gf().mul(f, b[i]);
    // The register grows only if it is too short to explain n + 1 syndromes. Otherwise C is
    // corrected at the same length, and B and bb stay, with m counting on.
    if (2 * L <= n) {
      L = n + 1 - L;
      b = t;
      bb = d;
      m = 1;
    } else {
      ++m;
    }
  }
  // Copies all places, zeros above the degree included, so the comparison also covers what a
  // kernel leaves there.
  for (unsigned i = 0; i < ZGFV_LOCATOR; ++i) lam[i] = c[i];
  return L;
}

// Syndromes of words past the bound (random), of few errors (the register is the
// errors' locator), and with many zeros among them (steps without a discrepancy).
TEST_P(GfvVariant, LocatorMatchesTheTextbook) {
  const zgfv_locator_fn *fn = v_->locator;
  for (unsigned r : {1u, 2u, 3u, 4u, 31u, 57u, 115u, 127u})
    for (unsigned kind = 0; kind < 3; ++kind)
      for (unsigned trial = 0; trial < 60; ++trial) {
        std::vector<z_ui8> syn(r, 0);
        if (kind == 0) {
          fill_random(syn.data(), r);
        } else if (kind == 1) {
          // trial errors at distinct places: S_i = sum e alpha^(i p).
          for (unsigned e = 0; e < trial && e < 255; ++e) {
            // 37 shares no factor with 255, so the places are distinct for all e below 255. With a
            // repeated place two errors would merge into one.
            const unsigned p = (e * 37 + trial * 11) % 255;
            const z_ui8 v = static_cast<z_ui8>(1 + rng()() % 255);
            // The exponent i * p runs far beyond the table, so it is reduced first. In trial 0 no
            // error is added, and the syndromes stay zero.
            for (unsigned i = 1; i <= r; ++i) syn[i - 1] ^= gf().mul(v, gf().exp[(i * p) % 255]);
          }
        } else {
          // About three in four are zero, which gives long runs where only the step count m moves.
          for (unsigned i = 0; i < r; ++i) syn[i] = rng()() % 4 ? 0 : static_cast<z_ui8>(rng()());
        }
        z_ui8 want[ZGFV_LOCATOR], got[ZGFV_LOCATOR + 8];
        std::memset(got, 0xCC, sizeof got);
        const unsigned wl = naive_locator(syn.data(), r, want);
        const unsigned gl = fn(syn.data(), r, got);
        // The length is checked first, since differing coefficients mean little once the lengths
        // disagree.
        ASSERT_EQ(gl, wl) << "r=" << r << " kind " << kind << " trial " << trial;
        for (unsigned i = 0; i < ZGFV_LOCATOR; ++i)
          ASSERT_EQ(got[i], want[i]) << "r=" << r << " kind " << kind << " trial " << trial << " at " << i;
        for (unsigned i = ZGFV_LOCATOR; i < sizeof got; ++i) ASSERT_EQ(got[i], 0xCC) << "written past the locator";
      }
}

// The parameter becomes the suffix of the test name, so one variant can be picked by filter and a
// skipped one is recognised in the log.
INSTANTIATE_TEST_SUITE_P(All, GfvVariant, testing::Values("base", "ssse3", "avx2", "gfni", "avx512"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// ---- selection --------------------------------------------------------------

TEST(GfvDispatch, Force) {
  // Kept as a string of its own, to compare with and to restore after the selection has been
  // changed.
  const std::string was = zgfv_name();
  EXPECT_TRUE(zgfv_supported(was.c_str()));
  EXPECT_TRUE(zgfv_supported("base"));
  EXPECT_FALSE(zgfv_supported("neon"));
  EXPECT_FALSE(zgfv_force("neon"));
  EXPECT_FALSE(zgfv_force(""));
  // A refused name must leave the selection as it was.
  EXPECT_EQ(was, zgfv_name());

  ASSERT_TRUE(zgfv_force("base"));
  EXPECT_STREQ("base", zgfv_name());
  for (const Variant &v : kVariants) {
    const std::string prev = zgfv_name();
    const bool ok = zgfv_force(v.name);
    EXPECT_EQ(ok, zgfv_supported(v.name)) << v.name;
    // After success the name is the one asked for; after a refusal it is still the previous one,
    // whichever that was in this round.
    EXPECT_EQ(ok ? std::string(v.name) : prev, zgfv_name()) << v.name;
  }
  // The selection holds for the whole process, so it is put back for the tests that call the plain
  // names.
  ASSERT_TRUE(zgfv_force(was.c_str()));
  EXPECT_EQ(was, zgfv_name());
}

TEST(GfvDispatch, PlainNamesMatchBase) {
  const std::vector<z_ui8> tab = tables_of(root_generator(kR, 1));
  const std::size_t n = 333;
  Image info(kK, n, n, 5);
  std::vector<z_ui8> want(kR * n), got(kR * n);
  // Calls the plain names beside the base ones, so it checks whichever variant is selected now;
  // the failure message names it.
  zgfv_parity_base(tab.data(), kR, kK, info.row0(), n, want.data(), n, n);
  zgfv_parity(tab.data(), kR, kK, info.row0(), n, got.data(), n, n);
  EXPECT_EQ(got, want) << zgfv_name();

  std::vector<z_ui8> fa(n), fb(n);
  std::vector<z_ui8> other(want);
  // One bit in row 7, column 100, so exactly one flag is expected.
  other[7 * n + 100] ^= 1;
  zgfv_differ(want.data(), n, other.data(), n, kR, n, fa.data());
  zgfv_differ_base(want.data(), n, other.data(), n, kR, n, fb.data());
  EXPECT_EQ(fa, fb);
  // Checked by value as well, because two kernels that both found nothing would also agree.
  EXPECT_EQ(fa[100], 1);
}

}  // namespace
