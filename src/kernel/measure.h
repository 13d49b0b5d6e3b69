#pragma once

// Performance measurement over a finished run: time- and money-weighted returns, value and
// book-basis returns, risk and attribution of a scope and period. Pure; nothing is thrown for data
// problems, they become the result's reasons, warnings and notes.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A ledger's events looked up by account, and its transfer pairs with both legs found, in the order
// a walk over the events meets them: a scope of one account reads its own events and not all of them.
struct LedgerEventIndex {
    std::unordered_map<std::string_view, std::vector<const EconomicEvent*>> byAccount;  // not ignored
    // Every account's events are in date order (as a compiled ledger keeps them): a window's events
    // can then be found by date instead of by reading each one.
    bool datesAscending = true;
    // (out leg, in leg) of each pair id with exactly two legs, not ignored.
    std::vector<std::pair<const EconomicEvent*, const EconomicEvent*>> transferPairs;
    // Of those, the pairs whose two legs are in one account, by that account.
    std::unordered_map<std::string_view, std::vector<std::pair<const EconomicEvent*, const EconomicEvent*>>>
        transferPairsWithin;
};
LedgerEventIndex indexLedgerEvents(const std::vector<EconomicEvent>& events);

// A result's lot disposals looked up by account, each account's in their order.
struct DisposalIndex {
    std::unordered_map<std::string_view, std::vector<const LotDisposal*>> byAccount;
    bool datesAscending = true;  // as above
};
DisposalIndex indexDisposals(const std::vector<LotDisposal>& disposals);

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
    // Of `events`, when the caller keeps one; without, the events are walked whole.
    const LedgerEventIndex* eventIndex = nullptr;
    // Of `disposals`, when the caller keeps one; without, the disposals are walked whole.
    const DisposalIndex* disposalIndex = nullptr;
};

PerformanceResult measurePerformance(const MeasureRequest& request);

// The price return of one asset between two days from its quotes alone, in its quote currency.
PerformanceResult measureSymbolPerformance(const std::string& assetId, LocalDate start, LocalDate end,
                                           const CanonicalFacts& facts);

}  // namespace qv
