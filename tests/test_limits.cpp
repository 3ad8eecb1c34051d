// Large files, through the real program: a round trip of a gigabyte, the largest
// image, and files beyond one image's length, which become a row of images. All of
// it is labelled `large`; VX_LARGE_BYTES sets the size of the first (default 1 GiB).
// Sparse files stand in for long runs of zeros, so they cost little disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vxtest.h"
#include "zgeom.h"
#include "zrsco.h"
#include "ztype.h"

namespace {

using vxtest::TempDir;

const unsigned long long kMaxEncode = ZGEOM_MAX_PLAIN;  // longest text of one image

using vxtest::Xorshift;

z_ui64 large_size() {
  const char *e = std::getenv("VX_LARGE_BYTES");
  if (e && *e) return std::strtoull(e, nullptr, 10);
  return z_ui64{1} << 30;
}

// XORs nonzero values into bytes [start, start + len) of the image file and
// returns how many of them are symbols (rows 0..254) of data columns 1..blocks.
z_ui64 damage_range(int fd, z_ui64 start, z_ui64 len, z_ui64 kper, z_ui64 blocks, std::mt19937 &rng,
                    z_ui64 base = 0) {
  std::vector<unsigned char> buf(1 << 20);
  z_ui64 counted = 0;
  for (z_ui64 o = start; o < start + len;) {
    const size_t n = static_cast<size_t>(std::min<z_ui64>(buf.size(), start + len - o));
    if (pread(fd, buf.data(), n, static_cast<off_t>(o)) != static_cast<ssize_t>(n)) return ~z_ui64{0};
    for (size_t i = 0; i < n; ++i) {
      buf[i] ^= static_cast<unsigned char>(1 + rng() % 255);
      const z_ui64 row = (o + i - base) / kper, col = (o + i - base) % kper;
      if (row < 255 && col >= 1 && col <= blocks) ++counted;
    }
    if (pwrite(fd, buf.data(), n, static_cast<off_t>(o)) != static_cast<ssize_t>(n)) return ~z_ui64{0};
    o += n;
  }
  return counted;
}

TEST(LargeRoundTrip, GigabyteWithBursts) {
  const z_ui64 len = large_size();
  ASSERT_GT(len, 0u);
  ASSERT_LE(len, kMaxEncode);
  const z_ui64 blocks = (len + 127) / 128;
  const z_ui64 kper = std::max<z_ui64>(blocks + 1, 512);
  const z_ui64 isize = 256 * kper;

  TempDir dir;
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
  const z_ui64 needed = 2 * len + isize + (z_ui64{64} << 20);
  if (static_cast<z_ui64>(vfs.f_bavail) * vfs.f_frsize < needed)
    GTEST_SKIP() << "needs " << needed << " bytes of free disk under " << dir.path();

  {
    int fd = open(dir.file("plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Xorshift gen{0x9E3779B97F4A7C15ull};
    std::vector<unsigned char> chunk(1 << 20);
    for (z_ui64 done = 0; done < len;) {
      gen.fill(chunk);
      const size_t n = static_cast<size_t>(std::min<z_ui64>(chunk.size(), len - done));
      ASSERT_EQ(write(fd, chunk.data(), n), static_cast<ssize_t>(n));
      done += n;
    }
    close(fd);
  }
  vxtest::Run enc = vxtest::run_vx("-c plain image", dir.path());
  ASSERT_EQ(enc.status, 0) << enc.err;
  struct stat st;
  ASSERT_EQ(stat(dir.file("image").c_str(), &st), 0);
  ASSERT_EQ(static_cast<z_ui64>(st.st_size), isize);

  // Three bursts in separate row bands (4, 4 and 2 rows' worth, the last one
  // ending with the filler row): every column gets a few wrong symbols, none more
  // than 10, which keeps the repair of a gigabyte quick on a small machine.
  std::mt19937 rng(2024);
  z_ui64 damaged = 0;
  {
    int fd = open(dir.file("image").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const z_ui64 bands[][2] = {{3 * kper + kper / 3, 4 * kper}, {100 * kper + 7, 4 * kper}, {254 * kper, 2 * kper}};
    for (const auto &b : bands) {
      const z_ui64 n = damage_range(fd, b[0], b[1], kper, blocks, rng);
      ASSERT_NE(n, ~z_ui64{0});
      damaged += n;
    }
    close(fd);
  }

  vxtest::Run dec = vxtest::run_vx("-d image restored", dir.path());
  EXPECT_EQ(dec.status, 0) << dec.err;
  const size_t cr = dec.out.rfind('\r');
  ASSERT_NE(cr, std::string::npos);
  const int pct = blocks > 1 ? static_cast<int>((blocks - 1) * 128 * 100 / len) : 0;
  char want[160];
  std::snprintf(want, sizeof want, "Decode %2.2d%%  Error corrected=%llu  Non correctable block=0", pct,
                static_cast<unsigned long long>(damaged));
  EXPECT_EQ(dec.out.substr(cr + 1), want);
  vxtest::Run same = vxtest::run_shell("cmp plain restored", dir.path());
  EXPECT_EQ(same.status, 0) << same.out << same.err;
}

}  // namespace

namespace {
// The largest image the encoder writes (of a 2,147,483,008-byte text of zeros),
// made sparse: a zero column is a block of zeros with its checksums and parity,
// so only the header column needs writing.
TEST(LargeRoundTrip, LargestImageDecodes) {
  const z_ui64 kper = kMaxEncode / 128 + 1, isize = 256 * kper;
  TempDir dir;
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
  if (static_cast<z_ui64>(vfs.f_bavail) * vfs.f_frsize < kMaxEncode + (z_ui64{64} << 20))
    GTEST_SKIP() << "needs " << kMaxEncode << " bytes of free disk under " << dir.path();
  // The header column as the encoder builds it, computed by the block codec.
  vxtest::Bytes head(300, 0);
  for (int k = 0; k < 30; ++k)
    for (int b = 0; b < 4; ++b) head[4 * k + b] = static_cast<unsigned char>(kMaxEncode >> (8 * b));
  Z_rsco rsc(128);
  ASSERT_EQ(rsc.code(head.data()), 0);
  {
    int fd = open(dir.file("image").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(isize)), 0);
    for (z_ui64 j = 0; j < 256; ++j) ASSERT_EQ(pwrite(fd, &head[j], 1, static_cast<off_t>(j * kper)), 1);
    close(fd);
  }
  vxtest::Run dec = vxtest::run_vx("-d image restored", dir.path());
  ASSERT_EQ(dec.status, 0) << dec.err;
  EXPECT_EQ(dec.out.substr(dec.out.rfind('\r') + 1), "Decode 99%  Error corrected=0  Non correctable block=0");
  struct stat st;
  ASSERT_EQ(stat(dir.file("restored").c_str(), &st), 0);
  EXPECT_EQ(static_cast<z_ui64>(st.st_size), kMaxEncode);
  // Every byte zero: compare against /dev/zero without reading 2 GiB into the test.
  vxtest::Run same = vxtest::run_shell("cmp -n " + std::to_string(kMaxEncode) + " restored /dev/zero", dir.path());
  EXPECT_EQ(same.status, 0) << same.out << same.err;
}
}  // namespace

// ---------------------------------------------------------------- beyond one image

namespace {
const z_ui64 kSeg = ZGEOM_MAX_PLAIN, kSegImage = ZGEOM_MAX_IMAGE;

// A sparse file of `len` bytes with generator bytes in the given ranges (offsets
// and lengths), the rest holes; the same seed gives the same bytes.
bool make_file(const std::string &path, z_ui64 len, const std::vector<std::pair<z_ui64, z_ui64>> &ranges,
               z_ui64 seed) {
  if (!vxtest::make_sparse(path, len)) return false;
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  Xorshift gen{seed};
  std::vector<unsigned char> chunk(1 << 20);
  bool ok = true;
  for (const auto &r : ranges)
    for (z_ui64 done = 0; ok && done < r.second;) {
      gen.fill(chunk);
      const size_t n = static_cast<size_t>(std::min<z_ui64>(chunk.size(), r.second - done));
      ok = pwrite(fd, chunk.data(), n, static_cast<off_t>(r.first + done)) == static_cast<ssize_t>(n);
      done += n;
    }
  close(fd);
  return ok;
}

z_ui64 size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<z_ui64>(st.st_size) : 0;
}

// The bytes [from, from + n) of a file as a file of their own (holes stay holes).
int cut_out(const TempDir &dir, const std::string &in, z_ui64 from, z_ui64 n, const std::string &out) {
  return vxtest::run_shell("dd if=" + in + " of=" + out + " bs=4M iflag=skip_bytes,count_bytes conv=sparse skip=" +
                               std::to_string(from) + " count=" + std::to_string(n) + " status=none",
                           dir.path())
      .status;
}

// Whether n bytes of a from offset `at` on equal file b from its start.
bool same_bytes(const TempDir &dir, const std::string &a, z_ui64 at, const std::string &b, z_ui64 n) {
  return vxtest::run_shell("cmp -i " + std::to_string(at) + ":0 -n " + std::to_string(n) + " " + a + " " + b,
                           dir.path())
             .status == 0;
}

// The percentages of a run's progress lines: one sequence from 00 up.
bool one_sequence_from_zero(const std::string &out, const std::string &word) {
  std::vector<int> pcts;
  for (size_t p = out.find("\r" + word + " "); p != std::string::npos; p = out.find("\r" + word + " ", p + 1))
    pcts.push_back(std::atoi(out.c_str() + p + word.size() + 2));
  if (pcts.empty() || pcts.front() != 0) return false;
  return std::is_sorted(pcts.begin(), pcts.end());
}

bool room_for(const TempDir &dir, z_ui64 bytes) { return vxtest::free_bytes(dir.path()) > bytes + (z_ui64{1} << 30); }
}  // namespace

// A file of 5 GiB and a bit: three images, each what vx makes of that piece of the
// file alone; bursts in two of them are corrected, and the run reports as one.
TEST(LargeRoundTrip, FiveGibibytesAsThreeImages) {
  TempDir dir;
  const z_ui64 len = (z_ui64{5} << 30) + 12345, mib = 1 << 20;
  const z_ui64 rest = len - 2 * kSeg, rest_image = zgeom_image_size(rest);
  if (!room_for(dir, 2 * kSegImage + rest_image + kSegImage + len))
    GTEST_SKIP() << "needs about " << ((2 * kSegImage + rest_image + kSegImage + len) >> 30) << " GiB of free disk";
  const std::vector<std::pair<z_ui64, z_ui64>> data = {
      {0, mib}, {kSeg - mib, 2 * mib}, {2 * kSeg - mib, 2 * mib}, {len - mib, mib}};
  ASSERT_TRUE(make_file(dir.file("plain"), len, data, 0x5EED));

  vxtest::Run enc = vxtest::run_vx("-c plain image", dir.path());
  ASSERT_EQ(enc.status, 0) << enc.err;
  EXPECT_TRUE(one_sequence_from_zero(enc.out, "Code"));
  ASSERT_EQ(size_of(dir.file("image")), 2 * kSegImage + rest_image);

  // The first and the last image against the images of those pieces alone.
  struct Piece {
    z_ui64 from, n, at, image;
  } pieces[] = {{0, kSeg, 0, kSegImage}, {2 * kSeg, rest, 2 * kSegImage, rest_image}};
  for (const Piece &p : pieces) {
    SCOPED_TRACE("piece from " + std::to_string(p.from));
    ASSERT_EQ(cut_out(dir, "plain", p.from, p.n, "piece"), 0);
    ASSERT_EQ(vxtest::run_vx("-c piece piece.vx", dir.path()).status, 0);
    ASSERT_EQ(size_of(dir.file("piece.vx")), p.image);
    EXPECT_TRUE(same_bytes(dir, "image", p.at, "piece.vx", p.image));
    std::remove(dir.file("piece").c_str());
    std::remove(dir.file("piece.vx").c_str());
  }

  // A burst in the first image and one across two rows of the last.
  std::mt19937 rng(5);
  z_ui64 damaged = 0;
  {
    int fd = open(dir.file("image").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const z_ui64 d0 = zgeom_depth(kSeg), d2 = zgeom_depth(rest);
    damaged += damage_range(fd, 3 * d0 + 12345, 2 * mib, d0, zgeom_blocks(kSeg), rng);
    damaged += damage_range(fd, 2 * kSegImage + 100 * d2 - mib, 3 * mib, d2, zgeom_blocks(rest), rng, 2 * kSegImage);
    close(fd);
  }
  vxtest::Run dec = vxtest::run_vx("-d image restored", dir.path());
  EXPECT_EQ(dec.status, 0) << dec.err;
  EXPECT_TRUE(one_sequence_from_zero(dec.out, "Decode"));
  EXPECT_EQ(vxtest::last_line(dec.out), "Decode 99%  Error corrected=" + std::to_string(damaged) +
                                            "  Non correctable block=0");
  EXPECT_EQ(vxtest::run_shell("cmp plain restored", dir.path()).status, 0);
}

// Lengths at the seams between images: one full image and nothing after it, a
// full image and the image of one byte, two full images and nothing after.
TEST(LargeRoundTrip, LengthsAtTheSeams) {
  TempDir dir;
  if (!room_for(dir, 3 * kSegImage + 2 * kSeg)) GTEST_SKIP() << "needs about 17 GiB of free disk";
  ASSERT_TRUE(vxtest::make_sparse(dir.file("one"), 1));
  ASSERT_EQ(vxtest::run_vx("-c one one.vx", dir.path()).status, 0);
  struct Row {
    z_ui64 len, image;
  } rows[] = {{kSeg, kSegImage}, {kSeg + 1, kSegImage + zgeom_image_size(1)}, {2 * kSeg, 2 * kSegImage}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.len);
    ASSERT_TRUE(vxtest::make_sparse(dir.file("plain"), r.len));
    ASSERT_EQ(vxtest::run_vx("-c plain image", dir.path()).status, 0);
    ASSERT_EQ(size_of(dir.file("image")), r.image);
    if (r.len == kSeg + 1) {
      EXPECT_TRUE(same_bytes(dir, "image", kSegImage, "one.vx", zgeom_image_size(1)));
    }
    vxtest::Run dec = vxtest::run_vx("-d image restored", dir.path());
    EXPECT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(size_of(dir.file("restored")), r.len);
    EXPECT_EQ(vxtest::run_shell("cmp -n " + std::to_string(r.len) + " restored /dev/zero", dir.path()).status, 0);
    std::remove(dir.file("restored").c_str());
    std::remove(dir.file("image").c_str());
  }
}

// The rules for images cut short or grown hold for the last image of a row, and
// bytes behind the last whole image that are no image are left out, said so.
TEST(LargeRoundTrip, LastImageCutShortOrGrown) {
  TempDir dir;
  const z_ui64 len = kSeg + 100000;
  if (!room_for(dir, 2 * kSegImage + len)) GTEST_SKIP() << "needs about 9 GiB of free disk";
  ASSERT_TRUE(make_file(dir.file("plain"), len, {{0, 4096}, {kSeg - 4096, 104096}}, 77));
  ASSERT_EQ(vxtest::run_vx("-c plain image", dir.path()).status, 0);
  const z_ui64 size = size_of(dir.file("image"));
  ASSERT_EQ(size, kSegImage + zgeom_image_size(100000));
  struct Row {
    std::string name, shell;  // how the image is changed
    int status;
    z_ui64 restored;          // bytes of the text that come back
    bool note;
  } table[] = {
      // One image for all: each change starts from what the one before left.
      {"grown by 4096 random bytes", "head -c 4096 /dev/urandom >> image", 0, len, false},
      {"cut by 1000", "truncate -s " + std::to_string(size - 1000) + " image", 0, len, true},
      {"only 1000 bytes of the last image", "truncate -s " + std::to_string(kSegImage + 1000) + " image", 3, kSeg, true},
      {"zeros in its place", "truncate -s " + std::to_string(kSegImage) + " image && head -c 2048 /dev/zero >> image", 0,
       kSeg, false},
  };
  for (const Row &r : table) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(vxtest::run_shell(r.shell, dir.path()).status, 0);
    // A restore with failed blocks keeps an existing output: each row makes a new one.
    std::remove(dir.file("restored").c_str());
    vxtest::Run dec = vxtest::run_vx("-d image restored", dir.path());
    EXPECT_EQ(dec.status, r.status) << dec.err;
    EXPECT_EQ(dec.err.find("Note: ") == 0, r.note) << dec.err;
    EXPECT_EQ(size_of(dir.file("restored")), r.restored);
    EXPECT_EQ(vxtest::run_shell("cmp -n " + std::to_string(r.restored) + " plain restored", dir.path()).status, 0);
    if (r.name == "grown by 4096 random bytes") {
      ASSERT_EQ(truncate(dir.file("image").c_str(), static_cast<off_t>(size)), 0);
    }
  }
}
// A test and a refresh of a row of two images: wrong bytes in a data block of the
// first and in the header block of the second, and the second cut short by 1,000
// bytes (its filler row and 218 bytes of row 254, erasures of as many blocks; bytes
// cut off are not corrections). The refresh brings back the image as it was made,
// byte for byte.
TEST(LargeRoundTrip, RowOfImagesTestedAndRefreshed) {
  TempDir dir;
  const z_ui64 len = kSeg + 100000, d1 = zgeom_depth(100000);
  if (!room_for(dir, 3 * kSegImage)) GTEST_SKIP() << "needs about 13 GiB of free disk";
  ASSERT_TRUE(make_file(dir.file("plain"), len, {{0, 4096}, {kSeg - 4096, 104096}}, 78));
  ASSERT_EQ(vxtest::run_vx("-c plain image", dir.path()).status, 0);
  const z_ui64 size = size_of(dir.file("image"));
  ASSERT_EQ(size, kSegImage + zgeom_image_size(100000));
  const vxtest::Run sum = vxtest::run_shell("sha256sum < image", dir.path());
  ASSERT_EQ(sum.status, 0);
  {
    int fd = open(dir.file("image").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char b;
    for (z_ui64 j = 0; j < 10; ++j) {
      const off_t at = static_cast<off_t>(j * zgeom_depth(kSeg) + 5);
      ASSERT_EQ(pread(fd, &b, 1, at), 1);
      b ^= 0x5A;
      ASSERT_EQ(pwrite(fd, &b, 1, at), 1);
    }
    for (z_ui64 j : {40u, 130u, 200u}) {
      const off_t at = static_cast<off_t>(kSegImage + j * d1);
      ASSERT_EQ(pread(fd, &b, 1, at), 1);
      b ^= 0x5A;
      ASSERT_EQ(pwrite(fd, &b, 1, at), 1);
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size - 1000)), 0);
    close(fd);
  }
  const std::string found =
      "image: 13 bytes corrected in 2 blocks, 0 blocks lost, 0 bytes unreadable, 1,000 bytes cut off, digest matches; ";
  const vxtest::Run t = vxtest::run_vx("-t image", dir.path());
  EXPECT_EQ(t.status, 4) << t.err;
  EXPECT_EQ(t.out, found + "refresh advised\n");
  const vxtest::Run r = vxtest::run_vx("-r image", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, found + "refreshed\n");
  EXPECT_EQ(vxtest::run_shell("sha256sum < image", dir.path()).out, sum.out);
  EXPECT_EQ(vxtest::entries(dir.path()), (std::set<std::string>{"plain", "image"}));
}

