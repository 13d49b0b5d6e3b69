#pragma once

#include "core/logging/log_history.h"
#include "core/logging/log_record.h"

#include <optional>
#include <string>

namespace qv {

// One accepted record, as the history shows it and the log file stores it.
struct LogEntry {
    DateTime time;
    int level = 0;
    std::string loggerName;  // the tag
    std::string message;
    std::optional<std::string> error;
    std::optional<std::string> stackTrace;

    static LogEntry fromRecord(const LogRecord& record);

    // The file line (with continuation lines for error and stack trace).
    std::string formatted() const;
    std::string levelLabel() const;
    HistoryLevel historyLevel() const;
    HistoryEntry toHistoryEntry(LogPen pen) const;
};

// "2025-03-07 09:05:02.041" in the process's local time zone.
std::string formatLogTime(const DateTime& time);

// The tag of a logger name: without a leading "Quenval.", "应用" when nothing is left.
std::string logTagFromName(const std::string& loggerName);

}  // namespace qv
