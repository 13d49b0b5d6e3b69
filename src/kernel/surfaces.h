#pragma once

// Lookup structures over the canonical quotes and rates: an asset's price and a currency pair's rate
// for any day, exchange-rate paths through intermediate currencies, and which recorded splits the
// quote history already reflects.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/kernel_models.h"
#include "kernel/progress.h"

namespace qv {

// Prices by asset and day. Observations are kept in one list sorted by asset and day; each asset
// owns a range of it, searched by bisection.
class QuoteSurface {
public:
    QuoteSurface() = default;
    // A later observation for the same asset and day replaces the earlier one.
    static QuoteSurface fromObservations(const ImmutableList<QuoteObservation>& observations);
    // The same, in slices of 500 observations with a progress report and a checkpoint after each.
    static QuoteSurface fromObservationsAsync(const ImmutableList<QuoteObservation>& observations,
                                              YieldingKernelScheduler& scheduler,
                                              const KernelProgressCallback& onProgress);

    // The observation of that day, else of the latest earlier day, else none.
    const QuoteObservation* latestOnOrBefore(std::string_view assetId, LocalDate date) const;
    // The observation of the latest day strictly before the date, else none.
    const QuoteObservation* previousBefore(std::string_view assetId, LocalDate date) const;
    // Closes above zero by epoch day, ascending; empty for an asset without quotes.
    std::vector<std::pair<std::int64_t, Decimal>> positiveCloses(std::string_view assetId) const;
    bool hasQuotes(std::string_view assetId) const;

    // Every observation of the asset, ascending by day.
    std::pair<const QuoteObservation*, const QuoteObservation*> observationsOf(std::string_view assetId) const;
    // The epoch days of those observations, in the same order: a compact array for scanning.
    const std::int32_t* daysOf(const QuoteObservation* first) const {
        return days_.data() + observations_.indexOf(first);
    }
    std::size_t size() const { return observations_.size(); }

private:
    struct Range {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };
    const Range* rangeOf(std::string_view assetId) const;

    friend class QuoteSurfaceBuilder;

    ImmutableList<QuoteObservation> observations_;
    std::vector<std::int32_t> days_;  // parallel to observations_, for cache-friendly bisection
    std::unordered_map<std::string, Range> ranges_;
};

struct FxPairPlan;

// (age in days of the oldest leg used, rate).
struct RateWithAge {
    std::int64_t age = 0;
    Decimal rate;

    bool operator==(const RateWithAge&) const = default;
};

// The rates of one currency pair over consecutive days, as FxSurface::rate gives them day by day.
// Days whose rate comes from the same observations share one value.
struct FxDayRates {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::int64_t firstDay = 0;
    std::vector<std::uint32_t> index;  // per day from firstDay: its entry of `values`, kNone without a rate
    std::vector<Decimal> values;

    std::size_t size() const { return index.size(); }
};

// Rates by currency pair and day, with inverses and memoised paths through other currencies.
class FxSurface {
public:
    FxSurface();
    static FxSurface fromObservations(const ImmutableList<FxObservation>& observations);
    static FxSurface fromObservationsAsync(const ImmutableList<FxObservation>& observations,
                                           YieldingKernelScheduler& scheduler,
                                           const KernelProgressCallback& onProgress);

    std::optional<RateWithAge> rateWithAge(std::string_view from, std::string_view to, LocalDate date) const;
    std::optional<Decimal> rate(std::string_view from, std::string_view to, LocalDate date) const;
    // rate(from, to, day) for `days` days from `firstDay` on, with the pair and its path worked out
    // once: a run over years of days asks each pair for all of them.
    FxDayRates ratesOver(std::string_view from, std::string_view to, std::int64_t firstDay, std::size_t days) const;
    // The amount in `to` (normalised at 12 places), or none without a rate.
    std::optional<Decimal> convert(const Decimal& amount, std::string_view from, std::string_view to,
                                   LocalDate date) const;

