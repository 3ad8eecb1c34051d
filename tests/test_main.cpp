// Test entry point. "--kernel=NAME" runs the whole suite with that bulk kernel
// variant forced (for instance --kernel=base for the portable one); "--long" runs
// the long campaigns at full length instead of their sample.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include "vxtest.h"
#include "zgfv.h"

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
  return RUN_ALL_TESTS();
}
