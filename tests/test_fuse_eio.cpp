// The failing-media fixture (tests/vxfuse.h, tests/fuse/vxfuse_eio.cpp): reads
// that touch a failing range end in EIO, every other read gets the backing bytes,
// reads reach the file system as made, and mounts come and go cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vxfuse.h"
#include "vxtest.h"

using vxtest::Bytes;
using vxtest::TempDir;

namespace {

// An open descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(const std::string &path, int flags = O_RDONLY) : fd_(open(path.c_str(), flags)), errno_(errno) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int open_errno() const { return errno_; }

 private:
  int fd_;
  int errno_;
};

struct Got {
  long long n;  // what pread returned
  int err;      // errno when it returned -1
  Bytes bytes;
};

Got pread_at(int fd, std::uint64_t off, std::size_t len) {
  Got g{0, 0, Bytes(len)};
  errno = 0;
  g.n = pread(fd, g.bytes.data(), len, static_cast<off_t>(off));
  g.err = g.n < 0 ? errno : 0;
  g.bytes.resize(g.n > 0 ? static_cast<std::size_t>(g.n) : 0);
  return g;
}

Bytes slice(const Bytes &b, std::uint64_t off, std::uint64_t len) {
  return Bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
}

std::uint64_t file_size(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : ~0ull;
}

}  // namespace

// Each read once, on a file with two failing ranges; the file system must see
// exactly that read (no page rounding, no read-ahead) and answer it as listed.
TEST(FuseEio, ReadsTouchingAFailingRangeFailAndOthersGetTheBackingBytes) {
  TempDir dir;
  const Bytes data = vxtest::random_bytes(3000000, 1);
  vxtest::write_file(dir.file("disk.img"), data);
  vxfuse::EioMount m(dir.file("disk.img"), {{5000, 100}, {2000000, 512}});
  if (!m.ok()) GTEST_SKIP() << m.why();
  EXPECT_EQ(m.path(), m.mountpoint() + "/disk.img");
  EXPECT_EQ(file_size(m.path()), data.size());
  Fd fd(m.path());
  ASSERT_GE(fd.get(), 0) << std::strerror(fd.open_errno());

  struct Case {
    std::uint64_t off, len;
    bool fails;
  } cases[] = {
      {0, 5000, false},       // all the good bytes before a bad range, not page-sized
      {4488, 512, false},     // a sector that ends where the bad range starts
      {5100, 512, false},     // a sector that starts where it ends
      {4489, 512, true},      // one byte into it
      {5099, 1, true},        // its last byte
      {5000, 100, true},      // exactly it
      {4000, 2000, true},     // over it
      {1999488, 512, false},  // the sectors around the second range
      {2000512, 512, false},
      {2000000, 512, true},
      {2999000, 1000, false},  // up to the end of the file
      {2999000, 4096, false},  // past it: cut at the end
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(std::to_string(t.off) + "+" + std::to_string(t.len));
    m.clear_reads();
    Got g = pread_at(fd.get(), t.off, t.len);
    const std::uint64_t in_file = std::min<std::uint64_t>(t.len, data.size() - t.off);
    if (t.fails) {
      EXPECT_EQ(g.n, -1);
      EXPECT_EQ(g.err, EIO);
    } else {
      ASSERT_EQ(g.n, static_cast<long long>(in_file)) << std::strerror(g.err);
      EXPECT_TRUE(g.bytes == slice(data, t.off, in_file));
    }
    const std::vector<vxfuse::Read> seen = m.reads();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].off, t.off);
    EXPECT_EQ(seen[0].size, t.len);
    EXPECT_EQ(seen[0].result, t.fails ? -EIO : static_cast<long long>(in_file));
  }
  // The same bad bytes fail every time, as a bad sector does.
  EXPECT_EQ(pread_at(fd.get(), 5000, 1).err, EIO);
  EXPECT_EQ(pread_at(fd.get(), 5000, 1).err, EIO);
}

// A read larger than the kernel's request size goes out in several requests: the
// ones before the failing request are returned as a short count, and the read
// that starts there fails. When the first request fails, the whole read does.
TEST(FuseEio, LargeReadStopsAtTheFailingRequest) {
  TempDir dir;
  const Bytes data = vxtest::random_bytes(3000000, 2);
  vxtest::write_file(dir.file("disk.img"), data);
  vxfuse::EioMount m(dir.file("disk.img"), {{2000000, 512}});
  if (!m.ok()) GTEST_SKIP() << m.why();
  Fd fd(m.path());
  ASSERT_GE(fd.get(), 0);

  const std::uint64_t start = 8192;
  Got g = pread_at(fd.get(), start, data.size() - start);
  ASSERT_GT(g.n, 0) << std::strerror(g.err);
  const std::uint64_t got = static_cast<std::uint64_t>(g.n);
  EXPECT_LE(start + got, 2000000u);
  EXPECT_TRUE(g.bytes == slice(data, start, got));

  // The requests seen: contiguous from the start, good up to the one over the bad range.
  const std::vector<vxfuse::Read> seen = m.reads();
  std::uint64_t at = start;
  size_t i = 0;
  for (; i < seen.size() && seen[i].result >= 0; ++i) {
    EXPECT_EQ(seen[i].off, at);
    EXPECT_EQ(seen[i].result, static_cast<long long>(seen[i].size));
    at += seen[i].size;
  }
  ASSERT_LT(i, seen.size()) << "no request failed";
  EXPECT_EQ(seen[i].off, at);
  EXPECT_EQ(seen[i].result, -EIO);
  EXPECT_LE(seen[i].off, 2000000u);
  EXPECT_GT(seen[i].off + seen[i].size, 2000000u);
  EXPECT_EQ(start + got, at);
  EXPECT_GT(i, 0u);

  Got next = pread_at(fd.get(), start + got, data.size() - start - got);
  EXPECT_EQ(next.n, -1);
  EXPECT_EQ(next.err, EIO);
  Got from_zero = pread_at(fd.get(), 1999000, 100000);
  EXPECT_EQ(from_zero.n, -1);
  EXPECT_EQ(from_zero.err, EIO);
}

