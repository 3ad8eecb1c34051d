// Outputs and inputs that are not plain new files, through the real program: links,
// standard output, files of other users, modes, hard links, directories that may
// not be written, failed restores, names of every length, pipes and pseudo-files,
// signals and a final rename that fails. Each case starts from a directory of its
// own and states everything that is in it afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "vxtest.h"
#include "zplat.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif

namespace {
using vxtest::Bytes;
using vxtest::TempDir;
using vxtest::shell_quoted;
using vxtest::fcode_warning;

// Everything below dir, as paths relative to it ("sub/name").
void list_into(const std::string &dir, const std::string &prefix, std::set<std::string> &names) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.insert(prefix + n);
    struct stat st;
    if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) list_into(dir + "/" + n, prefix + n + "/", names);
  }
  closedir(d);
}

std::set<std::string> everything_in(const std::string &dir) {
  std::set<std::string> names;
  list_into(dir, "", names);
  return names;
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The bytes every case works with: a text, its image, a damaged image whose
// restore has a block that cannot be corrected, and that restore.
struct Material {
  TempDir dir;
  Bytes plain, image, damaged, partial, other, other_image, hurt;
  std::string image_path, damaged_path, other_path, other_image_path, hurt_path;
  Material() {
    plain = vxtest::random_bytes(3000, 11);
    vxtest::write_file(dir.file("plain"), plain);
    vxtest::run_vx("-c plain image.vx", dir.path());
    image = vxtest::read_file(dir.file("image.vx"));
    damaged = image;
    // 100 wrong bytes in every second row of column 4: more than the 57 a column
    // corrects, and no burst.
    for (size_t j = 0; j < 100; ++j) damaged[2 * j * 512 + 4] ^= static_cast<unsigned char>(j + 1);
    vxtest::write_file(dir.file("damaged.vx"), damaged);
    vxtest::run_vx("-d damaged.vx partial", dir.path());
    partial = vxtest::read_file(dir.file("partial"));
    image_path = dir.file("image.vx");
    damaged_path = dir.file("damaged.vx");
    // Other bytes of the same length, and their image.
    other = vxtest::random_bytes(3000, 12);
    vxtest::write_file(dir.file("other"), other);
    vxtest::run_vx("-c other other.vx", dir.path());
    other_image = vxtest::read_file(dir.file("other.vx"));
    other_path = dir.file("other");
    other_image_path = dir.file("other.vx");
    // A damaged image that a refresh mends: ten wrong bytes in column 4.
    hurt = image;
    for (size_t j = 0; j < 10; ++j) hurt[2 * j * 512 + 4] ^= static_cast<unsigned char>(j + 1);
    vxtest::write_file(dir.file("hurt.vx"), hurt);
    hurt_path = dir.file("hurt.vx");
    // The other user reads them too.
    chmod(dir.path().c_str(), 0755);
  }
};

const Material &material() {
  static Material m;
  return m;
}

enum Content { OLD, PLAIN, IMAGE, OLD_THEN_IMAGE, PARTIAL, DAMAGED, OTHER, OTHER_IMAGE, HURT };

Bytes content(Content c) {
  const Material &m = material();
  const Bytes old = {'o', 'l', 'd'};
  switch (c) {
    case OLD:
      return old;
    case PLAIN:
      return m.plain;
    case IMAGE:
      return m.image;
    case OLD_THEN_IMAGE: {
      Bytes b = old;
      b.insert(b.end(), m.image.begin(), m.image.end());
      return b;
    }
    case PARTIAL:
      return m.partial;
    case DAMAGED:
      return m.damaged;
    case OTHER:
      return m.other;
    case OTHER_IMAGE:
      return m.other_image;
    case HURT:
      return m.hurt;
  }
  return Bytes();
}

struct Expect {
  std::string name;
  Content content;
};

struct Warn {
  std::string mes, file, reason;
};

// One case. Setup and command are bash, run in the case's directory, which holds
// the text as "f" (mode 644); "$VX" is the program, "$IMG" an image of f, "$BAD"
// a damaged image that lost a block, "$HURT" one that a refresh mends, "$OTHER"
// other bytes of f's length and "$OIMG" their image,
// and TMPDIR a directory that must be empty again afterwards.
// The command runs as root or, when as_other is set, as the user nobody.
struct Row {
  std::string what;
  std::string setup;
  std::string command;
  bool as_other;
  int status;
  std::vector<Warn> warnings;
  std::vector<Expect> files;
  std::set<std::string> entries;  // all that is in the directory afterwards
  std::string check;              // a bash test that must hold afterwards
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.what; }

const std::string N246(246, 'n');
// The rule for existing files, as its warnings say it.
const char KEPT[] = "Existing file kept ";
const char NOT_IMAGE_C[] =
    "It is not a vx image, and -c replaces only an image of the same bytes (for several files use a loop, see man "
    "vx); -cf replaces it";
const char IMAGE_D[] = "It is a vx image, which -d never replaces with restored bytes (give another output name); -df "
                       "replaces it";
const char NOT_IN_R[] = "It is another file than the image: -r writes the fresh image to a new name or over the image "
                        "itself; -rf replaces it";
const char NOT_THE_ORIGINAL[] =
    "It is not the file this image was made of (another length, or most of its bytes other than those restored), "
    "which -d replaces; -df replaces it";
const char ONE_IMAGE[] = "One image at a time, not also ";
const char DIFFERENT_AB[] = "a.vx and b.vx are images of different files, or of different versions of one: their "
                            "digests differ";
const char ONE_AT_A_TIME[] = "-c and -d take one input and one output name (a * that matches more files gives more): "
                             "for many files use a loop, see man vx";
const std::string N255(255, 'n');

std::vector<Row> rows() {
  const std::string f = "f";
  return {
      // Links.
      {"a link to an existing file", "printf old > real.vx && ln -s real.vx link.vx", "\"$VX\" -cf f link.vx", false, 0,
       {}, {{"real.vx", IMAGE}}, {f, "real.vx", "link.vx"}, "[ \"$(readlink link.vx)\" = real.vx ]"},
      {"a link to a missing file", "ln -s real.vx link.vx", "\"$VX\" -c f link.vx", false, 0, {}, {{"real.vx", IMAGE}},
       {f, "real.vx", "link.vx"}, "[ \"$(readlink link.vx)\" = real.vx ]"},
      {"a link into another directory", "mkdir sub && printf old > sub/real.vx && ln -s sub/real.vx link.vx",
       "\"$VX\" -cf f link.vx", false, 0, {}, {{"sub/real.vx", IMAGE}}, {f, "sub", "sub/real.vx", "link.vx"},
       "[ -L link.vx ]"},
      {"links relative to their own directories",
       "mkdir -p a/b && printf old > a/b/real.vx && ln -s b/real.vx a/l2 && ln -s a/l2 link.vx", "\"$VX\" -cf f link.vx",
       false, 0, {}, {{"a/b/real.vx", IMAGE}}, {f, "a", "a/b", "a/b/real.vx", "a/l2", "link.vx"},
       "[ -L a/l2 ] && [ -L link.vx ]"},
      {"a link to itself", "ln -s loop.vx loop.vx", "\"$VX\" -c f loop.vx", false, 2, {{"Can't create ", "loop.vx", "Too many levels of symbolic links"}},
       {}, {f, "loop.vx"}, "[ -L loop.vx ]"},
      {"a directory", "mkdir d.vx", "\"$VX\" -c f d.vx", false, 2, {{"Can't create ", "d.vx", "Is a directory"}}, {}, {f, "d.vx"}, ""},
      {"an empty name", "", "\"$VX\" -c f ''", false, 2, {{"Can't create ", "", "The name is empty"}}, {}, {f}, ""},
      // Standard output and other direct outputs.
      // /dev/stdout and /dev/stdin are links to /proc/self/fd/1 and 0; the cases use
      // links of their own made the same way, so that a program that replaced such
      // a link would replace only the case's.
      {"a link to /proc/self/fd/1, redirected to a file", "ln -s /proc/self/fd/1 stdout",
       "\"$VX\" -c f stdout > out.vx", false, 0, {}, {{"out.vx", IMAGE}}, {f, "stdout", "out.vx"},
       "[ \"$(readlink stdout)\" = /proc/self/fd/1 ]"},
      {"/proc/self/fd/1 redirected to a file", "", "\"$VX\" -c f /proc/self/fd/1 > out.vx", false, 0, {},
       {{"out.vx", IMAGE}}, {f, "out.vx"}, ""},
      {"/dev/fd/1 into a pipe", "", "\"$VX\" -c f /dev/fd/1 | cat > out.vx", false, 0, {}, {{"out.vx", IMAGE}},
       {f, "out.vx"}, ""},
      {"a link to /proc/self/fd/1, appending", "printf old > log && ln -s /proc/self/fd/1 stdout",
       "\"$VX\" -c f stdout >> log", false, 0, {}, {{"log", OLD_THEN_IMAGE}}, {f, "stdout", "log"}, ""},
      {"a restore to /proc/self/fd/1", "", "\"$VX\" -d \"$IMG\" /proc/self/fd/1 > out", false, 0, {},
       {{"out", PLAIN}}, {f, "out"}, ""},
      {"a link to /proc/self/fd/0, open for reading only", "ln -s /proc/self/fd/0 stdin", "\"$VX\" -c f stdin < f",
       false, 2, {{"Can't create ", "stdin", "It is open for reading only"}}, {{"f", PLAIN}}, {f, "stdin"}, "[ -L stdin ]"},
      {"a FIFO", "mkfifo p", "{ cat p > got & } && \"$VX\" -c f p && wait", false, 0, {}, {{"got", IMAGE}},
       {f, "p", "got"}, "[ -p p ]"},
      // Permissions, owners and hard links.
      {"hard links", "printf old > h1.vx && ln h1.vx h2.vx", "\"$VX\" -cf f h1.vx", false, 0, {},
       {{"h1.vx", IMAGE}, {"h2.vx", IMAGE}}, {f, "h1.vx", "h2.vx"}, "[ h1.vx -ef h2.vx ]"},
      {"the input as its own hard-linked output, and back", "ln f f2", "\"$VX\" -c f f && \"$VX\" -d f f", false, 0,
       {}, {{"f", PLAIN}, {"f2", PLAIN}}, {f, "f2"}, "[ f -ef f2 ]"},
      {"a secret and its restore", "cp f key.pem && chmod 600 key.pem",
       "\"$VX\" -c key.pem && rm key.pem && \"$VX\" -d key_pem.vx", false, 0, {},
       {{"key_pem.vx", IMAGE}, {"key.pem", PLAIN}}, {f, "key_pem.vx", "key.pem"},
       "[ \"$(stat -c %a key_pem.vx) $(stat -c %a key.pem)\" = '600 600' ]"},
      {"a new image under a umask", "", "umask 077 && \"$VX\" -c f new.vx", false, 0, {}, {{"new.vx", IMAGE}},
       {f, "new.vx"}, "[ \"$(stat -c %a new.vx)\" = 600 ]"},
      {"no execute bits from the input", "chmod 750 f", "\"$VX\" -c f new.vx", false, 0, {}, {{"new.vx", IMAGE}},
       {f, "new.vx"}, "[ \"$(stat -c %a new.vx)\" = 640 ]"},
      {"a replaced file keeps its mode", "printf old > out.vx && chmod 604 out.vx", "\"$VX\" -cf f out.vx", false, 0,
       {}, {{"out.vx", IMAGE}}, {f, "out.vx"}, "[ \"$(stat -c %a out.vx)\" = 604 ]"},
      {"root replaces a file of another user",
       "printf old > out.vx && chown nobody:nogroup out.vx && chmod 640 out.vx", "\"$VX\" -cf f out.vx", false, 0, {},
       {{"out.vx", IMAGE}}, {f, "out.vx"}, "[ \"$(stat -c %U:%G:%a out.vx)\" = nobody:nogroup:640 ]"},
      {"a file the user may not write", "printf old > keep.vx && chown nobody keep.vx && chmod 444 keep.vx",
       "\"$VX\" -cf f keep.vx", true, 2, {{"Can't create ", "keep.vx", "Permission denied"}}, {{"keep.vx", OLD}}, {f, "keep.vx"},
       "[ \"$(stat -c %a keep.vx)\" = 444 ]"},
      {"a writable file in a directory the user may not write",
       "mkdir ro && printf old > ro/w.vx && chmod 666 ro/w.vx && chmod 555 ro", "\"$VX\" -cf f ro/w.vx", true, 0, {},
       {{"ro/w.vx", IMAGE}}, {f, "ro", "ro/w.vx"}, "[ \"$(stat -c %U:%a ro/w.vx)\" = root:666 ]"},
      {"a writable file of another user, which a new file could not be given",
       "mkdir open && chmod 777 open && printf old > open/w.vx && chmod 666 open/w.vx", "\"$VX\" -cf f open/w.vx", true,
       0, {}, {{"open/w.vx", IMAGE}}, {f, "open", "open/w.vx"}, "[ \"$(stat -c %U:%a open/w.vx)\" = root:666 ]"},
      // Restores that fail keep an existing file.
      {"a failed restore over an existing file", "printf old > a.txt", "\"$VX\" -d \"$BAD\" a.txt", false, 3,
       {{"Existing file kept, output in ", "a.txt.damaged", ""}}, {{"a.txt", OLD}, {"a.txt.damaged", PARTIAL}},
       {f, "a.txt", "a.txt.damaged"}, ""},
      {"a failed restore to a new name", "", "\"$VX\" -d \"$BAD\" a.txt", false, 3, {}, {{"a.txt", PARTIAL}},
       {f, "a.txt"}, ""},
      {"a failed restore through a link", "printf old > real.txt && ln -s real.txt link.txt",
       "\"$VX\" -d \"$BAD\" link.txt", false, 3, {{"Existing file kept, output in ", "real.txt.damaged", ""}},
       {{"real.txt", OLD}, {"real.txt.damaged", PARTIAL}}, {f, "real.txt", "real.txt.damaged", "link.txt"}, ""},
      {"a failed restore over its own image", "cp \"$BAD\" bad.vx", "\"$VX\" -d bad.vx bad.vx", false, 3,
       {{"Existing file kept, output in ", "bad.vx.damaged", ""}}, {{"bad.vx", DAMAGED}, {"bad.vx.damaged", PARTIAL}},
       {f, "bad.vx", "bad.vx.damaged"}, ""},
      {"a failed restore over a file of the longest name", "printf old > " + N255, "\"$VX\" -d \"$BAD\" " + N255,
       false, 3, {{"Existing file kept, output in ", std::string(247, 'n') + ".damaged", ""}},
       {{N255, OLD}, {std::string(247, 'n') + ".damaged", PARTIAL}}, {f, N255, std::string(247, 'n') + ".damaged"},
       ""},
      {"a failed restore in a directory the user may not write",
       "mkdir ro && printf old > ro/a.txt && chmod 666 ro/a.txt && chmod 555 ro", "\"$VX\" -d \"$BAD\" ro/a.txt", true,
       2, {{"Can't write ", "ro/a.txt.damaged", "Its directory takes no new file (permission denied)"}}, {{"ro/a.txt", OLD}}, {f, "ro", "ro/a.txt"}, ""},
      {"a failed restore over a hard-linked file", "printf old > a.txt && ln a.txt b.txt",
       "\"$VX\" -d \"$BAD\" a.txt", false, 3, {{"Existing file kept, output in ", "a.txt.damaged", ""}},
       {{"a.txt", OLD}, {"b.txt", OLD}, {"a.txt.damaged", PARTIAL}}, {f, "a.txt", "b.txt", "a.txt.damaged"},
       "[ a.txt -ef b.txt ] && [ \"$(stat -c %h a.txt.damaged)\" = 1 ]"},
      // Names of every length the file system takes.
      {"a new name of 246 bytes", "", "\"$VX\" -c f " + N246, false, 0, {}, {{N246, IMAGE}}, {f, N246}, ""},
      {"a new name of 255 bytes", "", "\"$VX\" -c f " + N255, false, 0, {}, {{N255, IMAGE}}, {f, N255}, ""},
      {"replacing a file of 255 bytes' name", "printf old > " + N255, "\"$VX\" -cf f " + N255, false, 0, {},
       {{N255, IMAGE}}, {f, N255}, ""},
      // Inputs without a length.
      {"a pipe as input", "", "cat f | \"$VX\" -c /dev/stdin out.vx", false, 0, {}, {{"out.vx", IMAGE}},
       {f, "out.vx"}, ""},
      {"a FIFO as input", "mkfifo in", "{ cat f > in & } && \"$VX\" -c in out.vx && wait", false, 0, {},
       {{"out.vx", IMAGE}}, {f, "in", "out.vx"}, ""},
      {"an image through a pipe", "", "cat \"$IMG\" | \"$VX\" -d /dev/stdin out", false, 0, {}, {{"out", PLAIN}},
       {f, "out"}, ""},
      {"a pipe that is empty", "", ": | \"$VX\" -c /dev/stdin e.vx && \"$VX\" -d e.vx e.out", false, 0, {}, {},
       {f, "e.vx", "e.out"}, "[ -f e.out ] && [ ! -s e.out ] && [ \"$(stat -c %s e.vx)\" = 131072 ]"},
      {"a pseudo-file of length 0", "", "\"$VX\" -c /proc/self/status s.vx && \"$VX\" -d s.vx s.txt", false, 0, {}, {},
       {f, "s.vx", "s.txt"}, "head -n 1 s.txt | grep -q '^Name:' && grep -q '^Pid:' s.txt"},
      {"a pipe as input without a scratch file", "", "cat f | TMPDIR=/nonexistent \"$VX\" -c /dev/stdin out.vx",
       false, 0, {}, {{"out.vx", IMAGE}}, {f, "out.vx"}, ""},
      {"an image into a pipe", "", "\"$VX\" -c f /dev/stdout | cat > out.vx", false, 0, {}, {{"out.vx", IMAGE}},
       {f, "out.vx"}, ""},
      {"an image into a pipe without a scratch file", "", "TMPDIR=/nonexistent \"$VX\" -c f /dev/stdout | cat > out.vx",
       false, 0, {}, {{"out.vx", IMAGE}}, {f, "out.vx"}, ""},
      {"an image into a device", "", "\"$VX\" -c f /dev/null", false, 0, {}, {}, {f}, ""},
      // An existing file is replaced only when that is plainly what the run is for:
      // the input itself; for -d a file that is no image; for -c an image of the
      // same bytes; and whatever file the force form names.
      {"-c over a file that is no image", "cp \"$OTHER\" g", "\"$VX\" -c f g", false, 2, {{KEPT, "g", NOT_IMAGE_C}},
       {{"g", OTHER}}, {f, "g"}, ""},
      {"-c of two names of files, as a glob gives them", "cp \"$OTHER\" g", "\"$VX\" -c [fg]", false, 2,
       {{KEPT, "g", NOT_IMAGE_C}}, {{"f", PLAIN}, {"g", OTHER}}, {f, "g"}, ""},
      {"-cf over a file that is no image", "cp \"$OTHER\" g", "\"$VX\" -cf f g", false, 0, {}, {{"g", IMAGE}},
       {f, "g"}, ""},
      {"-cF, in capitals", "cp \"$OTHER\" g", "\"$VX\" -cF f g", false, 0, {}, {{"g", IMAGE}}, {f, "g"}, ""},
      {"-Code does not force", "cp \"$OTHER\" g", "\"$VX\" -Code f g", false, 2, {{KEPT, "g", NOT_IMAGE_C}},
       {{"g", OTHER}}, {f, "g"}, ""},
      {"-c again over its own image", "cp \"$IMG\" f.vx", "\"$VX\" -c f f.vx", false, 0, {}, {{"f.vx", IMAGE}},
       {f, "f.vx"}, ""},
      {"-c again over its own image, damaged", "cp \"$BAD\" f.vx", "\"$VX\" -c f f.vx", false, 0, {},
       {{"f.vx", IMAGE}}, {f, "f.vx"}, ""},
      {"-c over an image of other bytes of the same length", "cp \"$OIMG\" g.vx", "\"$VX\" -c f g.vx", false, 2,
       {{KEPT, "g.vx", "It is a vx image of other bytes (its digest differs from the input's); -cf replaces it"}},
       {{"g.vx", OTHER_IMAGE}}, {f, "g.vx"}, ""},
      {"-c over an image of another length", "printf old > o && \"$VX\" -c o o.vx && rm o", "\"$VX\" -c f o.vx",
       false, 2, {{KEPT, "o.vx", "It is a vx image of other bytes (3 bytes; the input has 3,000 bytes); -cf replaces it"}},
       {}, {f, "o.vx"}, ""},
      {"-cf over an image of other bytes", "cp \"$OIMG\" g.vx", "\"$VX\" -cf f g.vx", false, 0, {},
       {{"g.vx", IMAGE}}, {f, "g.vx"}, ""},
      {"-c with an image for the text (-c typed for -d)", "cp \"$IMG\" f.vx", "\"$VX\" -c f.vx f", false, 2,
       {{KEPT, "f",
         "It is not a vx image, and -c replaces only an image of the same bytes (the input is a vx image: -d "
         "restores the file it was made of); -cf replaces it"}}, {{"f", PLAIN}, {"f.vx", IMAGE}}, {f, "f.vx"}, ""},
      {"-c of an image over the text as its own output", "", "\"$VX\" -c f f", false, 0, {}, {{"f", IMAGE}}, {f}, ""},
      {"-d over another file that is no image", "cp \"$OTHER\" g", "\"$VX\" -d \"$IMG\" g", false, 2,
       {{KEPT, "g", NOT_THE_ORIGINAL}}, {{"g", OTHER}}, {f, "g"}, ""},
      {"-d over a file of another length", "printf old > g", "\"$VX\" -d \"$IMG\" g", false, 2,
       {{KEPT, "g", NOT_THE_ORIGINAL}}, {{"g", OLD}}, {f, "g"}, ""},
      {"-d over the damaged original", "cp f g && printf rot | dd of=g bs=1 seek=100 conv=notrunc status=none",
       "\"$VX\" -d \"$IMG\" g", false, 0, {}, {{"g", PLAIN}}, {f, "g"}, ""},
      {"-df over another file", "cp \"$OTHER\" g", "\"$VX\" -df \"$IMG\" g", false, 0, {}, {{"g", PLAIN}},
       {f, "g"}, ""},
      // Two images of different files are no copies of one (their digests differ).
      {"-d over an image", "cp \"$OIMG\" g.vx && cp \"$IMG\" f.vx", "\"$VX\" -d f.vx g.vx", false, 2,
       {{ONE_IMAGE, "g.vx", "f.vx and g.vx are images of different files, or of different versions of one: their "
                            "digests differ"}},
       {{"g.vx", OTHER_IMAGE}}, {f, "f.vx", "g.vx"}, ""},
      {"-d whose default output name is an image", "cp \"$IMG\" a_jpg.vx && cp \"$OIMG\" a.jpg",
       "\"$VX\" -d a_jpg.vx", false, 2, {{KEPT, "a.jpg", IMAGE_D}}, {{"a.jpg", OTHER_IMAGE}}, {f, "a_jpg.vx", "a.jpg"},
       ""},
      {"-d of two images, as a glob gives them", "cp \"$IMG\" a.vx && cp \"$OIMG\" b.vx", "\"$VX\" -d [ab].vx",
       false, 2, {{ONE_IMAGE, "b.vx", DIFFERENT_AB}}, {{"a.vx", IMAGE}, {"b.vx", OTHER_IMAGE}}, {f, "a.vx", "b.vx"}, ""},
      {"-df over an image", "cp \"$OIMG\" g.vx", "\"$VX\" -df \"$IMG\" g.vx", false, 0, {}, {{"g.vx", PLAIN}},
       {f, "g.vx"}, ""},
      {"-d of an image over itself", "cp \"$IMG\" i.vx", "\"$VX\" -d i.vx i.vx", false, 0, {}, {{"i.vx", PLAIN}},
       {f, "i.vx"}, ""},
      {"-r into another image", "cp \"$HURT\" a.vx && cp \"$OIMG\" b.vx", "\"$VX\" -r a.vx b.vx > /dev/null",
       false, 2, {{ONE_IMAGE, "b.vx", DIFFERENT_AB}}, {{"a.vx", HURT}, {"b.vx", OTHER_IMAGE}}, {f, "a.vx", "b.vx"},
       ""},
      {"-r into a file that is no image", "cp \"$HURT\" a.vx && cp \"$OTHER\" g", "\"$VX\" -r a.vx g > /dev/null",
       false, 2, {{KEPT, "g", NOT_IN_R}}, {{"a.vx", HURT}, {"g", OTHER}}, {f, "a.vx", "g"}, ""},
      {"-rf into another image", "cp \"$HURT\" a.vx && cp \"$OIMG\" b.vx", "\"$VX\" -rf a.vx b.vx > /dev/null",
       false, 0, {}, {{"a.vx", HURT}, {"b.vx", IMAGE}}, {f, "a.vx", "b.vx"}, ""},
      {"-r into a new name", "cp \"$HURT\" a.vx", "\"$VX\" -r a.vx b.vx > /dev/null", false, 0, {},
       {{"a.vx", HURT}, {"b.vx", IMAGE}}, {f, "a.vx", "b.vx"}, ""},
      {"-r in place", "cp \"$HURT\" a.vx", "\"$VX\" -r a.vx > /dev/null", false, 0, {}, {{"a.vx", IMAGE}},
       {f, "a.vx"}, ""},
      {"a failed restore whose .damaged name is taken", "printf old > a.txt && printf old > a.txt.damaged",
       "\"$VX\" -d \"$BAD\" a.txt", false, 3, {{"Existing file kept, output in ", "a.txt.damaged.1", ""}},
       {{"a.txt", OLD}, {"a.txt.damaged", OLD}, {"a.txt.damaged.1", PARTIAL}},
       {f, "a.txt", "a.txt.damaged", "a.txt.damaged.1"}, ""},
      {"three names", "cp \"$OTHER\" g", "\"$VX\" -c f g h", false, 2,
       {{"One file at a time, not also ", "h", ONE_AT_A_TIME}}, {{"g", OTHER}}, {f, "g"}, ""},
      // A file-size limit is a write failure.
      {"a file-size limit", "printf old > out.vx", "ulimit -f 50 && \"$VX\" -cf f out.vx", false, 2,
       {{"Can't write ", "out.vx", "File too large"}}, {{"out.vx", OLD}}, {f, "out.vx"}, ""},
  };
}

class Outputs : public testing::TestWithParam<Row> {};

vxtest::Run bash(const std::string &script, const std::string &dir, const std::string &tmpdir) {
  const Material &m = material();
  return vxtest::run_bash({{"VX", VX_BINARY},
                           {"IMG", m.image_path},
                           {"BAD", m.damaged_path},
                           {"OTHER", m.other_path},
                           {"OIMG", m.other_image_path},
                           {"HURT", m.hurt_path},
                           {"TMPDIR", tmpdir}},
                          script, dir);
}

TEST_P(Outputs, StatusBytesAndLeftovers) {
  const Row &row = GetParam();
  const bool root = geteuid() == 0;
  if (!root && (row.as_other || row.setup.find("chown") != std::string::npos))
    GTEST_SKIP() << "needs root, to set up files of another user and run as nobody";
  if (row.as_other && !vxtest::nobody_can_run_vx())
    GTEST_SKIP() << "nobody cannot reach " << VX_BINARY << " (a directory above it is closed to other users)";
  TempDir dir, tmp;
  vxtest::write_file(dir.file("f"), material().plain);
  ASSERT_EQ(chmod(dir.file("f").c_str(), 0644), 0);
  // The other user must reach the case's files and may use the temporary directory.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  if (!row.setup.empty()) {
    const vxtest::Run s = bash(row.setup, dir.path(), tmp.path());
    ASSERT_EQ(s.status, 0) << row.setup << "\n" << s.err;
  }
  const std::string command = row.as_other ? "runuser -u nobody -- bash -c " + shell_quoted(row.command) : row.command;
  const vxtest::Run r = bash(command, dir.path(), tmp.path());
  EXPECT_EQ(r.status, row.status) << r.err;
  std::string want_err;
  for (const Warn &w : row.warnings) want_err += fcode_warning(w.mes, w.file, w.reason);
  // A restore that lost data says which: block 4 of the material, its bytes 384..511.
  // It names the file the restored bytes went to.
  for (const Expect &e : row.files)
    if (row.status == 3 && e.content == PARTIAL)
      want_err += "Note: 1 block lost: " + e.name + " may be wrong in bytes 384 to 511 (1 range in all)\n";
  EXPECT_EQ(r.err, want_err);
  for (const Expect &e : row.files)
    EXPECT_TRUE(vxtest::read_file(dir.file(e.name)) == content(e.content)) << e.name << " holds the wrong bytes";
  EXPECT_EQ(everything_in(dir.path()), row.entries);
  EXPECT_TRUE(everything_in(tmp.path()).empty()) << "left in TMPDIR";
  if (!row.check.empty()) {
    EXPECT_EQ(bash(row.check, dir.path(), tmp.path()).status, 0) << row.check;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Outputs, testing::ValuesIn(rows()), [](const testing::TestParamInfo<Row> &info) {
  std::string name;
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// A file rewritten in place (here: with two hard links) on a file system with room
// for the temporary but not for the copy as well: the room is asked for before the
// file is touched, so it stays as it was, and the temporary goes.
TEST(InPlace, NoRoomForTheCopyLeavesTheFileAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
  TempDir dir, tmp;
  vxtest::write_file(dir.file("f"), material().plain);
  const vxtest::Run probe = bash("mkdir small && unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs small'", dir.path(),
                                 tmp.path());
  if (probe.status != 0) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own: " << probe.err;
  // 192 KiB: the image (128 KiB) and the old file, not the image twice.
  const vxtest::Run r = bash(
      "unshare -m sh -c 'mount -t tmpfs -o size=192k tmpfs small && printf old > small/h1.vx && "
      "ln small/h1.vx small/h2.vx && { \"$VX\" -cf f small/h1.vx > /dev/null; echo \"status $?\"; } && "
      "cat small/h1.vx small/h2.vx && echo && ls -A small'",
      dir.path(), tmp.path());
  EXPECT_EQ(r.out, "status 2\noldold\nh1.vx\nh2.vx\n");
  EXPECT_EQ(r.err, fcode_warning("Can't write ", "small/h1.vx", "No space left on device"));
}

// ---------------------------------------------------------------- a run caught in the act

// A run of vx started directly, not through a shell (one leaves SIGINT and SIGQUIT
// ignored in jobs it starts in the background), with every signal at its default
// and no core files. Its output goes to `log`.
class Running {
 public:
  Running(const std::vector<std::string> &args, const std::string &dir, const std::string &log) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(VX_BINARY));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execv(VX_BINARY, argv.data());
    _exit(127);
  }
  ~Running() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  // Waits until a temporary is in dir and stops the run there; false when the run
  // ended first, or was stopped only after its temporary had gone.
  bool stop_while_writing(const std::string &dir) {
    while (!temporary_in(dir)) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        done_ = true;
        return false;
      }
      usleep(200);
    }
    kill(pid_, SIGSTOP);
    int st = 0;
    waitpid(pid_, &st, WUNTRACED);
    return WIFSTOPPED(st) && temporary_in(dir);
  }
  void signal_and_continue(int sig) {
    if (sig) kill(pid_, sig);
    kill(pid_, SIGCONT);
  }
  int wait() {
    if (!done_) waitpid(pid_, &status_, 0);
    done_ = true;
    return status_;
  }
  static bool temporary_in(const std::string &dir) {
    for (const std::string &n : vxtest::entries(dir))
      if (n.size() == 15 && n.compare(0, 3, "vx-") == 0 && n.compare(11, 4, ".tmp") == 0) return true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool done_ = false;
};

