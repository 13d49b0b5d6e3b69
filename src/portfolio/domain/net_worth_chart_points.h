#pragma once

#include <vector>

#include "core/money/decimal.h"
#include "kernel/local_date.h"

namespace qv {

struct NetWorthHistory;

// What the net worth chart draws: the kept days of the history (at most 181, evenly thinned, the last day
// always kept) with each day's net worth, total assets minus liabilities.
struct NetWorthChartPoints {
    std::vector<LocalDate> days;
    std::vector<Decimal> amounts;
    std::vector<double> values;  // the amounts as drawn
};

NetWorthChartPoints netWorthChartPoints(const NetWorthHistory& history);

}  // namespace qv
