// Size limits, through the real program. Inputs too long for the format's 32-bit
// lengths are refused before anything is allocated (sparse files stand in for
// them, so they cost no disk), and a file of a gigabyte makes the round trip.
// The round trip is labelled `large`; VX_LARGE_BYTES sets its size (default 1 GiB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "vxtest.h"
#include "zrsco.h"
#include "ztype.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif

namespace {

using vxtest::TempDir;

const unsigned long long kMaxEncode = 2147483008ull;   // longest text the image of which fits 32 bits
const unsigned long long kMaxDecode = 0xFFFFFFFFull - 5;  // longest image the read buffer of which fits

void make_sparse(const std::string &path, unsigned long long len) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(len)), 0) << std::strerror(errno);
  close(fd);
}

using vxtest::entries;
using vxtest::warned;

#ifndef VX_ASAN
// vx with its address space limited to 256 MiB: a refusal needs no memory at all.
// (Not under AddressSanitizer, whose shadow memory alone exceeds such a limit.)
vxtest::Run run_vx_small_memory(const std::string &args, const std::string &dir) {
  return vxtest::run_shell("prlimit --as=268435456 '" + std::string(VX_BINARY) + "' " + args, dir);
}
#endif

struct LimitRow {
  const char *mode;
  unsigned long long len;
};

void PrintTo(const LimitRow &r, std::ostream *os) { *os << r.mode << " of " << r.len << " bytes"; }

class InputLength : public testing::TestWithParam<LimitRow> {};

// Lengths beyond what the format can carry are refused before anything is
// allocated or created: under a 256 MiB address-space limit as without one.
// (Accepted lengths up to the limits are the large round trips below.)
TEST_P(InputLength, RefusedBeforeAllocation) {
  const LimitRow row = GetParam();
  TempDir dir;
  make_sparse(dir.file("big"), row.len);
  const std::string args = std::string(row.mode) + " big out";
  vxtest::Run r = vxtest::run_vx(args, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(warned(r, "File too long")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(vxtest::file_exists(dir.file("out")));
#ifndef VX_ASAN
  vxtest::Run m = run_vx_small_memory(args, dir.path());
  EXPECT_EQ(m.status, 2);
  EXPECT_TRUE(warned(m, "File too long")) << m.err;
  EXPECT_FALSE(vxtest::file_exists(dir.file("out")));
#endif
  // Nothing but the input is left.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"big"});
}

INSTANTIATE_TEST_SUITE_P(Limits, InputLength,
                         testing::Values(LimitRow{"-c", kMaxEncode + 1}, LimitRow{"-c", 4294967296ull},
                                         LimitRow{"-d", kMaxDecode + 1}, LimitRow{"-d", 4294967296ull + 256}),
                         [](const testing::TestParamInfo<LimitRow> &info) {
                           return std::string(info.param.mode[1] == 'c' ? "Encode" : "Decode") + "_" +
                                  std::to_string(info.param.len);
                         });

// A fast generator for the large text; the same seed gives the same bytes.
struct Xorshift {
  z_ui64 s;
  z_ui64 next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  void fill(std::vector<unsigned char> &b) {
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      z_ui64 v = next();
      std::memcpy(&b[i], &v, 8);
    }
    for (size_t i = b.size() / 8 * 8; i < b.size(); ++i) b[i] = static_cast<unsigned char>(next());
  }
};

z_ui64 large_size() {
  const char *e = std::getenv("VX_LARGE_BYTES");
  if (e && *e) return std::strtoull(e, nullptr, 10);
  return z_ui64{1} << 30;
}

// XORs nonzero values into bytes [start, start + len) of the image file and
// returns how many of them are symbols (rows 0..254) of data columns 1..blocks.
z_ui64 damage_range(int fd, z_ui64 start, z_ui64 len, z_ui64 kper, z_ui64 blocks, std::mt19937 &rng) {
  std::vector<unsigned char> buf(1 << 20);
  z_ui64 counted = 0;
  for (z_ui64 o = start; o < start + len;) {
    const size_t n = static_cast<size_t>(std::min<z_ui64>(buf.size(), start + len - o));
    if (pread(fd, buf.data(), n, static_cast<off_t>(o)) != static_cast<ssize_t>(n)) return ~z_ui64{0};
    for (size_t i = 0; i < n; ++i) {
      buf[i] ^= static_cast<unsigned char>(1 + rng() % 255);
      const z_ui64 row = (o + i) / kper, col = (o + i) % kper;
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
