// The trace build: every checkpoint of the memory and file routines appends a record.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "zcheck.h"
#include "zfile.h"
#include "zmem.h"

// Exercises allocation, free and a zero-length write from inside a fresh temporary directory,
// because trace.log is looked up relative to the working directory and an older log would spoil
// the exact comparison. Records must appear in call order, so the three completed calls give
// points 1 and 2 each and the refused allocation adds a seventh record. The log is unlinked before
// rmdir, which removes only empty directories.
TEST(Trace, CheckpointsAppendRecords) {
  ASSERT_EQ(trace, 1);
  char tmpl[] = "/tmp/vxtrace.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  void *p = z_alloc(10, 1);
  z_free(p);
  z_fwrite(static_cast<z_pchr>(p), 1, 0, stdout);
  EXPECT_EQ(z_alloc(0xFFFFFFFFu, 1), nullptr);  // the early return skips point 2
  std::ifstream f("trace.log");
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string a = "void z_huge *z_alloc(z_ui32 size,z_ui32 num)";
  const std::string fr = "void z_free(void z_huge *p)";
  const std::string fw = "void z_fwrite(z_pchr p,z_ui16 r,z_ui32 l,FILE *F)";
  auto rec = [](const std::string &name, int pt) { return "\n\n Trace : \n Module=" + name + " Point=" + std::to_string(pt) + " Str=0"; };
  EXPECT_EQ(ss.str(), rec(a, 1) + rec(a, 2) + rec(fr, 1) + rec(fr, 2) + rec(fw, 1) + rec(fw, 2) + rec(a, 1));
  unlink("trace.log");
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(tmpl);
}
