/*
 * Turns a portfolio summary and the page's filter choices into rows, groups and totals.
 * collectHoldingEntries filters the holdings and resolves their weights and assets,
 * sortHoldingEntries orders the result in place, and buildHoldingGroups then refers to it by
 * index, so sorting has to come before grouping, as buildHoldingsView does it. The summary figures
 * and the treemap take the same filtered entries and do not need them sorted. A missing money
 * figure counts as zero in sorting and in sums.
 */
#include "features/portfolio/presentation/holdings_view_model.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/database/tables/asset_records.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

namespace qv {
namespace {

// Returns a reference to a function-local static for a missing value, so callers can compare or
// add without copying and the reference never dangles on a temporary.
const Decimal& orZero(const std::optional<Decimal>& v) {
    static const Decimal zero;
    return v ? *v : zero;
}

// The first argument must already be lower-cased; only the caller folds case.
bool contains(const std::string& haystackLower, const std::string& needle) {
    return haystackLower.find(needle) != std::string::npos;
}

}  // namespace

HoldingEntries collectHoldingEntries(const PortfolioSummary& summary, const std::vector<AssetRecord>& assets,
                                     const TrackingModes& trackingModes, const HoldingsViewState& state) {
    // The keys are views into the ids held by `assets`, and the values point at its records, so
    // the list must not change while either is in use. If an id occurs twice, the later record
    // wins.
    std::unordered_map<std::string_view, const AssetRecord*> assetById;
    assetById.reserve(assets.size());
    for (const auto& a : assets) assetById[a.id] = &a;
    const auto findAsset = [&](const std::string& id) -> const AssetRecord* {
        const auto it = assetById.find(id);
        return it == assetById.end() ? nullptr : it->second;
    };
    // Trimming first makes a search of blanks equal to no search, and " AP " look for "ap".
    const std::string search = toLowerCase(trim(state.search));
    // Guards the division below: without a positive total no weight is derived.
    const bool portfolioHasValue = summary.marketValue.sign() > 0;

    HoldingEntries out;
    std::set<std::string, Utf16Less> types;
    for (const auto& account : summary.accounts) {
        // Types are gathered before any filter is applied, so choosing one type or account does
        // not shrink the list of types to choose from.
        for (const auto& h : account.holdings)
            if (const AssetRecord* a = findAsset(h.assetId)) types.insert(a->instrumentType);
        if (state.accountFilter && *state.accountFilter != account.accountId) continue;
        // Cash is added per account, ahead of the holding filters: a search or type filter leaves
        // it unchanged.
        out.visibleCash += account.cash;
        const auto mode = trackingModes.find(account.accountId);
        // An account without a recorded mode is not editable.
        const bool editable = mode != trackingModes.end() && mode->second == "holdings";
        for (const auto& h : account.holdings) {
            if (state.onlyOpen && h.quantity.sign() <= 0) continue;
            const AssetRecord* asset = findAsset(h.assetId);
            // A holding whose asset is unknown has no type to match, so any type filter drops it.
            if (state.typeFilter && (!asset || asset->instrumentType != *state.typeFilter)) continue;
            std::string symbolKey = toLowerCase(h.symbol);
            if (!search.empty() && !contains(symbolKey, search) && !contains(toLowerCase(h.name), search)) continue;
            HoldingEntry e;
            e.holding = h;
            // A weight already in the summary wins. Otherwise it is the share of the whole
            // portfolio, not of the filtered rows: 400 of 1000 gives 0.4 whatever the filters.
            // With no market value it stays empty.
            if (h.weight)
                e.weight = h.weight;
            else if (h.marketValue && portfolioHasValue)
                e.weight = ratioAt8(*h.marketValue, summary.marketValue);
            e.holding.weight = e.weight;
            e.accountId = account.accountId;
            e.accountName = account.name;
            e.editable = editable;
            e.asset = asset;
            e.symbolKey = std::move(symbolKey);
            out.entries.push_back(std::move(e));
        }
    }
    out.types.assign(types.begin(), types.end());
    return out;
}

void sortHoldingEntries(std::vector<HoldingEntry>& entries, HoldingsSort sort, bool ascending) {
    // Descending order swaps the operands instead of negating the result. Negation would make
    // equal keys compare as less both ways, which std::sort does not allow.
    const auto by = [&](auto key) {
        std::sort(entries.begin(), entries.end(), [&](const HoldingEntry& a, const HoldingEntry& b) {
            return ascending ? key(a) < key(b) : key(b) < key(a);
        });
    };
    switch (sort) {
        case HoldingsSort::marketValue: by([](const HoldingEntry& e) -> const Decimal& { return orZero(e.holding.marketValue); }); break;
        case HoldingsSort::unrealized: by([](const HoldingEntry& e) -> const Decimal& { return orZero(e.holding.unrealized); }); break;
        case HoldingsSort::dayChange: by([](const HoldingEntry& e) -> const Decimal& { return orZero(e.holding.dayChange); }); break;
        case HoldingsSort::symbol:
            std::sort(entries.begin(), entries.end(), [&](const HoldingEntry& a, const HoldingEntry& b) {
                // Both directions test strictly, so equal symbols are never "less" than each
                // other.
                const int c = compareUtf16(a.symbolKey, b.symbolKey);
                return ascending ? c < 0 : c > 0;
            });
            break;
    }
}

std::vector<HoldingGroup> buildHoldingGroups(const std::vector<HoldingEntry>& entries, HoldingsGrouping grouping,
                                             const std::function<std::string(const std::string&)>& typeLabel,
                                             const std::string& fallback) {
    std::map<std::string, HoldingGroup, Utf16Less> groups;
    // Caches the labels so that `typeLabel` runs once for each distinct type, not once per entry.
    std::unordered_map<std::string, std::string> typeNames;
    const auto textOr = [&](const std::optional<std::string>& text) -> const std::string& {
        return text && !isBlank(*text) ? *text : fallback;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HoldingEntry& e = entries[i];
        // Points at text that outlives the iteration: the fallback, a field of the entry or its
        // asset, or a cached label, whose address survives rehashing of the map.
        const std::string* key = &fallback;
        switch (grouping) {
            case HoldingsGrouping::account: key = &e.accountName; break;
            case HoldingsGrouping::assetType:
                if (e.asset) {
                    auto it = typeNames.find(e.asset->instrumentType);
                    if (it == typeNames.end())
                        it = typeNames.emplace(e.asset->instrumentType, typeLabel(e.asset->instrumentType)).first;
                    key = &it->second;
                }
                break;
            case HoldingsGrouping::sector:
                if (e.asset) key = &textOr(e.asset->sector);
                break;
            case HoldingsGrouping::country:
                if (e.asset) key = &textOr(e.asset->country);
                break;
        }
        auto it = groups.find(*key);
        if (it == groups.end()) {
            it = groups.emplace(*key, HoldingGroup{}).first;
            it->second.name = *key;
        }
        it->second.marketValue += orZero(e.holding.marketValue);
        it->second.unrealized += orZero(e.holding.unrealized);
        // Stores the position, not the entry, so reordering `entries` afterwards makes the groups
        // point at the wrong rows.
        it->second.entries.push_back(i);
    }
    std::vector<HoldingGroup> out;
    out.reserve(groups.size());
    // The map already iterates in name order; moving the groups out keeps it.
    for (auto& [_, g] : groups) out.push_back(std::move(g));
    return out;
}

std::string HoldingsSummaryFigures::coverageText() const {
    if (count == 0) return "0%";
    // Integer arithmetic: 2 of 3 gives (400 + 3) / 6 = 67, and 1 of 8, exactly 12.5%, gives (200 +
    // 8) / 16 = 13. The zero count is handled above because it would be the divisor.
    const long long pct = static_cast<long long>((weighted * 200 + count) / (2 * count));  // half up
    return intText(pct) + "%";
}

HoldingsSummaryFigures summarizeHoldings(const std::vector<HoldingEntry>& entries, const Decimal& visibleCash) {
    HoldingsSummaryFigures f;
    f.cash = visibleCash;
    f.count = entries.size();
    for (const auto& e : entries) {
        f.marketValue += orZero(e.holding.marketValue);
        f.cost += e.holding.costBasis;
        f.unrealized += orZero(e.holding.unrealized);
        f.dayChange += orZero(e.holding.dayChange);
        if (e.weight) ++f.weighted;
    }
    return f;
}

std::vector<HoldingResult> treemapHoldings(const std::vector<HoldingEntry>& entries) {
    std::vector<const HoldingResult*> kept;
    // Only set, positive values get through, which is what lets the comparison below dereference
    // marketValue unchecked.
    for (const auto& e : entries)
        if (e.holding.marketValue && e.holding.marketValue->sign() > 0) kept.push_back(&e.holding);
    // Capped by the number kept, so the middle iterator of the partial sort never passes the end.
    const std::size_t n = std::min<std::size_t>(kept.size(), 20);
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end(),
                      [](const HoldingResult* a, const HoldingResult* b) { return *b->marketValue < *a->marketValue; });
    std::vector<HoldingResult> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(*kept[i]);
    return out;
}

HoldingsView buildHoldingsView(const PortfolioSummary& summary, const std::vector<AssetRecord>& assets,
                               const TrackingModes& trackingModes, const HoldingsViewState& state,
                               const std::function<std::string(const std::string&)>& typeLabel,
                               const std::string& fallback) {
    HoldingsView view;
    view.collected = collectHoldingEntries(summary, assets, trackingModes, state);
    sortHoldingEntries(view.collected.entries, state.sort, state.ascending);
    view.groups = buildHoldingGroups(view.collected.entries, state.grouping, typeLabel, fallback);
    return view;
}

}  // namespace qv
