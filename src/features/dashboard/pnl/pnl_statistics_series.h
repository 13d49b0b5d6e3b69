#pragma once

// The lines of the P&L statistics widget: cumulative P&L from the window's base day, P&L per day or per
// month with time-weighted returns, and what the same deposits and withdrawals would have made in a
// benchmark asset.

#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

class KernelResult;
struct PnlStatisticsRequest;

struct PnlStatisticsPoint {
    DateTime date;                   // local midnight; a monthly point's month's last valued day
    std::optional<Decimal> amount;   // display currency; absent without a rate
    std::optional<Decimal> percent;  // time-weighted return; never on benchmark points

    bool operator==(const PnlStatisticsPoint&) const = default;
};

struct PnlStatisticsData {
    std::string currency;
    int selectedAccountCount = 0;
    int eligibleAccountCount = 0;
    std::vector<PnlStatisticsPoint> cumulative;
    std::vector<PnlStatisticsPoint> period;
    std::vector<PnlStatisticsPoint> benchmark;
    std::optional<std::string> benchmarkName;
    bool benchmarkMissing = false;
    bool fxMissing = false;
    // Some day of the window is not completely priced: it has no figure, and the period sums leave it out.
    bool unpricedDays = false;
};

// Pure apart from the result's own caches (its surfaces and its memo of measurements).
PnlStatisticsData buildPnlStatisticsData(const PnlStatisticsRequest& request, const KernelResult& result);

}  // namespace qv