// --size serves the backing file cut short, or grown with zeros past its end,
// and a failing range can lie in the grown part.
TEST(FuseEio, SizeOverrideCutsOrGrowsTheFile) {
  TempDir dir;
  const Bytes data = vxtest::random_bytes(10000, 3);
  vxtest::write_file(dir.file("disk.img"), data);
  struct Case {
    std::uint64_t size;
    std::vector<vxfuse::Range> failing;
  } cases[] = {{0, {}}, {1000, {}}, {10000, {}}, {20000, {}}, {20000, {{15000, 10}}}};
  for (const Case &t : cases) {
    SCOPED_TRACE(t.size);
    vxfuse::EioMount m(dir.file("disk.img"), t.failing, t.size);
    if (!m.ok()) GTEST_SKIP() << m.why();
    EXPECT_EQ(file_size(m.path()), t.size);
    Bytes expect = slice(data, 0, std::min<std::uint64_t>(t.size, data.size()));
    expect.resize(t.size, 0);
    Fd fd(m.path());
    ASSERT_GE(fd.get(), 0);
    if (t.failing.empty()) {
      Got g = pread_at(fd.get(), 0, t.size + 4096);
      EXPECT_EQ(g.n, static_cast<long long>(t.size));
      EXPECT_TRUE(g.bytes == expect);
      EXPECT_TRUE(vxtest::read_file(m.path()) == expect);
    } else {
      Got good = pread_at(fd.get(), 9000, 6000);
      EXPECT_EQ(good.n, 6000);
      EXPECT_TRUE(good.bytes == slice(expect, 9000, 6000));
      EXPECT_EQ(pread_at(fd.get(), 15005, 1).err, EIO);
    }
  }
}

// Two mounts at once, each with its own file and its own bad range.
TEST(FuseEio, TwoMountsAtOnce) {
  TempDir dir;
  const Bytes a = vxtest::random_bytes(50000, 4), b = vxtest::random_bytes(60000, 5);
  vxtest::write_file(dir.file("a.img"), a);
  vxtest::write_file(dir.file("b.img"), b);
  vxfuse::EioMount ma(dir.file("a.img"), {{1024, 512}});
  vxfuse::EioMount mb(dir.file("b.img"), {{40960, 512}});
  if (!ma.ok()) GTEST_SKIP() << ma.why();
  if (!mb.ok()) GTEST_SKIP() << mb.why();
  EXPECT_NE(ma.mountpoint(), mb.mountpoint());
  EXPECT_TRUE(vxfuse::mounted(ma.mountpoint()));
  EXPECT_TRUE(vxfuse::mounted(mb.mountpoint()));
  Fd fa(ma.path()), fb(mb.path());
  ASSERT_GE(fa.get(), 0);
  ASSERT_GE(fb.get(), 0);
  EXPECT_EQ(pread_at(fa.get(), 1024, 512).err, EIO);
  EXPECT_EQ(pread_at(fb.get(), 40960, 512).err, EIO);
  Got ga = pread_at(fa.get(), 40960, 512), gb = pread_at(fb.get(), 1024, 512);
  EXPECT_TRUE(ga.bytes == slice(a, 40960, 512));
  EXPECT_TRUE(gb.bytes == slice(b, 1024, 512));
  EXPECT_EQ(ma.reads().size(), 2u);
  EXPECT_EQ(mb.reads().size(), 2u);
}

