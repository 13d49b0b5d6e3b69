/*
 * Turns a portfolio kernel result into CSV rows for the three datasets that are computed rather
 * than read from tables. A caller can ask readsKernel whether a dataset belongs here; kernelRows
 * then hands the query to one row builder, while kernelCount counts matching kernel entries
 * without formatting them. The query's day window limits both paths, and a null kernel means no
 * data, not an error.
 */
#include "features/export/data/csv_dataset_rows.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "kernel/analytics.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/presentation/realized_gains_model.h"

#include <algorithm>
#include <stdexcept>

namespace qv::csv_rows {
namespace {

// A kernel day is written as local midnight, as the realized-gains report writes its dates.
std::string kernelDayText(LocalDate day) {
    return DateTime::fromEpochDay(day.epochDay(), false).toIso8601String();
}

// Keeps a missing bound missing, so an open-ended window reaches the history builder as
// std::nullopt and not as epoch day 0.
std::optional<LocalDate> dayOf(const std::optional<std::int64_t>& epochDay) {
    if (!epochDay) return std::nullopt;
    return LocalDate::fromEpochDay(*epochDay);
}

CsvRows realizedRows(const CsvExportQuery& query, const KernelResult* kernel, const std::vector<AccountRecord>& accounts,
                     const std::vector<AssetRecord>& assets) {
    // An empty report goes through the same formatter, so the realized-gains columns are not
    // repeated here.
    if (!kernel) return realizedGainsCsvRows(RealizedGainsReport{});
    // The report compares each disposal's local midnight with these bounds, which is its day.
    RealizedGainsOptions options;
    options.start = query.window.startInstant();
    // The bound is the midnight that begins the last day: epoch day 20098 gives 2025-01-10 00:00
    // local. Without a last day, options.end keeps its default.
    if (query.window.lastDay) options.end = DateTime::fromEpochDay(*query.window.lastDay, false);
    return realizedGainsCsvRows(buildRealizedGains(accounts, assets, *kernel, options));
}

CsvRows netWorthRows(const CsvExportQuery& query, const KernelResult* kernel) {
    CsvRows rows{{"date", "currency", "portfolio_value", "alternative_value", "liabilities", "net_worth",
                  "net_contribution"}};
    if (!kernel) return rows;
    // The window goes into the builder, so the loop below writes each returned point without a day
    // check of its own.
    const auto history = buildNetWorthHistory(*kernel, dayOf(query.window.firstDay), dayOf(query.window.lastDay));
    for (const auto& p : history.points)
        rows.push_back({kernelDayText(p.date), history.currency, p.portfolioValue.toString(),
                        p.alternativeValue.toString(), p.liabilities.toString(), p.netWorth().toString(),
                        p.netContribution.toString()});
    return rows;
}

CsvRows portfolioHistoryRows(const CsvExportQuery& query, const KernelResult* kernel) {
    CsvRows rows{{"date", "currency", "total_value", "total_value_base", "cash", "cash_base", "investment_value",
                  "cost_basis", "net_contribution"}};
    if (!kernel) return rows;
    const std::string& currency = kernel->facts().policy.baseCurrency;
    for (const auto& p : kernel->scopeSeries().points) {
        // The scope series is not cut to the window beforehand, so days outside it are dropped
        // here.
        if (!query.window.containsDay(p.date.epochDay())) continue;
        rows.push_back({kernelDayText(p.date), currency, p.totalValue.toString(), p.totalValueBase.toString(),
                        p.cashBalance.toString(), p.cashBalanceBase.toString(), p.investmentMarketValue.toString(),
                        p.costBasis.toString(), p.netContribution.toString()});
    }
    return rows;
}

}  // namespace

// Keep this list in step with the switches in kernelRows and kernelCount: a dataset added only
// here would reach their throw.
bool readsKernel(CsvExportDataset dataset) {
    return dataset == CsvExportDataset::realizedGains || dataset == CsvExportDataset::netWorthHistory ||
           dataset == CsvExportDataset::portfolioHistory;
}

CsvRows kernelRows(CsvExportDataset dataset, const CsvExportQuery& query, const KernelResult* kernel,
                   const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets) {
    switch (dataset) {
        case CsvExportDataset::realizedGains: return realizedRows(query, kernel, accounts, assets);
        case CsvExportDataset::netWorthHistory: return netWorthRows(query, kernel);
        case CsvExportDataset::portfolioHistory: return portfolioHistoryRows(query, kernel);
        default: break;
    }
    throw std::logic_error("dataset " + toString(dataset) + " is read from tables");
}

std::int64_t kernelCount(CsvExportDataset dataset, const CsvExportQuery& query, const KernelResult* kernel) {
    // Tested before the switch, so without a kernel even a table dataset gives 0 instead of the
    // exception below.
    if (!kernel) return 0;
    const auto inWindow = [&](LocalDate day) { return query.window.containsDay(day.epochDay()); };
    switch (dataset) {
        case CsvExportDataset::realizedGains:
            return std::count_if(kernel->disposals().begin(), kernel->disposals().end(),
                                 [&](const LotDisposal& d) { return inWindow(d.date); });
        case CsvExportDataset::netWorthHistory:
        // Both histories are counted from the daily scope series, which spares a count from
        // building the net worth history. Points on days 20097, 20098 and 20099 with only the last
        // outside the window give 2.
        case CsvExportDataset::portfolioHistory: {
            const auto& points = kernel->scopeSeries().points;
            return std::count_if(points.begin(), points.end(), [&](const DailyValuation& p) { return inWindow(p.date); });
        }
        default: break;
    }
    throw std::logic_error("dataset " + toString(dataset) + " is counted from tables");
}

}  // namespace qv::csv_rows
