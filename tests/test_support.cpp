// The support library: memory blocks, bulk file transfer, warnings, the fatal exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <csignal>
#include <sys/stat.h>
#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#endif
#include <thread>
#include <vector>

#include "vxtest.h"
#include "zcheck.h"
#include "zfile.h"
#include "zmem.h"
#include "zplat.h"

#if defined(__SANITIZE_ADDRESS__)
#define TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_ASAN 1
#endif
#endif
#ifdef TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {
const Z_mem *header_of(void *p) { return reinterpret_cast<const Z_mem *>(static_cast<char *>(p) - 32); }
#ifdef TEST_ASAN
// Under AddressSanitizer a block ends with the caller's size: its zero margin is
// poisoned.
const z_ui64 kMargin = 0;
#else
const z_ui64 kMargin = 5;
#endif
}  // namespace

TEST(Alloc, BlocksAreZeroFilledBehindA32ByteHeader) {
  struct Case {
    z_ui32 size, num;
  } cases[] = {{0, 1}, {1, 1}, {100, 1}, {70000, 1}, {3, 7}, {1 << 20, 2}};
  for (const Case &t : cases) {
    z_ui8 *p = static_cast<z_ui8 *>(z_alloc(t.size, t.num));
    ASSERT_NE(p, nullptr);
    const z_ui64 area = static_cast<z_ui64>(t.size) * t.num + kMargin;
    for (z_ui64 i = 0; i < area; ++i) ASSERT_EQ(p[i], 0) << i;
    std::memset(p, 0xAB, area);  // the whole area is writable
    const Z_mem *h = header_of(p);
    EXPECT_EQ(h->p, static_cast<z_ui64>(reinterpret_cast<std::uintptr_t>(h)));
    EXPECT_EQ(h->size, t.size);
    EXPECT_EQ(h->num, t.num);
    EXPECT_EQ(h->ssize, t.size * t.num + 37);
    EXPECT_EQ(h->r1 | h->r2 | h->r3, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    z_free(p);
  }
}

// An access one byte past the caller's size is an error the sanitizer reports,
// at every place of the last page; the block given back, its addresses are clean
// again for whatever the system maps there next.
TEST(Alloc, SanitizerSeesPastTheCallersSize) {
#ifndef TEST_ASAN
  GTEST_SKIP() << "not built with AddressSanitizer (-DVX_SANITIZE=ON)";
#else
  for (z_ui32 n : {0u, 1u, 7u, 8u, 100u, 4059u, 4060u, 70000u}) {
    z_ui8 *p = static_cast<z_ui8 *>(z_alloc(n, 1));
    ASSERT_NE(p, nullptr);
    if (n > 0) {
      EXPECT_FALSE(__asan_address_is_poisoned(p + n - 1)) << n;
    }
    for (z_ui32 k = 0; k < 5; ++k) EXPECT_TRUE(__asan_address_is_poisoned(p + n + k)) << n << "+" << k;
    const std::uintptr_t page_end = (reinterpret_cast<std::uintptr_t>(p) + n + 5 + 4095) / 4096 * 4096;
    EXPECT_TRUE(__asan_address_is_poisoned(reinterpret_cast<void *>(page_end - 1))) << n;
    EXPECT_EQ(__asan_region_is_poisoned(p, n), nullptr) << n;
    volatile z_ui8 *past = p + n;
    EXPECT_DEATH({ *past = 1; }, "AddressSanitizer") << n;
    z_ui8 *h = p - 32;
    z_free(p);
    EXPECT_EQ(__asan_region_is_poisoned(h, page_end - reinterpret_cast<std::uintptr_t>(h)), nullptr) << n;
  }
#endif
}

TEST(Alloc, TotalsBeyond32BitsAreRefused) {
  EXPECT_EQ(z_alloc(4294967259u, 1), nullptr);
  EXPECT_EQ(z_alloc(0xFFFFFFFFu, 1), nullptr);
  // Products that wrap in 32 bits must not hand out a small block.
  EXPECT_EQ(z_alloc(65537, 65536), nullptr);
  EXPECT_EQ(z_alloc(2, 0x80000000u), nullptr);
  z_free(nullptr);  // does nothing
}

TEST(Alloc, RefusalSeam) {
  zplat_refuse_regions(1, 2);
  void *a = z_alloc(10, 1);
  void *b = z_alloc(10, 1);
  void *c = z_alloc(10, 1);
  void *d = z_alloc(10, 1);
  zplat_refuse_regions(0, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  z_free(a);
  z_free(d);
}

TEST(Alloc, HeapWrappers) {
  void *p = z_malloc(100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 100);
  z_mfree(p);
}

// Transfers through buffers that start at every interesting distance from a 64 KiB
// boundary, including the last byte before one.
TEST(FileTransfer, RoundTripAcrossBoundaries) {
  const z_ui32 span = 3 * 65536 + 1000;
  z_ui8 *src = static_cast<z_ui8 *>(z_alloc(span + 65536, 1));
  z_ui8 *dst = static_cast<z_ui8 *>(z_alloc(span + 65536, 1));
  ASSERT_TRUE(src && dst);
  for (z_ui32 i = 0; i < span + 65536; ++i) src[i] = static_cast<z_ui8>(i * 131 + 7);
  auto to_boundary = [](const z_ui8 *p) { return static_cast<z_ui32>(65536 - reinterpret_cast<std::uintptr_t>(p) % 65536); };
  for (z_ui32 before : {1u, 2u, 100u, 65536u}) {            // bytes up to the next boundary
    for (z_ui32 len : {0u, 1u, 2u, 65535u, 65536u, 65537u, span}) {
      z_ui8 *s = src + (to_boundary(src) + 65536 - before) % 65536;
      z_ui8 *d = dst + (to_boundary(dst) + 65536 - before) % 65536;
      std::FILE *f = std::tmpfile();
      ASSERT_NE(f, nullptr);
      z_fwrite(reinterpret_cast<z_pchr>(s), 1, len, f);
      ASSERT_FALSE(std::ferror(f));
      ASSERT_EQ(std::ftell(f), static_cast<long>(len));
      std::rewind(f);
      std::memset(dst, 0, span + 65536);
      z_fread(reinterpret_cast<z_pchr>(d), 1, len, f);
      ASSERT_EQ(std::ftell(f), static_cast<long>(len));
      ASSERT_EQ(std::memcmp(s, d, len), 0) << before << " " << len;
      if (d + len < dst + span + 65536) {
        ASSERT_EQ(d[len], 0);  // nothing beyond
      }
      std::fclose(f);
    }
  }
  z_free(src);
  z_free(dst);
}

TEST(FileTransfer, ShortReadLeavesTheRestUntouched) {
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::vector<char> data(70000, 'x');
  std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  z_ui8 *p = static_cast<z_ui8 *>(z_alloc(200000, 1));
  z_fread(reinterpret_cast<z_pchr>(p), 1, 200000, f);
  for (z_ui32 i = 0; i < 70000; ++i) ASSERT_EQ(p[i], 'x');
  for (z_ui32 i = 70000; i < 200000 + kMargin; ++i) ASSERT_EQ(p[i], 0) << i;
  z_free(p);
  std::fclose(f);
}

// Two pieces in one request, at an offset. The file-size limit cuts the write
// short inside the first piece or inside the second: the write goes on where it
// stopped, fails at the limit, and leaves every byte before the limit in place.
TEST(FileTransfer, TwoPiecesInOneWriteUpToTheLimit) {
#ifndef __linux__
  GTEST_SKIP() << "needs a process file-size limit (Linux)";
#else
  const std::vector<z_ui8> a = vxtest::random_bytes(3000, 7), b = vxtest::random_bytes(70000, 8);
  const z_ui64 off = 5000, end = off + a.size() + b.size();
  std::vector<z_ui8> want(end, 0);
  std::memcpy(want.data() + off, a.data(), a.size());
  std::memcpy(want.data() + off + a.size(), b.data(), b.size());
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*xfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);
  for (z_ui64 limit : {z_ui64(0), off + 1000, off + a.size(), off + a.size() + 40000}) {
    SCOPED_TRACE(limit);
    Zplat_out o;
    o.f = std::tmpfile();
    ASSERT_NE(o.f, nullptr);
    rlimit cut = was;
    if (limit) cut.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const bool ok = zplat_out_write_two_at(o, a.data(), static_cast<z_ui32>(a.size()), b.data(),
                                           static_cast<z_ui32>(b.size()), off);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    EXPECT_EQ(ok, limit == 0);
    const z_ui64 got = limit ? limit : end;
    std::vector<z_ui8> back(got + 1);
    std::fseek(o.f, 0, SEEK_END);
    EXPECT_EQ(static_cast<z_ui64>(std::ftell(o.f)), got);
    EXPECT_TRUE(zplat_read_at(o.f, back.data(), 0, static_cast<z_ui32>(got)));
    EXPECT_EQ(std::memcmp(back.data(), want.data(), got), 0);
    zplat_out_abandon(o);  // closes the file
  }
  std::signal(SIGXFSZ, xfsz);
#endif
}

namespace {
std::string warning_text(const char *m1, const char *m2, const char *m3, const char *m4, const char *m5,
                         z_ui16 pt = 0, z_ui16 nstr = 0) {
  testing::internal::CaptureStderr();
  zwarning(m1, m2, m3, m4, m5, pt, nstr);
  return testing::internal::GetCapturedStderr();
}
}  // namespace

// A thread kept on the k-th processor the process may use: it then may use that
// one alone, whatever k, and the threads beside it keep all of them.
TEST(Processors, ThreadStaysOnTheOneItIsGiven) {
#ifndef __linux__
  GTEST_SKIP() << "reads the processors a thread may use (Linux)";
#else
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  const unsigned n = zplat_cpus();
  ASSERT_EQ(n, cpus.size());
  for (unsigned k : {0u, 1u, n - 1, n, n + 2}) {
    bool kept = false;
    unsigned left = 0;
    int on = -1;
    std::thread t([&] {
      kept = zplat_stay_on_cpu(k);
      left = zplat_cpus();
      cpu_set_t now;
      if (sched_getaffinity(0, sizeof now, &now) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
          if (CPU_ISSET(c, &now)) on = c;
    });
    t.join();
    EXPECT_TRUE(kept) << k;
    EXPECT_EQ(left, 1u) << k;
    EXPECT_EQ(on, cpus[k % n]) << k;
  }
  EXPECT_EQ(zplat_cpus(), n);
#endif
}

TEST(Warning, ComposesThePiecesAndTheTail) {
  EXPECT_EQ(warning_text("", "", "", "", ""), "Warning: \\\\\\\\\\ Point=0 Str=0\n");
  EXPECT_EQ(warning_text("sig", "Can't open ", "a.a", "", "", 3, 4),
            "Warning: sig\\Can't open \\a.a\\\\\\ Point=3 Str=4\n");
  // A control byte ends its piece; bytes from 0x80 up are kept.
  EXPECT_EQ(warning_text("one\ntwo", "t\tab", "\xE9t\xE9", "", "x"),
            "Warning: one\\t\\\xE9t\xE9\\\\x\\ Point=0 Str=0\n");
  // At most 131,072 bytes of pieces (any path, whole); the backslashes always follow,
  // the tail only if room is left.
  const size_t cap = 131072;
  const std::string path(32767 * 3, 'p');
  EXPECT_EQ(warning_text("sig", "Can't open ", path.c_str(), "", ""),
            "Warning: sig\\Can't open \\" + path + "\\\\\\ Point=0 Str=0\n");
  std::string long1(cap + 100, 'a');
  EXPECT_EQ(warning_text(long1.c_str(), "b", "c", "d", "e"), "Warning: " + std::string(cap, 'a') + "\\\\\\\\\\\n");
  std::string m5(cap - 5, 'm');
  EXPECT_EQ(warning_text(m5.c_str(), "", "", "", ""), "Warning: " + m5 + "\\\\\\\\\\\n");
  std::string m10(cap - 10, 'm');
  EXPECT_EQ(warning_text(m10.c_str(), "", "", "", ""), "Warning: " + m10 + "\\\\\\\\\\ Poin\n");
}

TEST(Trace, OffByDefaultWritesNoLog) {
  ASSERT_EQ(trace, 0);
  char tmpl[] = "/tmp/vxtrace.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  z_free(z_alloc(10, 1));
  zcheck(1, 0, "name");
  EXPECT_NE(access("trace.log", F_OK), 0);
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(tmpl);
}

TEST(FatalExit, EndsTheProcessWithTheMessage) {
  EXPECT_EXIT(zabort("fatal: out of luck"), testing::ExitedWithCode(1), "fatal: out of luck");
}

// The tests' scratch directories: one that cannot be made fails the test at once
// (a parent that is no directory, or is not there), and nothing is removed then;
// one that was made goes with all it holds, modes taken away and all.
TEST(TestHelpers, TempDirFailsOrRemovesWhatItMade) {
  vxtest::TempDir outer;
  vxtest::write_file(outer.file("plain"), {1, 2, 3});
  for (const std::string &under : {outer.file("plain"), outer.file("absent")})
    EXPECT_THROW(vxtest::TempDir dir(under), std::runtime_error) << under;
  EXPECT_EQ(vxtest::entries(outer.path()), (std::set<std::string>{"plain"}));
  std::string made;
  {
    vxtest::TempDir dir(outer.path());
    made = dir.path();
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0700), 0);
    vxtest::write_file(dir.file("locked/f"), {4});
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(vxtest::file_exists(made));
  EXPECT_TRUE(vxtest::file_exists(outer.file("plain")));
}
