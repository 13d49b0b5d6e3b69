#pragma once

// The P&L statistics widget's settings: period, range and line options read from and written to props,
// the window each range covers, the account scope, and the request that keys its data provider.

#include "core/time/date_time.h"
#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class PnlStatisticsPeriod { daily, monthly };
enum class PnlStatisticsRange { month1, month6, month12, year1, year3, year5 };
enum class PnlStatisticsLine { cumulative, period, benchmark };

inline constexpr std::array<PnlStatisticsLine, 3> kPnlStatisticsLines = {
    PnlStatisticsLine::cumulative, PnlStatisticsLine::period, PnlStatisticsLine::benchmark};

std::string_view storageName(PnlStatisticsPeriod period);
std::string_view storageName(PnlStatisticsRange range);
std::string_view storageName(PnlStatisticsLine line);
// The value's text form, trimmed, matched exactly against the stored names; absent otherwise.
std::optional<PnlStatisticsPeriod> pnlStatisticsPeriodTryParse(const DashboardJson* value);
std::optional<PnlStatisticsRange> pnlStatisticsRangeTryParse(const DashboardJson* value);
// Month ranges go with the daily period, year ranges with the monthly one.
bool pnlStatisticsRangeSupports(PnlStatisticsRange range, PnlStatisticsPeriod period);
PnlStatisticsRange pnlStatisticsDefaultRange(PnlStatisticsPeriod period);
// The first moment of the window ending on `end`: daily ranges step back a fixed elapsed span from the
// end's local midnight (so across a clock change the start is an hour off midnight); monthly ranges
// start at the first of the month 11, 35 or 59 months before the end's month.
DateTime pnlStatisticsRangeStartFor(PnlStatisticsRange range, const DateTime& end, PnlStatisticsPeriod period);

struct PnlLineOptions {
    bool enabled = false;
    bool amount = false;
    bool percent = false;

    // A non-object gives the fallback; each flag only from a boolean; enabled without a mode gets amount.
    static PnlLineOptions fromJson(const DashboardJson* value, const PnlLineOptions& fallback);
    DashboardJson toJson() const;
    PnlLineOptions copyWith(std::optional<bool> enabled, std::optional<bool> amount, std::optional<bool> percent) const;
    bool operator==(const PnlLineOptions&) const = default;
};

PnlLineOptions pnlDefaultLineOptions(PnlStatisticsLine line);

struct PnlStatisticsConfig {
    bool showTitle = true;
    PnlStatisticsPeriod period = PnlStatisticsPeriod::daily;
    PnlStatisticsRange range = PnlStatisticsRange::month1;
    std::map<PnlStatisticsLine, PnlLineOptions> lines = defaultLines();
    std::optional<std::string> benchmarkAssetId;
    std::optional<std::string> displayCurrency;

    static std::map<PnlStatisticsLine, PnlLineOptions> defaultLines();
    static PnlStatisticsConfig fromProps(const DashboardJson& props);
    DashboardJson toProps() const;
    // The stored props with the six keys set; unknown keys (also inside "lines" and a line) survive.
    DashboardJson mergeInto(const DashboardJson& stored) const;
    // All flags false for a line the map lacks.
    PnlLineOptions optionsFor(PnlStatisticsLine line) const;
    bool hasAmountLine() const;
    bool hasPercentLine() const;
    bool operator==(const PnlStatisticsConfig&) const = default;
};

DashboardJson previewPnlStatisticsProps();

using PnlStatisticsDataSource = PnlAccountScope;
inline PnlStatisticsDataSource resolvePnlStatisticsDataSource(const DashboardJson& value) {
    return resolvePnlAccountScope(value);
}

struct PnlStatisticsRequest {
    std::optional<std::vector<std::string>> accountIds;
    std::optional<std::string> displayCurrency;
    PnlStatisticsPeriod period = PnlStatisticsPeriod::daily;
    PnlStatisticsRange range = PnlStatisticsRange::month1;
    std::optional<std::string> benchmarkAssetId;

    bool operator==(const PnlStatisticsRequest&) const = default;
};

}  // namespace qv

template <>
struct std::hash<qv::PnlLineOptions> {
    std::size_t operator()(const qv::PnlLineOptions& o) const noexcept {
        return (o.enabled ? 1u : 0u) | (o.amount ? 2u : 0u) | (o.percent ? 4u : 0u);
    }
};
QV_DASHBOARD_DECLARE_HASH(qv::PnlStatisticsConfig);
QV_DASHBOARD_DECLARE_HASH(qv::PnlStatisticsRequest);
