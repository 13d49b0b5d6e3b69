/*
 * Builds the map from each asset to the accounts that trade or hold it, and the small texts and
 * currency lists used around a kernel run. The holders start from the activities, in the order
 * met, and holdersByAssetFrom appends accounts from holdings snapshots and then from cached books,
 * so that order decides how the lists read. The index made beside the activity holders records
 * each activity's place in them, and giveSameHolders later checks a new list against it instead of
 * rebuilding.
 */
#include "portfolio/data/portfolio_service.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "core/money/currency_rules.h"
#include "core/text/number_text.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/domain/projection/projection_marker.h"

namespace qv {

namespace {

// An account is added once per asset and an empty asset id is skipped; a known account keeps its
// first place in the list.
void addHolder(AssetHolders& holders, const std::string& assetId, const std::string& accountId) {
    if (assetId.empty()) return;
    auto* list = holders.find(assetId);
    if (!list) list = &holders.put(assetId, {});
    if (std::find(list->begin(), list->end(), accountId) == list->end()) list->push_back(accountId);
}

}  // namespace

AssetHolders activityHolders(const std::vector<ActivityRecord>& activities) {
    return *indexedActivityHolders(activities).holders;
}

IndexedActivityHolders indexedActivityHolders(const std::vector<ActivityRecord>& activities) {
    auto holders = std::make_shared<AssetHolders>();
    IndexedActivityHolders out;
    // {-1, -1} stays for an activity without an asset. Activities (A, x), (no asset), (B, x), (A,
    // y) give {0, 0}, {-1, -1}, {1, 0}, {0, 1}.
    out.at.assign(activities.size(), {-1, -1});
    // As addHolder puts them (each asset once, its accounts in the order met), with where each activity
    // sits kept beside.
    std::unordered_map<std::string, std::int32_t> assetIndex;
    for (std::size_t i = 0; i < activities.size(); ++i) {
        const ActivityRecord& a = activities[i];
        if (!a.assetId || a.assetId->empty()) continue;
        // The size before the put below is the index the new asset will get, and it stays right
        // because entries are only added at the end.
        auto [it, fresh] = assetIndex.try_emplace(*a.assetId, static_cast<std::int32_t>(holders->size()));
        if (fresh) holders->put(*a.assetId, {});
        std::vector<std::string>& list = (holders->begin() + it->second)->second;
        auto account = std::find(list.begin(), list.end(), a.accountId);
        if (account == list.end()) account = list.insert(list.end(), a.accountId);
        out.at[i] = {it->second, static_cast<std::int32_t>(account - list.begin())};
    }
    out.holders = std::move(holders);
    return out;
}

bool giveSameHolders(const IndexedActivityHolders& indexed, const std::vector<ActivityRecord>& activities) {
    // at is read by activity position, so a list of another length cannot be compared and counts
    // as different.
    if (!indexed.holders || indexed.at.size() != activities.size()) return false;
    const AssetHolders& holders = *indexed.holders;
    // In slices side by side: a walk over every activity's texts.
    constexpr std::size_t kSlice = 8192;
    std::atomic<bool> differs{false};
    forEachInParallel((activities.size() + kSlice - 1) / kSlice, [&](std::size_t s) {
        const std::size_t end = std::min(activities.size(), (s + 1) * kSlice);
        // The flag only cuts the walk short, so a relaxed read is enough; the answer is read after
        // every slice has ended.
        for (std::size_t i = s * kSlice; i < end && !differs.load(std::memory_order_relaxed); ++i) {
            const ActivityRecord& a = activities[i];
            const auto [asset, account] = indexed.at[i];
            const bool named = a.assetId && !a.assetId->empty();
            if (asset < 0) {
                if (named) differs = true;
                continue;
            }
            const auto& [assetId, accounts] = *(holders.begin() + asset);
            // named is tested first, as a.assetId may be dereferenced only when set.
            if (!named || *a.assetId != assetId || accounts[static_cast<std::size_t>(account)] != a.accountId)
                differs = true;
        }
    });
    return !differs;
}

AssetHolders holdersByAsset(const std::vector<ActivityRecord>& activities, const CachedProjection* cached,
                            const HoldingsData& holdings) {
    return holdersByAssetFrom(activityHolders(activities), cached, holdings);
}

AssetHolders holdersByAssetFrom(AssetHolders ofActivities, const CachedProjection* cached,
                                const HoldingsData& holdings) {
    AssetHolders holders = std::move(ofActivities);
    for (const auto& [accountId, points] : holdings.byAccount) {
        for (const HoldingsPoint& p : points) {
            for (const SnapshotPositionRecord& position : p.positions) addHolder(holders, position.assetId, accountId);
        }
    }
    if (cached) {
        for (const auto& [accountId, state] : cached->accountStates) {
            for (std::size_t i = 0; i < state.positionCount(); ++i)
                addHolder(holders, state.positionAt(i).assetId, accountId);
        }
    }
    return holders;
}

std::vector<std::string> requiredFxCurrencies(const std::vector<std::string>& accountCurrencies,
                                              const std::vector<std::string>& assetQuoteCurrencies,
                                              const std::string& baseCurrency,
                                              const std::vector<std::string>& displayCurrencies) {
    const std::string base = normalizeCurrencyCode(baseCurrency);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto* list : {&accountCurrencies, &assetQuoteCurrencies, &displayCurrencies}) {
        for (const std::string& code : *list) {
            std::string normalized = normalizeCurrencyCode(code);
            if (normalized.empty() || normalized == base) continue;
            // insert copies the code into seen, so moving it out afterwards leaves the set intact.
            // With base USD, the codes EUR, USD, CHF, EUR give EUR, CHF.
            if (seen.insert(normalized).second) out.push_back(std::move(normalized));
        }
    }
    return out;
}

std::string markerSignature(const std::vector<ProjectionMarker>& markers) {
    if (markers.empty()) return "clean";
    std::vector<const ProjectionMarker*> sorted;
    for (const ProjectionMarker& m : markers) sorted.push_back(&m);
    // Sorted by scope, so the order the markers come in does not alter the signature when their
    // scopes differ. Pointers are sorted to leave the caller's list alone.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ProjectionMarker* a, const ProjectionMarker* b) { return a->scope < b->scope; });
    std::string out;
    for (const ProjectionMarker* m : sorted) {
        if (!out.empty()) out += "|";
        out += m->scope + "@" + intText(m->version);
    }
    return out;
}

std::string msText(std::chrono::microseconds duration) {
    // Integer division drops the rest: 12,999 microseconds read "12ms".
    return intText(duration.count() / 1000) + "ms";
}

std::string writeText(const std::optional<ProjectionLastWrite>& lastWrite) {
    if (!lastWrite) return "-";
    // elapsed is printed undivided, where msText divides its microseconds by 1000.
    return lastWrite->mode + ":" + intText(lastWrite->accounts) + "a/" + intText(lastWrite->rows) + "r/" +
           intText(lastWrite->elapsed.count()) + "ms";
}

}  // namespace qv