    // The currencies with a rate from `currency`, ascending.
    std::vector<std::string> neighbours(std::string_view currency) const;
    // The stored rate of the pair on exactly that day (observed or inverse), for inspection.
    std::optional<Decimal> storedRate(std::string_view from, std::string_view to, LocalDate date) const;
    std::size_t pathMemoSize() const;

private:
    struct Series {
        std::vector<std::int32_t> days;
        std::vector<Decimal> rates;
    };
    static std::uint64_t pairKey(std::uint32_t from, std::uint32_t to) {
        return (static_cast<std::uint64_t>(from) << 32) | to;
    }
    std::optional<std::uint32_t> currencyIndex(std::string_view code) const;
    std::optional<RateWithAge> directRate(std::uint32_t from, std::uint32_t to, std::int64_t day) const;
    // The memoised path result; entries are never removed, so the pointer stays valid.
    const std::optional<RateWithAge>* pathRate(std::uint32_t from, std::uint32_t to, std::int64_t day) const;
    FxPairPlan planPair(std::string_view from, std::string_view to) const;
    // The rates of each leg of the path from one major currency to another, in order (none for the
    // same currency); none without a path.
    std::optional<std::vector<const Series*>> pathLegs(std::uint32_t from, std::uint32_t to) const;
    // The currencies of that path, from `from` to `to`.
    std::optional<std::vector<std::uint32_t>> pathWalk(std::uint32_t from, std::uint32_t to) const;
    struct Memo;
    // The memoised path result, or null when not asked yet; the caller holds the memo's lock.
    static const std::optional<RateWithAge>* knownPath(const Memo& memo, std::uint32_t from, std::uint32_t to,
                                                       std::int64_t day);
    std::optional<RateWithAge> resolvePathRate(std::uint32_t from, std::uint32_t to, std::int64_t day) const;

    friend class FxSurfaceBuilder;
    std::vector<std::string> currencies_;
    std::unordered_map<std::string, std::uint32_t> currencyIndex_;
    std::unordered_map<std::uint64_t, Series> rates_;
    std::vector<std::vector<std::uint32_t>> neighbours_;  // ascending by text
    // Filled by lookups, under its own lock: the threads of one run share a surface. Copies of a
    // surface share it too (the rates it is computed from never change after the build).
    std::shared_ptr<Memo> memo_;
};

struct SplitEvent {
    std::string assetId;
    LocalDate date;
    Decimal ratio;  // above 0 and not 1: the factor by which the share count multiplies

    bool operator==(const SplitEvent&) const = default;
};

// One SPLIT activity as evidence.
struct SplitRow {
    std::string activityId;
    std::string assetId;
    LocalDate date;
    Decimal ratio;
    bool isUserModified = false;
    std::optional<std::string> sourceSystem;
    DateTime updatedAt;

    // 3 for rows the user entered or edited (manual, CSV, no source), 1 for generated, else 2.
    int rank() const;
};

class ResolvedSurfaces {
public:
    QuoteSurface quotes;
    FxSurface fx;
    std::vector<SplitEvent> recordedSplits;  // by date, then asset id
    std::vector<SplitEvent> adjustedSplits;  // those the quote history already reflects
    std::vector<KernelDiagnostic> diagnostics;

    // The multiplier that brings a price of that day onto the share counts of its day: the product
    // of the ratios of the adjusted splits after the date, 1 when there are none.
    Decimal splitPriceFactor(std::string_view assetId, LocalDate date) const;

private:
    struct SplitFactors {
        std::vector<std::int64_t> days;
        std::vector<Decimal> factors;
    };
    mutable std::shared_ptr<const std::unordered_map<std::string, SplitFactors>> splitFactors_;
};

struct SurfacesInput {
    ImmutableList<CanonicalActivity> activities;
    LocalDate asOf;
    ImmutableList<FxObservation> fxRates;
    ImmutableList<QuoteObservation> quotes;
};

ResolvedSurfaces resolveSurfaces(const SurfacesInput& input);
ResolvedSurfaces resolveSurfacesAsync(const SurfacesInput& input, const KernelProgressCallback& onProgress,
                                      YieldingKernelScheduler& scheduler);

// resolveSurfaces in two parts, for a caller that builds the quote surface apart: the rates and the
// recorded splits without the quotes, then the recorded splits the quote history already reflects.
ResolvedSurfaces resolveSurfacesWithoutQuotes(const SurfacesInput& input);
std::vector<SplitEvent> adjustedSplitsOf(const QuoteSurface& quotes, const std::vector<SplitEvent>& recordedSplits);

std::vector<SplitRow> splitRowsFromActivities(const ImmutableList<CanonicalActivity>& activities);
// Clusters the rows of each asset whose dates lie at most one calendar day apart (chaining) and
// keeps the best-ranked row of each cluster.
std::vector<SplitEvent> groupSplits(const std::vector<SplitRow>& rows);
// Whether the closes around the split date move like an already adjusted series.
bool quotesAppearSplitAdjusted(const std::vector<std::pair<std::int64_t, Decimal>>& positiveCloses, LocalDate splitDate,
                               const Decimal& ratio);
// |a − b| ÷ max(|b|, 1) at 12 places.
Decimal relativeDistance(const Decimal& a, const Decimal& b);

}  // namespace qv
