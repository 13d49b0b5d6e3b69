#pragma once

// What the kernel result provider needs around its runs: the holders of each asset, the currencies
// that need an exchange-rate pair, the signature of the markers a result came from, timing texts,
// and the one-entry memo of canonical facts by generation.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database/tables/activity_records.h"
#include "portfolio/data/facts_patch_service.h"

namespace qv {

struct CachedProjection;
struct HoldingsData;
struct ProjectionLastWrite;
struct ProjectionMarker;

// Asset id → accounts that traded it, hold it in a holdings snapshot, or hold it in the cached books.
AssetHolders holdersByAsset(const std::vector<ActivityRecord>& activities, const CachedProjection* cached,
                            const HoldingsData& holdings);
// The same from the holders the activities alone give (activityHolders), the others added after them.
AssetHolders holdersByAssetFrom(AssetHolders ofActivities, const CachedProjection* cached,
                                const HoldingsData& holdings);
// Asset id → accounts that traded it, in the order of the activities.
AssetHolders activityHolders(const std::vector<ActivityRecord>& activities);

// activityHolders with, per activity, where its asset and account sit in them (-1: no asset): a later
// list whose activities name the same asset and account one for one, as after an edit of an amount,
// gives the same holders without building them again.
struct IndexedActivityHolders {
    std::shared_ptr<const AssetHolders> holders;
    std::vector<std::pair<std::int32_t, std::int32_t>> at;  // asset's index in holders, account's in its list
};
IndexedActivityHolders indexedActivityHolders(const std::vector<ActivityRecord>& activities);
// Whether `activities` name, one for one, the assets and accounts the index was made of: then their
// holders are `indexed.holders`.
bool giveSameHolders(const IndexedActivityHolders& indexed, const std::vector<ActivityRecord>& activities);

// The normalised codes other than the base currency, each once, in the order met.
std::vector<std::string> requiredFxCurrencies(const std::vector<std::string>& accountCurrencies,
                                              const std::vector<std::string>& assetQuoteCurrencies,
                                              const std::string& baseCurrency,
                                              const std::vector<std::string>& displayCurrencies);

// "clean" without markers; else "scope@version" by scope, joined with "|".
std::string markerSignature(const std::vector<ProjectionMarker>& markers);

// Whole milliseconds, truncated: "12ms".
std::string msText(std::chrono::microseconds duration);

// "-" before the first write; else "full:3a/120r/15ms".
std::string writeText(const std::optional<ProjectionLastWrite>& lastWrite);

// One entry of facts under a "gen:" key. Cleared when the database changes, since generations restart.
class FactsCache {
public:
    std::shared_ptr<const CanonicalFacts> get(const std::string& key) const {
        return key_ && *key_ == key ? facts_ : nullptr;
    }
    void store(std::string key, std::shared_ptr<const CanonicalFacts> facts) {
        key_ = std::move(key);
        facts_ = std::move(facts);
    }
    void clear() {
        key_.reset();
        facts_.reset();
    }

private:
    std::optional<std::string> key_;
    std::shared_ptr<const CanonicalFacts> facts_;
};

}  // namespace qv
