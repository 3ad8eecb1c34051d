// The scripts of the README, run as a user would: protecting a tree and restoring
// it, checking an archive, and the cron job, on trees whose paths hold dots and
// blanks. The manual page shows the same scripts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "vxtest.h"
#include "zgeom.h"

namespace {
using vxtest::Bytes;
using vxtest::TempDir;
using vxtest::shell_quoted;

// The code block behind `<!-- script: NAME -->` in the README.
std::string readme_script(const std::string &name) {
  const std::string text = vxtest::read_text(std::string(VX_SOURCE_DIR) + "/README.md");
  const std::string mark = "<!-- script: " + name + " -->\n```\n";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return std::string();
  const size_t from = at + mark.size(), to = text.find("```\n", from);
  return to == std::string::npos ? std::string() : text.substr(from, to - from);
}

// The block between .nf and .fi behind `.\" script: NAME` in the manual page, as
// the reader sees it: \- is -, \e a backslash.
std::string man_script(const std::string &name) {
  const std::string text = vxtest::read_text(std::string(VX_SOURCE_DIR) + "/doc/vx.1");
  const size_t at = text.find(".\\\" script: " + name + "\n");
  if (at == std::string::npos) return std::string();
  const size_t from = text.find(".nf\n", at), to = text.find(".fi\n", from);
  if (from == std::string::npos || to == std::string::npos) return std::string();
  const std::string roff = text.substr(from + 4, to - from - 4);
  std::string s;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size() && (roff[i + 1] == '-' || roff[i + 1] == 'e')) {
      s += roff[i + 1] == '-' ? '-' : '\\';
      ++i;
    } else {
      s += roff[i];
    }
  }
  return s;
}

std::string replaced(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A directory whose `vx` is the program under test, for PATH.
struct Bin {
  TempDir dir;
  Bin() { EXPECT_EQ(symlink(VX_BINARY, dir.file("vx").c_str()), 0); }
};

vxtest::Run sh(const std::string &script, const std::string &dir, const std::string &env) {
  return vxtest::run_shell("env " + env + " sh -c " + shell_quoted(script), dir);
}

const char *const kScripts[] = {"protect-tree", "restore-tree", "check-archive", "cron-archive"};

// The image of `plain` as vx makes it.
Bytes image_of(const Bytes &plain, const TempDir &dir) {
  vxtest::write_file(dir.file("p"), plain);
  EXPECT_EQ(vxtest::run_vx("-c p p.vx", dir.path()).status, 0);
  return vxtest::read_file(dir.file("p.vx"));
}

// Sixty wrong bytes in block 7 (more than it corrects), or twelve in block 3.
Bytes hurt(Bytes img, size_t len, bool lose) {
  const size_t D = zgeom_depth(len);
  const size_t c = lose ? 7 : 3, n = lose ? 60 : 12;
  for (size_t k = 0; k < n; ++k) img[(k * 37 % 255) * D + c] ^= 0x5A;
  return img;
}
}  // namespace

TEST(Docs, EveryScriptIsInTheReadmeAndTheManualPage) {
  for (const char *name : kScripts) {
    const std::string readme = readme_script(name);
    EXPECT_FALSE(readme.empty()) << name << " is missing from README.md";
    EXPECT_EQ(man_script(name), readme) << name << ": doc/vx.1 shows another script";
  }
}

