// The interleaved container: image layout, checksums, decoding, damage and repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxtest.h"
#include "zdigest.h"
#include "zfiller.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zperem.h"
#include "zperem_prog.h"
#include "zplat.h"
#include "zrsal.h"
#include "zrsco.h"

namespace {
typedef std::vector<z_ui8> Bytes;

using vxtest::random_bytes;

using vxcontainer::Result;
using vxcontainer::run;

Result run_code(Z_perem &z, const Bytes &in) { return run(z, in, false); }
Result run_decode(Z_perem &z, const Bytes &in) { return run(z, in, true); }

Bytes encode(const Bytes &in) {
  Z_perem z;
  return run_code(z, in).out;
}

z_ui32 depth_of(size_t len) { return zgeom_depth(len); }

Bytes column(const Bytes &image, z_ui32 kper, z_ui32 c) {
  Bytes col(256);
  for (z_ui32 j = 0; j < 256; ++j) col[j] = image[static_cast<size_t>(j) * kper + c];
  return col;
}

// Rows 0..254 of a column: its codeword.
Bytes codeword(const Bytes &image, z_ui32 kper, z_ui32 c) {
  Bytes col = column(image, kper, c);
  col.resize(255);
  return col;
}

// The filler row of an image holds records of its length and digest, one every 24
// columns, each at the column it names, and a partial one at its end.
void expect_filler_records(const Bytes &image, z_ui32 kper, z_ui32 length, z_ui64 digest) {
  std::vector<Zfiller_record> found;
  zfiller_scan(image.data() + 255u * kper, kper, 0, found);
  ASSERT_EQ(found.size(), kper / 24);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].at, 24 * i);
    EXPECT_EQ(found[i].position, 24 * i);
    EXPECT_EQ(found[i].length, length);
    EXPECT_EQ(found[i].digest, digest);
  }
  Bytes tail(kper % 24), want(kper % 24);
  std::copy(image.begin() + 255u * kper + kper / 24 * 24, image.begin() + 256u * kper, tail.begin());
  zfiller_bytes(length, digest, kper / 24 * 24, kper % 24, want.data());
  EXPECT_EQ(tail, want);
}

void put_column(Bytes &image, z_ui32 kper, z_ui32 c, const Bytes &col) {
  for (z_ui32 j = 0; j < 256; ++j) image[static_cast<size_t>(j) * kper + c] = col[j];
}

std::string code_lines(std::initializer_list<int> pcts) {
  std::string s;
  char buf[32];
  for (int p : pcts) {
    std::snprintf(buf, sizeof buf, "\rCode %2.2d%%", p);
    s += buf;
  }
  return s;
}

std::string decode_line(int pct, z_ui64 fixed, z_ui64 failed) {
  return "\rDecode " + std::string(pct < 10 ? "0" : "") + std::to_string(pct) + "%  Error corrected=" +
         std::to_string(fixed) + "  Non correctable block=" + std::to_string(failed);
}

std::string last_line(const std::string &progress) { return progress.substr(progress.rfind('\r')); }
}  // namespace

// ---------------------------------------------------------------- block codec

TEST(BlockCodec, InformationLength) {
  struct Case {
    z_ui16 kkk, kk;
  } cases[] = {{128, 140}, {242, 254}, {243, 239}, {1000, 239}, {65523, 239}, {0, 12}};
  for (const Case &t : cases) EXPECT_EQ(Z_rsco(t.kkk).get_kk(), t.kk) << t.kkk;
}

TEST(BlockCodec, Checksums) {
  Bytes ones(300, 0);
  for (int i = 0; i < 32; ++i) ones[4 * i] = 1;
  z_ui32 c1, c3, c5;
  zrsco_sums(ones.data(), 32, c1, c3, c5);
  EXPECT_EQ(c1, 32u);
  EXPECT_EQ(c3, 11u);
  EXPECT_EQ(c5, 7u);
  Z_rsco rsc(128);
  ASSERT_EQ(rsc.code(ones.data()), 0);
  EXPECT_EQ(z_get32(&ones[128]), 32u);
  EXPECT_EQ(z_get32(&ones[132]), 11u);
  EXPECT_EQ(z_get32(&ones[136]), 7u);
  // Sums wrap modulo 2^32.
  Bytes big(300, 0xFF);
  zrsco_sums(big.data(), 32, c1, c3, c5);
  EXPECT_EQ(c1, 0u - 32u);
  EXPECT_EQ(c3, 0u - 11u);
  EXPECT_EQ(c5, 0u - 7u);
}

