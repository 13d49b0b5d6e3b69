#include "app/global_error_handler.h"

#include "core/logging/app_logger.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace qv {

namespace {

std::mutex gMutex;
std::optional<AppLogger> gLogger;
QtMessageHandler gPreviousHandler = nullptr;
std::terminate_handler gPreviousTerminate = nullptr;
bool gInstalled = false;
thread_local bool tInHandler = false;

std::optional<AppLogger> logger() {
    std::lock_guard lock(gMutex);
    return gLogger;
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // First the toolkit's own way: printed to the console.
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtDebugMsg || type == QtInfoMsg || tInHandler) return;
    tInHandler = true;
    if (auto log = logger()) log->error(GlobalErrorHandler::toolkitErrorText(message.toStdString()));
    tInHandler = false;
}

void onTerminate() {
    if (auto error = std::current_exception()) GlobalErrorHandler::reportPlatformError(error);
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

}  // namespace

void GlobalErrorHandler::install(const AppLogger& root) {
    std::lock_guard lock(gMutex);
    gLogger = root.child(kLoggerTag);
    if (gInstalled) return;
    gInstalled = true;
    gPreviousHandler = qInstallMessageHandler(onQtMessage);
    gPreviousTerminate = std::set_terminate(onTerminate);
}

std::string GlobalErrorHandler::toolkitErrorText(const std::string& details) {
    return "Qt 框架发生错误\n" + details;
}

std::string GlobalErrorHandler::describe(std::exception_ptr error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void GlobalErrorHandler::reportPlatformError(std::exception_ptr error, std::optional<std::string> stackTrace) {
    if (auto log = logger()) log->error("未捕获的平台异常", describe(error), std::move(stackTrace));
}

void GlobalErrorHandler::reportZoneError(const AppLogger* root, std::exception_ptr error) {
    if (!root) {
        std::fprintf(stderr, "未捕获的异步区域异常: %s\n\n", describe(error).c_str());
        return;
    }
    root->child(kLoggerTag).error("未捕获的异步区域异常", describe(error));
}

}  // namespace qv
