#pragma once

// One day of the daily P&L calendar explained: the day's P&L and percentage, and what each asset's
// price move contributed, with a residual row for everything price moves do not explain.

#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

class KernelResult;
struct DailyPnlCalendarRequest;

struct DailyPnlContribution {
    std::string label;  // empty for the residual row
    Decimal amount;     // display currency
    bool isOther = false;

    bool operator==(const DailyPnlContribution&) const = default;
};

struct DailyPnlDayDetail {
    std::string displayCurrency;
    std::optional<Decimal> pnl;      // absent without a rate, or when the day is not completely priced
    std::optional<Decimal> percent;  // absent when the previous value is not positive, or as pnl
    std::vector<DailyPnlContribution> contributions;  // largest magnitude first
    // The value at either end of the day leaves out a holding without a quote: no P&L is known.
    bool unpriced = false;

    // The sum of the rows' magnitudes, the residual row included.
    Decimal grossContribution() const;
};

// Absent for a day that is not a valued day of the combined series, and for its first valued day.
std::optional<DailyPnlDayDetail> buildDailyPnlDayDetail(const DateTime& date, const DailyPnlCalendarRequest& request,
                                                        const KernelResult& result);

}  // namespace qv
