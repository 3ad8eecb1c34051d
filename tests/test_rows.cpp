// Rows of images (`cat a.vx b.vx c.vx`): each image is found by its own evidence,
// wherever it starts, whatever was done to the one before it; bytes that are no
// image are left out; what cannot be restored for sure is said (status 3), and a
// refresh writes every image or leaves the row as it is.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vxcontainer.h"
#include "vxtest.h"
#include "zgeom.h"
#include "zperem.h"

namespace {
using vxtest::Bytes;
using vxtest::TempDir;

Bytes encode(const Bytes &plain) {
  Z_perem z;
  return vxcontainer::run(z, plain, false).out;
}

Bytes text_bytes(size_t n, unsigned seed) {
  static const char *words[] = {"row ", "of ", "images ", "found ", "by ", "their ", "own ", "evidence\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Zeros with random runs at both ends.
Bytes random_zeros_random(size_t n, unsigned seed) {
  Bytes b = vxtest::random_bytes(n, seed);
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(n / 3), b.end() - static_cast<std::ptrdiff_t>(n / 3), 0);
  return b;
}

Bytes operator+(const Bytes &a, const Bytes &b) {
  Bytes r(a);
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// 12288 -> "12,288".
std::string with_commas(size_t n) {
  std::string s = std::to_string(n);
  for (size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

// The three images of the row, and the plain bytes they hold.
struct Row_of_three {
  std::vector<Bytes> plain, image;
  Row_of_three() {
    plain = {vxtest::random_bytes(100000, 1), text_bytes(70000, 2), random_zeros_random(90000, 3)};
    for (const Bytes &p : plain) image.push_back(encode(p));
  }
  Bytes plain_row() const { return plain[0] + plain[1] + plain[2]; }
  Bytes image_row() const { return image[0] + image[1] + image[2]; }
};

size_t depth_of(const Bytes &img) { return img.size() / ZGEOM_COLUMN; }

// Kinds of damage done to one image of the row.
void insert_bytes(Bytes &img, size_t row, size_t n) {
  const Bytes stray = vxtest::random_bytes(n, 9);
  img.insert(img.begin() + static_cast<std::ptrdiff_t>(row * depth_of(img) + 17), stray.begin(), stray.end());
}
void drop_bytes(Bytes &img, size_t row, size_t n) {
  const auto at = img.begin() + static_cast<std::ptrdiff_t>(row * depth_of(img) + 5);
  img.erase(at, at + static_cast<std::ptrdiff_t>(n));
}
void duplicate_bytes(Bytes &img, size_t row, size_t n) {
  const size_t at = row * depth_of(img) + 100;
  const Bytes twice(img.begin() + static_cast<std::ptrdiff_t>(at), img.begin() + static_cast<std::ptrdiff_t>(at + n));
  img.insert(img.begin() + static_cast<std::ptrdiff_t>(at), twice.begin(), twice.end());
}
void overwrite_rows(Bytes &img, size_t from, size_t to) {
  const size_t d = depth_of(img);
  std::mt19937 rng(11);
  for (size_t i = from * d; i < to * d; ++i) img[i] = static_cast<z_ui8>(rng());
}
// The header block beyond correction (most copies of its length kept), and the
// records of the filler row gone.
void lose_header_and_records(Bytes &img) {
  const size_t d = depth_of(img);
  for (size_t j = 120; j < ZGEOM_FILLER; ++j) img[j * d] ^= 0xA5;
  for (size_t k = 0; k < 3; ++k) img[4 * k * d] ^= 0x01;
  std::fill(img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_FILLER * d), img.end(), 0);
}
// The whole header column and the records gone: nothing tells the length.
void lose_length(Bytes &img) {
  const size_t d = depth_of(img);
  std::mt19937 rng(13);
  for (size_t j = 0; j < ZGEOM_FILLER; ++j) img[j * d] = static_cast<z_ui8>(rng());
  std::fill(img.begin() + static_cast<std::ptrdiff_t>(ZGEOM_FILLER * d), img.end(), 0);
}

struct Case {
  std::string what;
  std::function<void(std::vector<Bytes> &images, Bytes &junk_before, std::vector<Bytes> &junk_behind)> damage;
  bool restored;  // -d status 0 with every image's bytes, -t status 4, -r puts the row back as -c made it
  bool last_back = true;  // otherwise (status 3): the first and the last image come back all the same
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

std::vector<Case> cases() {
  typedef std::vector<Bytes> Imgs;
  return {
      {"a byte inserted in the second image's row 3", [](Imgs &i, Bytes &, Imgs &) { insert_bytes(i[1], 3, 1); },
       true},
      {"7 bytes inserted in the first image's row 250", [](Imgs &i, Bytes &, Imgs &) { insert_bytes(i[0], 250, 7); },
       true},
      {"3 bytes dropped in the second image's row 100", [](Imgs &i, Bytes &, Imgs &) { drop_bytes(i[1], 100, 3); },
       true},
      {"512 bytes duplicated in the first image's row 200",
       [](Imgs &i, Bytes &, Imgs &) { duplicate_bytes(i[0], 200, 512); }, true},
      {"the second image's rows 0..13 overwritten", [](Imgs &i, Bytes &, Imgs &) { overwrite_rows(i[1], 0, 14); },
       true},
      {"the first image's rows 0..13 overwritten", [](Imgs &i, Bytes &, Imgs &) { overwrite_rows(i[0], 0, 14); },
       true},
      {"the second image's header block and records lost",
       [](Imgs &i, Bytes &, Imgs &) { lose_header_and_records(i[1]); }, true},
      {"the first image's header block and records lost",
       [](Imgs &i, Bytes &, Imgs &) { lose_header_and_records(i[0]); }, true},
      {"the last image's header block and records lost",
       [](Imgs &i, Bytes &, Imgs &) { lose_header_and_records(i[2]); }, true},
      {"the last image cut to 140 rows",
       [](Imgs &i, Bytes &, Imgs &) { i[2].resize(140 * depth_of(i[2])); }, true},
      {"70,000 bytes of junk between the first two",
       [](Imgs &, Bytes &, Imgs &j) { j[0] = vxtest::random_bytes(70000, 21); }, true},
      {"1,000 bytes of junk before the first", [](Imgs &, Bytes &b, Imgs &) { b = vxtest::random_bytes(1000, 22); },
       true},
      {"70,000 bytes of junk before the first", [](Imgs &, Bytes &b, Imgs &) { b = vxtest::random_bytes(70000, 23); },
       true},
      {"70,000 bytes of junk behind the last",
       [](Imgs &, Bytes &, Imgs &j) { j[2] = vxtest::random_bytes(70000, 24); }, true},
      // Room for an image in them: not proven to be none.
      {"200,000 bytes of junk before the first",
       [](Imgs &, Bytes &b, Imgs &) { b = vxtest::random_bytes(200000, 23); }, false},
      {"200,000 bytes of junk behind the last",
       [](Imgs &, Bytes &, Imgs &j) { j[2] = vxtest::random_bytes(200000, 24); }, false},
      {"200,000 bytes of junk, then the last image without header block and records",
       [](Imgs &i, Bytes &, Imgs &j) {
         j[1] = vxtest::random_bytes(200000, 25);
         lose_header_and_records(i[2]);
       },
       false, false},
      // What is left of an image cut short, behind junk whose end nothing shows:
      // not proven to be bytes appended.
      {"5,000 bytes of junk, then the last image cut to 140 rows",
       [](Imgs &i, Bytes &, Imgs &j) {
         j[1] = vxtest::random_bytes(5000, 26);
         i[2].resize(140 * depth_of(i[2]));
       },
       false, false},
      {"the first image's header block and records lost, 464 bytes dropped in the second's row 100",
       [](Imgs &i, Bytes &, Imgs &) {
         lose_header_and_records(i[0]);
         drop_bytes(i[1], 100, 464);
       },
       true},

      {"the second image's rows 0..120 overwritten: past the bound",
       [](Imgs &i, Bytes &, Imgs &) { overwrite_rows(i[1], 0, 121); }, false},
      {"the second image's length lost", [](Imgs &i, Bytes &, Imgs &) { lose_length(i[1]); }, false},
  };
}

class Rows : public testing::TestWithParam<Case> {};

TEST_P(Rows, EveryImageFoundByItsOwnEvidence) {
  const Case &c = GetParam();
  static const Row_of_three row;
  TempDir dir;
  std::vector<Bytes> images = row.image, behind(3);
  Bytes before;
  c.damage(images, before, behind);
  Bytes damaged = before;
  for (size_t k = 0; k < 3; ++k) damaged = damaged + images[k] + behind[k];
  vxtest::write_file(dir.file("row.vx"), damaged);

  const vxtest::Run d = vxtest::run_vx("-d row.vx out", dir.path());
  const Bytes out = vxtest::read_file(dir.file("out"));
  const vxtest::Run t = vxtest::run_vx("-t row.vx", dir.path());
  const vxtest::Run r = vxtest::run_vx("-r row.vx", dir.path());
  const Bytes after = vxtest::read_file(dir.file("row.vx"));
  if (c.restored) {
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(out == row.plain_row()) << out.size() << " bytes restored of " << row.plain_row().size();
    EXPECT_EQ(t.status, 4) << t.out;
    EXPECT_NE(t.out.find("refresh advised"), std::string::npos) << t.out;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(after == row.image_row()) << after.size() << " bytes after the refresh";
    return;
  }
  // Not everything for sure: said, and the images around the damaged one come
  // back all the same; the refresh leaves the row as it is.
  EXPECT_EQ(d.status, 3) << d.err;
  ASSERT_GE(out.size(), row.plain[0].size() + (c.last_back ? row.plain[2].size() : 0));
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(row.plain[0].size())) == row.plain[0]);
  if (c.last_back) {
    EXPECT_TRUE(Bytes(out.end() - static_cast<std::ptrdiff_t>(row.plain[2].size()), out.end()) == row.plain[2]);
  }
  EXPECT_EQ(t.status, 3) << t.out;
  EXPECT_NE(t.out.find("data lost"), std::string::npos) << t.out;
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(after == damaged);
}

INSTANTIATE_TEST_SUITE_P(Damage, Rows, testing::ValuesIn(cases()));

// A clean row is clean, and a refresh leaves it as it is.
TEST(Rows, CleanRowIsClean) {
  const Row_of_three row;
  TempDir dir;
  vxtest::write_file(dir.file("row.vx"), row.image_row());
  const vxtest::Run d = vxtest::run_vx("-d row.vx out", dir.path());
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_TRUE(vxtest::read_file(dir.file("out")) == row.plain_row());
  const vxtest::Run t = vxtest::run_vx("-t row.vx", dir.path());
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_EQ(t.out, "row.vx: 0 bytes corrected in 0 blocks, 0 blocks lost, 0 bytes unreadable, digest matches; clean\n");
}

// Junk between images is said with where it lies, and counted as appended.
TEST(Rows, JunkBetweenImagesSaidWithItsOffset) {
  const Row_of_three row;
  TempDir dir;
  vxtest::write_file(dir.file("row.vx"), row.image[0] + vxtest::random_bytes(70000, 5) + row.image[1]);
  const vxtest::Run d = vxtest::run_vx("-d row.vx out", dir.path());
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "Note: 70,000 bytes at offset " + with_commas(row.image[0].size()) +
                       " left out: between images, and no image themselves\n");
  const vxtest::Run t = vxtest::run_vx("-t row.vx", dir.path());
  EXPECT_NE(t.out.find(", 70,000 bytes appended, "), std::string::npos) << t.out;
}
}  // namespace

namespace {
// Read whole into memory (a pipe, no scratch file), a row gives its first image
// only: the rest is said, with where it starts, and the status says so.
TEST(Rows, InMemoryTheImagesBehindTheFirstAreSaid) {
  const Row_of_three row;
  TempDir dir;
  vxtest::write_file(dir.file("row.vx"), row.image_row());
  vxtest::write_file(dir.file("one.vx"), row.image[0]);
  const std::string pipe = "cat row.vx | TMPDIR=/nonexistent " + vxtest::shell_quoted(VX_BINARY) + " -d /dev/stdin out";
  const vxtest::Run d = vxtest::run_shell("sh -c " + vxtest::shell_quoted(pipe), dir.path());
  EXPECT_EQ(d.status, 3) << d.err;
  EXPECT_NE(d.err.find("2 images from byte " + with_commas(row.image[0].size()) + " of the input on not decoded"),
            std::string::npos)
      << d.err;
  const std::string alone = "cat one.vx | TMPDIR=/nonexistent " + vxtest::shell_quoted(VX_BINARY) + " -d /dev/stdin one";
  const vxtest::Run a = vxtest::run_shell("sh -c " + vxtest::shell_quoted(alone), dir.path());
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_TRUE(vxtest::read_file(dir.file("one")) == row.plain[0]);
}
}  // namespace
