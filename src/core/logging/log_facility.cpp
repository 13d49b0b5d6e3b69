#include "core/logging/log_facility.h"

#include "core/logging/log_level.h"
#include "core/time/clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {
namespace {

struct Subscriber {
    explicit Subscriber(LogFacility::Listener f) : listener(std::move(f)) {}
    LogFacility::Listener listener;
    int calls = 0;  // running now, on any thread; under the state's mutex
};

struct FacilityState {
    std::mutex mutex;
    std::condition_variable callEnded;
    std::map<long, std::shared_ptr<Subscriber>> listeners;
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

// The subscribers this thread is calling now: one that unsubscribes from its own call must not wait for it.
thread_local std::vector<const Subscriber*> t_calling;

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
    s.listeners[id] = std::make_shared<Subscriber>(std::move(listener));
    return id;
}

// Waits for calls of the listener running on other threads: once this returns, what the listener uses may go.
void LogFacility::unsubscribe(long id) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    const auto it = s.listeners.find(id);
    if (it == s.listeners.end()) return;
    const std::shared_ptr<Subscriber> gone = it->second;
    s.listeners.erase(it);
    const auto own = static_cast<int>(std::count(t_calling.begin(), t_calling.end(), gone.get()));
    s.callEnded.wait(lock, [&] { return gone->calls <= own; });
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
    std::vector<std::shared_ptr<Subscriber>> listeners;
    LogRecord record;
    {
        std::lock_guard lock(s.mutex);
        if (s.listeners.empty()) return;
        listeners.reserve(s.listeners.size());
        for (const auto& [id, l] : s.listeners) {
            ++l->calls;
            listeners.push_back(l);
        }
        record.time = (s.clock ? *s.clock : systemClock()).now().toLocal();
    }
    record.level = level;
    record.loggerName = loggerName;
    record.message = std::move(message);
    record.error = std::move(error);
    record.stackTrace = std::move(stackTrace);
    for (const auto& l : listeners) {
        t_calling.push_back(l.get());
        try {
            l->listener(record);
        } catch (...) {
            // Logging never raises to the caller.
        }
        t_calling.pop_back();
        {
            std::lock_guard lock(s.mutex);
            --l->calls;
        }
        s.callEnded.notify_all();
    }
}

}  // namespace qv
