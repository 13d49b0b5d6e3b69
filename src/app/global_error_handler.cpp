/*
 * Sends Qt messages and uncaught exceptions to the application log. install() stores a root logger
 * and its tagged child under a mutex, then hooks Qt's message handler and std::terminate once,
 * keeping the previous handlers so that the new ones can call them. A Qt message is printed first
 * and then goes to logQtMessage(), which picks the logger and level from its category and type.
 */
#include "app/global_error_handler.h"

#include "core/error/exception_text.h"
#include "core/logging/app_logger.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>
#include <string_view>

namespace qv {

namespace {

std::mutex gMutex;
std::optional<AppLogger> gLogger;
std::optional<AppLogger> gRoot;
QtMessageHandler gPreviousHandler = nullptr;
std::terminate_handler gPreviousTerminate = nullptr;
bool gInstalled = false;
// Set while this thread logs a Qt message. A message raised by the logging itself is then printed
// but not logged, which would otherwise recurse.
thread_local bool tInHandler = false;

// Returns a copy taken under the lock, so callers log without holding gMutex. Empty until
// install() has run.
std::optional<AppLogger> logger() {
    std::lock_guard lock(gMutex);
    return gLogger;
}

std::optional<AppLogger> rootLogger() {
    std::lock_guard lock(gMutex);
    return gRoot;
}

constexpr std::string_view kOwnCategoryPrefix = "quenvale.";

// The toolkit's notices that tell of nothing wrong with the program.
bool isHarmlessToolkitNotice(const QString& message) {
    return message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string_view category = context.category ? context.category : "";
    const std::string text = message.toStdString();
    if (category.substr(0, kOwnCategoryPrefix.size()) == kOwnCategoryPrefix) {
        // Our own notice (the host's, say): logged as what it is, under its category's name.
        const auto root = rootLogger();
        if (!root) return;
        // "quenvale.keychain" loses its nine-character prefix and is logged by the root's child
        // "keychain".
        const AppLogger log = root->child(std::string(category.substr(kOwnCategoryPrefix.size())));
        switch (type) {
        case QtDebugMsg:
            return log.debug(text);
        case QtInfoMsg:
            return log.info(text);
        case QtWarningMsg:
            return log.warning(text);
        case QtCriticalMsg:
        case QtFatalMsg:
            return log.error(text);
        }
        return;
    }
    // Debug and info messages of other categories stay on the console only.
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    const auto log = logger();
    if (!log) return;
    if (isHarmlessToolkitNotice(message)) return log->debug(text);
    log->error(GlobalErrorHandler::toolkitErrorText(text));
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // First the toolkit's own way: printed to the console.
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (tInHandler) return;
    tInHandler = true;
    logQtMessage(type, context, message);
    tInHandler = false;
}

void onTerminate() {
    // Null when std::terminate was reached without an active exception; then nothing is logged.
    if (auto error = std::current_exception()) GlobalErrorHandler::reportPlatformError(error);
    if (gPreviousTerminate) gPreviousTerminate();
    // A terminate handler must not return, so this ends the process if the previous one is missing
    // or comes back.
    std::abort();
}

}  // namespace

void GlobalErrorHandler::install(const AppLogger& root) {
    std::lock_guard lock(gMutex);
    gLogger = root.child(kLoggerTag);
    gRoot = root;
    // A later call only swaps the loggers. Hooking again would store onQtMessage as its own
    // previous handler, and the next message would call itself without end.
    if (gInstalled) return;
    gInstalled = true;
    gPreviousHandler = qInstallMessageHandler(onQtMessage);
    gPreviousTerminate = std::set_terminate(onTerminate);
}

std::string GlobalErrorHandler::toolkitErrorText(const std::string& details) {
    return "Qt 框架发生错误\n" + details;
}

std::string GlobalErrorHandler::describe(std::exception_ptr error) {
    return describeException(error);
}

void GlobalErrorHandler::reportPlatformError(std::exception_ptr error, std::optional<std::string> stackTrace) {
    // Does nothing before install() has stored a logger.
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
