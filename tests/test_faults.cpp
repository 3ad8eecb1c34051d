// Faults of the environment, through the real program: outputs that cannot be
// written, inputs that cannot be read, and images that are cut short or longer.
// A warning means status 2, nothing written and no temporary file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vxtest.h"

namespace {
using vxtest::Bytes;

using vxtest::TempDir;

using vxtest::entries;
using vxtest::warned;

// vx under a file-size limit of `limit` bytes. SIGXFSZ is ignored first (an
// ignored signal stays ignored across exec), so an oversized write fails with
// EFBIG instead of killing the process.
vxtest::Run run_vx_fsize(const std::string &args, long limit, const std::string &dir) {
  return vxtest::run_shell("sh -c 'trap \"\" XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$0\" \"$@\"' '" +
                               VX_BINARY + "' " + args,
                           dir);
}

TEST(Faults, OutputToAFullDevice) {
  TempDir dir;
  vxtest::write_file(dir.file("plain"), vxtest::random_bytes(5000, 1));
  vxtest::Run r = vxtest::run_vx("-c plain /dev/full", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(warned(r, "Can't write")) << r.err;

  vxtest::run_vx("-c plain image", dir.path());
  r = vxtest::run_vx("-d image /dev/full", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(warned(r, "Can't write")) << r.err;
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plain", "image"}));
}

// The limit is below the image (at least 131072 bytes) and below the restored
// text, so each run fails while writing its temporary file.
TEST(Faults, OutputOverTheFileSizeLimit) {
  TempDir dir;
  const Bytes plain = vxtest::random_bytes(50000, 2);
  vxtest::write_file(dir.file("plain"), plain);
  ASSERT_EQ(vxtest::run_vx("-c plain image", dir.path()).status, 0);
  const Bytes image = vxtest::read_file(dir.file("image"));
  const Bytes old = {'o', 'l', 'd'};
  vxtest::write_file(dir.file("out"), old);

  struct Row {
    const char *args;
    long limit;
  };
  const Row table[] = {{"-cf plain out", 100000}, {"-c plain fresh", 100000}, {"-df image out", 10000},
                       {"-d image fresh", 10000}};
  for (const Row &row : table) {
    SCOPED_TRACE(row.args);
    vxtest::Run r = run_vx_fsize(row.args, row.limit, dir.path());
    EXPECT_EQ(r.status, 2) << "killed by a signal when -1";
    EXPECT_TRUE(warned(r, "Can't write")) << r.err;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plain", "image", "out"}));
    EXPECT_TRUE(vxtest::read_file(dir.file("out")) == old);
  }
  // The same limit lets through what fits under it.
  vxtest::Run ok = run_vx_fsize("-df image out", 60000, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("out")) == plain);
}

// A large image goes out in two parts, the information rows while the parity is
// computed and the rest after it: a failure in either part is reported the same way.
TEST(Faults, LargeOutputOverTheFileSizeLimit) {
  TempDir dir;
  vxtest::write_file(dir.file("plain"), vxtest::random_bytes(20u << 20, 4));  // image: 40 MiB, head 22.4 MiB
  const Bytes old = {'o', 'l', 'd'};
  vxtest::write_file(dir.file("out"), old);
  for (long limit : {10L << 20, 30L << 20}) {
    SCOPED_TRACE(limit);
    vxtest::Run r = run_vx_fsize("-cf plain out", limit, dir.path());
    EXPECT_EQ(r.status, 2) << "killed by a signal when -1";
    EXPECT_TRUE(warned(r, "Can't write")) << r.err;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plain", "out"}));
    EXPECT_TRUE(vxtest::read_file(dir.file("out")) == old);
  }
  ASSERT_EQ(run_vx_fsize("-cf plain out", 50L << 20, dir.path()).status, 0);
  ASSERT_EQ(vxtest::run_vx("-d out back", dir.path()).status, 0);
  EXPECT_TRUE(vxtest::read_file(dir.file("back")) == vxtest::read_file(dir.file("plain")));
}

// A refresh in place of an image of three bands whose fresh image cannot be
// written whole: the rows that go out as read, the bands coded afresh, the columns
// copied before the first damage and the header and filler row each meet the
// limit in one of the cases. The image stays as it was; without the limit it is
// refreshed into the image coding makes.
TEST(Faults, RefreshOverTheFileSizeLimit) {
  TempDir dir;
  const Bytes plain = vxtest::random_bytes(12u << 20, 5);  // 98,304 data columns
  vxtest::write_file(dir.file("plain"), plain);
  ASSERT_EQ(vxtest::run_vx("-c plain fresh", dir.path()).status, 0);
  const Bytes fresh = vxtest::read_file(dir.file("fresh"));
  std::remove(dir.file("fresh").c_str());
  const size_t depth = fresh.size() / 256;
  struct Damage {
    const char *what;
    std::vector<size_t> columns;
  };
  const Damage damages[] = {{"the first band", {5, 20000}}, {"the last band", {90000}}, {"the header block", {0, 70000}}};
  for (const Damage &d : damages) {
    Bytes img = fresh;
    for (size_t c : d.columns)
      for (size_t j : {3u, 77u, 200u}) img[j * depth + c] ^= 0x3C;
    for (long limit : {1L << 20, static_cast<long>(fresh.size() / 2), static_cast<long>(fresh.size() - 4096)}) {
      SCOPED_TRACE(std::string(d.what) + ", limit " + std::to_string(limit));
      vxtest::write_file(dir.file("image"), img);
      vxtest::Run r = run_vx_fsize("-r image", limit, dir.path());
      EXPECT_EQ(r.status, 2) << "killed by a signal when -1";
      EXPECT_TRUE(warned(r, "Can't write")) << r.err;
      EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plain", "image"}));
      EXPECT_TRUE(vxtest::read_file(dir.file("image")) == img);
    }
    SCOPED_TRACE(d.what);
    vxtest::Run ok = run_vx_fsize("-r image", static_cast<long>(fresh.size()), dir.path());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(vxtest::read_file(dir.file("image")) == fresh);
  }
}

// Without SIGXFSZ ignored beforehand, the limit is a write failure all the same,
// not the end of the process.
TEST(Faults, FileSizeLimitIsAWriteFailure) {
  TempDir dir;
  vxtest::write_file(dir.file("plain"), vxtest::random_bytes(50000, 5));
  const Bytes old = {'o', 'l', 'd'};
  vxtest::write_file(dir.file("out"), old);
  for (const char *args : {"-cf plain out", "-c plain fresh"}) {
    SCOPED_TRACE(args);
    vxtest::Run r =
        vxtest::run_shell("prlimit --fsize=100000 '" + std::string(VX_BINARY) + "' " + args, dir.path());
    EXPECT_EQ(r.status, 2) << "killed by a signal when -1";
    EXPECT_TRUE(warned(r, "Can't write")) << r.err;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plain", "out"}));
    EXPECT_TRUE(vxtest::read_file(dir.file("out")) == old);
  }
}

TEST(Faults, SameFileForInputAndOutputWithAFailingWrite) {
  TempDir dir;
  const Bytes plain = vxtest::random_bytes(30000, 3);
  vxtest::write_file(dir.file("f"), plain);
  vxtest::Run r = run_vx_fsize("-c f f", 100000, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(warned(r, "Can't write")) << r.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("f")) == plain);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"f"});

  ASSERT_EQ(vxtest::run_vx("-c f f", dir.path()).status, 0);
  const Bytes image = vxtest::read_file(dir.file("f"));
  ASSERT_EQ(image.size(), 131072u);
  r = run_vx_fsize("-d f f", 10000, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(vxtest::read_file(dir.file("f")) == image);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"f"});
}

