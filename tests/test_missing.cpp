// Images as damaged media deliver them: cut short, grown, with unreadable ranges
// (through the platform's read seam and through a file system whose reads fail
// with EIO), and with their header copies zeroed. Missing bytes are erasures: a
// column restores while 2 x errors + erasures <= 115.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vxcontainer.h"
#include "vxdamage.h"
#include "vxfuse.h"
#include "vxtest.h"
#include "zband.h"
#include "zdrive.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zhead.h"
#include "zmiss.h"
#include "zperem.h"
#include "zplat.h"
#include "zrsco.h"
#include "zrun.h"

namespace {
using vxdamage::Bytes;
using vxdamage::random_bytes;
using vxtest::TempDir;

Bytes encode(const Bytes &plain) {
  Z_perem z;
  return vxcontainer::run(z, plain, false).out;
}

using vxtest::last_line;

// Decodes `img` with the real program; its status, restored bytes and last line.
struct Decoded {
  int status;
  Bytes out;
  std::string last, err;
};

Decoded decode_binary(const Bytes &img, const TempDir &dir) {
  vxtest::write_file(dir.file("img"), img);
  std::remove(dir.file("out").c_str());
  const vxtest::Run r = vxtest::run_vx("-d img out", dir.path());
  return Decoded{r.status, vxtest::read_file(dir.file("out")), last_line(r.out), r.err};
}

// The note of what was missing, in the words and figures of a summary line.
std::string unreadable_note(z_ui64 bytes, z_ui64 ranges) {
  return "Note: " + zrun_count(bytes, "byte", "bytes") + " unreadable (in " + zrun_count(ranges, "range", "ranges") +
         "), decoded as erasures\n";
}

std::string cut_note(z_ui64 bytes) { return "Note: " + zrun_count(bytes, "byte", "bytes") + " cut off, decoded as erasures\n"; }

const size_t kLengths[] = {34, 100000, 3000000};
}  // namespace

// ---------------------------------------------------------------- cut short, grown

// Up to 116 rows' worth cut off, every column keeps rows 0..139 and restores.
TEST(CutShort, RestoresExactlyWithTheMissingBytesAsErasures) {
  TempDir dir;
  std::mt19937 rng(61);
  for (size_t len : kLengths) {
    const Bytes plain = random_bytes(len, rng);
    const Bytes img = encode(plain);
    const z_ui32 D = zgeom_depth(len);
    for (size_t cut : {size_t{1}, size_t{D} - 1, size_t{D}, size_t{D} + 1, 57 * size_t{D}, 116 * size_t{D}}) {
      SCOPED_TRACE(std::to_string(len) + " cut by " + std::to_string(cut));
      const Bytes short_img(img.begin(), img.end() - cut);
      const Decoded d = decode_binary(short_img, dir);
      EXPECT_EQ(d.status, 0) << d.err;
      EXPECT_TRUE(d.out == plain) << d.out.size();
      EXPECT_EQ(d.err, cut_note(cut));
    }
  }
}

// Row 139 of some columns cut off: those columns cannot decode. Their data rows
// arrived all the same while no more than 127 rows are lost: the length copies give
// the depth, and the digest bytes as received prove the data rows. Without a
// digest nothing proves them, and with the data rows cut the blocks are lost; the
// bytes that arrived are written in their places all the same (a file of 34 bytes
// lies in the rows that arrived).
TEST(CutShort, PastRow139RestoresOnlyByTheDigest) {
  TempDir dir;
  std::mt19937 rng(67);
  for (size_t len : kLengths) {
    const Bytes plain = random_bytes(len, rng);
    const Bytes img = encode(plain);
    const z_ui32 D = zgeom_depth(len);
    for (bool digest : {true, false}) {
      const Bytes base = digest ? img : vxcontainer::without_digest(img);
      for (size_t rows : {117u, 128u, 200u}) {
        SCOPED_TRACE(std::to_string(len) + " cut by " + std::to_string(rows) + " rows" + (digest ? "" : ", no digest"));
        const Decoded d = decode_binary(Bytes(base.begin(), base.end() - rows * D), dir);
        const bool proven = digest && rows <= 128;
        EXPECT_EQ(d.status, proven ? 0 : 3);
        const bool arrived = rows <= 128 || len <= ZGEOM_COLUMN - rows;
        EXPECT_EQ(d.out == plain, arrived) << d.out.size();
      }
    }
  }
}

