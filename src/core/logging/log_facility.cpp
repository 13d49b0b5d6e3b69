#include "core/logging/log_facility.h"

#include "core/logging/log_level.h"
#include "core/time/clock.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {
namespace {

struct FacilityState {
    std::mutex mutex;
    std::map<long, std::shared_ptr<LogFacility::Listener>> listeners;
    long nextId = 1;
    const Clock* clock = nullptr;
};

// Never destroyed: a pipeline still subscribed at exit unsubscribes from its own destructor, which
// may run after this file's statics are gone.
FacilityState& state() {
    static FacilityState* s = new FacilityState;
    return *s;
}

std::atomic<int> g_level{log_level::kInfo};

}  // namespace

int LogFacility::globalLevel() {
    return g_level.load(std::memory_order_relaxed);
}

void LogFacility::setGlobalLevel(int level) {
    g_level.store(level, std::memory_order_relaxed);
}

long LogFacility::subscribe(Listener listener) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const long id = s.nextId++;
    s.listeners[id] = std::make_shared<Listener>(std::move(listener));
    return id;
}

void LogFacility::unsubscribe(long id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.listeners.erase(id);
}

void LogFacility::setClock(const Clock* clock) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.clock = clock;
}

void LogFacility::log(int level, const std::string& loggerName, std::string message, std::optional<std::string> error,
                      std::optional<std::string> stackTrace) {
    // OFF is a threshold, never a record level.
    const int threshold = globalLevel();
    if (threshold >= log_level::kOff || level < threshold) return;
    auto& s = state();
    std::vector<std::shared_ptr<Listener>> listeners;
    LogRecord record;
    {
        std::lock_guard lock(s.mutex);
        if (s.listeners.empty()) return;
        listeners.reserve(s.listeners.size());
        for (const auto& [id, l] : s.listeners) listeners.push_back(l);
        record.time = (s.clock ? *s.clock : systemClock()).now().toLocal();
    }
    record.level = level;
    record.loggerName = loggerName;
    record.message = std::move(message);
    record.error = std::move(error);
    record.stackTrace = std::move(stackTrace);
    for (const auto& l : listeners) {
        try {
            (*l)(record);
        } catch (...) {
            // Logging never raises to the caller.
        }
    }
}

}  // namespace qv