// The protect loop over a tree whose directories have dots in their names (which
// the default names would turn into other directories), and blanks; then the
// restore loop into another tree. Each reports, in its status, a file that failed;
// run again, the protect loop leaves every image as it is.
TEST(Docs, ProtectAndRestoreATree) {
  TempDir home, work;
  Bin bin;
  const std::vector<std::string> files = {"photos/2023.trip/IMG_0001.JPG", "photos/2023.trip/IMG_0002.JPG",
                                          "photos/notes.d/a list.txt", "photos/top.txt", "photos/.hidden.d/x"};
  for (const char *d : {"photos", "photos/2023.trip", "photos/notes.d", "photos/.hidden.d"})
    ASSERT_EQ(mkdir(home.file(d).c_str(), 0755), 0);
  std::vector<Bytes> contents;
  for (size_t i = 0; i < files.size(); ++i) {
    contents.push_back(vxtest::random_bytes(3000 + 1000 * i, static_cast<unsigned>(40 + i)));
    vxtest::write_file(home.file(files[i]), contents.back());
  }
  const std::string env = "HOME=" + shell_quoted(home.path()) + " PATH=" + shell_quoted(bin.dir.path()) + ":\"$PATH\"";
  const vxtest::Run p = sh(readme_script("protect-tree"), work.path(), env);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  for (const std::string &f : files) EXPECT_TRUE(vxtest::file_exists(home.file(f + ".vx"))) << f;
  const std::string restore = replaced(readme_script("restore-tree"), "/restore/", work.file("restore/"));
  const vxtest::Run r = sh(restore, work.path(), env);
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(vxtest::read_file(work.file("restore/" + files[i].substr(7))) == contents[i]) << files[i];
  // Run again after a file rotted, the protect loop keeps every image: the rotten
  // file's still restores what it was.
  const std::string first = home.file(files[0]);
  const Bytes first_image = vxtest::read_file(first + ".vx");
  Bytes rotten = contents[0];
  for (size_t i = 100; i < 164; ++i) rotten[i] ^= 0xFF;
  vxtest::write_file(first, rotten);
  const vxtest::Run again = sh(readme_script("protect-tree"), work.path(), env);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(vxtest::read_file(first + ".vx") == first_image);
  // An image that lost a block, a file whose image cannot be created: status 1.
  const std::string top = home.file("photos/top.txt.vx");
  vxtest::write_file(top, hurt(vxtest::read_file(top), contents[3].size(), true));
  const vxtest::Run r2 = sh(restore, work.path(), env);
  EXPECT_EQ(r2.status, 1) << r2.err;
  // The name of its image a link into a directory that is not there.
  const std::string second = home.file("photos/2023.trip/IMG_0002.JPG.vx");
  ASSERT_EQ(std::remove(second.c_str()), 0);
  ASSERT_EQ(symlink(work.file("gone/IMG_0002.JPG.vx").c_str(), second.c_str()), 0);
  const vxtest::Run p2 = sh(readme_script("protect-tree"), work.path(), env);
  EXPECT_EQ(p2.status, 1);
  EXPECT_TRUE(vxtest::warned(p2, "Can't create")) << p2.err;
}

const std::string kDamaged = "12 bytes corrected in 1 block, 0 blocks lost, 0 bytes unreadable, digest matches";
const std::string kLost = "0 bytes corrected in 0 blocks, 1 block lost, 0 bytes unreadable, digest differs";

// The check of an archive: a line per image, its status first, and the ones that
// are not clean. (xargs runs four at a time: the lines come in any order.)
TEST(Docs, CheckAnArchive) {
  TempDir archive, work, scratch;
  Bin bin;
  const Bytes plain = vxtest::random_bytes(300000, 50);
  const Bytes img = image_of(plain, scratch);
  ASSERT_EQ(mkdir(archive.file("2023.trip").c_str(), 0755), 0);
  vxtest::write_file(archive.file("clean.vx"), img);
  vxtest::write_file(archive.file("2023.trip/damaged.vx"), hurt(img, plain.size(), false));
  vxtest::write_file(archive.file("lost.vx"), hurt(img, plain.size(), true));
  // An image that cannot be opened: its line still names it, and says why.
  ASSERT_EQ(symlink("moved.vx", archive.file("gone.vx").c_str()), 0);
  const std::string script = replaced(readme_script("check-archive"), "/archive", archive.path());
  const vxtest::Run r = sh(script, work.path(), "PATH=" + shell_quoted(bin.dir.path()) + ":\"$PATH\"");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string check = vxtest::read_text(work.file("check.txt"));
  EXPECT_NE(check.find("0 " + archive.file("clean.vx") + ": "), std::string::npos) << check;
  EXPECT_NE(check.find("4 " + archive.file("2023.trip/damaged.vx") + ": "), std::string::npos) << check;
  EXPECT_NE(check.find("3 " + archive.file("lost.vx") + ": "), std::string::npos) << check;
  // What is not clean: the damaged image and the one that lost data.
  std::set<std::string> lines;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.insert(r.out.substr(at, nl - at));
  EXPECT_EQ(lines, (std::set<std::string>{"4 " + archive.file("2023.trip/damaged.vx") + ": " + kDamaged +
                                              "; refresh advised",
                                          "3 " + archive.file("lost.vx") + ": " + kLost + "; data lost",
                                          "2 " + archive.file("gone.vx") +
                                              ": can't open: No such file or directory; not tested"}));
}