// ---------------------------------------------------------------- encoder layout

TEST(Encoder, DepthAndLength) {
  struct Case {
    size_t len;
    z_ui32 kper;
  } cases[] = {{0, 512}, {1, 512}, {1000, 512}, {65408, 512}, {65409, 513}, {65536, 513}, {65537, 514}, {76800, 601}};
  for (const Case &t : cases) {
    Bytes img = encode(random_bytes(t.len, 1));
    EXPECT_EQ(img.size(), 256u * t.kper) << t.len;
    EXPECT_EQ(depth_of(t.len), t.kper);
  }
  // The last data block of 65,537 bytes lies in column 513 and holds one plain byte.
  Bytes in = random_bytes(65537, 2);
  Bytes img = encode(in);
  Bytes last = column(img, 514, 513);
  EXPECT_EQ(last[0], in[65536]);
  for (int p = 1; p < 128; ++p) EXPECT_EQ(last[p], p);
}

TEST(Encoder, EmptyInput) {
  Z_perem z;
  Result r = run_code(z, Bytes());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.progress, "");
  ASSERT_EQ(r.out.size(), 131072u);
  Bytes head = column(r.out, 512, 0);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(z_get32(&head[4 * k]), 0u);
  for (z_ui32 c = 1; c < 512; ++c) ASSERT_EQ(codeword(r.out, 512, c), Bytes(255, 0)) << c;
  expect_filler_records(r.out, 512, 0, Z_digest::of(nullptr, 0));
}

TEST(Encoder, ThousandBytes) {
  Bytes in = random_bytes(1000, 3);
  Z_perem z;
  Result r = run_code(z, in);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.progress, code_lines({0, 12, 25, 38, 51, 64, 76, 89}));
  ASSERT_EQ(r.out.size(), 131072u);
  // Offsets of the first bytes at depth 512.
  EXPECT_EQ(r.out[1], in[0]);
  EXPECT_EQ(r.out[513], in[1]);
  EXPECT_EQ(r.out[2], in[128]);
  EXPECT_EQ(r.out[0], 1000 & 0xFF);
  EXPECT_EQ(r.out[512], 1000 >> 8);
  Bytes head = column(r.out, 512, 0);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(z_get32(&head[4 * k]), 1000u);
  // Block 8: plain bytes 896..999, then pad bytes 104..127.
  Bytes last = column(r.out, 512, 8);
  for (int p = 0; p < 104; ++p) EXPECT_EQ(last[p], in[896 + p]);
  for (int p = 104; p < 128; ++p) EXPECT_EQ(last[p], p);
  // Every written column is a codeword with matching checksums; the spare columns'
  // codewords are zero, and the filler row carries the length and the digest.
  Z_rsco rsc(128);
  for (z_ui32 c = 0; c <= 8; ++c) {
    Bytes col = column(r.out, 512, c);
    EXPECT_EQ(rsc.decode(col.data()), 0) << c;
  }
  for (z_ui32 c = 9; c < 512; ++c) ASSERT_EQ(codeword(r.out, 512, c), Bytes(255, 0)) << c;
  expect_filler_records(r.out, 512, 1000, Z_digest::of(in.data(), in.size()));
}

TEST(Encoder, KnownShortBlock) {
  Z_perem z;
  Result r = run_code(z, Bytes{0x61, 0x62, 0x63});
  Bytes col = column(r.out, 512, 1);
  EXPECT_EQ(col[0], 0x61);
  EXPECT_EQ(col[1], 0x62);
  EXPECT_EQ(col[2], 0x63);
  for (int p = 3; p < 128; ++p) EXPECT_EQ(col[p], p);
  const Bytes sums = {0x21, 0x49, 0x69, 0x28, 0xF5, 0x02, 0x0E, 0xB8, 0x05, 0x0E, 0x15, 0xBB};
  EXPECT_EQ(Bytes(col.begin() + 128, col.begin() + 140), sums);
  EXPECT_EQ(r.progress, code_lines({0}));
}

