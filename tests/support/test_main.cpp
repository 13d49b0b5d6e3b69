// Test main for everything that may touch Qt: an offscreen QApplication exists for the whole run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_tests.h"
#include "support/tsan_qt_hand_offs.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    qv::testing_support::linkQtHandOffs();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QUENVALE_TEST_MODE", "1", 0);
    QApplication app(argc, argv);
    // Unlike the program, the tests keep the whole locale the application object took from the environment,
    // LC_NUMERIC included: a run under a decimal-comma locale then shows any conversion that follows it.
    QApplication::setApplicationName("QuenvaleTests");
    QApplication::setOrganizationName("QuenvaleTests");
    ::testing::InitGoogleMock(&argc, argv);
    return qv::testing_support::runSelectedTests();
}