TEST(Grown, RestoresExactly) {
  TempDir dir;
  std::mt19937 rng(71);
  for (size_t len : kLengths) {
    const Bytes plain = random_bytes(len, rng);
    const Bytes img = encode(plain);
    for (size_t grow : {1u, 255u, 256u, 4096u}) {
      for (bool zeros : {false, true}) {
        SCOPED_TRACE(std::to_string(len) + " grown by " + std::to_string(grow) + (zeros ? " zeros" : " random"));
        Bytes longer = img;
        const Bytes tail = zeros ? Bytes(grow, 0) : random_bytes(grow, rng);
        longer.insert(longer.end(), tail.begin(), tail.end());
        const Decoded d = decode_binary(longer, dir);
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(d.out == plain) << d.out.size();
        EXPECT_EQ(d.err, "");
      }
    }
  }
}

// ---------------------------------------------------------------- header copies

namespace {
// The image with the bytes [from, to) set to zero.
Bytes zeroed(Bytes img, size_t from, size_t to) {
  for (size_t i = from; i < to && i < img.size(); ++i) img[i] = 0;
  return img;
}
}  // namespace

// The header block beyond correction: its length comes from the copies that agree
// with the depth, never from the zero copies that lost sectors leave.
TEST(Header, LengthFromTheCopiesThatAgreeWithTheDepth) {
  TempDir dir;
  std::mt19937 rng(73);
  for (size_t len : kLengths) {
    const Bytes plain = random_bytes(len, rng);
    const Bytes img = encode(plain);
    const size_t D = zgeom_depth(len);
    struct Row {
      std::string name;
      Bytes img;
    };
    std::vector<Row> table = {{"90 rows zeroed", zeroed(img, 30 * D + 123, 120 * D + 123)},
                              {"rows 0..29 zeroed", zeroed(img, 0, 30 * D)}};
    // Two copies of the length (rows 0..7) are what shows an image whose other rows
    // are lost.
    for (size_t rows : {8u, 40u, 76u})
      table.push_back({"first " + std::to_string(rows) + " rows only", zeroed(img, rows * D, img.size())});
    for (const Row &row : table) {
      SCOPED_TRACE(std::to_string(len) + ", " + row.name);
      const Decoded d = decode_binary(row.img, dir);
      EXPECT_EQ(d.out.size(), len);
      EXPECT_NE(d.status, 2);
      EXPECT_NE(d.status, 5);
    }
    // One or two rows (part of one copy) show nothing that any file of zeros behind
    // a few random bytes, such as a disk image, would not: no vx image.
    for (size_t rows : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(len) + ", first " + std::to_string(rows) + " rows only");
      const Decoded d = decode_binary(zeroed(img, rows * D, img.size()), dir);
      EXPECT_EQ(d.status, 5);
      EXPECT_FALSE(vxtest::file_exists(dir.file("out")));
    }
  }
}

