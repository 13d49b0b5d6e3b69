#pragma once

#include "core/time/clock.h"

#include <atomic>
#include <cstdint>

namespace qv::testing {

// A clock that stands still until a test sets or advances it. Safe to read from other threads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(DateTime start = DateTime::utc(2024, 3, 5, 12)) : micros_(start.microsecondsSinceEpoch()) {}

    DateTime now() const override { return DateTime::fromMicrosecondsSinceEpoch(micros_.load(), false); }

    void set(DateTime moment) { micros_.store(moment.microsecondsSinceEpoch()); }
    void advanceMicroseconds(int64_t micros) { micros_.fetch_add(micros); }
    void advanceMilliseconds(int64_t millis) { advanceMicroseconds(millis * kMicrosecondsPerMillisecond); }
    void advanceSeconds(int64_t seconds) { advanceMicroseconds(seconds * kMicrosecondsPerSecond); }
    void advanceDays(int64_t days) { advanceMicroseconds(days * kMicrosecondsPerDay); }

private:
    std::atomic<int64_t> micros_;
};

}  // namespace qv::testing
