#pragma once

// Checks of the stored daily valuation rows: days stored more than once and runs of missing days.

#include <map>
#include <string>
#include <vector>

#include "core/time/date_time.h"
#include "kernel/local_date.h"

namespace qv {

struct ValuationGap {
    std::string accountId;
    LocalDate start;  // the first missing day
    int missingDays = 0;
    LocalDate previousDay;  // the stored day before the gap
    LocalDate nextDay;      // the stored day after it

    bool operator==(const ValuationGap&) const = default;
};

struct DuplicateValuationDay {
    std::string accountId;
    LocalDate day;
    int count = 0;  // at least 2

    bool operator==(const DuplicateValuationDay&) const = default;
};

struct ValuationTimelineIssues {
    std::vector<ValuationGap> gaps;
    std::vector<DuplicateValuationDay> duplicates;
};

// Stored dates count by their local calendar day. Gaps whose first missing day begins before the
// cutoff are left out, and at most 30 gaps are reported per account.
ValuationTimelineIssues detectValuationTimelineIssues(const std::map<std::string, std::vector<DateTime>>& storedDates,
                                                      const DateTime& cutoff);

}  // namespace qv
