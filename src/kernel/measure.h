#pragma once

// Performance measurement over a finished run: time- and money-weighted returns, value and
// book-basis returns, risk and attribution of a scope and period. Pure; nothing is thrown for data
// problems, they become the result's reasons, warnings and notes.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/local_date.h"
#include "kernel/performance_result.h"

namespace qv {

struct CanonicalFacts;
struct EconomicEvent;
struct LotDisposal;
struct ValuationSeries;
class ResolvedSurfaces;

// Account id and its series, in the order measured; the series outlive the call.
using AccountSeriesRefs = std::vector<std::pair<std::string, const ValuationSeries*>>;

struct MeasureRequest {
    AccountSeriesRefs accountSeries;  // credit cards already removed
    const std::vector<LotDisposal>* disposals = nullptr;
    std::optional<LocalDate> start;  // default: the first valuation day
    std::optional<LocalDate> end;    // default: the last valuation day
    const std::vector<EconomicEvent>* events = nullptr;
    const CanonicalFacts* facts = nullptr;
    MeasureProfile profile = MeasureProfile::full;
    const ValuationSeries* scopeSeries = nullptr;
    const ResolvedSurfaces* surfaces = nullptr;
};

PerformanceResult measurePerformance(const MeasureRequest& request);

// The price return of one asset between two days from its quotes alone, in its quote currency.
PerformanceResult measureSymbolPerformance(const std::string& assetId, LocalDate start, LocalDate end,
                                           const CanonicalFacts& facts);

}  // namespace qv