// Large enough that the run is still writing when the test looks.
const size_t kLarge = 48u << 20;

struct SignalRow {
  int sig;
  const char *name;
};

void PrintTo(const SignalRow &r, std::ostream *os) { *os << r.name; }

class Signals : public testing::TestWithParam<SignalRow> {};

// Every signal that ends the process by default removes the temporary and leaves
// the old output; SIGXFSZ (of a file-size limit) is ignored, and the run ends as
// if it had not come.
TEST_P(Signals, SentWhileALargeOutputIsWritten) {
  const SignalRow row = GetParam();
#ifdef VX_ASAN
  // vx leaves a signal that someone else handles to them.
  if (row.sig == SIGSEGV || row.sig == SIGBUS || row.sig == SIGFPE || row.sig == SIGTRAP)
    GTEST_SKIP() << "AddressSanitizer handles this signal in this build";
#endif
  TempDir dir, logs;
  const Bytes big = vxtest::random_bytes(kLarge, 21);
  vxtest::write_file(dir.file("big"), big);
  vxtest::write_file(dir.file("out"), Bytes{'o', 'l', 'd'});
  Running run({"-cf", "big", "out"}, dir.path(), logs.file("log"));
  ASSERT_TRUE(run.stop_while_writing(dir.path())) << "the run ended before it could be caught writing";
  run.signal_and_continue(row.sig);
  const int st = run.wait();
  EXPECT_EQ(vxtest::entries(dir.path()), (std::set<std::string>{"big", "out"}));
  if (row.sig == SIGXFSZ) {
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << str(vxtest::read_file(logs.file("log")));
    EXPECT_EQ(vxtest::read_file(dir.file("out")).size(), 256u * (kLarge / 128 + 1));
    return;
  }
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == row.sig) << "status " << st;
  EXPECT_EQ(str(vxtest::read_file(dir.file("out"))), "old");
}