// The depths whose copies the header search decodes, against their definition: a
// depth where one of the four copies scanned holds a length that gives it. Over bytes
// at random, and over bytes that put lengths at chosen depths for chosen copies (both
// middles of an odd depth, among them the depths 512 t + 1 whose middles differ in
// both bytes, the smallest depth, the last depths of a range, and copies whose outer
// bytes name no length of the depth), read through calls, on workers, and in memory.
TEST(Header, ScannedDepthsAsDefined) {
  std::mt19937 rng(91);
  const size_t size = 6u << 20;
  Bytes img = random_bytes(size, rng);
  const z_ui32 lo = ZGEOM_MIN_DEPTH, hi = static_cast<z_ui32>(size / 15);
  std::vector<z_ui32> chosen = {lo, lo + 1, 1025, 1537, 2048, 2049, 4097, hi - 1, hi};
  for (int i = 0; i < 300; ++i) chosen.push_back(lo + static_cast<z_ui32>(rng() % (hi - lo + 1)));
  for (z_ui32 t = 2; t < hi / 512; t += 7) chosen.push_back(512 * t + 1);
  for (z_ui32 d : chosen) {
    const z_ui64 first = d == lo ? 0 : 128ull * (d - 2) + 1, last = 128ull * (d - 1);
    const z_ui32 len = static_cast<z_ui32>(rng() % 2 ? first : last);  // either middle of an odd depth
    const z_ui32 k = static_cast<z_ui32>(rng() % 4);
    const bool whole = rng() % 4 != 0;  // the outer bytes too: a length that gives the depth
    for (z_ui32 b = whole ? 0 : 1; b < (whole ? 4u : 3u); ++b) img[(4 * k + b) * d] = static_cast<z_ui8>(len >> (8 * b));
  }
  auto defined = [&](z_ui32 a, z_ui32 b) {
    std::vector<z_ui32> out;
    for (z_ui32 k = 0; k < 4; ++k)
      for (z_ui32 d = a; d <= b; ++d) {
        z_ui32 len = 0;
        for (z_ui32 i = 0; i < 4; ++i) len |= static_cast<z_ui32>(img[(4 * k + i) * d]) << (8 * i);
        if (len <= ZGEOM_MAX_PLAIN && zgeom_depth(len) == d) out.push_back(d);
      }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto threads = [](z_ui32 n, const std::function<void(z_ui32)> &task) {
    std::vector<std::thread> t;
    for (z_ui32 i = n; i-- > 0;) t.emplace_back([&task, i] { task(i); });
    for (std::thread &x : t) x.join();
  };
  Zhead_image by_calls;
  by_calls.size = img.size();
  by_calls.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { std::memcpy(buf, img.data() + off, n); };
  Zhead_image in_memory;
  in_memory.size = img.size();
  in_memory.mem = img.data();
  Zhead_image on_workers = by_calls;
  on_workers.parallel = threads;
  const z_ui32 ranges[][2] = {{lo, hi}, {lo + 3, lo + 700}, {1000, 90000}, {hi - 64, hi}, {lo, lo}, {1025, 1025}};
  size_t found = 0;
  for (const auto &r : ranges) {
    SCOPED_TRACE("depths " + std::to_string(r[0]) + " to " + std::to_string(r[1]));
    const std::vector<z_ui32> want = defined(r[0], r[1]);
    found += want.size();
    for (const Zhead_image &one : {by_calls, in_memory, on_workers}) EXPECT_EQ(zhead_scanned_depths(one, r[0], r[1]), want);
  }
  EXPECT_GT(found, 200u);  // the chosen depths are found, beside the few that chance gives
}

// The header search scans its copies in pieces of depths, side by side: in pieces
// of a few depths, or in pieces that keep only one of the depths they find at a
// time, on threads that start them in reverse order, it finds what it finds in the
// default pieces one after the other. Every case needs the search: the block at the
// size's depth fails.
TEST(Header, ScanInPiecesFindsTheSame) {
  std::mt19937 rng(83);
  const Bytes plain = random_bytes(300000, rng);
  const Bytes img = encode(plain);
  const size_t D = zgeom_depth(plain.size());
  auto ruin_header = [&](Bytes b) {
    for (size_t j = 130; j < 255; ++j) b[j * D] ^= static_cast<unsigned char>(1 + rng() % 255);
    return b;
  };
  const Bytes cut(img.begin(), img.end() - 40 * D);
  Bytes grown = img;
  const Bytes tail = random_bytes(3000, rng);
  grown.insert(grown.end(), tail.begin(), tail.end());
  // Bytes 1 and 2 of the four copies scanned (rows 4k + 1 and 4k + 2, where they lie
  // in data columns) that fit each of the 50 depths below the image's own, which
  // the search meets before it.
  Bytes crafted = cut;
  for (size_t k = 0; k < 4; ++k)
    for (size_t d = D - 50; d < D; ++d) {
      const size_t mid = (d - 1) >> 1;
      crafted[(4 * k + 1) * d] = static_cast<unsigned char>(mid);
      crafted[(4 * k + 2) * d] = static_cast<unsigned char>(mid >> 8);
    }
  const struct {
    const char *name;
    Bytes img;
  } table[] = {
      {"cut by 40 rows", cut},
      {"grown by 3000 bytes, header ruined", ruin_header(grown)},
      {"header ruined", ruin_header(img)},
      {"cut, and middle bytes that fit the 50 depths before its own", crafted},
  };
  auto threads = [](z_ui32 n, const std::function<void(z_ui32)> &task) {
    std::vector<std::thread> t;
    for (z_ui32 i = n; i-- > 0;) t.emplace_back([&task, i] { task(i); });
    for (std::thread &x : t) x.join();
  };
  const z_ui32 scans[][2] = {{7, 2}, {1000, 1}};
  for (const auto &row : table) {
    Zhead_image im;
    im.size = row.img.size();
    im.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { std::memcpy(buf, row.img.data() + off, n); };
    Z_rsco rsc(128);
    const Zhead want = zhead_find(rsc, im);
    EXPECT_EQ(want.depth, D) << row.name;
    EXPECT_EQ(want.length, plain.size()) << row.name;
    for (const auto &scan : scans) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(scan[0]) + " keeping " + std::to_string(scan[1]));
      zhead_set_scan(scan[0], scan[1]);
      Zhead_image side_by_side = im;
      side_by_side.parallel = threads;
      const Zhead got = zhead_find(rsc, side_by_side);
      zhead_set_scan(0, 0);
      EXPECT_EQ(got.depth, want.depth);
      EXPECT_EQ(got.length, want.length);
      EXPECT_EQ(got.rc, want.rc);
      EXPECT_EQ(got.guessed, want.guessed);
      EXPECT_EQ(got.digest, want.digest);
      EXPECT_EQ(got.digest_hint, want.digest_hint);
      EXPECT_EQ(got.recovered, want.recovered);
      EXPECT_EQ(got.from_copies, want.from_copies);
      EXPECT_EQ(got.records.copies, want.records.copies);
      EXPECT_TRUE(got.zeroed == want.zeroed);
    }
  }
}