TEST(Encoder, ProgressStaysBelowHundredAndIsBounded) {
  struct Case {
    size_t len;
    size_t lines;
  } cases[] = {{12800, 100}, {128, 1}, {129, 2}, {1000000, 100}};
  for (const Case &t : cases) {
    Z_perem z;
    Result r = run_code(z, random_bytes(t.len, 4));
    EXPECT_EQ(static_cast<size_t>(std::count(r.progress.begin(), r.progress.end(), '\r')), t.lines) << t.len;
    EXPECT_EQ(r.progress.find("Code 100"), std::string::npos);
    EXPECT_EQ(last_line(r.progress), t.len > 129 ? "\rCode 99%" : (t.len == 129 ? "\rCode 99%" : "\rCode 00%"));
  }
}

TEST(Encoder, BufferReusedWhenLargeEnough) {
  Z_perem z;
  run_code(z, random_bytes(200000, 5));
  z_pui8 first;
  z_ui32 n;
  z.get_out(first, n);
  Result small = run_code(z, random_bytes(10, 6));
  z_pui8 second;
  z.get_out(second, n);
  EXPECT_EQ(first, second);
  EXPECT_EQ(n, 131072u);
  // The columns written are those of a fresh encoding.
  Bytes fresh = encode(random_bytes(10, 6));
  for (z_ui32 c = 0; c <= 1; ++c) EXPECT_EQ(column(small.out, 512, c), column(fresh, 512, c));
}

TEST(Encoder, OutputBufferRefused) {
  Z_perem z;
  zplat_refuse_regions(0, 1);
  Result r = run_code(z, random_bytes(1000, 7));
  zplat_refuse_regions(0, 0);
  EXPECT_EQ(r.rc, 0xFFFF);
  EXPECT_EQ(r.progress, "");
  EXPECT_TRUE(r.out.empty());  // no buffer at all
}

TEST(Encoder, CodecWithoutTables) {
  zplat_refuse_regions(0, 12);
  Z_perem z;
  zplat_refuse_regions(0, 0);
  Bytes in = random_bytes(300, 8);
  Result r = run_code(z, in);
  EXPECT_EQ(r.rc, 0xFFFF);
  EXPECT_EQ(r.progress, code_lines({0, 42, 85}));
  Bytes col = column(r.out, 512, 1);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 128, col.begin()));
  z_ui32 c1, c3, c5;
  zrsco_sums(col.data(), 32, c1, c3, c5);
  EXPECT_EQ(z_get32(&col[128]), c1);  // checksums stored, no parity
  EXPECT_EQ(std::count(col.begin() + 140, col.begin() + 255, 0), 115);
}

// ---------------------------------------------------------------- decoder

TEST(Decoder, RoundTrips) {
  for (size_t len : {0u, 1u, 127u, 128u, 129u, 1000u, 65408u, 65409u, 65536u, 65537u, 76800u, 3000000u}) {
    Bytes in = random_bytes(len, static_cast<unsigned>(len));
    Z_perem z;
    Bytes img = run_code(z, in).out;
    Result r = run_decode(z, img);
    EXPECT_EQ(r.rc, 0) << len;
    EXPECT_EQ(r.out, in) << len;
    EXPECT_EQ(r.corrected, 0u);
    EXPECT_EQ(r.failed, 0u);
    if (len > 0) {
      const z_ui64 blocks = (len + 127) / 128;
      EXPECT_EQ(last_line(r.progress), decode_line(static_cast<int>((blocks - 1) * 128 * 100 / len), 0, 0));
    }
    if (len == 1000) {
      std::string expected;
      for (int p : {0, 12, 25, 38, 51, 64, 76, 89}) expected += decode_line(p, 0, 0);
      EXPECT_EQ(r.progress, expected);
    }
    if (len == 0) {
      EXPECT_EQ(r.progress, "");
    }
  }
}

