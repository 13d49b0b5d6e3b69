/*
 * Stores log entries in a queue of limited length and supplies the name, title and colour of each
 * level. One mutex guards the queue and the key titles; capacity and echo are set in the
 * constructor and not changed later, so they are read without it. Readers get copies, which stay
 * valid while other threads add entries.
 */
#include "core/logging/log_history.h"

#include "core/text/enum_lookup.h"

#include <cstdio>

namespace qv {

std::string historyLevelName(HistoryLevel level) {
    // Entries stand in the declaration order of HistoryLevel, as in the title and colour tables
    // below; a new level needs its place in all three.
    static constexpr std::array<const char*, 7> kNames{"verbose", "debug",    "info",     "warning",
                                                       "error",   "critical", "exception"};
    return lookupByEnum(kNames, level, "info");
}

LogHistory::LogHistory(std::size_t capacity, Echo echo) : capacity_(capacity), echo_(std::move(echo)) {}

std::string LogHistory::levelTitle(HistoryLevel level) const {
    static constexpr std::array<const char*, 7> kTitles{"追踪", "调试", "信息", "警告", "错误", "严重", "异常"};
    return lookupByEnum(kTitles, level, "");
}

LogPen LogHistory::pen(HistoryLevel level) const {
    static constexpr std::array<std::uint32_t, 7> kRgb{0x9E9E9E, 0x607D8B, 0x1E88E5, 0xFB8C00,
                                                       0xE53935, 0xB71C1C, 0x8E24AA};
    return {lookupByEnum(kRgb, level, 0)};
}

// A second registration of the same key replaces its title.
void LogHistory::registerKey(const std::string& key, const std::string& title) {
    std::lock_guard lock(mutex_);
    keys_[key] = title;
}

std::optional<std::string> LogHistory::keyTitle(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

// Formats the echo text first, because the entry is moved into the queue afterwards.
void LogHistory::add(HistoryEntry entry) {
    std::string line;
    if (echo_) {
        line = "[" + entry.title + "] " + entry.message;
        if (entry.error) line += "\n" + *entry.error;
        if (entry.stackTrace) line += "\n" + *entry.stackTrace;
    }
    {
        std::lock_guard lock(mutex_);
        // With capacity 0 the loop below would call pop_front on an empty deque, since 0 >= 0
        // holds.
        if (capacity_ == 0) return;
        while (entries_.size() >= capacity_) entries_.pop_front();
        entries_.push_back(std::move(entry));
    }
    // Runs after the mutex is released, so a slow console does not hold up readers and an echo may
    // call back into the history. Concurrent adds may therefore echo in another order than they
    // were stored.
    if (echo_) echo_(line);
}

std::vector<HistoryEntry> LogHistory::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::size_t LogHistory::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void LogHistory::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

LogHistory::Echo LogHistory::consoleEcho(std::size_t width) {
    return [width](const std::string& text) {
        std::size_t start = 0;
        // The <= lets an empty text, or the part after a final newline, print as an empty line:
        // "a\n" gives "a" and then "".
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // Cut on a character boundary, counting code points.
            std::size_t count = 0, cut = line.size();
            for (std::size_t i = 0; i < line.size(); ++i) {
                // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. With width
                // 2, "警告x" is cut at byte 6, before the x.
                if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
                    if (count == width) {
                        cut = i;
                        break;
                    }
                    ++count;
                }
            }
            line.resize(cut);
            std::fprintf(stderr, "%s\n", line.c_str());
            start = end + 1;
        }
    };
}

}  // namespace qv
