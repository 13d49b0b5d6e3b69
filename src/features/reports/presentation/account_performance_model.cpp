#include "features/reports/presentation/account_performance_model.h"

#include <QtConcurrent/QtConcurrentMap>

#include <unordered_map>

#include "kernel/account_measures.h"
#include "kernel/aggregate.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"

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
    const ReportWindow window = reportWindow(result, range, now);
    PerformanceOptions options;
    options.start = window.start;
    options.end = window.end;
    // Each account is measured on its own, so the measures run side by side on the pool while the
    // accounts' totals are built here; every account of the run is measured, and those the summary
    // leaves out are simply not shown.
    std::vector<std::string> ids;
    for (const auto& [id, account] : result.facts().accounts) ids.push_back(id);
    // The tasks read the result and `measures`, so no failure leaves here while they run: a task's
    // own failure leaves its account to be measured again below, on this thread.
    const AccountMeasures measures(result);
    QFuture<std::shared_ptr<const PerformanceResult>> measured =
        QtConcurrent::mapped(ids, [&measures, options](const std::string& id) {
            try {
                return measures.performance(MeasureProfile::summary, id, options);
            } catch (...) {
                return std::shared_ptr<const PerformanceResult>();
            }
        });
    std::vector<AccountPortfolioResult> accounts;
    try {
        accounts = buildAccountTotals(result);
    } catch (...) {
        measured.cancel();
        measured.waitForFinished();
        throw;
    }
    const QList<std::shared_ptr<const PerformanceResult>> results = measured.results();
    std::unordered_map<std::string, std::shared_ptr<const PerformanceResult>> byId;
    for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(results.size()); ++i)
        byId[ids[i]] = results[static_cast<qsizetype>(i)];

    std::vector<AccountPerformanceRow> rows;
    rows.reserve(accounts.size());
    for (const AccountPortfolioResult& a : accounts) {
        AccountPerformanceRow row{a.accountId, a.name, a.currency, a.unrealized, a.totalValue(), std::nullopt};
        const auto it = byId.find(a.accountId);
        const std::shared_ptr<const PerformanceResult> p =
            it != byId.end() && it->second
                ? it->second
                : PortfolioKernel::performance(result, MeasureProfile::summary, a.accountId, options);
        if (p) row.returnFraction = p->returns.twr ? p->returns.twr : p->returns.valueReturn;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qv
