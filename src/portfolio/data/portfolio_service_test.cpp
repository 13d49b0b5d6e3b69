#include "portfolio/data/portfolio_service.h"

#include <gtest/gtest.h>

#include "portfolio/data/cached_projection.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/domain/projection/projection_marker.h"

namespace qv {
namespace {

ActivityRecord traded(const char* account, std::optional<std::string> asset) {
    ActivityRecord a;
    a.accountId = account;
    a.assetId = std::move(asset);
    return a;
}

TEST(PortfolioServiceTest, HoldersComeFromActivitiesSnapshotsAndCachedBooksInTheOrderMet) {
    const std::vector<ActivityRecord> activities = {traded("A2", "X"), traded("A1", "X"), traded("A1", std::nullopt),
                                                    traded("A1", ""), traded("A2", "X")};
    HoldingsData holdings;
    SnapshotPositionRecord p;
    p.assetId = "Y";
    SnapshotPositionRecord blank;
    holdings.byAccount.put("H", {HoldingsPoint{DateTime::utc(2024, 1, 1), {p, blank}, {}}});
    CachedProjection cached;
    AccountState state("A3", "USD");
    state.position("X", "USD");
    state.position("Z", "USD");
    cached.accountStates.put("A3", state);

    const AssetHolders holders = holdersByAsset(activities, &cached, holdings);
    EXPECT_EQ(holders.keys(), (std::vector<std::string>{"X", "Y", "Z"}));
    EXPECT_EQ(*holders.find("X"), (std::vector<std::string>{"A2", "A1", "A3"}));
    EXPECT_EQ(*holders.find("Y"), std::vector<std::string>{"H"});
    EXPECT_EQ(holdersByAsset(activities, nullptr, holdings).keys(), (std::vector<std::string>{"X", "Y"}));
    // The activities' holders kept from an earlier walk give the same holders, in the same order.
    const AssetHolders kept = activityHolders(activities);
    EXPECT_EQ(kept.keys(), (std::vector<std::string>{"X"}));
    const AssetHolders fromKept = holdersByAssetFrom(kept, &cached, holdings);
    EXPECT_EQ(fromKept.keys(), holders.keys());
    for (const std::string& id : holders.keys()) EXPECT_EQ(*fromKept.find(id), *holders.find(id)) << id;
}

TEST(PortfolioServiceTest, RequiredFxCurrenciesAreNormalisedOnceAndLeaveTheBaseOut) {
    EXPECT_EQ(requiredFxCurrencies({"USD", "eur", "GBp"}, {"EUR", "JPY", " usd ", ""}, "usd", {"CHF", "GBP", "USD"}),
              (std::vector<std::string>{"EUR", "GBP", "JPY", "CHF"}));
    // A minor-unit code of the base currency needs no pair.
    EXPECT_TRUE(requiredFxCurrencies({"GBp"}, {"GBP"}, "GBP", {}).empty());
}

TEST(PortfolioServiceTest, MarkerSignatureTimingTextsAndTheFactsCache) {
    EXPECT_EQ(markerSignature({}), "clean");
    EXPECT_EQ(markerSignature({ProjectionMarker{"@all", kProjectionEpoch, 1}}), "@all@1");
    EXPECT_EQ(
        markerSignature({ProjectionMarker{"q:X", kProjectionEpoch, 4}, ProjectionMarker{"A1", kProjectionEpoch, 2},
                         ProjectionMarker{"@all", kProjectionEpoch, 1}}),
        "@all@1|A1@2|q:X@4");

    EXPECT_EQ(msText(std::chrono::microseconds(12999)), "12ms");
    EXPECT_EQ(msText(std::chrono::microseconds(999)), "0ms");
    EXPECT_EQ(writeText(std::nullopt), "-");
    EXPECT_EQ(writeText(ProjectionLastWrite{"dirty", 2, 40, std::chrono::milliseconds(7)}), "dirty:2a/40r/7ms");

    FactsCache cache;
    EXPECT_EQ(cache.get("gen:0"), nullptr);
    auto facts = std::make_shared<const CanonicalFacts>();
    cache.store("gen:3", facts);
    EXPECT_EQ(cache.get("gen:3"), facts);
    EXPECT_EQ(cache.get("gen:4"), nullptr);
    cache.clear();
    EXPECT_EQ(cache.get("gen:3"), nullptr);
}

}  // namespace
}  // namespace qv
