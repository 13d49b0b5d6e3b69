/*
 * Works out what the symbol performance page shows in three steps that keep no state: choose the
 * asset, measure it over the window of the range, and turn the result into texts. No step touches
 * a widget, so the page can run the measurement in a worker.
 */
#include "features/reports/presentation/symbol_performance_model.h"

#include "core/database/tables/asset_records.h"
#include "features/reports/presentation/account_performance_model.h"
#include "features/reports/presentation/report_cards_format.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"

namespace qv {

// A selected id is returned as it is, without a check that assets contains it. Otherwise the list
// order decides, and without a market-priced asset there is nothing to measure.
std::optional<std::string> effectiveSymbolAsset(const std::optional<std::string>& selected,
                                                const std::vector<AssetRecord>& assets) {
    if (selected) return selected;
    for (const AssetRecord& a : assets)
        if (a.quoteMode == "market") return a.id;
    return std::nullopt;
}

std::shared_ptr<const PerformanceResult> measureSymbol(const KernelResult& result, const std::string& assetId,
                                                       ValuationRange range, const DateTime& now) {
    const ReportWindow window = reportWindow(result, range, now);
    return PortfolioKernel::symbolPerformance(result, assetId, window.start, window.end);
}

std::vector<std::string> symbolPerformanceTexts(const PerformanceResult* performance) {
    // The page pairs the texts with its labels by index, so both returns must have the same five
    // places.
    if (performance == nullptr) return std::vector<std::string>(5, reportPercentText(std::nullopt));
    const Returns& r = performance->returns;
    const Risk& risk = performance->risk;
    std::optional<double> drawdown;
    // The drawdown is negated to read as a loss: 0.12 becomes -0.12. An absent value stays absent
    // and does not become 0.
    if (risk.maxDrawdown) drawdown = -*risk.maxDrawdown;
    return {reportPercentText(r.twr), reportPercentText(r.irr), reportPercentText(r.annualizedTwr),
            reportPercentText(risk.volatility), reportPercentText(drawdown)};
}

}  // namespace qv
