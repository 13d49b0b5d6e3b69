#pragma once

#include "core/time/date_time.h"

#include <optional>

namespace qv {

// The hidden gesture of the Version row: seven taps, each at most two seconds after the one before,
// open the developer access dialog. A slower tap starts the count again at one.
class VersionTapCounter {
public:
    static constexpr int kTapsNeeded = 7;
    static constexpr std::int64_t kMaxGapMicros = 2'000'000;

    // Counts a tap at `now`; true when this tap completes the gesture (the count starts over).
    bool tap(const DateTime& now);
    int count() const { return count_; }

private:
    int count_ = 0;
    std::optional<DateTime> last_;
};

}  // namespace qv
