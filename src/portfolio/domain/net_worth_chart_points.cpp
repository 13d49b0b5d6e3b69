/*
 * Turns a net worth history into three parallel lists of days, exact amounts and doubles for
 * drawing, where one position means the same day in each.
 */
#include "portfolio/domain/net_worth_chart_points.h"

#include "core/widgets/charts/line_chart_geometry.h"
#include "kernel/analytics.h"

namespace qv {

NetWorthChartPoints netWorthChartPoints(const NetWorthHistory& history) {
    NetWorthChartPoints out;
    // Thinned first: only the kept days need their decimals subtracted and converted.
    const auto kept = line_chart::thinnedPositions(history.points.size());
    out.days.reserve(kept.size());
    out.amounts.reserve(kept.size());
    out.values.reserve(kept.size());
    for (std::size_t i : kept) {
        const NetWorthHistoryPoint& p = history.points[i];
        out.days.push_back(p.date);
        out.amounts.push_back(p.totalAssets() - p.liabilities);
        // Converted from the exact difference, so precision is lost only once, after the
        // subtraction.
        out.values.push_back(out.amounts.back().toDouble());
    }
    return out;
}

}  // namespace qv
