#pragma once

#include "core/time/date_time.h"

#include <optional>
#include <string>

namespace qv {

// One record of the logging facility, as it arrives on the record stream.
struct LogRecord {
    int level = 0;
    std::string message;
    std::string loggerName;
    DateTime time;  // local
    std::optional<std::string> error;
    std::optional<std::string> stackTrace;
};

}  // namespace qv