// Ties between zero copies and true ones go to the true length, at the smallest
// depth (where a zero length agrees with the depth) as at a larger one.
TEST(Header, TiesBetweenZeroAndTrueCopiesGoToTheTrueLength) {
  TempDir dir;
  std::mt19937 rng(79);
  for (size_t len : {size_t{1000}, size_t{300000}}) {
    const Bytes plain = random_bytes(len, rng);
    Bytes img = encode(plain);
    const size_t D = zgeom_depth(len);
    // The even copies zeroed, the first of them copy 0, and the parity rows ruined.
    for (size_t k = 0; k < 30; k += 2)
      for (size_t i = 0; i < 4; ++i) img[(4 * k + i) * D] = 0;
    for (size_t j = 140; j < 255; ++j) img[j * D] ^= 0x5A;
    const Decoded d = decode_binary(img, dir);
    EXPECT_EQ(d.status, 0) << len;
    EXPECT_TRUE(d.out == plain) << len << ": " << d.out.size();
  }
}

// A header block of nothing but zeros is what a lost one looks like (every image
// vx writes carries a digest there), and a column of zeros decodes to zeros: an
// all-zero input shows nothing of an image, and none is made of it.
TEST(Header, AllZeroInputsAreNoImage) {
  TempDir dir;
  for (size_t len : {131072u, 131072u + 255u, 131072u + 4096u, 400000u, 100000u}) {
    const Decoded d = decode_binary(Bytes(len, 0), dir);
    EXPECT_EQ(d.status, 5) << len;
    EXPECT_FALSE(vxtest::file_exists(dir.file("out"))) << len;
  }
}

