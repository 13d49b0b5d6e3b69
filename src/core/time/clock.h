#pragma once

#include "core/time/date_time.h"

namespace qv {

// The source of the current time. Code that needs "now" takes a Clock, so tests can fix it.
class Clock {
public:
    virtual ~Clock() = default;
    // The current moment as a local date-time.
    virtual DateTime now() const = 0;
    DateTime nowUtc() const { return now().toUtc(); }
};

// The machine's real-time clock.
class SystemClock final : public Clock {
public:
    DateTime now() const override;
};

// A process-wide system clock, for the composition root.
const Clock& systemClock();

}  // namespace qv
