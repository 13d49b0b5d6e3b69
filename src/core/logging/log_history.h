#pragma once

#include "core/time/date_time.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Levels of the in-memory log history.
enum class HistoryLevel { verbose, debug, info, warning, error, critical, exception };

// The colour the history shows a level in (0xRRGGBB).
struct LogPen {
    std::uint32_t rgb = 0;
    bool operator==(const LogPen&) const = default;
};

struct HistoryEntry {
    std::string message;
    std::string key;
    std::string title;
    HistoryLevel level = HistoryLevel::info;
    std::optional<std::string> error;
    std::optional<std::string> stackTrace;
    DateTime time;
    LogPen pen;
};

// A bounded in-memory list of log entries with keys and titles; the oldest entries are dropped
// first. Safe to use from any thread.
class LogHistory {
public:
    using Echo = std::function<void(const std::string& line)>;

    // `echo` receives each entry as console text; none means no console echo.
    LogHistory(std::size_t capacity, Echo echo = {});

    std::size_t capacity() const { return capacity_; }

    // The standard title of a level ("警告" for warning).
    std::string levelTitle(HistoryLevel level) const;
    LogPen pen(HistoryLevel level) const;

    void registerKey(const std::string& key, const std::string& title);
    std::optional<std::string> keyTitle(const std::string& key) const;

    void add(HistoryEntry entry);

    std::vector<HistoryEntry> entries() const;
    std::size_t size() const;
    void clear();

    // A console echo that writes to standard error, cut to `width` characters per line.
    static Echo consoleEcho(std::size_t width = 120);

private:
    std::size_t capacity_;
    Echo echo_;
    mutable std::mutex mutex_;
    std::deque<HistoryEntry> entries_;
    std::map<std::string, std::string> keys_;
};

std::string historyLevelName(HistoryLevel level);

}  // namespace qv
