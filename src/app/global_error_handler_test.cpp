#include "app/global_error_handler.h"

#include "core/logging/app_logger.h"
#include "support/log_capture.h"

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
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].loggerName, "Quenval.全局错误");
    EXPECT_EQ(records[0].message, "Qt 框架发生错误\nQPainter::begin: Paint device returned engine == 0");

    log.clear();
    const AppLogger root = AppLogger::create("dev");
    GlobalErrorHandler::reportZoneError(&root, std::make_exception_ptr(std::runtime_error("keychain down")));
    GlobalErrorHandler::reportPlatformError(std::make_exception_ptr(std::logic_error("bad state")));
    records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "未捕获的异步区域异常");
    EXPECT_EQ(records[0].error, "keychain down");
    EXPECT_EQ(records[1].message, "未捕获的平台异常");
    EXPECT_EQ(records[1].error, "bad state");
}

}  // namespace
}  // namespace qv