namespace {
// Bytes of memory the system says it can still give, from /proc/meminfo.
z_ui64 memory_available() {
  std::FILE *f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return static_cast<z_ui64>(kib) << 10;
}

struct StreamRow {
  const char *mode;
  unsigned long long len;
  bool refused;
};

// Inputs without a length (here a pipe of zeros) are read to their end, within the
// format's limits: a text of 2,147,483,008 bytes, an image of 4,294,966,272 bytes
// with up to 255 behind it. One byte more is "File too long". A stream of zeros
// shows no image at all: "Not a vx image", status 5, nothing written.
TEST(LargeRoundTrip, StreamsAtTheirLimits) {
  const unsigned long long kStreamImage = 4294966272ull + 255;
  const StreamRow rows[] = {{"-c", kMaxEncode + 1, true}, {"-d", kStreamImage + 1, true}, {"-d", kStreamImage, false}};
  for (const StreamRow &row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " of " + std::to_string(row.len) + " bytes");
    if (memory_available() < row.len + (z_ui64{512} << 20)) {
      ADD_FAILURE() << "needs " << row.len << " bytes of memory besides what the machine uses";
      continue;
    }
    TempDir dir;
    vxtest::Run r = vxtest::run_shell("{ head -c " + std::to_string(row.len) + " /dev/zero | '" + VX_BINARY + "' " +
                                          row.mode + " /dev/stdin out; }",
                                      dir.path());
    if (row.refused) {
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(vxtest::warned(r, "File too long")) << r.err;
      EXPECT_TRUE(vxtest::entries(dir.path()).empty());
    } else {
      EXPECT_EQ(r.status, 5) << r.err;
      EXPECT_TRUE(vxtest::warned(r, "Not a vx image")) << r.err;
      EXPECT_TRUE(vxtest::entries(dir.path()).empty());
    }
  }
}
}  // namespace

