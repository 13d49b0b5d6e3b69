/*
 * Turns the system clock's reading into a local DateTime in whole microseconds and shares one
 * clock, built on first use.
 */
#include "core/time/clock.h"

#include <chrono>

namespace qv {

DateTime SystemClock::now() const {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return DateTime::fromMicrosecondsSinceEpoch(micros.count(), false);
}

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace qv
