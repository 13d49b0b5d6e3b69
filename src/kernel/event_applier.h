#pragma once

// The handlers that apply one compiled event to a working copy of its account's book: trades,
// transfers, cash, contribution, income, corporate actions and income in kind. A handler refuses
// an event by throwing RejectedActivity; the driver then drops the working copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/compile.h"
#include "kernel/lot_release.h"
#include "kernel/surfaces.h"
#include "kernel/text_map.h"

namespace qv {

// A handler's refusal of one event: the driver drops the working copy and records the issue.
struct RejectedActivity {
    ActivityIssueKind kind;
    std::string message;
};

// What every event of one run shares.
struct RunContext {
    const CanonicalFacts& facts;
    const ResolvedSurfaces& surfaces;
    std::vector<KernelDiagnostic>& diagnostics;
    std::vector<ActivityIssue>& issues;
    // Pair key → what the out leg released, drained by the in leg.
    TextMap<std::vector<RemovedLot>> transferredLots;
    // An asset with its shortability, worked out once: trades ask it for every event.
    struct AssetEntry {
        const KernelAsset* asset = nullptr;
        const SplitDates* splits = nullptr;  // in splitDates; null without recorded splits
        bool explicitShortIntent = false;
        bool negativeLots = false;
    };
    TextMap<AssetEntry> assets;
    TextMap<SplitDates> splitDates;
    SplitDates noSplitDates;

    // The rates asked for lately: an event asks for the same few pairs several times, each a locked
    // lookup in the surface otherwise. A pair whose codes pack into numbers (see packedCode) has a
    // slot by their hash, holding its rate of one day; a day's other pairs are kept by their texts.
    struct RateSlot {
        std::uint64_t fromCode = 0;  // 0: empty
        std::uint64_t toCode = 0;
        std::int64_t day = 0;
        std::optional<Decimal> rate;
    };
    static constexpr std::size_t kRateSlots = 256;
    std::vector<RateSlot> rateSlots = std::vector<RateSlot>(kRateSlots);
    struct DayRate {
        std::string from;
        std::string to;
        std::optional<Decimal> rate;
    };
    std::int64_t rateDay = 0;
    std::vector<DayRate> dayRates;
    // The surface's rate of the pair on the date.
    const std::optional<Decimal>& rate(const std::string& from, const std::string& to, LocalDate date);
    // From now on, a slot's pair is read from its rates of every day in [first, last], worked out
    // at its first ask (FxSurface::ratesOver): a lookup in the surface per pair and day cost more.
    void coverRateDays(LocalDate first, LocalDate last);
    struct PairDays {
        std::uint64_t fromCode = 0;
        std::uint64_t toCode = 0;
        FxDayRates rates;
    };
    std::int64_t coveredFirstDay = 0;
    std::size_t coveredDays = 0;
    std::vector<PairDays> pairDays;

    RunContext(const CanonicalFacts& f, const ResolvedSurfaces& s, std::vector<KernelDiagnostic>& d,
               std::vector<ActivityIssue>& i);
    RunContext(const RunContext&) = delete;  // its assets point into its split dates
    RunContext& operator=(const RunContext&) = delete;
    // The asset's entry, or null. Trades of one asset follow one another: a slot by a cheap hash of
    // the id (its first and last bytes) remembers the entry found, instead of hashing every byte.
    const AssetEntry* assetEntry(std::string_view id) const;
    struct AssetSlot {
        std::string_view id;  // the facts' own text
        const AssetEntry* entry = nullptr;
    };
    static constexpr std::size_t kAssetSlots = 2048;
    mutable std::vector<AssetSlot> assetSlots = std::vector<AssetSlot>(kAssetSlots);
    const KernelAsset* asset(std::string_view id) const {
        const AssetEntry* found = assetEntry(id);
        return found ? found->asset : nullptr;
    }
    const SplitDates& splitsOf(std::string_view assetId) const {
        auto found = findIn(splitDates, assetId);
        return found ? *found : noSplitDates;
    }
};

// Dispatches the event to its handlers, changing `work`, whose account releases lots by `method`.
// Throws RejectedActivity when refused.
void applyEvent(RunContext& run, const EconomicEvent& event, const TransferPair* pair, AccountState& work,
                CostBasisMethod method);

}  // namespace qv
