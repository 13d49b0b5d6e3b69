// Test main for code without Qt (the kernel and pure codecs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_tests.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    return qv::testing_support::runSelectedTests();
}