// ---------------------------------------------------------------- unreadable ranges

namespace {
struct Seamed {
  z_ui16 rc;
  Bytes out;
  std::string progress, err;
  z_ui64 corrected, failed;
};

// Decodes in-process with the reads of the given image ranges failing.
// stage: through a scratch copy made in one pass (1), or not (0); see zband_set_staging.
Seamed decode_with_failing_reads(const Bytes &img, const std::vector<z_ui64> &ranges, const TempDir &dir,
                                 unsigned threads, int stage = 0) {
  vxtest::write_file(dir.file("img"), img);
  // A restore with failed blocks would keep an existing output: each run makes one.
  std::remove(dir.file("out").c_str());
  Z_perem z;
  z.set_threads(threads);
  zband_set_staging(stage);
  zplat_fail_reads(ranges.data(), static_cast<z_ui32>(ranges.size() / 2));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Seamed s;
  s.rc = zdrive_fcode(z, dir.file("img").c_str(), dir.file("out").c_str(), 1).end == ZRUN_DONE ? 0 : Z_FAIL;
  s.err = testing::internal::GetCapturedStderr();
  s.progress = testing::internal::GetCapturedStdout();
  zplat_fail_reads(nullptr, 0);
  zband_set_staging(-1);
  s.out = vxtest::read_file(dir.file("out"));
  z.get_stat(s.corrected, s.failed);
  return s;
}

// What an in-memory decode makes of the image with those ranges zeroed and missing.
vxcontainer::Result decode_in_memory(Bytes img, const std::vector<z_ui64> &ranges, unsigned threads) {
  Z_missing missing;
  for (size_t i = 0; i + 1 < ranges.size(); i += 2) {
    missing.add(ranges[i], ranges[i + 1]);
    for (z_ui64 o = ranges[i]; o < ranges[i + 1]; ++o) img[o] = 0;
  }
  img.resize(img.size() + 5, 0);
  Z_perem z;
  z.set_threads(threads);
  testing::internal::CaptureStdout();
  vxcontainer::Result r;
  r.rc = z.decode(img.data(), static_cast<z_ui32>(img.size() - 5), &missing);
  r.progress = testing::internal::GetCapturedStdout();
  z_pui8 p;
  z_ui32 n;
  z.get_out(p, n);
  r.out.assign(p, p + n);
  z.get_stat(r.corrected, r.failed);
  r.content = z.content_blocks();
  r.guessed = z.length_guessed();
  return r;
}

// Ranges aligned to 512 bytes, as the driver loses them.
std::vector<z_ui64> sectors(z_ui64 from, z_ui64 bytes) { return {from / 512 * 512, (from + bytes + 511) / 512 * 512}; }
}  // namespace