namespace {
// The checksum of a file, read by sha256sum as a stream.
std::string checksum(const TempDir &dir, const std::string &name) {
  vxtest::Run r = vxtest::run_shell("sha256sum " + name, dir.path());
  return r.status == 0 ? r.out.substr(0, 64) : "unreadable " + name;
}

// XORs columns [c0, c0 + w) of rows [r0, r1) of the image at `base` (depth d).
bool damage_strip(const std::string &path, z_ui64 base, z_ui64 d, z_ui64 blocks, z_ui64 r0, z_ui64 r1, z_ui64 c0,
                  z_ui64 w, std::mt19937 &rng) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok = true;
  for (z_ui64 r = r0; ok && r < r1; ++r) ok = damage_range(fd, base + r * d + c0, w, d, blocks, rng, base) == w;
  close(fd);
  return ok;
}

// XORs a nonzero value into those bytes of columns [1, 1 + w) of rows 0..254 of
// the image at `base` (depth d) whose draw from `places` (the same seed for every
// copy) falls in [lo, hi) of 100: copies given disjoint bands get disjoint damage.
bool damage_scattered(const std::string &path, z_ui64 base, z_ui64 d, z_ui64 w, unsigned lo, unsigned hi,
                      std::mt19937 places, std::mt19937 &values) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  std::vector<unsigned char> row(w);
  bool ok = true;
  for (z_ui64 r = 0; ok && r < 255; ++r) {
    const off_t at = static_cast<off_t>(base + r * d + 1);
    ok = pread(fd, row.data(), w, at) == static_cast<ssize_t>(w);
    for (unsigned char &c : row) {
      const unsigned u = places() % 100;
      if (u >= lo && u < hi) c ^= static_cast<unsigned char>(1 + values() % 255);
    }
    ok = ok && pwrite(fd, row.data(), w, at) == static_cast<ssize_t>(w);
  }
  close(fd);
  return ok;
}
}  // namespace

