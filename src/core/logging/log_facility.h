#pragma once

#include "core/logging/log_record.h"

#include <functional>
#include <optional>
#include <string>

namespace qv {

class Clock;

// The levelled logging facility under every AppLogger: one global minimum level and one record
// stream on which every record of every logger arrives, delivered synchronously on the caller's
// thread. Records below the global level are not created at all.
class LogFacility {
public:
    using Listener = std::function<void(const LogRecord&)>;

    static int globalLevel();
    static void setGlobalLevel(int level);

    // Returns an id for unsubscribe().
    static long subscribe(Listener listener);
    static void unsubscribe(long id);

    // Time source of new records (not owned; it must outlive its use); null restores the system clock.
    static void setClock(const Clock* clock);

    static void log(int level, const std::string& loggerName, std::string message,
                    std::optional<std::string> error = std::nullopt,
                    std::optional<std::string> stackTrace = std::nullopt);
};

}  // namespace qv