// A bad sector loses 512 bytes, not the image: its bytes are erasures of their
// columns, the rest is read around it. Both engines and the in-memory decode with
// the same missing ranges agree.
TEST(Unreadable, RangesAreReadAroundAndRestored) {
  TempDir dir;
  std::mt19937 rng(83);
  struct Row {
    std::string name;
    size_t len;
    std::vector<z_ui64> ranges;  // given in rows of the image's depth, then turned into bytes
    bool restores;
  };
  const size_t big = 1500000, small = 300000;
  const z_ui64 Db = zgeom_depth(big), Ds = zgeom_depth(small);
  std::vector<Row> table = {
      {"4 KiB in the middle", big, sectors(128 * Db, 4096), true},
      {"the header's first sector", big, sectors(0, 512), true},
      {"three ranges", big, {4096, 8192, 100 * Db / 512 * 512, 100 * Db / 512 * 512 + 70144, 250 * Db / 512 * 512,
                             250 * Db / 512 * 512 + 512}, true},
      {"115 rows", small, sectors(20 * Ds, 115 * Ds - 1024), true},
      {"117 rows", small, sectors(20 * Ds, 117 * Ds), false},
  };
  for (const Row &row : table) {
    SCOPED_TRACE(row.name);
    const Bytes plain = random_bytes(row.len, rng);
    const Bytes img = encode(plain);
    const vxcontainer::Result ref = decode_in_memory(img, row.ranges, 0);
    for (unsigned t : {0u, 3u, zplat_cpus(), zplat_cpus() + 1}) {
      // The last round reads the image through a scratch copy made in one pass.
      const int stage = t > zplat_cpus() ? 1 : 0;
      const vxcontainer::Result mem = t && !stage ? decode_in_memory(img, row.ranges, t) : ref;
      EXPECT_TRUE(mem == ref) << t << " threads";
      SCOPED_TRACE(stage ? "through a scratch copy" : "read as it is");
      const Seamed s = decode_with_failing_reads(img, row.ranges, dir, stage ? zplat_cpus() : t, stage);
      EXPECT_EQ(s.rc, 0);
      EXPECT_TRUE(s.out == ref.out);
      EXPECT_TRUE(s.progress == ref.progress) << last_line(s.progress) << " against " << last_line(ref.progress);
      EXPECT_EQ(s.corrected, ref.corrected);
      EXPECT_EQ(s.failed, ref.failed);
      z_ui64 bytes = 0;
      for (size_t i = 0; i + 1 < row.ranges.size(); i += 2) bytes += row.ranges[i + 1] - row.ranges[i];
      // What could not be restored follows, in a note of its own.
      const std::string note = unreadable_note(bytes, row.ranges.size() / 2);
      EXPECT_EQ(s.err.substr(0, note.size()), note);
      EXPECT_EQ(s.err.size() > note.size(), !row.restores) << s.err;
      if (!row.restores) {
        EXPECT_NE(s.err.find(" may be wrong in bytes"), std::string::npos) << s.err;
      }
    }
    EXPECT_EQ(ref.out == plain, row.restores);
    EXPECT_EQ(ref.failed == 0, row.restores);
  }
}

// Unreadable rows and random errors together: a column restores while
// 2 x errors + erasures <= 115, and fails, counted, beyond.
TEST(Unreadable, TogetherWithRandomErrors) {
  std::mt19937 rng(89);
  const size_t len = 400000;
  const Bytes plain = random_bytes(len, rng);
  const Bytes img = encode(plain);
  const z_ui32 D = zgeom_depth(len), blocks = zgeom_blocks(len);
  struct Row {
    z_ui32 rows, errors;
  } table[] = {{1, 57}, {21, 47}, {51, 32}, {100, 7}, {113, 1}, {115, 0}, {21, 48}, {101, 7}};
  for (const Row &row : table) {
    SCOPED_TRACE(std::to_string(row.rows) + " rows unreadable, " + std::to_string(row.errors) + " errors");
    // Rows 10 .. 10 + rows - 1 unreadable in full, and `errors` wrong bytes in other
    // rows of every column.
    const std::vector<z_ui64> ranges = {10ull * D, (10ull + row.rows) * D};
    Bytes bad = img;
    for (z_ui32 c = 0; c <= blocks; ++c) {
      std::vector<z_ui32> free_rows;
      for (z_ui32 j = 0; j < 255; ++j)
        if (j < 10 || j >= 10 + row.rows) free_rows.push_back(j);
      std::shuffle(free_rows.begin(), free_rows.end(), rng);
      for (z_ui32 e = 0; e < row.errors; ++e)
        bad[static_cast<size_t>(free_rows[e]) * D + c] ^= static_cast<z_ui8>(1 + rng() % 255);
    }
    const bool within = 2 * row.errors + row.rows <= 115;
    const vxcontainer::Result ref = decode_in_memory(bad, ranges, 0);
    EXPECT_TRUE(decode_in_memory(bad, ranges, zplat_cpus()) == ref);
    EXPECT_EQ(ref.out == plain, within);
    EXPECT_EQ(ref.failed, within ? 0u : blocks);
    EXPECT_EQ(ref.rc == 0xFFFF, !within);
  }
}

