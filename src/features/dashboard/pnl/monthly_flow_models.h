#pragma once

// The monthly flow widget's data: the buy and sell volume of the current calendar month set against the
// net worth of the same accounts and a chosen monthly limit.

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class KernelResult;
struct ActivityRecord;

enum class MonthlyFlowChart { netWorth, limit };
enum class MonthlyFlowChartMode { both, netWorth, limit };
enum class MonthlyFlowTier { safe, warning, danger };

std::string_view storageName(MonthlyFlowChart chart);
std::vector<MonthlyFlowChart> monthlyFlowCharts(MonthlyFlowChartMode mode);
MonthlyFlowChartMode monthlyFlowChartModeFromCharts(const std::vector<MonthlyFlowChart>& charts);

struct MonthlyFlowConfig {
    bool showTitle = true;
    std::vector<MonthlyFlowChart> charts{MonthlyFlowChart::netWorth, MonthlyFlowChart::limit};  // never empty
    Decimal limitAmount{250000};                                                                // above zero
    std::optional<std::string> displayCurrency;

    static MonthlyFlowConfig fromProps(const DashboardJson& props);
    DashboardJson toProps() const;
    bool showNetWorthChart() const;
    bool showLimitChart() const;
};

using MonthlyFlowDataSource = PnlAccountScope;
inline MonthlyFlowDataSource resolveMonthlyFlowDataSource(const DashboardJson& value) {
    return resolvePnlAccountScope(value);
}

struct MonthlyFlowRequest {
    std::optional<std::vector<std::string>> accountIds;
    Decimal limitAmount;  // compared by value: 250000 equals 250000.0
    std::optional<std::string> displayCurrency;

    bool operator==(const MonthlyFlowRequest&) const = default;
};

struct MonthlyFlowMetrics {
    Decimal flowAmount;
    Decimal netWorth;
    bool netWorthFxMissing = false;
    std::string displayCurrency;
    Decimal limitAmount;
    int accountCount = 0;
    std::set<std::string> unconvertedCurrencies;
};

struct MonthlyFlowSum {
    Decimal total;
    std::set<std::string> unconvertedCurrencies;
};

// The month [start, next start) in local time around `now`.
struct MonthlyFlowMonth {
    DateTime start;
    DateTime nextStart;
};
MonthlyFlowMonth monthlyFlowMonthOf(const DateTime& now);

// Posted buys and sells of the month in the scope, each at its recorded amount (else quantity × unit
// price) in major units, converted into the display currency on its own date. Trades without a rate
// are left out and their currency reported.
MonthlyFlowSum calculateMonthlyFlow(const std::optional<std::set<std::string>>& accountIds,
                                    const std::vector<ActivityRecord>& activities, const PnlRateLookup& rate,
                                    const DateTime& monthStart, const DateTime& nextMonthStart,
                                    const std::string& displayCurrency);

// The provider's computation over its three inputs, for the month around `now`.
MonthlyFlowMetrics buildMonthlyFlowMetrics(const MonthlyFlowRequest& request, const KernelResult& result,
                                           const std::vector<ActivityRecord>& activities, const PnlRateLookup& rate,
                                           const DateTime& now);

// value ÷ reference as a double; absent when the reference is absent or not above zero.
std::optional<double> monthlyFlowRatio(const Decimal& value, const std::optional<Decimal>& reference);
MonthlyFlowTier monthlyFlowTier(double ratio);
// "39%" for 0.3889; "--" without a ratio.
std::string monthlyFlowPercentLabel(std::optional<double> ratio);

}  // namespace qv

QV_DASHBOARD_DECLARE_HASH(qv::MonthlyFlowRequest);
