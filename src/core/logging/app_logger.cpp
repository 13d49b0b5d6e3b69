/*
 * Puts a logger's name and a level on each message and hands it to the shared facility, which
 * filters and delivers it. The named methods only choose the level; all of them pass through
 * log(), the one place where exceptions are stopped.
 */
#include "core/logging/app_logger.h"

#include "core/config/app_env.h"
#include "core/logging/log_facility.h"
#include "core/logging/log_level.h"

namespace qv {

AppLogger AppLogger::create(const AppEnv& env) {
    return create(std::string(value(env.environment)));
}

void AppLogger::log(int level, const std::string& message, std::optional<std::string> error,
                    std::optional<std::string> stackTrace) const {
    // Copying the message for the facility can itself throw, for example when memory runs out, so
    // the whole call sits inside the guard.
    try {
        LogFacility::log(level, name_, message, std::move(error), std::move(stackTrace));
    } catch (...) {
    }
}

void AppLogger::debug(const std::string& message) const {
    log(log_level::kFine, message);
}
void AppLogger::info(const std::string& message) const {
    log(log_level::kInfo, message);
}
void AppLogger::warning(const std::string& message, std::optional<std::string> err,
                        std::optional<std::string> stackTrace) const {
    log(log_level::kWarning, message, std::move(err), std::move(stackTrace));
}
void AppLogger::error(const std::string& message, std::optional<std::string> err,
                      std::optional<std::string> stackTrace) const {
    log(log_level::kSevere, message, std::move(err), std::move(stackTrace));
}

bool AppLogger::isLoggable(int level) {
    // Read once, so both comparisons see the same threshold even if another thread changes it. At
    // kOff or above nothing is loggable, whatever the level.
    const int threshold = LogFacility::globalLevel();
    return threshold < log_level::kOff && level >= threshold;
}

}  // namespace qv