INSTANTIATE_TEST_SUITE_P(Table, Signals,
                         testing::Values(SignalRow{SIGHUP, "HUP"}, SignalRow{SIGINT, "INT"}, SignalRow{SIGQUIT, "QUIT"},
                                         SignalRow{SIGILL, "ILL"}, SignalRow{SIGTRAP, "TRAP"},
                                         SignalRow{SIGABRT, "ABRT"}, SignalRow{SIGBUS, "BUS"}, SignalRow{SIGFPE, "FPE"},
                                         SignalRow{SIGUSR1, "USR1"}, SignalRow{SIGSEGV, "SEGV"},
                                         SignalRow{SIGUSR2, "USR2"}, SignalRow{SIGPIPE, "PIPE"},
                                         SignalRow{SIGALRM, "ALRM"}, SignalRow{SIGTERM, "TERM"},
                                         SignalRow{SIGSTKFLT, "STKFLT"}, SignalRow{SIGXCPU, "XCPU"},
                                         SignalRow{SIGVTALRM, "VTALRM"}, SignalRow{SIGPROF, "PROF"},
                                         SignalRow{SIGIO, "IO"}, SignalRow{SIGPWR, "PWR"}, SignalRow{SIGSYS, "SYS"},
                                         SignalRow{SIGRTMIN + 1, "RTMIN_1"}, SignalRow{SIGRTMAX, "RTMAX"},
                                         SignalRow{SIGXFSZ, "XFSZ"}),
                         [](const testing::TestParamInfo<SignalRow> &info) { return std::string(info.param.name); });

