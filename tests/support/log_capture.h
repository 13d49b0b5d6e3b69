/*
 * Subscribes to the global logging facility for the lifetime of one object, so that a test can
 * look at what was logged. The constructor also sets the global level, and the destructor undoes
 * both. Records arrive through the callback under mutex_, and the text readers work on a copy from
 * records(), so they hold no lock while building their result.
 */
#pragma once

#include "core/logging/log_facility.h"
#include "core/logging/log_level.h"

#include <mutex>
#include <string>
#include <vector>

namespace qv::testing {

// Collects every record of the logging facility while alive, at every level.
class LogCapture {
public:
    explicit LogCapture(int level = log_level::kAll) {
        // Saved first so that the destructor can restore it. Overlapping captures must end in
        // reverse order, or the level of an ended one stays set.
        previous_ = LogFacility::globalLevel();
        LogFacility::setGlobalLevel(level);
        id_ = LogFacility::subscribe([this](const LogRecord& r) {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    ~LogCapture() {
        LogFacility::unsubscribe(id_);
        LogFacility::setGlobalLevel(previous_);
    }
    // The subscribed callback holds this object's address, and a copy would unsubscribe the same
    // id a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(r.message);
        return out;
    }
    // Every message, error and stack trace, one per line.
    std::string all() const {
        std::string s;
        for (const auto& r : records()) {
            s += r.message + "\n";
            if (r.error) s += *r.error + "\n";
            if (r.stackTrace) s += *r.stackTrace + "\n";
        }
        return s;
    }
    // Messages that start with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& m : messages())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    long id_ = 0;
    int previous_ = 0;
};

}  // namespace qv::testing