// One read-only file under the mount point; nothing left once the fixture goes,
// also when its server was killed and left a dead mount behind.
TEST(FuseEio, ReadOnlyAndGoneAfterwards) {
  TempDir dir;
  vxtest::write_file(dir.file("disk.img"), vxtest::random_bytes(4096, 6));
  for (bool kill_server : {false, true}) {
    SCOPED_TRACE(kill_server ? "server killed" : "server alive");
    std::string mnt;
    {
      vxfuse::EioMount m(dir.file("disk.img"));
      if (!m.ok()) GTEST_SKIP() << m.why();
      mnt = m.mountpoint();
      EXPECT_EQ(vxtest::entries(mnt), std::set<std::string>{"disk.img"});
      Fd w(m.path(), O_WRONLY);
      EXPECT_LT(w.get(), 0);
      EXPECT_EQ(w.open_errno(), EROFS);
      if (kill_server) {
        ASSERT_EQ(kill(m.server(), SIGKILL), 0);
        Fd r(m.path());  // the kernel answers for the dead server
        EXPECT_LT(r.get(), 0);
      }
      ASSERT_TRUE(vxfuse::mounted(mnt));
    }
    EXPECT_FALSE(vxfuse::mounted(mnt));
    EXPECT_FALSE(vxtest::file_exists(mnt));
  }
}

// A mount that cannot be made says why, and leaves nothing behind.
TEST(FuseEio, MissingBackingFileIsReported) {
  TempDir dir;
  vxtest::write_file(dir.file("disk.img"), Bytes(100, 1));
  {
    vxfuse::EioMount probe(dir.file("disk.img"));
    if (!probe.ok()) GTEST_SKIP() << probe.why();
  }
  std::string mnt;
  {
    vxfuse::EioMount m(dir.file("absent.img"));
    mnt = m.mountpoint();
    EXPECT_FALSE(m.ok());
    EXPECT_NE(m.why().find(dir.file("absent.img")), std::string::npos) << m.why();
    EXPECT_NE(m.why().find("No such file"), std::string::npos) << m.why();
  }
  EXPECT_FALSE(mnt.empty());
  EXPECT_FALSE(vxtest::file_exists(mnt));
}

// Encoding a file on failing media: today vx gives up with "Can't read" and
// status 2, and writes nothing. The same file with no failing range encodes to
// the image of the backing file, so the failure is the bad range's alone.
// 40 MiB takes the path that reads in pieces from several threads.
TEST(FuseEio, EncodingAFileWithABadRangeCannotRead) {
  TempDir dir;
  struct Case {
    std::size_t size;
    vxfuse::Range bad;
  } cases[] = {{100000, {70000, 512}}, {40u << 20, {(25u << 20) + 512, 512}}};
  for (const Case &t : cases) {
    SCOPED_TRACE(t.size);
    vxtest::write_file(dir.file("plain.bin"), vxtest::random_bytes(t.size, 7));
    ASSERT_EQ(vxtest::run_vx("-c plain.bin direct.vx", dir.path()).status, 0);
    {
      vxfuse::EioMount good(dir.file("plain.bin"));
      if (!good.ok()) GTEST_SKIP() << good.why();
      vxtest::Run r = vxtest::run_vx("-c '" + good.path() + "' served.vx", dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(vxtest::read_file(dir.file("served.vx")) == vxtest::read_file(dir.file("direct.vx")));
    }
    {
      vxfuse::EioMount bad(dir.file("plain.bin"), {t.bad});
      if (!bad.ok()) GTEST_SKIP() << bad.why();
      vxtest::Run r = vxtest::run_vx("-c '" + bad.path() + "' failed.vx", dir.path());
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(vxtest::warned(r, "Can't read")) << r.err;
      EXPECT_NE(r.err.find(bad.path()), std::string::npos) << r.err;
      EXPECT_FALSE(vxtest::file_exists(dir.file("failed.vx")));
      bool bad_range_read = false;
      for (const vxfuse::Read &rd : bad.reads()) bad_range_read |= rd.result == -EIO;
      EXPECT_TRUE(bad_range_read);
    }
    for (const char *f : {"plain.bin", "direct.vx", "served.vx"}) std::remove(dir.file(f).c_str());
  }
}

// An image of which every read fails shows nothing of an image, nor that it is
// none: each of -d, -t and -r says it cannot read it (status 2) and writes nothing.
TEST(FuseEio, AnImageOfWhichEveryReadFailsCannotRead) {
  TempDir dir;
  vxtest::write_file(dir.file("plain.bin"), vxtest::random_bytes(100000, 9));
  ASSERT_EQ(vxtest::run_vx("-c plain.bin plain.vx", dir.path()).status, 0);
  const std::uint64_t size = vxtest::read_file(dir.file("plain.vx")).size();
  vxfuse::EioMount m(dir.file("plain.vx"), {{0, size}});
  if (!m.ok()) GTEST_SKIP() << m.why();
  const std::string served = "'" + m.path() + "'";
  struct Case {
    std::string args, line;  // the summary line of -t and -r
  } cases[] = {{"-d " + served + " out", ""},
               {"-t " + served, m.path() + ": can't read: Input/output error; not tested\n"},
               {"-r " + served + " fresh.vx", m.path() + ": can't read: Input/output error; not refreshed\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const vxtest::Run r = vxtest::run_vx(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, vxtest::fcode_warning("Can't read ", m.path(), "Input/output error"));
    EXPECT_EQ(r.out, c.line);
    EXPECT_FALSE(vxtest::file_exists(dir.file("out")));
    EXPECT_FALSE(vxtest::file_exists(dir.file("fresh.vx")));
  }
}
