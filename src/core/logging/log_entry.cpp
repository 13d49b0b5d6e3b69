/*
 * Turns an accepted record into an entry and renders it as text for the log file or as an item for
 * the history. The logger name is cut down to its tag once, in fromRecord(), and both renderings
 * use that tag.
 */
#include "core/logging/log_entry.h"

#include "core/logging/log_level.h"

#include <cstdio>

namespace qv {

std::string logTagFromName(const std::string& loggerName) {
    static const std::string prefix = "Quenval.";
    // rfind from position 0 tests only the start, so "Quenval.prod" gives "prod" and a name
    // without the prefix stays whole.
    std::string tag = loggerName.rfind(prefix, 0) == 0 ? loggerName.substr(prefix.size()) : loggerName;
    if (tag.empty()) return "应用";
    return tag;
}

std::string formatLogTime(const DateTime& time) {
    const auto f = time.toLocal().fields();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld-%02d-%02d %02d:%02d:%02d.%03d", static_cast<long long>(f.year), f.month, f.day,
                  f.hour, f.minute, f.second, f.millisecond);
    return buf;
}

LogEntry LogEntry::fromRecord(const LogRecord& record) {
    LogEntry e;
    e.time = record.time;
    e.level = record.level;
    e.loggerName = logTagFromName(record.loggerName);
    e.message = record.message;
    e.error = record.error;
    e.stackTrace = record.stackTrace;
    return e;
}

std::string LogEntry::levelLabel() const {
    return logLevelLabel(level);
}

HistoryLevel LogEntry::historyLevel() const {
    // Each number is a lower bound, tested from the top down, so levels in between fall to the
    // band beneath: 950 is a warning and 1100 an error. Reordering the tests would let a low bound
    // catch higher levels.
    if (level >= 1200) return HistoryLevel::critical;
    if (level >= 1000) return HistoryLevel::error;
    if (level >= 900) return HistoryLevel::warning;
    if (level >= 700) return HistoryLevel::info;
    if (level >= 500) return HistoryLevel::debug;
    return HistoryLevel::verbose;
}

std::string LogEntry::formatted() const {
    std::string line = formatLogTime(time);
    line += " [";
    line += levelLabel();
    line += "] [";
    line += loggerName;
    line += "] ";
    line += message;
    // Present but empty still adds its line; only an absent value is left out.
    if (error) line += "\n    异常: " + *error;
    if (stackTrace) line += "\n    堆栈: " + *stackTrace;
    return line;
}

HistoryEntry LogEntry::toHistoryEntry(LogPen pen) const {
    HistoryEntry h;
    h.message = message;
    h.key = loggerName;
    h.title = levelLabel() + " · " + loggerName;
    h.level = historyLevel();
    h.error = error;
    h.stackTrace = stackTrace;
    h.time = time;
    h.pen = pen;
    return h;
}

}  // namespace qv