// Damage within the bound in every column, the header column included.
TEST(Decoder, RepairsScatteredDamage) {
  std::mt19937 rng(17);
  for (size_t len : {1000u, 70000u}) {
    Bytes in = random_bytes(len, 9);
    Bytes img = encode(in);
    const z_ui32 kper = depth_of(len), blocks = zgeom_blocks(len);
    z_ui64 damaged = 0;
    for (z_ui32 c = 0; c <= blocks; ++c) {
      z_ui32 e = rng() % 58;
      std::vector<z_ui32> pos(255);
      for (z_ui32 j = 0; j < 255; ++j) pos[j] = j;
      std::shuffle(pos.begin(), pos.end(), rng);
      for (z_ui32 i = 0; i < e; ++i) img[static_cast<size_t>(pos[i]) * kper + c] ^= static_cast<z_ui8>(1 + rng() % 255);
      if (c > 0) damaged += e;
    }
    Z_perem z;
    Result r = run_decode(z, img);
    EXPECT_EQ(r.out, in);
    EXPECT_EQ(r.corrected, damaged);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(r.rc, damaged);
    EXPECT_EQ(last_line(r.progress), decode_line(r.progress.find("99%") != std::string::npos ? 99 : 89, damaged, 0));
  }
}

TEST(Decoder, RepairsBursts) {
  std::mt19937 rng(23);
  for (size_t len : {5000u, 100000u, 300000u}) {
    Bytes in = random_bytes(len, 10);
    Bytes clean = encode(in);
    const z_ui32 kper = depth_of(len), blocks = zgeom_blocks(len);
    for (int trial = 0; trial < 3; ++trial) {
      Bytes img = clean;
      const size_t burst = 57u * kper;
      const size_t start = rng() % (img.size() - burst + 1);
      for (size_t i = start; i < start + burst; ++i) img[i] = static_cast<z_ui8>(rng());
      z_ui64 expected = 0;  // changed bytes in data columns, filler bytes excluded
      for (size_t i = start; i < start + burst; ++i) {
        size_t c = i % kper, j = i / kper;
        if (c >= 1 && c <= blocks && j < 255 && img[i] != clean[i]) ++expected;
      }
      Z_perem z;
      Result r = run_decode(z, img);
      ASSERT_EQ(r.out, in) << len << " " << start;
      EXPECT_EQ(r.corrected, expected);
      EXPECT_EQ(r.failed, 0u);
      EXPECT_NE(last_line(r.progress).find("Error corrected=" + std::to_string(expected) + "  Non correctable block=0"),
                std::string::npos);
    }
  }
}

TEST(Decoder, IgnoresFillerSpareColumnsAndTrailingBytes) {
  Bytes in = random_bytes(3000, 11);
  Bytes img = encode(in);
  for (z_ui32 c = 0; c < 512; ++c) img[255u * 512 + c] = static_cast<z_ui8>(c * 7 + 1);  // filler bytes
  for (z_ui32 c = 30; c < 512; ++c)
    for (z_ui32 j = 0; j < 256; ++j) img[j * 512u + c] ^= 0x5A;  // spare columns
  for (int extra : {0, 1, 100, 255}) {
    Bytes longer = img;
    longer.resize(img.size() + extra, 0xEE);
    Z_perem z;
    Result r = run_decode(z, longer);
    EXPECT_EQ(r.out, in) << extra;
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.corrected, 0u);
  }
}

