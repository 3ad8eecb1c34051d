# Reliability tests: the damage campaign, faults of the environment, and the
# size limits.
vx_test(test_campaign test_campaign.cpp)
vx_test(test_faults test_faults.cpp)

# test_limits is registered twice: the round trip of a file of a gigabyte or more
# carries the label `large` (ctest -L large runs it, -LE large leaves it out) and a
# time limit of its own; the rest are ordinary tests.
add_executable(test_limits test_limits.cpp test_main.cpp)
target_link_libraries(test_limits PRIVATE vxcore GTest::gtest)
target_compile_definitions(test_limits PRIVATE VX_BINARY="$<TARGET_FILE:vx>")
add_dependencies(test_limits vx)
gtest_discover_tests(test_limits TEST_FILTER "-LargeRoundTrip.*" DISCOVERY_TIMEOUT 60)
gtest_discover_tests(test_limits TEST_FILTER "LargeRoundTrip.*" DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS large TIMEOUT 3600)
