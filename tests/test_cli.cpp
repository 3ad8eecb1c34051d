// The command line and the whole-file driver, mostly through the real vx binary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "vxtest.h"
#include "zdrive.h"
#include "zgeneral.h"
#include "zperem.h"
#include "zperem_cli.h"
#include "zgeom.h"
#include "zplat.h"
#include "zrsco.h"
#include "zrun.h"

using namespace vxtest;

namespace {
using vxtest::fcode_warning;
// Compared with the whole of standard output, so the two leading line feeds and the one at the end
// count as much as the words.
const std::string usage =
    "\n\nReed-Solomon(255,140) coding-decoding ver 1.00."
    "\n  Use: vx option filename1 filename2"
    "\n  option -c coding"
    "\n         -d decoding"
    "\n  filename1 - input file name"
    "\n  filename2 - output file name ( not necessary )"
    "\n  Sample: vx -c a.a b.b"
    "\n";

// Lets a test notice a stray file: a temporary left behind, or an output made by a run that should
// have refused, raises the count.
size_t files_in(const std::string &dir) { return entries_in(dir); }
}  // namespace

// Mode 0 stands for usage, 1 for coding, 2 for decoding. The letter right behind the dash decides,
// in either case, so "-Code" is coding and "-dx" decoding, and an input name must follow. "-D a b
// c" still gives 2: surplus names are not judged here but refused later in the run.
TEST(Options, ModeTable) {
  struct Case {
    std::vector<std::string> args;
    int mode;
  } cases[] = {
      {{"vx"}, 0},           {{"vx", "-c"}, 0},          {{"vx", "c", "a.a"}, 0},  {{"vx", "-", "a.a"}, 0},
      {{"vx", "-x", "a.a"}, 0}, {{"vx", "", "a.a"}, 0},  {{"vx", "-c", "a.a"}, 1}, {{"vx", "-C", "a.a"}, 1},
      {{"vx", "-Code", "a.a"}, 1}, {{"vx", "-d", "a"}, 2}, {{"vx", "-D", "a", "b", "c"}, 2}, {{"vx", "-dx", "a"}, 2},
  };
  for (const Case &t : cases) {
    // The pointers lead into the strings of t.args, which outlive the call. The null pointer
    // behind them closes the array as in a real main() and is not part of the count passed on.
    std::vector<char *> argv;
    for (const std::string &a : t.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(zperem_mode(static_cast<int>(t.args.size()), argv.data()), t.mode) << t.args.size();
  }
}

// Coding turns each "." of the path into "_", directories included, and appends ".vx". Decoding
// drops three characters from the end and turns the last "_" into ".": "a_a.vx" gives "a.a", while
// "report_2.txt", which never was a coded name, gives "report.2.". A "_" in a directory can be the
// one turned, as in "d_1\ab.vx". Names with no "_", or with one only at the very start, get ".out"
// appended instead.
TEST(Names, DerivedForCodingAndDecoding) {
  struct Case {
    std::string in, coded, decoded;
  } cases[] = {
      {"a.a", "a_a.vx", "a.a.out"},
      {"a_a.vx", "a_a_vx.vx", "a.a"},
      {"report_2.txt", "report_2_txt.vx", "report.2."},
      {"report_2_txt.vx", "report_2_txt_vx.vx", "report_2.txt"},
      {"noext", "noext.vx", "noext.out"},
      {"noext.vx", "noext_vx.vx", "noext.vx.out"},
      {"..\\in\\a.a", "__\\in\\a_a.vx", "..\\in\\a.a.out"},
      {"_abc.vx", "_abc_vx.vx", "_abc.vx.out"},
      {"a_b.c", "a_b_c.vx", "a_b.c.out"},
      {"x_y.abc", "x_y_abc.vx", "x.y."},
      {"d_1\\ab.vx", "d_1\\ab_vx.vx", "d.1\\ab"},
      {"", ".vx", ".out"},
  };
  // Both functions get the same input. The two expected names are separate answers, not a round
  // trip.
  for (const Case &t : cases) {
    EXPECT_EQ(zperem_name_code(t.in.c_str()), t.coded) << t.in;
    EXPECT_EQ(zperem_name_decode(t.in.c_str()), t.decoded) << t.in;
  }
}

// Names are not cut, whatever their length; UTF-8 names follow the same rules, as
// neither "." nor "_" is part of a longer character.
TEST(Names, LongAndUtf8Names) {
  // The name comes to 4000 + 1 + 250 + 4 + 100 = 4355 characters, more than Linux takes as a path.
  // That does no harm, as the functions work on the text alone and no file is opened.
  const std::string dir(4000, 'd');
  const std::string longname = dir + "/" + std::string(250, 'a') + "_b.c" + std::string(100, 'z');
  const std::string coded = zperem_name_code(longname.c_str());
  EXPECT_EQ(coded, dir + "/" + std::string(250, 'a') + "_b_c" + std::string(100, 'z') + ".vx");
  // The round trip works because the last "_" of the coded name is the one that was a ".". The
  // earlier "_" in front of the "b" was there from the start and stays. A name with two dots would
  // get just its last one back.
  EXPECT_TRUE(zperem_name_decode(coded.c_str()) == longname);
  EXPECT_EQ(zperem_name_decode(std::string(400, 'q').c_str()), std::string(400, 'q') + ".out");
  struct Case {
    std::string in, coded, decoded;
  } cases[] = {
      {"M\xC3\xBCller.pdf", "M\xC3\xBCller_pdf.vx", "M\xC3\xBCller.pdf.out"},
      {"\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF.txt", "\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF_txt.vx",
       "\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF.txt.out"},
      {"\xE5\x86\x99\xE7\x9C\x9F_zip.vx", "\xE5\x86\x99\xE7\x9C\x9F_zip_vx.vx", "\xE5\x86\x99\xE7\x9C\x9F.zip"},
  };
  for (const Case &t : cases) {
    EXPECT_EQ(zperem_name_code(t.in.c_str()), t.coded) << t.in;
    EXPECT_EQ(zperem_name_decode(t.in.c_str()), t.decoded) << t.in;
  }
}

// The input file exists, so it is the option, or the lack of a name behind it, that brings up the
// usage text. That text goes to standard output with status 1, apart from warnings, which go to
// standard error with status 2.
TEST(Cli, UsageWithoutAUsableOption) {
  TempDir d;
  write_file(d.file("a.a"), random_bytes(10, 1));
  for (const char *args : {"", "-c", "c a.a", "- a.a", "-x a.a", "'' a.a", "-"}) {
    Outcome r = run_vx(args, d.path());
    EXPECT_EQ(r.out, usage) << args;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(files_in(d.path()), 1u);  // nothing created
}

TEST(Cli, EncodeAndDecodeWithDerivedNames) {
  TempDir d;
  Bytes in = random_bytes(1000, 2);
  write_file(d.file("a.a"), in);
  Outcome c = run_vx("-Code a.a", d.path());
  EXPECT_EQ(c.status, 0);
  // The 1000 bytes make 8 blocks of 128, and the percentage is that of the bytes ahead of the
  // block: 0, 128 * 100 / 1000 = 12, and so on up to 896 * 100 / 1000 = 89. Hence the text ends at
  // 89 and not at 100.
  EXPECT_EQ(c.out, "\rCode 00%\rCode 12%\rCode 25%\rCode 38%\rCode 51%\rCode 64%\rCode 76%\rCode 89%");
  EXPECT_EQ(c.err, "");
  // 256 rows of 512 columns. The 8 data columns and the header need far fewer, but short inputs
  // share this size: the tests below get it for 3000 bytes and for none.
  EXPECT_EQ(read_file(d.file("a_a.vx")).size(), 131072u);
  // With the original gone, the comparison below can succeed only if decoding wrote the file anew.
  std::remove(d.file("a.a").c_str());
  Outcome r = run_vx("-D a_a.vx", d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(d.file("a.a")), in);
  std::string expected;
  // The same eight percentages as in coding, with both counters at zero since the image is
  // undamaged.
  for (const char *p : {"00", "12", "25", "38", "51", "64", "76", "89"})
    expected += std::string("\rDecode ") + p + "%  Error corrected=0  Non correctable block=0";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(files_in(d.path()), 2u);  // no temporary left behind
}

// A glob that matches three files gives -c three names: taking the second as the
// output would replace a file with the image of the first. Refused, and so is a
// third name after -d; nothing is written either way.
TEST(Cli, MoreThanTwoNamesAreRefused) {
  TempDir d;
  const Bytes photos[] = {random_bytes(5000, 30), random_bytes(6000, 31), random_bytes(7000, 32)};
  for (int i = 0; i < 3; ++i) write_file(d.file("IMG_000" + std::to_string(i + 1) + ".JPG"), photos[i]);
  const std::string reason =
      "-c and -d take one input and one output name (a * that matches more files gives more): for many files use a "
      "loop, see man vx";
  struct Case {
    std::string args, extra;
  } cases[] = {{"-c IMG_*.JPG", "IMG_0003.JPG"}, {"-d IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG", "IMG_0003.JPG"},
               {"-C a b c d", "c"}};
  for (const Case &c : cases) {
    // Goes through the shell because the shell has to expand the "*". It does so in sorted order,
    // which makes IMG_0003.JPG the third name. In the last case none of the names exists, and
    // still the complaint is about the surplus "c": names are counted before a file is opened.
    const Outcome r = run_shell(shell_quoted(VX_BINARY) + " " + c.args, d.path());
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, fcode_warning("One file at a time, not also ", c.extra, reason)) << c.args;
    EXPECT_EQ(files_in(d.path()), 3u) << c.args;
    // The number of files would not change if one photo were overwritten, so the contents are
    // compared as well.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(d.file("IMG_000" + std::to_string(i + 1) + ".JPG")), photos[i]);
  }
}

TEST(Cli, ExplicitOutput) {
  TempDir d;
  Bytes in = random_bytes(5000, 3);
  write_file(d.file("a.a"), in);
  EXPECT_EQ(run_vx("-c a.a b.b", d.path()).status, 0);
  EXPECT_TRUE(file_exists(d.file("b.b")));
  EXPECT_FALSE(file_exists(d.file("a_a.vx")));
  EXPECT_EQ(run_vx("-d b.b back", d.path()).status, 0);
  EXPECT_EQ(read_file(d.file("back")), in);
  // Default decoding names that append ".out".
  std::rename(d.file("b.b").c_str(), d.file("noext.vx").c_str());
  // The image is the same one under a new name. With no "_" in it there is no "." to restore, so
  // decoding falls back to ".out".
  EXPECT_EQ(run_vx("-d noext.vx", d.path()).status, 0);
  EXPECT_EQ(read_file(d.file("noext.vx.out")), in);
  std::rename(d.file("noext.vx").c_str(), d.file("a_b.c").c_str());
  EXPECT_EQ(run_vx("-d a_b.c", d.path()).status, 0);
  EXPECT_EQ(read_file(d.file("a_b.c.out")), in);
}

// Input and output are one file, so the input has to be read in full before the output takes its
// place. If it were cut or replaced earlier, the decoded bytes could not equal the original.
TEST(Cli, SameFileForInputAndOutput) {
  TempDir d;
  Bytes in = random_bytes(3000, 4);
  write_file(d.file("f"), in);
  // 0640 differs from the 0644 a new file gets under the common umask 022, so kept permissions can
  // be told from fresh ones.
  chmod(d.file("f").c_str(), 0640);
  EXPECT_EQ(run_vx("-c f f", d.path()).status, 0);
  EXPECT_EQ(read_file(d.file("f")).size(), 131072u);
  struct stat st;
  ASSERT_EQ(stat(d.file("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its permissions
  EXPECT_EQ(run_vx("-d f f", d.path()).status, 0);
  EXPECT_EQ(read_file(d.file("f")), in);
  EXPECT_EQ(files_in(d.path()), 1u);
}

TEST(Cli, NewFilesGetTheUmaskPermissions) {
  TempDir d;
  write_file(d.file("a"), random_bytes(10, 5));
  // The umask belongs to the process, so it is set in the very shell that starts the program. A
  // new file then gets 0666 without the bits of 027, which is 0640.
  EXPECT_EQ(run_shell("umask 027 && '" + std::string(VX_BINARY) + "' -c a out", d.path()).status, 0);
  struct stat st;
  ASSERT_EQ(stat(d.file("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Cli, EmptyInput) {
  TempDir d;
  write_file(d.file("e"), Bytes());
  Outcome c = run_vx("-c e e.vx", d.path());
  EXPECT_EQ(c.status, 0);
  // No data blocks, hence no progress line at all. The image still has its full smallest size, and
  // from it decoding makes an empty file rather than none.
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(read_file(d.file("e.vx")).size(), 131072u);
  Outcome r = run_vx("-d e.vx e.out", d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_exists(d.file("e.out")));
  EXPECT_TRUE(read_file(d.file("e.out")).empty());
}

TEST(Cli, MissingInputWarnsAndCreatesNothing) {
  TempDir d;
  Outcome r = run_vx("-c missing.a", d.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fcode_warning("Can't open ", "missing.a", "No such file or directory"));
  EXPECT_EQ(files_in(d.path()), 0u);
  // The warning names the input that could not be opened, not the output name "missing.a" that
  // would be derived from it.
  Outcome dr = run_vx("-d missing_a.vx", d.path());
  EXPECT_EQ(dr.status, 2);
  EXPECT_EQ(dr.err, fcode_warning("Can't open ", "missing_a.vx", "No such file or directory"));
}

TEST(Cli, OutputThatCannotBeCreated) {
  TempDir d;
  write_file(d.file("a"), random_bytes(100, 6));
  // Missing directories are not created on the way to the output. The name was given by the user,
  // so the system's reason stands without further advice.
  Outcome r = run_vx("-c a nodir/out", d.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, fcode_warning("Can't create ", "nodir/out", "No such file or directory"));
}

TEST(Cli, UncorrectableBlocksStillWriteTheOutput) {
  TempDir d;
  Bytes in = random_bytes(2000, 7);
  write_file(d.file("a"), in);
  ASSERT_EQ(run_vx("-c a a.vx", d.path()).status, 0);
  // The image is 512 columns wide, so offset 2 * j * 512 + 4 is column 4 of row 2j. The rows hit
  // run from 0 to 198, all within the 255 symbols of the codeword, and j + 1 is never zero, so
  // each XOR changes its byte. That makes 100 wrong symbols where the code corrects 57.
  Bytes img = read_file(d.file("a.vx"));
  // 100 wrong bytes in every second row: no burst, and beyond the bound.
  for (size_t j = 0; j < 100; ++j) img[2 * j * 512 + 4] ^= static_cast<unsigned char>(j + 1);
  write_file(d.file("a.vx"), img);
  Outcome r = run_vx("-d a.vx out", d.path());
  // Status 3 says that the output was written but is not all right. It keeps its full length, as
  // the other blocks are still worth having.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(d.file("out")).size(), in.size());
  EXPECT_NE(r.out.find("Non correctable block=1"), std::string::npos);
}

TEST(Cli, DevicesAreWrittenDirectly) {
  TempDir d;
  write_file(d.file("a"), random_bytes(100, 8));
  // Nothing can be read back from /dev/null, so the status and the silent error stream are all
  // there is to check.
  Outcome r = run_vx("-c a /dev/null", d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Every block decodes, but to other bytes than the file's: the digest tells, with
// a note and status 3.
TEST(Cli, RestoreThatMissesTheDigest) {
  TempDir d;
  const Bytes plain = random_bytes(30000, 41);
  write_file(d.file("plain"), plain);
  ASSERT_EQ(run_vx("-c plain image", d.path()).status, 0);
  Bytes img = read_file(d.file("image"));
  const z_ui32 kper = zgeom_depth(plain.size());
  unsigned char col[300] = {0};
  // Column 0 is the header, so column 9 holds block 9, bytes 1024 to 1151 of the text.
  zgeom_gather(img.data(), kper, 9, col);
  col[0] ^= 1;
  Z_rsco rsc(128);
  // Computes the checksums and the parity anew over the changed 128 data bytes. The column is then
  // a codeword whose checksums match too, so neither the decoder nor the block check can object.
  // If the old checksums stayed, the block would count as failed and the digest would not be what
  // is tested.
  ASSERT_EQ(rsc.code(col), 0);
  zgeom_scatter(col, img.data(), kper, 9);
  write_file(d.file("image"), img);
  const Outcome r = run_vx("-d image out", d.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Note: digest differs: every block decoded, but the restored bytes are not those the image was made "
                   "of\n");
  // 30000 bytes make 235 blocks. The last starts at 234 * 128 = 29952, which gives 99%. Both
  // counters stay at zero, so the note and the status are the only signs that the bytes differ.
  EXPECT_EQ(last_line(r.out), "Decode 99%  Error corrected=0  Non correctable block=0");
}

// A warning says why, on a line of its own behind it: the system's reason, and
// what to do where that is not plain.
TEST(Warnings, SayWhy) {
  TempDir d;
  write_file(d.file("f"), random_bytes(1000, 12));
  ASSERT_EQ(mkdir(d.file("trip.2023").c_str(), 0755), 0);
  write_file(d.file("trip.2023/a.txt"), random_bytes(1000, 13));
  // A default name made of a path with dots: its directories are other ones.
  Outcome r = run_vx("-c ./trip.2023/a.txt", d.path());
  EXPECT_EQ(r.status, 2);
  // Both the "." in front and the one in "trip.2023" were turned into "_", so the derived path
  // leads into a directory that does not exist. The longer reason belongs to derived names alone.
  EXPECT_EQ(r.err, fcode_warning("Can't create ", "_/trip_2023/a_txt.vx",
                                 "No such file or directory: the default output name has \"_\" for every \".\" of "
                                 "the path, in the names of directories too: give the output name"));
  // The same name given explicitly is the user's own: the system's reason alone.
  r = run_vx("-c trip.2023/a.txt _/trip_2023/a_txt.vx", d.path());
  EXPECT_EQ(r.err, fcode_warning("Can't create ", "_/trip_2023/a_txt.vx", "No such file or directory"));
  ASSERT_EQ(run_vx("-c f f.vx", d.path()).status, 0);
  r = run_vx("-d f.vx .", d.path());
  EXPECT_EQ(r.err, fcode_warning("Can't create ", ".", "Is a directory"));
  // The checks above have run by this point. What is skipped is the read-only case.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a read-only file system";
  // unshare -m gives the command a mount namespace of its own, so the tmpfs is not seen outside
  // and goes away with it. The path of the program is quoted twice, as two shells read it one
  // after the other.
  r = run_shell("mkdir ro && unshare -m sh -c " +
                    shell_quoted("mount -t tmpfs -o ro tmpfs ro && " + shell_quoted(VX_BINARY) + " -c f ro/f.vx"),
                d.path());
  // The word "mount" in the error text tells a refused mount from a warning of the program, so a
  // restricted environment skips the case instead of failing it.
  if (r.err.find("mount") != std::string::npos) GTEST_SKIP() << "cannot mount in a namespace of its own: " << r.err;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, fcode_warning("Can't create ", "ro/f.vx", "Read-only file system"));
}

// A log of both streams (cron mails one) gets warnings and notes on lines of their
// own, not glued to the last progress line, as a terminal does.
TEST(Warnings, OnLinesOfTheirOwnInALogOfBothStreams) {
  TempDir d;
  // Far more than "ulimit -f 100" allows below, whether the shell counts in 512 bytes (51200) or
  // in 1024 (102400). The image is made before the limit is set, as it is larger still.
  write_file(d.file("f"), random_bytes(400000, 14));
  ASSERT_EQ(run_vx("-c f f.vx", d.path()).status, 0);
  // In a shell of its own: the helper's redirections of the streams come behind.
  auto in_shell = [&](const std::string &cmd) { return run_shell("sh -c " + shell_quoted(cmd), d.path()); };
  Outcome r = in_shell("ulimit -f 100 && " + shell_quoted(VX_BINARY) + " -d f.vx out > log 2>&1");
  // Writing past the limit also raises SIGXFSZ, which by default ends the process. Status 2 and a
  // "File too large" warning therefore need a program that outlives the signal.
  EXPECT_EQ(r.status, 2);
  std::string log = vxtest::read_text(d.file("log"));
  EXPECT_NE(log.find("Non correctable block=0\n" + fcode_warning("Can't write ", "out", "File too large")),
            std::string::npos)
      << log;
  // Standard error alone in a file: the progress lines stay as they are.
  r = in_shell("ulimit -f 100 && " + shell_quoted(VX_BINARY) + " -d f.vx out > log 2> err");
  log = vxtest::read_text(d.file("log"));
  EXPECT_EQ(log.substr(log.size() - 2), "=0") << "the last progress line ends without a new line";
  // A note: the image cut short by a few bytes of its filler row.
  Bytes img = read_file(d.file("f.vx"));
  // The last row is filler and far longer than 10 bytes, so no symbol of a codeword is lost. The
  // restore is complete with status 0, and the cut is worth just a note.
  img.resize(img.size() - 10);
  write_file(d.file("cut.vx"), img);
  r = in_shell(shell_quoted(VX_BINARY) + " -d cut.vx back > log 2>&1");
  EXPECT_EQ(r.status, 0);
  log = vxtest::read_text(d.file("log"));
  EXPECT_NE(log.find("Non correctable block=0\nNote: "), std::string::npos) << log;
}

// The names Windows opens as devices wherever they are, whatever follows them.
TEST(Names, WindowsDevices) {
  // What counts is the last part of the path, up to its first ".", without trailing spaces and in
  // either case; a drive letter may stand in front. COM and LPT need one digit from 1 to 9, and
  // the superscript digits count too: the bytes C2 B9 and C2 B3 are the UTF-8 forms of superscript
  // 1 and 3.
  const char *const devices[] = {"nul",       "NUL",         "nul.txt",     "Nul.tar.gz", "con",        "CON.vx",
                                 "prn.doc",   "aux.h",       "AUX .h",      "com1.log",   "COM9",       "lpt1",
                                 "LPT9.x",    "nul.",        "nul ",        "con  .txt",  "dir/nul.txt", "c:\\a\\aux.c",
                                 "d:con",     "conin$",      "CONOUT$.x",   "com\xC2\xB9.txt", "LPT\xC2\xB3"};
  // Near misses: a digit 0 or two digits, a device name that is a directory or an extension, more
  // letters before or behind. C2 B4 is an acute accent, the character right after superscript 3.
  const char *const files[] = {"null",  "nul_txt.vx", "con1",    "com0",   "com10", "lpt",   "comx.txt", "a.nul",
                               "xnul",  "nul/a.txt",  "nul_h",   "auxh",   "prn_",  "",      "COM\xC2\xB4",
                               "_nul", "con_txt.vx", "con-1.txt"};
  for (const char *d : devices) EXPECT_TRUE(zplat_windows_device(d)) << d;
  for (const char *f : files) EXPECT_FALSE(zplat_windows_device(f)) << f;
  // Here they are files like any other.
  for (const char *d : devices) EXPECT_FALSE(zplat_names_device(d)) << d;
}

// Every status comes from what a run came to, in one place.
TEST(Run, StatusOfEachOutcome) {
  // Each set of findings differs from the clean one in a single respect, so a wrong status points
  // to its cause. A warning outranks findings: a decoding that lost a block and was also warned
  // about gives 2, not 3. Corrected errors give 0 after decoding or refreshing but 4 after a test,
  // which leaves the image as damaged as it was.
  Zrun_findings clean, corrected, lost, guessed, differs, cut;
  corrected.corrected = 3;
  corrected.corrected_blocks = 1;
  lost.lost = 1;
  guessed.guessed = true;
  differs.digest_differs = true;
  cut.cut_off = 256;
  struct Case {
    Zrun_mode mode;
    Zrun_end end;
    bool decoded;
    Zrun_findings found;
    int status;
  } cases[] = {
      {ZRUN_CODE, ZRUN_DONE, false, clean, 0},        {ZRUN_CODE, ZRUN_SHOWN_USAGE, false, clean, 1},
      {ZRUN_CODE, ZRUN_WARNED, false, clean, 2},      {ZRUN_DECODE, ZRUN_DONE, true, clean, 0},
      {ZRUN_DECODE, ZRUN_DONE, true, corrected, 0},   {ZRUN_DECODE, ZRUN_DONE, true, lost, 3},
      {ZRUN_DECODE, ZRUN_DONE, true, guessed, 3},     {ZRUN_DECODE, ZRUN_DONE, true, differs, 3},
      {ZRUN_DECODE, ZRUN_WARNED, true, lost, 2},      {ZRUN_TEST, ZRUN_DONE, true, clean, 0},
      {ZRUN_TEST, ZRUN_DONE, true, corrected, 4},     {ZRUN_TEST, ZRUN_DONE, true, cut, 4},
      {ZRUN_TEST, ZRUN_DONE, true, lost, 3},          {ZRUN_TEST, ZRUN_WARNED, false, clean, 2},
      {ZRUN_REFRESH, ZRUN_DONE, true, corrected, 0},  {ZRUN_REFRESH, ZRUN_DONE, true, lost, 3},
      {ZRUN_REFRESH, ZRUN_WARNED, true, corrected, 2},
  };
  int i = 0;
  for (const Case &c : cases) {
    // Made anew for each case, so nothing carries over from the one before.
    Zrun r;
    r.mode = c.mode;
    r.end = c.end;
    r.decoded = c.decoded;
    r.found = c.found;
    EXPECT_EQ(zrun_status(r), c.status) << "case " << i++;
  }
}

// ---------------------------------------------------------------- the driver in-process

namespace {
// Runs the driver within the test process, which the real program would not allow: the memory
// refusals are set in this process. Returns what went to standard error; the progress text is
// caught as well and dropped. rc becomes 0 for a finished run and Z_FAIL for any other end.
std::string fcode_warnings(Z_perem &z, const std::string &in, const std::string &out, int flg, z_ui16 &rc) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  rc = zdrive_fcode(z, in.c_str(), out.c_str(), static_cast<z_ui8>(flg)).end == ZRUN_DONE ? 0 : Z_FAIL;
  testing::internal::GetCapturedStdout();
  return testing::internal::GetCapturedStderr();
}
}  // namespace

TEST(Driver, MemoryRefusals) {
  TempDir d;
  write_file(d.file("a"), random_bytes(1000, 9));
  Z_perem z;
  z_ui16 rc;
  // The first number is how many regions are still granted, the second how many are refused after
  // them. (0, 1) hits the first request, the input, and (1, 1) the second, the output; (0, 0) ends
  // the refusals. A change in the order in which the driver asks for memory changes which warning
  // appears.
  zplat_refuse_regions(0, 1);  // the input block
  std::string err = fcode_warnings(z, d.file("a"), d.file("o"), 0, rc);
  zplat_refuse_regions(0, 0);
  EXPECT_EQ(rc, 0xFFFF);
  EXPECT_EQ(err, fcode_warning("No memory for  buf ", d.file("a"), "Cannot allocate memory"));
  EXPECT_FALSE(file_exists(d.file("o")));
  zplat_refuse_regions(1, 1);  // the output buffer
  err = fcode_warnings(z, d.file("a"), d.file("o"), 0, rc);
  zplat_refuse_regions(0, 0);
  EXPECT_EQ(rc, 0xFFFF);
  EXPECT_EQ(err, fcode_warning("No memory for output ", d.file("o"), "Cannot allocate memory"));
  EXPECT_FALSE(file_exists(d.file("o")));
  // The same Z_perem again, now with memory granted: two refused runs must leave it fit for use.
  err = fcode_warnings(z, d.file("a"), d.file("o"), 0, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(file_exists(d.file("o")));
}