TEST(Decoder, UncorrectableColumnsAreCountedAndWrittenAsTheyStand) {
  Bytes in = random_bytes(2000, 12);
  Bytes img = encode(in);
  std::mt19937 rng(13);
  const std::set<z_ui32> bad = {2, 7, 16};
  // 80 wrong bytes in every third row: beyond the bound, and no burst either.
  for (z_ui32 c : bad)
    for (z_ui32 j = 0; j < 80; ++j) img[3 * j * 512u + c] ^= static_cast<z_ui8>(1 + rng() % 255);
  for (z_ui32 j = 0; j < 10; ++j) img[j * 512u + 5] ^= 0x11;  // one column still correctable
  Z_perem z;
  Result r = run_decode(z, img);
  EXPECT_EQ(r.rc, 0xFFFF);
  EXPECT_EQ(r.failed, 3u);
  EXPECT_EQ(r.corrected, 10u);
  ASSERT_EQ(r.out.size(), in.size());
  for (z_ui32 c = 1; c <= 16; ++c) {
    z_ui32 n = std::min<z_ui32>(128, 2000 - 128 * (c - 1));
    Bytes got(r.out.begin() + 128 * (c - 1), r.out.begin() + 128 * (c - 1) + n);
    if (bad.count(c)) {
      Bytes col = column(img, 512, c);
      EXPECT_EQ(got, Bytes(col.begin(), col.begin() + n)) << c;
    } else {
      EXPECT_EQ(got, Bytes(in.begin() + 128 * (c - 1), in.begin() + 128 * (c - 1) + n)) << c;
    }
  }
  EXPECT_EQ(last_line(r.progress), decode_line(96, 10, 3));
}

TEST(Decoder, ChecksumMismatchInACodewordFails) {
  Bytes in = random_bytes(1000, 14);
  Bytes img = encode(in);
  Bytes col = column(img, 512, 3);
  col[5] ^= 1;  // data changed, checksums kept, parity made valid again
  Z_rsal rs(255, 140);
  ASSERT_EQ(rs.encode_rs(col.data(), col.data() + 140), 0);
  put_column(img, 512, 3, col);
  Z_perem z;
  Result r = run_decode(z, img);
  EXPECT_EQ(r.rc, 0xFFFF);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.out[128 * 2 + 5], in[128 * 2 + 5] ^ 1);
}

namespace {
// An image of `len` zero bytes whose header column is beyond correction and holds
// `words`, as images were before their filler row carried records of the length.
Bytes image_with_header_words(size_t len, const std::vector<z_ui32> &words) {
  Bytes img = vxcontainer::without_records(encode(Bytes(len, 0)));
  const z_ui32 kper = depth_of(len);
  Bytes head = column(img, kper, 0);
  for (int k = 0; k < 30; ++k) z_put32(&head[4 * k], words[k]);
  for (int j = 140; j < 255; ++j) head[j] ^= 0x3C;  // parity ruined as well
  put_column(img, kper, 0, head);
  return img;
}
}  // namespace

TEST(Decoder, MajorityVoteOverTheHeaderWords) {
  struct Case {
    std::vector<z_ui32> words;
    z_ui32 expected;
  };
  std::vector<z_ui32> halves(30, 900), distinct(30), most(30, 500), big(30, 0xFFFFFFF0u);
  for (int k = 15; k < 30; ++k) halves[k] = 1000;
  for (int k = 0; k < 30; ++k) distinct[k] = 700 + k;
  for (int k = 0; k < 20; k += 2) most[k] = 1000 + k;  // ten odd ones out, word 0 among them
  // Lost sectors zero bytes of the copies: 5000 (88 13 00 00) becomes 136 and 4864,
  // which outnumber it; one copy is no length that others were zeroed from.
  std::vector<z_ui32> zeroed(30, 0), one_whole(30, 136);
  for (int k = 0; k < 21; ++k) zeroed[k] = k % 7 < 3 ? 136 : k % 7 < 5 ? 4864 : 5000;
  one_whole[7] = 5000;
  // Damage that only adds bytes to a length makes lengths too long for the depth.
  std::vector<z_ui32> grown(30);
  for (int k = 0; k < 30; ++k) grown[k] = k % 3 == 0 ? 0x4B001388u : k % 3 == 1 ? 5000 : 0x7F000000u + k;
  Case cases[] = {
      {zeroed, 5000},     // the length the others are zeroed bytes of
      {one_whole, 136},
      {grown, 5000},
      {halves, 900},      // equally frequent: the first wins
      {distinct, 700},    // all differ: word 0
      {most, 500},        // the most frequent wins even when word 0 differs
      {big, 65536},       // clamped to half the input length
  };
  for (const Case &t : cases) {
    Bytes img = image_with_header_words(1000, t.words);
    Z_perem z;
    Result r = run_decode(z, img);
    EXPECT_EQ(r.out.size(), t.expected);
  }
}