// Two copies of a row of two images, each damaged past what it corrects alone in
// both images, the damage of one where the other is whole: together they restore
// every byte, status 0, and neither copy is touched.
void copies_of_a_row_restore_together(bool strips) {
  TempDir dir;
  const z_ui64 len = kSeg + 100000, mib = 1 << 20, rest_image = zgeom_image_size(len - kSeg);
  if (!room_for(dir, 2 * (kSegImage + rest_image) + 2 * len))
    GTEST_SKIP() << "needs about " << ((2 * (kSegImage + rest_image) + 2 * len) >> 30) << " GiB of free disk";
  ASSERT_TRUE(make_file(dir.file("plain"), len, {{0, 64 * mib}, {kSeg - 8 * mib, 8 * mib + 100000}}, 0xC0B1));
  ASSERT_EQ(vxtest::run_vx("-c plain a.vx", dir.path()).status, 0);
  ASSERT_EQ(vxtest::run_shell("cp a.vx b.vx", dir.path()).status, 0);
  const std::string want = checksum(dir, "plain");
  std::remove(dir.file("plain").c_str());

  // 16 bytes in a hundred of a band of codewords in each copy, in places disjoint
  // between the copies: alone, some codewords have more than the 57 errors one copy
  // corrects; pooled, the places where the copies differ are erasures, about 82 a
  // codeword, fewer than the 115 a codeword takes.
  struct Image {
    z_ui64 base, d, blocks;
  } images[] = {{0, zgeom_depth(kSeg), zgeom_blocks(kSeg)},
                {kSegImage, zgeom_depth(len - kSeg), zgeom_blocks(len - kSeg)}};
  std::mt19937 values(11);
  for (const Image &im : images) {
    const z_ui64 w = std::min<z_ui64>(im.blocks / (strips ? 4 : 2), z_ui64{strips ? 256u : 64u} * 1024);
    const std::mt19937 places(static_cast<unsigned>(im.base % 1000 + 7));
    if (strips) {
      ASSERT_TRUE(damage_strip(dir.file("a.vx"), im.base, im.d, im.blocks, 5, 135, 1, w, values));
      ASSERT_TRUE(damage_strip(dir.file("b.vx"), im.base, im.d, im.blocks, 5, 135, 1 + 2 * w, w, values));
    } else {
      ASSERT_TRUE(damage_scattered(dir.file("a.vx"), im.base, im.d, w, 0, 16, places, values));
      ASSERT_TRUE(damage_scattered(dir.file("b.vx"), im.base, im.d, w, 16, 32, places, values));
    }
  }
  const std::string sum_a = checksum(dir, "a.vx"), sum_b = checksum(dir, "b.vx");

  for (const char *alone : {"a.vx", "b.vx"}) {
    SCOPED_TRACE(alone);
    vxtest::Run one = vxtest::run_vx(std::string("-d ") + alone + " alone", dir.path());
    EXPECT_NE(one.status, 0) << one.out;
    EXPECT_NE(checksum(dir, "alone"), want);
    std::remove(dir.file("alone").c_str());
  }

  vxtest::Run both = vxtest::run_vx("-d a.vx b.vx out", dir.path());
  EXPECT_EQ(both.status, 0) << both.out << both.err;
  EXPECT_EQ(size_of(dir.file("out")), len);
  EXPECT_EQ(checksum(dir, "out"), want);
  EXPECT_EQ(checksum(dir, "a.vx"), sum_a);
  EXPECT_EQ(checksum(dir, "b.vx"), sum_b);
}
TEST(LargeRoundTrip, CopiesOfARowRestoreTogether) { copies_of_a_row_restore_together(false); }

// Strips of columns over rows 5..134 of each copy, other columns in the other: 130
// damaged rows a codeword are past what a copy restores alone, yet every codeword
// is whole in one copy.
TEST(LargeRoundTrip, CopiesOfARowWithStripsWholeInOneCopy) { copies_of_a_row_restore_together(true); }