TEST(Faults, InputThatIsADirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  for (const char *args : {"-c sub", "-d sub", "-c sub out"}) {
    SCOPED_TRACE(args);
    vxtest::Run r = vxtest::run_vx(args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(warned(r, "Can't read")) << r.err;
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"sub"});
    EXPECT_TRUE(entries(dir.file("sub")).empty());
  }
}

TEST(Faults, UnreadableInput) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from reading";
  TempDir dir;
  vxtest::write_file(dir.file("locked"), vxtest::random_bytes(100, 4));
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
  vxtest::Run r = vxtest::run_vx("-c locked out", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(warned(r, "Can't open")) << r.err;
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"locked"});
}

// Bytes behind an image do not change the depth (the input length divided by 256,
// rounded down), so they change nothing at all.
TEST(Faults, ExtraBytesBehindTheImage) {
  TempDir dir;
  for (size_t len : {size_t{1000}, size_t{70000}}) {
    const Bytes plain = vxtest::random_bytes(len, 5);
    vxtest::write_file(dir.file("plain"), plain);
    ASSERT_EQ(vxtest::run_vx("-cf plain image", dir.path()).status, 0);
    const Bytes image = vxtest::read_file(dir.file("image"));
    const vxtest::Run ref = vxtest::run_vx("-df image ref", dir.path());
    ASSERT_EQ(ref.status, 0);
    for (size_t extra : {size_t{1}, size_t{17}, size_t{128}, size_t{255}}) {
      SCOPED_TRACE(std::to_string(len) + " + " + std::to_string(extra));
      Bytes longer = image;
      const Bytes tail = vxtest::random_bytes(extra, static_cast<unsigned>(extra));
      longer.insert(longer.end(), tail.begin(), tail.end());
      vxtest::write_file(dir.file("longer"), longer);
      vxtest::Run r = vxtest::run_vx("-df longer out", dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, ref.out);
      EXPECT_TRUE(vxtest::read_file(dir.file("out")) == plain);
    }
  }
}

// Images cut short are the business of test_missing.cpp.

}  // namespace
