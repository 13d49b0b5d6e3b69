#pragma once

#include <exception>
#include <optional>
#include <string>

namespace qv {

class AppLogger;

// The process-wide error hooks. Both log through the root logger's child tagged "全局错误".
class GlobalErrorHandler {
public:
    static constexpr const char* kLoggerTag = "全局错误";

    // Qt's own warnings and errors (layout, painting, widgets) are printed as before and then logged
    // at error level, except notices that tell of nothing wrong (debug level). Our own messages, under a
    // logging category "quenvale.<tag>", are logged at their level by the logger "<tag>". An exception
    // about to end the process is logged before it does.
    static void install(const AppLogger& root);

    // The toolkit's message as it is logged: "Qt 框架发生错误", a line break, the details.
    static std::string toolkitErrorText(const std::string& details);
    // Logs an error that escaped to the event loop ("未捕获的平台异常"); the caller goes on.
    static void reportPlatformError(std::exception_ptr error, std::optional<std::string> stackTrace = std::nullopt);
    // Logs an error of the start-up scope ("未捕获的异步区域异常"), or prints it when no root logger
    // exists yet.
    static void reportZoneError(const AppLogger* root, std::exception_ptr error);

    static std::string describe(std::exception_ptr error);
};

}  // namespace qv