TEST(Decoder, DecodedHeaderLengthsAreBounded) {
  // A header block that decodes but names far more bytes than the image holds (in
  // an image without records in its filler row, which would tell the length).
  Bytes img = vxcontainer::without_records(encode(Bytes(1000, 0)));
  Bytes head(300, 0);
  for (int k = 0; k < 30; ++k) z_put32(&head[4 * k], 1000000000u);
  Z_rsco rsc(128);
  ASSERT_EQ(rsc.code(head.data()), 0);
  head.resize(256);
  put_column(img, 512, 0, head);
  Z_perem z;
  Result r = run_decode(z, img);
  EXPECT_EQ(r.out.size(), 65536u);
  // Zero spare columns are valid blocks of zeros; only column 512, gathered from
  // column 0's bytes and the zero behind the input, fails.
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.corrected, 0u);
}

// An empty input holds no image: its length is a guess (nothing of it agrees with a
// depth), though the guess is nothing.
TEST(Decoder, EmptyInputAndZeroLength) {
  Z_perem z;
  Result e = run_decode(z, Bytes());
  EXPECT_EQ(e.rc, 0xFFFF);
  EXPECT_TRUE(z.length_guessed());
  EXPECT_TRUE(e.out.empty());
  EXPECT_EQ(e.progress, "");
  Result zero = run_decode(z, encode(Bytes()));
  EXPECT_EQ(zero.rc, 0);
  EXPECT_FALSE(z.length_guessed());
  EXPECT_TRUE(zero.out.empty());
  EXPECT_EQ(zero.progress, "");
}

TEST(Decoder, ForeignInputs) {
  for (size_t len : {1u, 100u, 255u, 256u, 1000u, 200000u}) {
    for (unsigned seed : {1u, 2u}) {
      Bytes junk = random_bytes(len, seed);
      Z_perem z;
      Result r = run_decode(z, junk);
      EXPECT_LE(r.out.size(), len / 2);
    }
  }
  Bytes letters(100, 'a');  // a constant column is a codeword: the length comes from it
  Z_perem z;
  Result r = run_decode(z, letters);
  EXPECT_EQ(r.out.size(), 50u);
}

// A guessed length can take a column beyond the image: its bytes past the input
// read as zero, and nothing past the input is read (a block of exactly the
// input's length, which the sanitizer build checks), with the same result as
// from the file driver's block with zeros behind it.
TEST(Decoder, ReadsNothingPastItsInput) {
  for (unsigned threads : {0u, 3u}) {
    Bytes img = random_bytes(256 * 512, 21);
    // Every length copy says 65,536: a depth of 513, none that agrees with 512, so
    // the vote stands, and its 512 blocks need column 512, one past the image.
    for (z_ui32 j = 0; j < 120; ++j) img[static_cast<size_t>(j) * 512] = j % 4 == 2 ? 1 : 0;
    Z_perem ref;
    ref.set_threads(threads);
    const Result padded = run_decode(ref, img);
    ASSERT_EQ(padded.out.size(), 65536u);
    ASSERT_TRUE(ref.length_guessed());
    Bytes exact(img);  // on the heap, not a byte to spare
    Z_perem z;
    z.set_threads(threads);
    testing::internal::CaptureStdout();
    const z_ui16 rc = z.decode(exact.data(), static_cast<z_ui32>(exact.size()));
    testing::internal::GetCapturedStdout();
    z_pui8 p;
    z_ui32 n;
    z.get_out(p, n);
    EXPECT_EQ(rc, padded.rc);
    EXPECT_TRUE(Bytes(p, p + n) == padded.out);
  }
}

TEST(Decoder, CountersBeyondSixteenBits) {
  // 1,200 data columns with 57 corrected bytes each: 68,400 corrections.
  Bytes in = random_bytes(1200 * 128, 15);
  Bytes img = encode(in);
  const z_ui32 kper = depth_of(in.size());
  for (z_ui32 c = 1; c <= 1200; ++c)
    for (z_ui32 j = 0; j < 57; ++j) img[static_cast<size_t>(j * 4 + c % 4) * kper + c] ^= 0x77;
  Z_perem z;
  Result r = run_decode(z, img);
  EXPECT_EQ(r.out, in);
  EXPECT_EQ(r.corrected, 68400u);
  EXPECT_EQ(r.rc, 0xFFFE);
  EXPECT_EQ(last_line(r.progress), decode_line(99, 68400, 0));
}

