/*
 * Checks that runAppAtBoundary turns exceptions into the return value 1 and a critical log line,
 * which a temporary Qt message handler collects.
 */
#include "app/app_entry.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Points at the running test's list and is null otherwise, so capture then drops messages.
std::vector<std::string>* captured = nullptr;

void capture(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (captured && type == QtCriticalMsg) captured->push_back(message.toStdString());
}

TEST(AppEntry, NothingThrownByStartUpCrossesTheCBoundary) {
    std::vector<std::string> lines;
    captured = &lines;
    const auto previous = qInstallMessageHandler(capture);
    const auto throwsLogic = [](QMainWindow*, ChannelRegistry*) -> int { throw std::logic_error("no window"); };
    // An int is not a std::exception, so this one reaches the catch-all branch.
    const auto throwsOther = [](QMainWindow*, ChannelRegistry*) -> int { throw 42; };
    const auto succeeds = [](QMainWindow*, ChannelRegistry*) { return 0; };
    EXPECT_EQ(runAppAtBoundary(nullptr, nullptr, throwsLogic), 1);
    EXPECT_EQ(runAppAtBoundary(nullptr, nullptr, throwsOther), 1);
    EXPECT_EQ(runAppAtBoundary(nullptr, nullptr, succeeds), 0);
    EXPECT_EQ(runAppAtBoundary(nullptr, nullptr), 1);  // the real start-up refuses a missing window
    qInstallMessageHandler(previous);
    captured = nullptr;
    // Two lines for four calls: neither the success nor the refused window logs a critical
    // message.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"App failed to start: no window", "App failed to start: unknown error"}));
}

}  // namespace
}  // namespace qv
