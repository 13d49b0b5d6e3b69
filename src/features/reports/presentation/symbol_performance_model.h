#pragma once

// What the symbol performance page measures: the asset (the chosen one, else the first priced from the
// market) and its price performance over the shared range, ending with today.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time/date_time.h"
#include "portfolio/data/valuation_providers.h"

namespace qv {

class KernelResult;
struct AssetRecord;
struct PerformanceResult;

std::optional<std::string> effectiveSymbolAsset(const std::optional<std::string>& selected,
                                                const std::vector<AssetRecord>& assets);

// Over the range before now, to the end of today (see endOfLocalDay), memoised in the result.
std::shared_ptr<const PerformanceResult> measureSymbol(const KernelResult& result, const std::string& assetId,
                                                       ValuationRange range, const DateTime& now);

// The five figures in the page's order: TWR, XIRR, annualized, volatility, max drawdown (negated);
// each signed, "—" when absent, all "—" without a result.
std::vector<std::string> symbolPerformanceTexts(const PerformanceResult* performance);

}  // namespace qv
