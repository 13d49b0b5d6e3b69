#pragma once

#include "platform/state/provider.h"

#include <cstdint>
#include <string>

namespace qv {

class DateTime;

// Today's local day key ("yyyy-MM-dd"), renewed one second after each local midnight, so the volatility
// figures of the holdings widgets recompute on a new day.
extern const StreamProvider<std::string> currentDayProvider;

// From a local time to one second past the next local midnight, by the calendar (a daylight-saving
// day is 23 or 25 hours long).
std::int64_t millisecondsUntilNextDayKey(const DateTime& now);

}  // namespace qv
