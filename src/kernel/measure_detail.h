#pragma once

// Pieces shared by the measuring paths (measure.cpp, attribution.cpp); not for other callers.

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/kernel_records.h"
#include "kernel/measure.h"

namespace qv::measure_detail {

// One sub-period of a return chain.
struct TwrSample {
    LocalDate date;  // the later day
    double periodReturn = 0;
    double cumulativeReturn = 0;
    bool excluded = false;  // contributes nothing, left out of risk
    std::int64_t days = 0;  // whole days since the previous valuation day
};

using Window = std::vector<const DailyValuation*>;

// Whole days from one date to another: a difference of epoch days, so clock changes never count.
inline std::int64_t wholeDays(LocalDate from, LocalDate to) {
    return to.epochDay() - from.epochDay();
}

bool isUnknownFlow(FlowSource source);
// The quotient as a double; absent when it is not finite.
std::optional<double> finiteDouble(const Decimal& value);
std::optional<double> annualize(std::optional<double> value, LocalDate from, LocalDate to);
Risk risk(const std::vector<TwrSample>& samples, LocalDate start);
// Σ (inflow − outflow) over the window's points after the first.
Decimal netFlowsAfterFirst(const Window& window);

Attribution attribution(const AccountSeriesRefs& accountSeries, const std::vector<LotDisposal>& disposals,
                        const std::vector<EconomicEvent>& events, const CanonicalFacts& facts, bool fromInception,
                        const Window& window, const ResolvedSurfaces& surfaces, const LedgerEventIndex* index = nullptr,
                        const DisposalIndex* disposalIndex = nullptr);
std::optional<double> bookBasisReturn(const Window& window);
Decimal residualThreshold(const DailyValuation& first, const DailyValuation& last, bool fromInception);

PerformanceResult measureHoldingsOnly(const ValuationSeries& series, const std::string& baseCurrency,
                                      MeasureProfile profile, const Window& window, std::optional<LocalDate> startDay);
PerformanceResult measureMixedTracking(const MeasureRequest& request, std::optional<LocalDate> endDay,
                                       const Window& window, std::optional<LocalDate> startDay);

}  // namespace qv::measure_detail