// The cron job, with cron's PATH, in which there is no vx: it names the program by
// its full path, refreshes what is damaged and names what lost data or is none.
TEST(Docs, TheCronJobWithCronsPath) {
  TempDir archive, work, scratch;
  if (vxtest::run_shell("env -i PATH=/usr/bin:/bin sh -c 'command -v vx'", work.path()).status == 0)
    GTEST_SKIP() << "a vx in /usr/bin or /bin would hide a script that does not use the full path";
  const Bytes plain = vxtest::random_bytes(300000, 51);
  const Bytes img = image_of(plain, scratch);
  vxtest::write_file(archive.file("clean.vx"), img);
  vxtest::write_file(archive.file("damaged.vx"), hurt(img, plain.size(), false));
  vxtest::write_file(archive.file("lost.vx"), hurt(img, plain.size(), true));
  vxtest::write_file(archive.file("other.vx"), vxtest::random_bytes(5000, 52));
  const std::string script = replaced(replaced(readme_script("cron-archive"), "/archive", archive.path()),
                                      "/usr/local/bin/vx", VX_BINARY);
  ASSERT_NE(script.find(VX_BINARY), std::string::npos) << "the cron script names no full path";
  const vxtest::Run r = sh(script, work.path(), "-i PATH=/usr/bin:/bin");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find(archive.file("damaged.vx") + ": " + kDamaged + "; refreshed\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("data lost: " + archive.file("lost.vx") + " (restore what remains with vx -d)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("not a vx image: " + archive.file("other.vx") + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("could not test"), std::string::npos) << r.out;
  EXPECT_TRUE(vxtest::read_file(archive.file("damaged.vx")) == img);
}

// One version everywhere: the usage text's, the build's, the manual page's, the
// changelog's and the package's name in the README.
TEST(Docs, OneVersionEverywhere) {
  const std::string v = VX_VERSION;
  TempDir dir;
  const vxtest::Run usage = vxtest::run_vx("", dir.path());
  EXPECT_NE(usage.out.find("coding-decoding ver " + v + ".\n"), std::string::npos) << usage.out;
  const std::string page = vxtest::read_text(std::string(VX_SOURCE_DIR) + "/doc/vx.1");
  const std::string th = page.substr(0, page.find('\n'));
  EXPECT_EQ(th.find(".TH VX 1 "), 0u);
  EXPECT_NE(th.find("\" \"vx " + v + "\" \"User Commands\""), std::string::npos) << th;
  const std::string log = vxtest::read_text(std::string(VX_SOURCE_DIR) + "/doc/changelog");
  EXPECT_EQ(log.find("vx (" + v + ") "), 0u);
  const std::string readme = vxtest::read_text(std::string(VX_SOURCE_DIR) + "/README.md");
  EXPECT_NE(readme.find("vx_" + v + "_amd64.deb"), std::string::npos);
}

// Every page the README or a page of doc/ links to is there: a newcomer follows
// them from the README.
TEST(Docs, EveryLinkedPageExists) {
  const std::string root = VX_SOURCE_DIR;
  std::vector<std::string> pages = {"README.md"};
  for (const char *p : {"building.md", "copies.md", "format.md", "guarantees.md", "health.md", "layout.md",
                        "outputs.md", "speed.md", "windows.md"})
    pages.push_back(std::string("doc/") + p);
  std::set<std::string> linked;
  for (const std::string &page : pages) {
    const std::string text = vxtest::read_text(root + "/" + page);
    const std::string dir = page.find('/') == std::string::npos ? "" : page.substr(0, page.rfind('/') + 1);
    for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      const size_t end = text.find(')', at);
      if (end == std::string::npos) break;
      std::string target = text.substr(at + 2, end - at - 2);
      target = target.substr(0, target.find('#'));
      if (target.empty() || target.find("://") != std::string::npos) continue;
      linked.insert(page);
      struct stat st;
      EXPECT_EQ(stat((root + "/" + dir + target).c_str(), &st), 0) << page << " links to " << target;
    }
  }
  EXPECT_EQ(linked.count("README.md"), 1u);
}
