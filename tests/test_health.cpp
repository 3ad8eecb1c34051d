// vx -t and vx -r through the real program: what a test finds in images that are
// clean, damaged within and beyond the bound, cut short, grown, damaged outside
// every block or partly unreadable, with a digest and without; what a refresh
// leaves behind; and refreshes into another name, through links, onto files that
// may not be written, and the requests that are refused.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vxdamage.h"
#include "vxfuse.h"
#include "vxcontainer.h"
#include "vxtest.h"
#include "zband.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zhealth.h"
#include "zperem.h"
#include "zrsco.h"

namespace {
using vxtest::Bytes;
using vxtest::TempDir;
using vxtest::shell_quoted;
using vxtest::fcode_warning;

// The image the program makes of a text.
Bytes image_of(const Bytes &plain) {
  TempDir dir;
  vxtest::write_file(dir.file("plain"), plain);
  EXPECT_EQ(vxtest::run_vx("-c plain plain.vx", dir.path()).status, 0);
  return vxtest::read_file(dir.file("plain.vx"));
}

// Byte `row` of column c of an image of depth D made wrong.
void hit(Bytes &img, z_ui32 D, z_ui32 c, z_ui32 row) { img[static_cast<size_t>(row) * D + c] ^= 0x5A; }

// A test and a refresh run in a directory of their own, with TMPDIR another one.
vxtest::Run run_in(const std::string &command, const TempDir &dir, const TempDir &tmp) {
  return vxtest::run_shell("TMPDIR=" + shell_quoted(tmp.path()) + " " + command, dir.path());
}

std::string vx() { return shell_quoted(VX_BINARY); }

// ---------------------------------------------------------------- what a test finds

const size_t kLen = 300000;  // 2,344 data blocks, depth 2,345: no spare columns

// Twelve wrong bytes in each of eight data blocks (the short last one among
// them) and three in the header block.
void light(Bytes &img, z_ui32 D) {
  for (z_ui32 c : {1u, 300u, 1000u, 1500u, 2000u, 2200u, 2300u, 2344u})
    for (z_ui32 k = 0; k < 12; ++k) hit(img, D, c, 5 + 20 * k);
  for (z_ui32 row : {40u, 130u, 200u}) hit(img, D, 0, row);
}

// Sixty wrong bytes spread over the rows of block 7 (a block corrects 57, and no
// window of rows holds them), five in block 9.
void beyond(Bytes &img, z_ui32 D) {
  for (z_ui32 k = 0; k < 60; ++k) hit(img, D, 7, k * 37 % 255);
  for (z_ui32 k = 0; k < 5; ++k) hit(img, D, 9, 10 * k);
}

// 1,000 bytes of the filler row, which no block holds, gone.
void cut_filler(Bytes &img, z_ui32) { img.resize(img.size() - 1000); }

// The filler row, rows 246-254 of every column and row 245 of the last five gone:
// 21,110 erasures in all 2,345 blocks.
void cut_rows(Bytes &img, z_ui32 D) { img.resize(img.size() - 10 * D - 5); }

void grown(Bytes &img, z_ui32) {
  const Bytes tail = vxtest::random_bytes(4096, 3);
  img.insert(img.end(), tail.begin(), tail.end());
}

// A text of 34 bytes: one data block, spare columns 2-511. A byte of a spare column
// and two of the filler row.
void outside(Bytes &img, z_ui32 D) {
  hit(img, D, 300, 7);
  hit(img, D, 0, 255);
  hit(img, D, 1, 255);
}

struct Case {
  std::string what;
  size_t len;
  void (*damage)(Bytes &img, z_ui32 D);
  std::string found;   // the summary line's counts
  std::string digest;  // what it says of the digest of an image that has one
  int status;          // of the test
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

// What a test finds in the lightly damaged image, behind its name.
const std::string kFound = ": 99 bytes corrected in 9 blocks, 0 blocks lost, 0 bytes unreadable, digest matches; ";

const std::string kNothing = "0 bytes corrected in 0 blocks, 0 blocks lost, 0 bytes unreadable";

std::vector<Case> cases() {
  return {
      {"clean", kLen, nullptr, kNothing, "matches", 0},
      {"lightly damaged", kLen, light, "99 bytes corrected in 9 blocks, 0 blocks lost, 0 bytes unreadable", "matches",
       4},
      {"damaged beyond the bound", kLen, beyond, "5 bytes corrected in 1 block, 1 block lost, 0 bytes unreadable",
       "differs", 3},
      {"cut short in the filler row", kLen, cut_filler, kNothing + ", 1,000 bytes cut off", "matches", 4},
      // The bytes cut off are restored as erasures, and are no corrections.
      {"cut short by ten rows", kLen, cut_rows, kNothing + ", 23,455 bytes cut off", "matches", 4},
      {"grown", kLen, grown, kNothing + ", 4,096 bytes appended", "matches", 4},
      {"damaged outside every block", 34, outside, kNothing + ", 3 bytes of padding damaged", "matches", 4},
  };
}

class Health : public testing::TestWithParam<Case> {};

// Each case with a digest and without: the status and the summary line of a test,
// which leaves everything as it was; then a refresh, which puts the image the
// program makes of the text in place of a damaged one that restores, and leaves
// the others as they are. Standard output is no terminal: the summary is all of it.
TEST_P(Health, TestThenRefresh) {
  const Case &c = GetParam();
  const Bytes plain = vxtest::random_bytes(c.len, 7);
  const Bytes fresh = image_of(plain);
  const z_ui32 D = zgeom_depth(c.len);
  for (bool digest : {true, false}) {
    SCOPED_TRACE(digest ? "with a digest" : "without a digest");
    Bytes img = fresh;
    if (!digest) img = vxcontainer::without_digest(img);
    if (c.damage) c.damage(img, D);
    TempDir dir, tmp;
    vxtest::write_file(dir.file("img.vx"), img);
    const std::set<std::string> before = vxtest::entries(dir.path());
    const std::string line = "img.vx: " + c.found + ", " + (digest ? "digest " + c.digest : "no digest") + "; ";

    const vxtest::Run t = run_in(vx() + " -t img.vx", dir, tmp);
    EXPECT_EQ(t.status, c.status) << t.err;
    const char *verdict = c.status == 0 ? "clean" : c.status == 4 ? "refresh advised" : "data lost";
    EXPECT_EQ(t.out, line + verdict + "\n");
    EXPECT_EQ(t.err, "");
    EXPECT_TRUE(vxtest::read_file(dir.file("img.vx")) == img);
    EXPECT_EQ(vxtest::entries(dir.path()), before);
    EXPECT_TRUE(vxtest::entries(tmp.path()).empty());

    const vxtest::Run r = run_in(vx() + " -r img.vx", dir, tmp);
    EXPECT_EQ(r.status, c.status == 4 ? 0 : c.status) << r.err;
    verdict = c.status == 0 ? "clean" : c.status == 4 ? "refreshed" : "data lost, left as it is";
    EXPECT_EQ(r.out, line + verdict + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(vxtest::read_file(dir.file("img.vx")) == (c.status == 4 ? fresh : img));
    EXPECT_EQ(vxtest::entries(dir.path()), before);
    EXPECT_TRUE(vxtest::entries(tmp.path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Images, Health, testing::ValuesIn(cases()));

// An image on a file system whose reads fail with EIO in 2,048 bytes of row 22,
// one byte of as many blocks: those that were not zero are corrected. A refresh
// into another name gives the image of the text.
TEST(HealthUnreadable, RestoredAndRefreshedIntoAnotherName) {
  TempDir dir, tmp;
  const Bytes plain = vxtest::random_bytes(kLen, 7);
  const Bytes fresh = image_of(plain);
  vxtest::write_file(dir.file("img.vx"), fresh);
  const size_t from = 51712, n = 2048;
  ASSERT_EQ(from / zgeom_depth(kLen), (from + n - 1) / zgeom_depth(kLen));
  vxfuse::EioMount m(dir.file("img.vx"), {{from, n}});
  if (!m.ok()) GTEST_SKIP() << m.why();
  size_t wrong = 0;
  for (size_t i = from; i < from + n; ++i) wrong += fresh[i] != 0;
  // Between 1,000 and 2,048: written with its comma.
  ASSERT_GE(wrong, 1000u);
  const std::string count = std::to_string(wrong / 1000) + "," + std::to_string(wrong % 1000 + 1000).substr(1);
  const std::string line = m.path() + ": " + count + " bytes corrected in " + count +
                           " blocks, 0 blocks lost, 2,048 bytes unreadable, digest matches; ";
  const vxtest::Run t = run_in(vx() + " -t " + shell_quoted(m.path()), dir, tmp);
  EXPECT_EQ(t.status, 4) << t.err;
  EXPECT_EQ(t.out, line + "refresh advised\n");
  const vxtest::Run r = run_in(vx() + " -r " + shell_quoted(m.path()) + " out.vx", dir, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line + "refreshed into out.vx\n");
  EXPECT_TRUE(vxtest::read_file(dir.file("out.vx")) == fresh);
  EXPECT_TRUE(vxtest::entries(tmp.path()).empty());
  // A restore notes what was missing in the summary's words and figures.
  const vxtest::Run d = run_in(vx() + " -d " + shell_quoted(m.path()) + " plain", dir, tmp);
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "Note: 2,048 bytes unreadable (in 1 range), decoded as erasures\n");
}

// Blocks of random bytes and, between them, blocks that hold one byte that is not
// zero (what a disk image or a database file holds): columns whose code bytes are
// mostly zero.
Bytes mixed(size_t len) {
  Bytes b = vxtest::random_bytes(len, 11);
  for (size_t k = 1; k * 128 < len; k += 2)
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(k * 128 + 1),
              b.begin() + static_cast<std::ptrdiff_t>(std::min(len, k * 128 + 128)), 0);
  return b;
}

// Rows 140-196 of every column zeroed, as lost sectors leave them: the columns of
// random bytes correct them, which proves those zeros damage. The mostly zero
// columns lose more of their parity rows (rows 200 to `upto`): too few nonzero
// bytes are left, and they decode to the block of zeros. With their proven zeros
// as erasures the rules correct them (upto 208), or, when that leaves too little
// (upto 255), leave them as received, and their data rows are right. Either way
// only the digest shows that the decode that went out is not the file's.
void zeroed(Bytes &img, z_ui32 D, z_ui32 upto) {
  for (z_ui32 c = 1; c < D; ++c) {
    for (z_ui32 j = 140; j < 197; ++j) img[static_cast<size_t>(j) * D + c] = 0;
    if (c % 2 == 0)
      for (z_ui32 j = 200; j < upto; ++j) img[static_cast<size_t>(j) * D + c] = 0;
  }
}

struct Banded {
  std::string what;
  size_t len;
  Bytes (*plain)(size_t len);
  void (*damage)(Bytes &img, z_ui32 D);
  bool every = true;  // every band width and thread count, or a few (the rules' cases take long)
};

void PrintTo(const Banded &c, std::ostream *os) { *os << c.what; }

Bytes random_plain(size_t len) { return vxtest::random_bytes(len, 7); }

std::vector<Banded> banded() {
  return {
      {"light damage from the first band on", kLen, random_plain, light},
      // Bands of 512 columns: 4 of them go by as read before the first damage.
      {"damage in the last bands only", kLen, random_plain,
       [](Bytes &img, z_ui32 D) {
         for (z_ui32 c : {2200u, 2300u, 2344u})
           for (z_ui32 k = 0; k < 12; ++k) hit(img, D, c, 5 + 20 * k);
       }},
      // Damage that shows before the bands: every band goes out as read.
      {"the header block only", kLen, random_plain,
       [](Bytes &img, z_ui32 D) {
         for (z_ui32 row : {3u, 90u, 180u, 254u}) hit(img, D, 0, row);
       }},
      // Bands coded afresh and bands that go out as read, one after the other and
      // in runs of either (bands of 512 columns: 5 of them).
      {"damage in bands 2, 3 and 5", kLen, random_plain,
       [](Bytes &img, z_ui32 D) {
         for (z_ui32 c : {600u, 1100u, 2200u})
           for (z_ui32 k = 0; k < 5; ++k) hit(img, D, c, 7 + 45 * k);
       }},
      {"the header block, damage in bands 2 and 5", kLen, random_plain,
       [](Bytes &img, z_ui32 D) {
         for (z_ui32 row : {3u, 90u}) hit(img, D, 0, row);
         for (z_ui32 c : {700u, 2300u})
           for (z_ui32 k = 0; k < 5; ++k) hit(img, D, c, 9 + 45 * k);
       }},
      {"the filler row only", kLen, random_plain,
       [](Bytes &img, z_ui32 D) {
         for (z_ui32 c : {5u, 1500u}) hit(img, D, c, 255);
       }},
      {"the rules' corrections stand", 2343 * 128, mixed, [](Bytes &img, z_ui32 D) { zeroed(img, D, 208); }, false},
      {"data rows as received stand", 2343 * 128, mixed, [](Bytes &img, z_ui32 D) { zeroed(img, D, 255); }, false},
  };
}

class HealthBands : public testing::TestWithParam<Banded> {};

// A refresh codes its fresh image in the pass that decodes: from the first band
// that is not as coding writes it (the bands before it copied as read), or from
// the start when the header search shows damage, and the columns of a reading
// that stands in place of the one that went out coded afresh. Over bands of a few
// columns, none of them the width of another, the one-column path and any number
// of workers give the image the program makes, and the refresh says what the test
// said.
TEST_P(HealthBands, EveryWidthAndThreadCount) {
  const Banded &c = GetParam();
  TempDir dir;
  const Bytes plain = c.plain(c.len);
  const Bytes fresh = image_of(plain);
  Bytes img = fresh;
  c.damage(img, zgeom_depth(c.len));
  vxtest::write_file(dir.file("bad.vx"), img);
  const std::string in = dir.file("bad.vx"), out = dir.file("new.vx");
  std::vector<unsigned> threads = c.every ? vxdamage::thread_counts() : std::vector<unsigned>{3};
  threads.insert(threads.begin(), 0);
  const std::vector<z_ui32> widths = c.every ? std::vector<z_ui32>{97, 512, 0} : std::vector<z_ui32>{97, 0};
  for (z_ui32 width : widths) {
    for (unsigned t : threads) {
      SCOPED_TRACE("bands of " + std::to_string(width) + " columns, " + std::to_string(t) + " threads");
      std::remove(out.c_str());
      Z_perem z;
      z.set_threads(t);
      zband_set_width(width);
      testing::internal::CaptureStdout();
      const int tested = zrun_status(zhealth_run(z, in.c_str(), nullptr));
      const std::string test_line = testing::internal::GetCapturedStdout();
      testing::internal::CaptureStdout();
      const int refreshed = zrun_status(zhealth_run(z, in.c_str(), out.c_str()));
      const std::string refresh_line = testing::internal::GetCapturedStdout();
      zband_set_width(0);
      EXPECT_EQ(tested, ZRUN_DAMAGED) << test_line;
      EXPECT_EQ(refreshed, ZRUN_OK) << refresh_line;
      const std::string found = test_line.substr(0, test_line.rfind("; "));
      EXPECT_NE(found.find(", digest matches"), std::string::npos) << test_line;
      EXPECT_EQ(test_line, found + "; refresh advised\n");
      EXPECT_EQ(refresh_line, found + "; refreshed into " + out + "\n");
      EXPECT_TRUE(vxtest::read_file(out) == fresh);
      EXPECT_TRUE(vxtest::read_file(in) == img);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, HealthBands, testing::ValuesIn(banded()));

// On a terminal the decoding shows its progress lines, ended by a new line before
// the summary; a refresh codes its fresh image in the same pass and shows no
// lines of its own.
TEST(HealthProgress, OnATerminalOnly) {
  TempDir dir, tmp;
  if (vxtest::run_shell("command -v script", dir.path()).status != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  const Bytes fresh = image_of(vxtest::random_bytes(kLen, 7));
  Bytes img = fresh;
  light(img, zgeom_depth(kLen));
  vxtest::write_file(dir.file("img.vx"), img);
  const vxtest::Run r = run_in("script -qec " + shell_quoted(vx() + " -r img.vx") + " /dev/null", dir, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  // The terminal turns each new line into \r\n.
  const std::string end = "\rDecode 99%  Error corrected=96  Non correctable block=0\r\nimg.vx: 99 bytes corrected in "
                          "9 blocks, 0 blocks lost, 0 bytes unreadable, digest matches; refreshed\r\n";
  EXPECT_EQ(r.out.find("\rDecode 00%"), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), end.size())), end);
  EXPECT_EQ(r.out.find("Code"), std::string::npos) << r.out;
  EXPECT_TRUE(vxtest::read_file(dir.file("img.vx")) == fresh);
}

// A refresh ended by a signal while its fresh image is written leaves the image as
// it was and no temporary.
TEST(HealthSignal, EndsARefreshWithTheImageAsItWas) {
  const size_t len = 48u << 20;
  const Bytes fresh = image_of(vxtest::random_bytes(len, 9));
  Bytes img = fresh;
  light(img, zgeom_depth(len));
  TempDir dir, tmp;
  vxtest::write_file(dir.file("big.vx"), img);
  const std::string temporary = "ls | grep -q '^vx-........\\.tmp$'";
  const std::string script = vx() + " -r big.vx > /dev/null & pid=$!\n"
                             "while ! " + temporary + "; do kill -0 $pid 2>/dev/null || exit 9; sleep 0.002; done\n"
                             "kill -STOP $pid\n" + temporary + " || { kill -CONT $pid; wait $pid; exit 8; }\n"
                             "kill -TERM $pid; kill -CONT $pid; wait $pid; echo $?\n";
  const vxtest::Run r = run_in("bash -c " + shell_quoted(script), dir, tmp);
  ASSERT_EQ(r.status, 0) << "the refresh was not caught writing (" << r.status << ")";
  EXPECT_EQ(r.out, "143\n");  // 128 + SIGTERM
  EXPECT_EQ(vxtest::entries(dir.path()), (std::set<std::string>{"big.vx"}));
  EXPECT_TRUE(vxtest::read_file(dir.file("big.vx")) == img);
}

// ---------------------------------------------------------------- images and what is none

// Files that are no vx image: -t and -r say so with a status of their own (5, not
// the 3 of lost data), -d writes nothing. Then images damaged so badly that no
// header block, and no length that agrees with the image's size, is left: what
// remains of them (blocks that decode, two copies of the length at the depth they
// give) shows an image, and they are never called "not a vx image".
struct Foreign {
  std::string what;
  Bytes bytes;
};

Bytes disk_like() {
  Bytes b(1u << 20, 0);
  const Bytes boot = vxtest::random_bytes(512, 5);
  std::copy(boot.begin(), boot.end(), b.begin());
  return b;
}

Bytes text_like() {
  std::string t;
  for (int i = 0; t.size() < 300000; ++i) t += "line " + std::to_string(i) + " of a text that is no image\n";
  return Bytes(t.begin(), t.end());
}

TEST(NotAnImage, SaidSoWithAStatusOfItsOwn) {
  const std::vector<Foreign> files = {
      {"random bytes", vxtest::random_bytes(200000, 3)},
      {"a text", text_like()},
      {"an empty file", Bytes()},
      {"zeros the length of an image", Bytes(131072, 0)},
      {"a disk image: a boot sector and zeros", disk_like()},
      {"shorter than a column", vxtest::random_bytes(100, 4)},
  };
  for (const Foreign &f : files) {
    SCOPED_TRACE(f.what);
    TempDir dir, tmp;
    vxtest::write_file(dir.file("x.vx"), f.bytes);
    const std::string line = "x.vx: no header block or length at any depth, no block that decodes; not a vx image";
    const vxtest::Run t = run_in(vx() + " -t x.vx", dir, tmp);
    EXPECT_EQ(t.status, 5);
    EXPECT_EQ(t.out, line + "\n");
    EXPECT_EQ(t.err, "");
    const vxtest::Run r = run_in(vx() + " -r x.vx", dir, tmp);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, line + ", left as it is\n");
    const vxtest::Run d = run_in(vx() + " -d x.vx x.out", dir, tmp);
    EXPECT_EQ(d.status, 5);
    EXPECT_EQ(d.err, fcode_warning("Not a vx image ", "x.vx",
                                   "No header block or length at any depth, and no block that decodes: not made by "
                                   "vx -c, or damaged past recognition"));
    // From a pipe, held in memory, the same.
    // In a shell of its own: the helper gives the last command of a line /dev/null as input.
    const vxtest::Run p = run_in("sh -c " + shell_quoted("cat x.vx | " + vx() + " -d /dev/stdin x.out"), dir, tmp);
    EXPECT_EQ(p.status, 5);
    EXPECT_EQ(vxtest::entries(dir.path()), (std::set<std::string>{"x.vx"}));
    EXPECT_TRUE(vxtest::read_file(dir.file("x.vx")) == f.bytes);
  }
}

// Column 0 made wrong in 60 rows from `from` on: beyond what a block corrects.
void ruin_header(Bytes &img, z_ui32 D, z_ui32 from) {
  for (z_ui32 j = from; j < from + 60; ++j) hit(img, D, 0, j);
}

TEST(NotAnImage, NeverADamagedOne) {
  const Bytes plain = vxtest::random_bytes(kLen, 7);
  const Bytes fresh = image_of(plain);
  const z_ui32 D = zgeom_depth(kLen);
  const auto rows = [&](Bytes img, size_t n) {
    img.resize(n * D);
    return img;
  };
  struct Case {
    std::string what;
    Bytes img;
  };
  std::vector<Case> cases;
  {
    // Every copy of the length zeroed and the rest of the header block wrong: the
    // blocks still decode.
    Bytes img = fresh;
    for (z_ui32 j = 0; j < 120; ++j) img[static_cast<size_t>(j) * D] = 0;
    ruin_header(img, D, 140);
    cases.push_back({"no header block, no copy of the length", img});
  }
  cases.push_back({"cut to 139 rows", rows(fresh, 139)});
  cases.push_back({"cut to 100 rows", rows(fresh, 100)});
  cases.push_back({"cut to 8 rows", rows(fresh, 8)});
  {
    Bytes img = rows(fresh, 100);
    std::fill(img.begin(), img.begin() + 4096, 0);
    cases.push_back({"cut to 100 rows, its first 4 KiB zeroed", img});
  }
  {
    Bytes img = fresh;
    ruin_header(img, D, 120);
    const Bytes tail = vxtest::random_bytes(4096, 8);
    img.insert(img.end(), tail.begin(), tail.end());
    cases.push_back({"grown by 4 KiB, its header block beyond correction", img});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, tmp;
    vxtest::write_file(dir.file("x.vx"), c.img);
    // Data lost, or, where the filler row's records or the digest bytes as received
    // prove what the data rows hold, restored: never "not a vx image".
    const vxtest::Run t = run_in(vx() + " -t x.vx", dir, tmp);
    EXPECT_TRUE(t.status == 3 || t.status == 4) << t.out;
    EXPECT_NE(t.out.find(t.status == 3 ? "; data lost\n" : "digest matches; refresh advised\n"), std::string::npos)
        << t.out;
    const vxtest::Run d = run_in(vx() + " -d x.vx x.out", dir, tmp);
    EXPECT_EQ(d.status, t.status == 4 ? 0 : 3) << d.err;
    EXPECT_TRUE(vxtest::file_exists(dir.file("x.out")));
    if (d.status == 0) {
      EXPECT_TRUE(vxtest::read_file(dir.file("x.out")) == plain);
    }
    // In a shell of its own: the helper gives the last command of a line /dev/null as input.
    const vxtest::Run p = run_in("sh -c " + shell_quoted("cat x.vx | " + vx() + " -d /dev/stdin p.out"), dir, tmp);
    EXPECT_EQ(p.status, d.status) << p.err;
    EXPECT_TRUE(vxtest::file_exists(dir.file("p.out")));
  }
}

// vx -t over many images (a glob): one line each, in order, and the status that
// says most: lost data, then an image that could not be tested, then a file that
// is no image, then damage, then clean.
TEST(HealthMany, OneLineEachAndTheStatusThatSaysMost) {
  const Bytes fresh = image_of(vxtest::random_bytes(kLen, 7));
  const z_ui32 D = zgeom_depth(kLen);
  Bytes damaged = fresh, lost = fresh;
  light(damaged, D);
  beyond(lost, D);
  TempDir dir, tmp;
  vxtest::write_file(dir.file("clean.vx"), fresh);
  vxtest::write_file(dir.file("damaged.vx"), damaged);
  vxtest::write_file(dir.file("lost.vx"), lost);
  vxtest::write_file(dir.file("foreign.vx"), vxtest::random_bytes(200000, 9));
  const std::map<std::string, std::string> line = {
      {"clean.vx", "clean.vx: " + kNothing + ", digest matches; clean"},
      {"damaged.vx", "damaged.vx" + kFound + "refresh advised"},
      {"lost.vx", "lost.vx: 5 bytes corrected in 1 block, 1 block lost, 0 bytes unreadable, digest differs; data lost"},
      {"foreign.vx", "foreign.vx: no header block or length at any depth, no block that decodes; not a vx image"},
      {"missing.vx", "missing.vx: can't open: No such file or directory; not tested"},
  };
  struct Case {
    std::vector<std::string> names;
    int status;
  } cases[] = {
      {{"clean.vx"}, 0},
      {{"clean.vx", "clean.vx"}, 0},
      {{"clean.vx", "damaged.vx"}, 4},
      {{"damaged.vx", "foreign.vx", "clean.vx"}, 5},
      {{"foreign.vx", "missing.vx", "damaged.vx"}, 2},
      {{"missing.vx", "lost.vx", "foreign.vx"}, 3},
      {{"lost.vx", "clean.vx", "damaged.vx", "missing.vx", "foreign.vx"}, 3},
  };
  for (const Case &c : cases) {
    std::string args, want;
    for (const std::string &n : c.names) {
      args += " " + n;
      want += line.at(n) + "\n";
    }
    SCOPED_TRACE(args);
    const vxtest::Run r = run_in(vx() + " -t" + args, dir, tmp);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, want);
  }
  // The glob of the shell, as a user types it.
  const vxtest::Run g = run_in(vx() + " -t *.vx", dir, tmp);
  EXPECT_EQ(g.status, 3);
  EXPECT_EQ(g.out, line.at("clean.vx") + "\n" + line.at("damaged.vx") + "\n" + line.at("foreign.vx") + "\n" +
                       line.at("lost.vx") + "\n");
}

// ---------------------------------------------------------------- outputs and refusals

struct Material {
  TempDir dir;
  Bytes fresh, damaged;
  std::string fresh_path;
  Material() {
    fresh = image_of(vxtest::random_bytes(kLen, 7));
    damaged = fresh;
    light(damaged, zgeom_depth(kLen));
    fresh_path = dir.file("fresh.vx");
    vxtest::write_file(fresh_path, fresh);
    chmod(dir.path().c_str(), 0755);
  }
};

const Material &material() {
  static Material m;
  return m;
}

enum Content { FRESH, DAMAGED };

// One case. Setup and command are bash, run in the case's directory, which holds
// the lightly damaged image as bad.vx (mode 644); "$VX" is the program, "$IMG" the
// image it was made from, and TMPDIR a directory that must be empty afterwards.
// The command runs as root or, with as_other, as the user nobody.
struct Row {
  std::string what, setup, command;
  bool as_other;
  int status;
  std::string out;  // all of standard output
  std::string warning_mes, warning_file, warning_reason;
  std::vector<std::pair<std::string, Content>> files;
  std::set<std::string> entries;  // all that is in the directory afterwards
  std::string check;              // a bash test that must hold afterwards
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.what; }

const std::string kPipe =
    "A pipe or a terminal, which a test or refresh cannot read at any offset: save it to a file first";
const std::string kNotAFile = "Not a file: a fresh image is written into a file";
const std::string kOneImage = "-r takes one image and the name of its fresh image (vx -t tests many)";

std::vector<Row> rows() {
  const std::string bad = "bad.vx";
  return {
      {"into another name", "chmod 640 bad.vx", "\"$VX\" -r bad.vx new.vx", false, 0,
       bad + kFound + "refreshed into new.vx\n", "", "", "", {{bad, DAMAGED}, {"new.vx", FRESH}}, {bad, "new.vx"},
       "[ \"$(stat -c %a new.vx)\" = 640 ]"},
      {"a clean image into another name", "cp \"$IMG\" clean.vx", "\"$VX\" -r clean.vx new.vx", false, 0,
       "clean.vx: 0 bytes corrected in 0 blocks, 0 blocks lost, 0 bytes unreadable, digest matches; clean\n", "", "", "",
       {{bad, DAMAGED}, {"clean.vx", FRESH}}, {bad, "clean.vx"}, ""},
      {"through a link", "mv bad.vx real.vx && ln -s real.vx link.vx", "\"$VX\" -r link.vx", false, 0,
       "link.vx" + kFound + "refreshed\n", "", "", "", {{"real.vx", FRESH}}, {"real.vx", "link.vx"},
       "[ \"$(readlink link.vx)\" = real.vx ]"},
      {"hard links", "ln bad.vx h.vx", "\"$VX\" -r bad.vx", false, 0, bad + kFound + "refreshed\n", "", "", "",
       {{bad, FRESH}, {"h.vx", FRESH}}, {bad, "h.vx"}, "[ bad.vx -ef h.vx ]"},
      {"a read-only file root may write", "chmod 444 bad.vx", "\"$VX\" -r bad.vx", false, 0,
       bad + kFound + "refreshed\n", "", "", "", {{bad, FRESH}}, {bad}, "[ \"$(stat -c %a bad.vx)\" = 444 ]"},
      {"a read-only file the user may not write", "chown nobody bad.vx && chmod 444 bad.vx", "\"$VX\" -r bad.vx", true,
       2, bad + kFound + "not refreshed: can't create bad.vx: Permission denied\n", "Can't create ", bad,
       "Permission denied", {{bad, DAMAGED}}, {bad},
       "[ \"$(stat -c %U:%a bad.vx)\" = nobody:444 ]"},
      {"a file-size limit", "", "ulimit -f 100 && \"$VX\" -r bad.vx", false, 2,
       bad + kFound + "not refreshed: can't write bad.vx: File too large\n", "Can't write ", bad, "File too large",
       {{bad, DAMAGED}}, {bad}, ""},
      {"the option in capitals, more letters behind it", "", "\"$VX\" -Test bad.vx", false, 4,
       bad + kFound + "refresh advised\n", "", "", "", {{bad, DAMAGED}}, {bad}, ""},
      {"a pipe: no reads at any offset", "", "cat bad.vx | \"$VX\" -t /dev/stdin", false, 2,
       "/dev/stdin: can't read at any offset: " + kPipe + "; not tested\n", "Can't read at any offset ", "/dev/stdin",
       kPipe, {{bad, DAMAGED}}, {bad}, ""},
      {"a device as the fresh image", "", "\"$VX\" -r bad.vx /dev/null", false, 2,
       bad + ": can't create /dev/null: " + kNotAFile + "; not refreshed\n", "Can't create ", "/dev/null", kNotAFile,
       {{bad, DAMAGED}}, {bad}, ""},
      {"the same image twice to test", "", "\"$VX\" -t bad.vx bad.vx", false, 4,
       bad + kFound + "refresh advised\n" + bad + kFound + "refresh advised\n", "", "", "", {{bad, DAMAGED}}, {bad},
       ""},
      {"a name after the fresh image's", "", "\"$VX\" -r bad.vx new.vx more.vx", false, 2,
       bad + ": one image at a time, not also more.vx: " + kOneImage + "; not refreshed\n",
       "One image at a time, not also ", "more.vx", kOneImage, {{bad, DAMAGED}}, {bad}, ""},
  };
}

class Refresh : public testing::TestWithParam<Row> {};

vxtest::Run bash(const std::string &script, const std::string &dir, const std::string &tmpdir) {
  return vxtest::run_bash({{"VX", VX_BINARY}, {"IMG", material().fresh_path}, {"TMPDIR", tmpdir}}, script, dir);
}

TEST_P(Refresh, StatusLineAndFiles) {
  const Row &row = GetParam();
  const bool root = geteuid() == 0;
  if (!root && (row.as_other || row.what.find("root") != std::string::npos || row.setup.find("chown") != std::string::npos))
    GTEST_SKIP() << "needs root, to set up files of another user and run as nobody";
  if (row.as_other && !vxtest::nobody_can_run_vx())
    GTEST_SKIP() << "nobody cannot reach " << VX_BINARY << " (a directory above it is closed to other users)";
  TempDir dir, tmp;
  vxtest::write_file(dir.file("bad.vx"), material().damaged);
  ASSERT_EQ(chmod(dir.file("bad.vx").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  if (!row.setup.empty()) {
    const vxtest::Run s = bash(row.setup, dir.path(), tmp.path());
    ASSERT_EQ(s.status, 0) << row.setup << "\n" << s.err;
  }
  const std::string command = row.as_other ? "runuser -u nobody -- bash -c " + shell_quoted(row.command) : row.command;
  const vxtest::Run r = bash(command, dir.path(), tmp.path());
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err,
            row.warning_mes.empty() ? "" : fcode_warning(row.warning_mes, row.warning_file, row.warning_reason));
  for (const auto &f : row.files)
    EXPECT_TRUE(vxtest::read_file(dir.file(f.first)) == (f.second == FRESH ? material().fresh : material().damaged))
        << f.first << " holds the wrong bytes";
  EXPECT_EQ(vxtest::entries(dir.path()), row.entries);
  EXPECT_TRUE(vxtest::entries(tmp.path()).empty()) << "left in TMPDIR";
  if (!row.check.empty()) {
    EXPECT_EQ(bash(row.check, dir.path(), tmp.path()).status, 0) << row.check;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Refresh, testing::ValuesIn(rows()));
}  // namespace
