#include "features/reports/presentation/account_performance_model.h"

#include "features/portfolio/domain/kernel/aggregate.h"
#include "features/portfolio/domain/kernel/performance_result.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"

namespace qv {

DateTime endOfLocalDay(const DateTime& now) {
    return now.toLocal().startOfDay().addCalendarDays(1).addMicroseconds(-1);
}

ReportWindow reportWindow(const KernelResult& result, ValuationRange range, const DateTime& now) {
    std::optional<DateTime> first;
    const auto& points = result.scopeSeries().points;
    if (!points.empty()) {
        const CivilDate c = points.front().date.civil();
        first = DateTime::local(static_cast<int>(c.year), c.month, c.day);
    }
    return {valuationRangeStart(range, now, first), endOfLocalDay(now)};
}

std::vector<AccountPerformanceRow> buildAccountPerformance(const KernelResult& result, ValuationRange range,
                                                           const DateTime& now) {
    const PortfolioSummary summary = buildPortfolioSummary(result);
    const ReportWindow window = reportWindow(result, range, now);
    PerformanceOptions options;
    options.start = window.start;
    options.end = window.end;
    std::vector<AccountPerformanceRow> rows;
    rows.reserve(summary.accounts.size());
    for (const AccountPortfolioResult& a : summary.accounts) {
        const auto measured = PortfolioKernel::performance(result, MeasureProfile::summary, a.accountId, options);
        AccountPerformanceRow row{a.accountId, a.name, a.currency, a.unrealized, a.totalValue(), std::nullopt};
        if (measured) row.returnFraction = measured->returns.twr ? measured->returns.twr : measured->returns.valueReturn;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qv
