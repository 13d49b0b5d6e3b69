// Test main for code without Qt (the kernel and pure codecs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_tests.h"

#include <clocale>

int main(int argc, char** argv) {
    // The locale of the environment, as the program's application object takes it: a run under a
    // decimal-comma or Turkish locale then shows every conversion that follows the process locale.
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleMock(&argc, argv);
    return qv::testing_support::runSelectedTests();
}