// The real program on a file system whose reads fail with EIO, as a disc with bad
// sectors does: the same restore as through the read seam.
TEST(Unreadable, OnAFileSystemThatFailsReads) {
  TempDir dir;
  std::mt19937 rng(97);
  const size_t len = 6000000;
  const Bytes plain = random_bytes(len, rng);
  const Bytes img = encode(plain);
  vxtest::write_file(dir.file("plain.vx"), img);
  const z_ui64 D = zgeom_depth(len);
  const std::vector<z_ui64> ranges = {img.size() / 3 + 100, img.size() / 3 + 4200, 200 * D - 10, 200 * D + 1000};
  vxfuse::EioMount m(dir.file("plain.vx"), {{ranges[0], ranges[1] - ranges[0]}, {ranges[2], ranges[3] - ranges[2]}});
  if (!m.ok()) GTEST_SKIP() << m.why();
  const vxtest::Run r = vxtest::run_vx("-d '" + m.path() + "' out", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("out")) == plain);
  // The driver loses whole 512-byte parts around each failing range.
  std::vector<z_ui64> lost;
  for (size_t i = 0; i < ranges.size(); i += 2) {
    const std::vector<z_ui64> s = sectors(ranges[i], ranges[i + 1] - ranges[i]);
    lost.insert(lost.end(), s.begin(), s.end());
  }
  EXPECT_EQ(r.err, unreadable_note(lost[1] - lost[0] + lost[3] - lost[2], 2));
  const Seamed s = decode_with_failing_reads(img, lost, dir, zplat_cpus());
  EXPECT_EQ(r.out, s.progress);
}

namespace {
// Requests of a decode through the mount that jump: that do not start where the one
// before ended.
size_t jumps_of(const std::vector<vxfuse::Read> &reads) {
  size_t n = 0;
  std::uint64_t end = 0;
  for (const vxfuse::Read &x : reads) {
    if (x.off != end) ++n;
    end = x.off + x.size;
  }
  return n;
}

// In-process decode of the mount's file, with the staging seam set.
Seamed decode_mounted(const vxfuse::EioMount &m, const TempDir &dir, int stage, unsigned threads = 0) {
  std::remove(dir.file("out").c_str());
  Z_perem z;
  z.set_threads(threads);
  zband_set_staging(stage);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Seamed s;
  s.rc = zdrive_fcode(z, m.path().c_str(), dir.file("out").c_str(), 1).end == ZRUN_DONE ? 0 : Z_FAIL;
  s.err = testing::internal::GetCapturedStderr();
  s.progress = testing::internal::GetCapturedStdout();
  zband_set_staging(-1);
  s.out = vxtest::read_file(dir.file("out"));
  z.get_stat(s.corrected, s.failed);
  return s;
}
}  // namespace