// The final rename fails when the target has become a directory meanwhile: the
// run warns, and neither the temporary nor any change is left. Whether the name
// was free or an existing file when the output was opened.
TEST(FinalRename, FailingLeavesNoTemporary) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an existing file" : "to a new name");
    TempDir dir, logs;
    vxtest::write_file(dir.file("big"), vxtest::random_bytes(kLarge, 22));
    if (existed) vxtest::write_file(dir.file("out"), Bytes{'o', 'l', 'd'});
    Running run({existed ? "-cf" : "-c", "big", "out"}, dir.path(), logs.file("log"));
    ASSERT_TRUE(run.stop_while_writing(dir.path())) << "the run ended before it could be caught writing";
    std::remove(dir.file("out").c_str());
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    run.signal_and_continue(0);
    const int st = run.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << "status " << st;
    const std::string log = str(vxtest::read_file(logs.file("log")));
    EXPECT_NE(log.find(fcode_warning("Can't write ", "out", "Is a directory")), std::string::npos) << log;
    EXPECT_EQ(vxtest::entries(dir.path()), (std::set<std::string>{"big", "out"}));
    EXPECT_TRUE(vxtest::entries(dir.file("out")).empty());
  }
}

// An image encoded again makes an image of an image: a note says so, for an image
// as vx wrote it and one damaged; a file that is no image has none.
TEST(Existing, AnImageEncodedAgainSaysSo) {
  TempDir dir;
  const Material &m = material();
  const struct {
    const char *name;
    Bytes bytes;
    bool note;
  } table[] = {{"i.vx", m.image, true}, {"bad.vx", m.damaged, true}, {"plain", m.plain, false}};
  for (const auto &t : table) {
    SCOPED_TRACE(t.name);
    vxtest::write_file(dir.file(t.name), t.bytes);
    const vxtest::Run r = vxtest::run_vx(std::string("-c ") + t.name + " out.vx", dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string note = std::string("Note: ") + t.name +
                             " is a vx image: this makes an image of the image (vx -d restores the file it was made "
                             "of)\n";
    EXPECT_EQ(r.err, t.note ? note : "");
    std::remove(dir.file("out.vx").c_str());
  }
}

// ---------------------------------------------------------------- names swapped between look and use

// What the seam puts under the target's name once the output has opened it: a
// link to `swap_link`, or the file `swap_file` renamed over it.
std::string swap_link, swap_file;
void swap_name(const char *target) {
  if (!swap_link.empty()) {
    unlink(target);
    if (symlink(swap_link.c_str(), target) != 0) ADD_FAILURE() << "symlink";
  } else if (std::rename(swap_file.c_str(), target) != 0) {
    ADD_FAILURE() << "rename";
  }
}

struct Swapped {
  Zplat_out out;
  bool opened = false, committed = false;
  std::string reason;
};

// Opens an output over `name` (expecting the file there, when `expect`), lets the
// seam swap the name, and writes and commits "new".
Swapped write_through_swap(const std::string &name, const Zplat_expect *expect) {
  Swapped s;
  zplat_forget_reasons();
  zplat_set_replace_seam(swap_name);
  s.opened = zplat_out_open(s.out, name.c_str(), nullptr, expect);
  zplat_set_replace_seam(nullptr);
  if (!s.opened) return s;
  std::fputs("new", s.out.f);
  s.committed = zplat_out_commit(s.out);
  s.reason = zplat_reason(ZPLAT_WRITE);
  return s;
}

// The owner and mode a replaced file keeps come from the file opened: a name swapped
// after that for a link to a set-user-ID program gives the new file neither its
// owner nor its mode, and the link is not followed to replace the program.
TEST(Race, OwnerAndModeComeFromTheFileOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file another owner and make a set-user-ID program";
  TempDir dir;
  const std::string out = dir.file("out.vx"), prog = dir.file("prog");
  vxtest::write_file(out, Bytes{'o', 'l', 'd'});
  ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  vxtest::write_file(prog, Bytes{'p', 'r', 'o', 'g'});
  ASSERT_EQ(chmod(prog.c_str(), 04755), 0);
  swap_link = prog;
  Swapped s = write_through_swap(out, nullptr);
  swap_link.clear();
  ASSERT_TRUE(s.opened);
  EXPECT_FALSE(s.committed);
  EXPECT_EQ(s.reason, "Another file took its name while vx ran");
  struct stat st;
  ASSERT_EQ(lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(prog.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(str(vxtest::read_file(prog)), "prog");
  EXPECT_EQ(vxtest::entries(dir.path()), (std::set<std::string>{"out.vx", "prog"}));
}

// With the name left alone the same run replaces the file, which keeps the owner
// and mode it had when it was opened.
TEST(Race, AReplacedFileKeepsTheOwnerAndModeOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file another owner";
  TempDir dir;
  const std::string out = dir.file("out.vx");
  vxtest::write_file(out, Bytes{'o', 'l', 'd'});
  ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  Zplat_out o;
  ASSERT_TRUE(zplat_out_open(o, out.c_str(), nullptr));
  // A change of mode after the open is a second look vx does not take.
  ASSERT_EQ(chmod(out.c_str(), 04755), 0);
  std::fputs("new", o.f);
  ASSERT_TRUE(zplat_out_commit(o));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(str(vxtest::read_file(out)), "new");
}

// A file that takes the name of the image being refreshed while the refresh runs is
// not replaced: the output expected the image it opened.
TEST(Race, AFileThatTookTheNameIsNotReplaced) {
  TempDir dir;
  const std::string img = dir.file("a.vx"), other = dir.file("other");
  vxtest::write_file(img, Bytes{'i', 'm', 'g'});
  vxtest::write_file(other, Bytes{'o', 't', 'h', 'e', 'r'});
  // A second link keeps the image's inode from going to a file made later.
  ASSERT_EQ(link(img.c_str(), dir.file("kept").c_str()), 0);
  std::FILE *in = nullptr;
  Zplat_expect e;
  e.set = true;
  ASSERT_TRUE(zplat_existing(img.c_str(), in, e.id) == ZPLAT_FILE && in);
  swap_file = other;
  Swapped s = write_through_swap(img, &e);
  swap_file.clear();
  std::fclose(in);
  ASSERT_TRUE(s.opened);
  EXPECT_FALSE(s.committed);
  EXPECT_EQ(s.reason, "Another file took its name while vx ran");
  EXPECT_EQ(str(vxtest::read_file(img)), "other");
  EXPECT_EQ(vxtest::entries(dir.path()), (std::set<std::string>{"a.vx", "kept"}));
  // Swapped before the output is opened, the name is refused at once.
  vxtest::write_file(other, Bytes{'t', 'w', 'o'});
  ASSERT_EQ(std::rename(other.c_str(), img.c_str()), 0);
  Zplat_out o;
  EXPECT_FALSE(zplat_out_open(o, img.c_str(), nullptr, &e));
  EXPECT_EQ(zplat_reason(ZPLAT_CREATE), "Another file took its name while vx ran");
  EXPECT_EQ(str(vxtest::read_file(img)), "two");
}

// A warning after progress lines on a terminal starts on a line of its own.
TEST(Terminal, WarningAfterProgressOnALineOfItsOwn) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1), which gives the run a terminal, is missing";
  TempDir dir;
  vxtest::write_file(dir.file("f"), material().plain);
  const vxtest::Run r = vxtest::run_shell(
      "script -qec " + shell_quoted(shell_quoted(VX_BINARY) + " -c f /dev/full") + " /dev/null", dir.path());
  // The terminal shows a newline as "\r\n"; the warning is compared up to the file's name.
  const std::string full = fcode_warning("Can't write ", "/dev/full");
  const std::string w = full.substr(0, full.find("/dev/full") + std::strlen("/dev/full"));
  EXPECT_NE(r.out.find("%\r\n" + w), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("%" + w), std::string::npos) << r.out;
}
}  // namespace

