// Test entry point. "--kernel=NAME" runs the whole suite with that bulk kernel
// variant forced (for instance --kernel=base for the portable one); "--long" runs
// the long campaigns at full length instead of their sample.
//
// A test that skips also adds its name and reason to a file in VX_SKIP_DIR (the
// build's Testing/skips), which ctest lists after the tests (skip_reasons.sh):
// ctest itself shows the output of failed tests only.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include "vxtest.h"
#include "zgfv.h"

namespace {
class Skip_recorder : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo &t) override {
    const testing::TestResult *r = t.result();
    if (!r->Skipped()) return;
    std::string why;
    for (int i = 0; i < r->total_part_count(); ++i)
      if (r->GetTestPartResult(i).skipped()) why += r->GetTestPartResult(i).message();
    for (char &c : why)
      if (c == '\n') c = ' ';
    const std::string line = std::string(t.test_suite_name()) + "." + t.name() + ": " +
                             (why.empty() ? std::string("(no reason given)") : why) + "\n";
    const std::string file = std::string(VX_SKIP_DIR) + "/" + std::to_string(getpid());
    if (std::FILE *f = std::fopen(file.c_str(), "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  }
};
}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--long") == 0) vxtest::full_length() = true;
    if (std::strncmp(argv[i], "--kernel=", 9) == 0) {
      if (!zgfv_force(argv[i] + 9)) {
        std::fprintf(stderr, "kernel %s not available\n", argv[i] + 9);
        return 2;
      }
    }
  }
  testing::UnitTest::GetInstance()->listeners().Append(new Skip_recorder);
  return RUN_ALL_TESTS();
}
