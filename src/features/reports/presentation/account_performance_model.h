#pragma once

// The rows of the account performance page: every account of the whole summary with its value,
// unrealized gain and return over the chosen range. Pure over one kernel result.

#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "portfolio/data/valuation_providers.h"

namespace qv {

class KernelResult;

struct AccountPerformanceRow {
    std::string accountId;
    std::string name;
    std::string currency;
    Decimal unrealized;
    Decimal totalValue;
    std::optional<double> returnFraction;  // time-weighted, else the simple value return
};

// The last moment of now's local day. Valuations are daily, so measuring to it gives what measuring
// to now gives, and the result's memo answers every rebuild of the same day.
DateTime endOfLocalDay(const DateTime& now);

// The start of `range` before now (the day before the portfolio series starts, for all) and the end of
// today.
struct ReportWindow {
    DateTime start;
    DateTime end;
};
ReportWindow reportWindow(const KernelResult& result, ValuationRange range, const DateTime& now);

std::vector<AccountPerformanceRow> buildAccountPerformance(const KernelResult& result, ValuationRange range,
                                                           const DateTime& now);

}  // namespace qv