// Inputs that cannot be read at an offset and outputs that cannot be written at one
// go through scratch files: memory stays bounded (here 200 MB, which memory alone
// would have held three times over).
TEST(Memory, PipesAndDevicesStayBounded) {
  if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time, which tells a run's peak memory, is missing";
  TempDir dir, tmp;
  const vxtest::Run r = vxtest::run_bash(
      {{"VX", VX_BINARY}, {"TMPDIR", tmp.path()}},
      "head -c 200000000 /dev/urandom > big && "
      "/usr/bin/time -f %M -o m1 \"$VX\" -c big /dev/null > /dev/null && "
      "cat big | /usr/bin/time -f %M -o m2 \"$VX\" -c /dev/stdin big.vx > /dev/null && "
      "cat big.vx | /usr/bin/time -f %M -o m3 \"$VX\" -d /dev/stdin big.out > /dev/null && cmp big big.out",
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
#ifdef VX_ASAN
  // The sanitizer's shadow memory and quarantine come on top of what vx takes.
  const unsigned long bound = 256u * 1024;
#else
  const unsigned long bound = 128u * 1024;
#endif
  for (const char *m : {"m1", "m2", "m3"}) {
    const std::string kb = str(vxtest::read_file(dir.file(m)));
    EXPECT_LE(std::stoul(kb), bound) << m << ": peak " << kb << " KiB";
  }
  EXPECT_TRUE(everything_in(tmp.path()).empty()) << "left in TMPDIR";
}
