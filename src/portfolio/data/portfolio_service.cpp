#include "portfolio/data/portfolio_service.h"

#include <algorithm>
#include <unordered_set>

#include "core/money/currency_rules.h"
#include "core/text/number_text.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/domain/projection/projection_marker.h"

namespace qv {

namespace {

void addHolder(AssetHolders& holders, const std::string& assetId, const std::string& accountId) {
    if (assetId.empty()) return;
    auto* list = holders.find(assetId);
    if (!list) list = &holders.put(assetId, {});
    if (std::find(list->begin(), list->end(), accountId) == list->end()) list->push_back(accountId);
}

}  // namespace

AssetHolders activityHolders(const std::vector<ActivityRecord>& activities) {
    AssetHolders holders;
    for (const ActivityRecord& a : activities) {
        if (a.assetId) addHolder(holders, *a.assetId, a.accountId);
    }
    return holders;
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
            if (seen.insert(normalized).second) out.push_back(std::move(normalized));
        }
    }
    return out;
}

std::string markerSignature(const std::vector<ProjectionMarker>& markers) {
    if (markers.empty()) return "clean";
    std::vector<const ProjectionMarker*> sorted;
    for (const ProjectionMarker& m : markers) sorted.push_back(&m);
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
    return intText(duration.count() / 1000) + "ms";
}

std::string writeText(const std::optional<ProjectionLastWrite>& lastWrite) {
    if (!lastWrite) return "-";
    return lastWrite->mode + ":" + intText(lastWrite->accounts) + "a/" + intText(lastWrite->rows) + "r/" +
           intText(lastWrite->elapsed.count()) + "ms";
}

}  // namespace qv