TEST(Decoder, CodecWithoutTables) {
  zplat_refuse_regions(0, 12);
  Z_perem bare;
  zplat_refuse_regions(0, 0);
  Bytes in = random_bytes(1000, 16);
  // Without the digest's records the vote gives the length, the received bytes go
  // out, and every block has failed.
  Result r = run_decode(bare, vxcontainer::without_digest(encode(in)));
  EXPECT_EQ(r.rc, 0xFFFF);
  EXPECT_EQ(r.out, in);
  EXPECT_EQ(r.failed, 8u);
  // With them the records give the length and the digest, which proves the bytes
  // received.
  r = run_decode(bare, encode(in));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, in);
  EXPECT_EQ(r.failed, 0u);
}

// A decode without memory for its output restores nothing and says so: 0xFFFF, and
// memory_refused, where a decode that restored something never says it.
TEST(Decoder, OutputBufferRefused) {
  Bytes img = encode(random_bytes(1000, 18));
  Z_perem z;
  zplat_refuse_regions(0, 1);
  Result r = run_decode(z, img);
  zplat_refuse_regions(0, 0);
  EXPECT_EQ(r.rc, 0xFFFF);
  EXPECT_TRUE(z.memory_refused());
  EXPECT_EQ(r.progress, "");
  EXPECT_TRUE(r.out.empty());
  r = run_decode(z, img);
  EXPECT_EQ(r.rc, 0);
  EXPECT_FALSE(z.memory_refused());
  EXPECT_EQ(r.out.size(), 1000u);
}

// ---------------------------------------------------------------- digest

namespace {
z_ui64 stored_digest(const Bytes &img, z_ui32 kper) {
  const Bytes head = column(img, kper, 0);
  return z_get32(&head[120]) | static_cast<z_ui64>(z_get32(&head[124])) << 32;
}

// The header block rewritten with `digest` in its bytes 120-127, checksums and
// parity made valid again.
void put_digest(Bytes &img, z_ui32 kper, z_ui64 digest) {
  Bytes head = column(img, kper, 0);
  head.resize(300, 0);
  z_put32(&head[120], static_cast<z_ui32>(digest));
  z_put32(&head[124], static_cast<z_ui32>(digest >> 32));
  Z_rsco rsc(128);
  ASSERT_EQ(rsc.code(head.data()), 0);
  head.resize(256);
  put_column(img, kper, 0, head);
}
}  // namespace

// The header block carries the digest of the plain bytes, and a decode checks it:
// a restore whose every block decodes but whose bytes are not those of the file is
// no success.
TEST(Digest, StoredAndChecked) {
  const Bytes in = random_bytes(100000, 31);
  Bytes img = encode(in);
  const z_ui32 kper = depth_of(in.size());
  EXPECT_EQ(stored_digest(img, kper), Z_digest::of(in.data(), in.size()));
  EXPECT_NE(stored_digest(encode(Bytes()), 512), 0u);  // an empty file has one too

  // Column 7 replaced by a valid block of other data: it decodes, the digest does not fit.
  Bytes col = column(img, kper, 7);
  col.resize(300, 0);
  col[3] ^= 0x10;
  Z_rsco rsc(128);
  ASSERT_EQ(rsc.code(col.data()), 0);
  col.resize(256);
  put_column(img, kper, 7, col);
  for (unsigned threads : {0u, 4u}) {
    Z_perem z;
    z.set_threads(threads);
    const Result r = run_decode(z, img);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(r.rc, 0xFFFF);
    EXPECT_TRUE(z.digest_differs());
    EXPECT_TRUE(z.incomplete());
  }
}