// Unreadable 4 KiB sectors are found with few requests: a failing read is read again
// in halves down to 4 KiB pieces, and a failing piece in 512-byte sectors until two
// pages have failed alone in every sector; a sector of a failed page that reads keeps
// the sector re-reads for the run.
TEST(Unreadable, FoundWithFewRequests) {
  TempDir dir;
  std::mt19937 rng(101);
  const size_t len = 6000000;
  const Bytes plain = random_bytes(len, rng);
  const Bytes img = encode(plain);
  vxtest::write_file(dir.file("plain.vx"), img);
  const z_ui64 depth = zgeom_depth(len);
  struct Case {
    const char *name;
    bool sector_first;     // a single bad sector in row 1, ahead of the pages
    size_t failed_sectors;  // 512-byte requests that fail
  } cases[] = {{"pages only", false, 2 * 8}, {"a sector that fails alone first", true, 10 * 8 + 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vxfuse::Range> bad;
    if (c.sector_first) bad.push_back({depth / 512 * 512 + 1024, 512});
    for (z_ui64 k = 1; k <= 10; ++k) bad.push_back({k * (img.size() / 11) / 4096 * 4096, 4096});
    vxfuse::EioMount m(dir.file("plain.vx"), bad);
    if (!m.ok()) GTEST_SKIP() << m.why();
    const Seamed s = decode_mounted(m, dir, 0, 1);
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_TRUE(s.out == plain);
    EXPECT_EQ(s.err, unreadable_note(10 * 4096 + (c.sector_first ? 512 : 0), bad.size()));
    // Per bad page: the halves of the one read that failed (a band's row) down to
    // 4 KiB; no sector of a piece that reads. (The header search reads its column in
    // sectors of its own, at the rows' starts.)
    size_t pieces = 0, failed_sectors = 0, good_sectors_nearby = 0;
    for (const vxfuse::Read &x : m.reads()) {
      if (x.size == 4096) ++pieces;
      if (x.size != 512) continue;
      if (x.result < 0) ++failed_sectors;
      const bool header = x.off / depth != (x.off + 511) / depth || x.off % depth == 0;
      for (const vxfuse::Range &b : bad)
        if (x.result >= 0 && !header && b.len == 4096 && x.off + 65536 > b.off && x.off < b.off + 4096 + 65536)
          ++good_sectors_nearby;
    }
    EXPECT_LE(pieces, bad.size() * 4) << pieces << " requests of 4 KiB";
    EXPECT_EQ(failed_sectors, c.failed_sectors);
    EXPECT_EQ(good_sectors_nearby, 0u);
  }
  vxfuse::EioMount good(dir.file("plain.vx"));
  if (good.ok()) {
    EXPECT_TRUE(decode_mounted(good, dir, 0).out == plain);
  }
}

// A medium that charges for every seek is read in one pass from start to end into a
// scratch copy: the same restore, the same counts and notes, and no jumps but the
// probes'.
TEST(Unreadable, SeekingMediaAreReadInOnePass) {
  TempDir dir;
  std::mt19937 rng(103);
  const size_t len = 6000000;
  const Bytes plain = random_bytes(len, rng);
  Bytes img = encode(plain);
  vxdamage::damage(img, len, vxdamage::FEW, rng);
  vxtest::write_file(dir.file("plain.vx"), img);
  const std::vector<vxfuse::Range> bad = {{img.size() / 3 + 100, 5000}, {img.size() - 700, 100}};
  vxfuse::EioMount m(dir.file("plain.vx"), bad);
  if (!m.ok()) GTEST_SKIP() << m.why();
  const Seamed direct = decode_mounted(m, dir, 0);
  m.clear_reads();
  const Seamed staged = decode_mounted(m, dir, 1);
  EXPECT_EQ(staged.rc, 0) << staged.err;
  EXPECT_TRUE(staged.out == plain);
  EXPECT_TRUE(staged.out == direct.out);
  EXPECT_EQ(staged.progress, direct.progress);
  EXPECT_EQ(staged.err, direct.err);
  EXPECT_EQ(staged.corrected, direct.corrected);
  EXPECT_EQ(staged.failed, direct.failed);
  // The failing ranges are read again in pieces, which go back a little.
  const size_t jumps = jumps_of(m.reads());
  EXPECT_LE(jumps, 2u * (1 + 8 + 16)) << jumps << " jumps";
}
