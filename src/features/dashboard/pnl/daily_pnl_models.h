#pragma once

// The daily P&L calendar widget's data: settings read from props, the request that keys its provider,
// and the day-by-day profit and loss of the selected accounts.

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class KernelResult;

struct DailyPnlCalendarConfig {
    bool showTitle = true;
    bool showAmount = true;
    bool showPercent = false;
    std::optional<std::string> displayCurrency;

    // Never fails; showAmount reads true whenever showPercent reads false.
    static DailyPnlCalendarConfig fromProps(const DashboardJson& props);
    DashboardJson toProps() const;
    // The stored props with the four keys overwritten; keys it does not know survive.
    DashboardJson mergeInto(const DashboardJson& existing) const;
    bool operator==(const DailyPnlCalendarConfig&) const = default;
};

DashboardJson previewDailyPnlCalendarProps();

using DailyPnlCalendarDataSource = PnlAccountScope;
inline DailyPnlCalendarDataSource resolveDailyPnlCalendarDataSource(const DashboardJson& value) {
    return resolvePnlAccountScope(value);
}

struct DailyPnlCalendarRequest {
    std::optional<std::vector<std::string>> accountIds;  // absent: all accounts
    std::optional<std::string> displayCurrency;

    bool operator==(const DailyPnlCalendarRequest&) const = default;
};

struct DailyPnlCalendarPoint {
    DateTime date;                   // local midnight
    std::optional<Decimal> amount;   // display currency; absent without a rate, and when unpriced
    std::optional<Decimal> percent;  // of the previous day's performance value; absent when it is not positive
    // The value at either end of the day leaves out a holding without a quote: the day has no figure.
    bool unpriced = false;

    bool operator==(const DailyPnlCalendarPoint&) const = default;
};

struct DailyPnlCalendarData {
    std::string displayCurrency;
    int selectedAccountCount = 0;
    int availableAccountCount = 0;
    DateTime asOf;
    std::vector<DailyPnlCalendarPoint> points;  // ascending, one per day at most
    bool fxMissing = false;
    bool unpricedDays = false;  // at least one point is unpriced

    bool hasData() const { return !points.empty(); }
    std::optional<DateTime> firstMonth() const;
    std::map<std::int64_t, DailyPnlCalendarPoint> pointsByDate() const;
};

// year × 10000 + month × 100 + day of the date's own fields: 20240305.
std::int64_t dailyPnlDateKey(const DateTime& date);
// The calendar day n days after (before, when negative) the date, at local midnight: a day stepper
// that a clock change does not move off midnight.
DateTime dailyPnlShiftDay(const DateTime& date, int days);

// A day's P&L in the base currency: the change of the performance value less the day's inflows plus its
// outflows, normalized; and that P&L as a fraction of the previous value (absent when it is not positive).
Decimal dailyPnlOf(const PnlDayTotals& previous, const PnlDayTotals& current);
std::optional<Decimal> dailyPnlPercentOf(const PnlDayTotals& previous, const Decimal& pnl);

DailyPnlCalendarData buildDailyPnlCalendarData(const DailyPnlCalendarRequest& request, const KernelResult& result);

}  // namespace qv

QV_DASHBOARD_DECLARE_HASH(qv::DailyPnlCalendarConfig);
QV_DASHBOARD_DECLARE_HASH(qv::DailyPnlCalendarRequest);