// An image without a digest (bytes 120-127 zero, as vx wrote them before) decodes
// as it always did.
TEST(Digest, ImagesWithoutOneDecodeAsBefore) {
  const Bytes in = random_bytes(5000, 37);
  Bytes img = encode(in);
  put_digest(img, depth_of(in.size()), 0);
  Z_perem z;
  const Result r = run_decode(z, img);
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out == in);
  EXPECT_FALSE(z.incomplete());
  // Another digest than the file's is a mismatch, however the blocks decode.
  put_digest(img, depth_of(in.size()), 0x0123456789ABCDEFull);
  const Result w = run_decode(z, img);
  EXPECT_EQ(w.rc, 0xFFFF);
  EXPECT_TRUE(w.out == in);
  EXPECT_TRUE(z.digest_differs());
}

// The lines of a stretch of blocks decoded with counters that do not move, shown
// at once, are those of its blocks shown one by one: for lengths of one block or
// many, stretches that start and end on a line or between lines, and the last block
// whose line waits for the verdict.
TEST(ContainerProgress, StretchOfBlocksAsBlockByBlock) {
  struct Case {
    z_ui64 len;
    z_ui32 stretch;
  } cases[] = {{140, 1}, {141, 1}, {140 * 7 + 3, 3}, {140 * 250, 17}, {140 * 12800 + 5, 512}, {140 * 99999, 65536}};
  for (const Case &k : cases) {
    const z_ui64 blocks = zgeom_blocks(k.len);
    std::FILE *one = std::tmpfile(), *all = std::tmpfile();
    ASSERT_TRUE(one && all);
    {
      Z_perem_prog a(k.len, blocks, one), b(k.len, blocks, all);
      for (z_ui64 i = 0; i < blocks; ++i) a.decode_block(i, 4, 2);
      for (z_ui64 i = 0; i < blocks; i += k.stretch) b.decode_blocks(i, std::min<z_ui64>(i + k.stretch, blocks), 4, 2);
      a.finish(5, 1);
      b.finish(5, 1);
    }
    auto text = [](std::FILE *f) {
      std::string s;
      std::rewind(f);
      for (int ch; (ch = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(ch));
      std::fclose(f);
      return s;
    };
    const std::string a = text(one), b = text(all);
    EXPECT_FALSE(a.empty()) << k.len;
    EXPECT_EQ(a, b) << "length " << k.len << ", stretches of " << k.stretch;
  }
}

// Blocks of content are counted alike whether their band decoded as received (its
// counts taken from the tiles) or with a correction (column by column), on both
// engines: a plain text whose every third block is zeros, damaged in a block of
// content and in one of zeros.
TEST(ContainerProgress, ContentCountedAlikeCleanOrCorrected) {
  std::mt19937 rng(71);
  vxcontainer::Bytes plain(140 * 3000 + 77);
  for (z_ui32 c = 1; c <= zgeom_blocks(plain.size()); ++c) {
    const z_ui64 off = zgeom_plain_offset(c), n = std::min<z_ui64>(140, plain.size() - off);
    if (c % 3 == 0) continue;
    for (z_ui64 i = 0; i < n; ++i) plain[off + i] = static_cast<z_ui8>(rng() | 1);
  }
  const vxcontainer::Bytes img = vxcontainer::encode(plain);
  vxcontainer::Bytes hurt = img;
  const z_ui32 depth = static_cast<z_ui32>(vxcontainer::depth_of(img));
  hurt[zgeom_offset(9, 1000, depth)] ^= 0x5a;
  hurt[zgeom_offset(30, 1200, depth)] ^= 0x33;
  z_ui64 content = 0;
  for (unsigned threads : {0u, 2u}) {
    Z_perem z;
    z.set_threads(threads);
    const vxcontainer::Result clean = vxcontainer::run(z, img, true);
    const vxcontainer::Result fixed = vxcontainer::run(z, hurt, true);
    EXPECT_EQ(clean.rc, 0) << threads;
    EXPECT_EQ(fixed.rc, 2) << threads;
    EXPECT_EQ(clean.out, plain) << threads;
    EXPECT_EQ(fixed.out, plain) << threads;
    if (threads == 0) content = clean.content;
    EXPECT_GE(content, 2000u);
    EXPECT_EQ(clean.content, content) << threads;
    EXPECT_EQ(fixed.content, content) << threads;
  }
}
