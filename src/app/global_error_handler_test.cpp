/*
 * Checks how Qt messages and reported exceptions come out as log records. Each test opens a
 * LogCapture, installs the handler and then emits messages through Qt's own macros, so the path
 * from category and type to logger name, level and text is run as a whole. The hooks belong to the
 * process: a second install() in it only replaces the loggers.
 */
#include "app/global_error_handler.h"

#include "core/logging/app_logger.h"
#include "support/log_capture.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(GlobalErrorHandler, ToolkitWarningsAreLoggedAsErrorsAndScopeErrorsByName) {
    testing::LogCapture log;
    GlobalErrorHandler::install(AppLogger::create("dev"));
    qWarning("QPainter::begin: Paint device returned engine == 0");
    qDebug("only printed");
    auto records = log.records();
    // Only the warning counts: the debug message has no category of ours, so it is dropped before
    // logging.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].loggerName, "Quenval.全局错误");
    EXPECT_EQ(records[0].message, "Qt 框架发生错误\nQPainter::begin: Paint device returned engine == 0");

    log.clear();
    const AppLogger root = AppLogger::create("dev");
    // This call logs through the root passed in, the next one through the logger stored by
    // install() above.
    GlobalErrorHandler::reportZoneError(&root, std::make_exception_ptr(std::runtime_error("keychain down")));
    GlobalErrorHandler::reportPlatformError(std::make_exception_ptr(std::logic_error("bad state")));
    records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "未捕获的异步区域异常");
    EXPECT_EQ(records[0].error, "keychain down");
    EXPECT_EQ(records[1].message, "未捕获的平台异常");
    EXPECT_EQ(records[1].error, "bad state");
}

TEST(GlobalErrorHandler, OurOwnNoticesKeepTheirLevelAndHarmlessToolkitNoticesAreNoErrors) {
    testing::LogCapture log;
    GlobalErrorHandler::install(AppLogger::create("dev"));
    const QLoggingCategory keychain("quenvale.keychain");
    qCWarning(keychain, "No desktop secret store; secrets are kept for this run only");
    qCInfo(keychain, "an info notice");
    // Matched by the start of the text, so the path at the end makes no difference.
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-ann'");
    const QLoggingCategory qpa("qt.qpa.xcb");
    qCCritical(qpa, "could not connect to display");
    const auto records = log.records();
    // All four are logged, the info notice too, because its category is our own.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].loggerName, "Quenval.keychain");
    EXPECT_EQ(records[0].level, log_level::kWarning);
    EXPECT_EQ(records[0].message, "No desktop secret store; secrets are kept for this run only");
    EXPECT_EQ(records[1].level, log_level::kInfo);
    EXPECT_EQ(records[2].loggerName, "Quenval.全局错误");
    EXPECT_LT(records[2].level, log_level::kInfo);  // a debug line only
    EXPECT_EQ(records[3].level, log_level::kSevere);  // the toolkit's own trouble stays an error
    EXPECT_EQ(records[3].message, "Qt 框架发生错误\ncould not connect to display");
}

}  // namespace
}  // namespace qv
