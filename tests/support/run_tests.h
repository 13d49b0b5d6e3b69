#pragma once
// Runs the selected tests. A run that selects none fails: a test program shared by several test files is started
// once per file with a filter, and a filter that matches nothing must not pass as a green test.
#include <gtest/gtest.h>

#include <cstdio>

namespace qv::testing_support {

inline int runSelectedTests() {
    const int result = RUN_ALL_TESTS();
    if (result == 0 && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matched the filter\n");
        return 1;
    }
    return result;
}

}  // namespace qv::testing_support
