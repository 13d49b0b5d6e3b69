/*
 * Checks which accounts are reported as holders of an asset, gathered from activities, holdings
 * snapshots and cached account states, and when holders worked out for one activity list may serve
 * a later one. One helper builds activities and another compares holder maps, so that a reused
 * result can be held against one that activityHolders makes afresh. The remaining tests pin down
 * currency normalisation, marker and timing texts, and a facts cache looked up by key.
 */
#include "portfolio/data/portfolio_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portfolio/data/cached_projection.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/load_ahead.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/domain/projection/projection_marker.h"

namespace qv {
namespace {

// Sets the account and asset and nothing else. The asset is optional so that a test can tell an
// activity without one (nullopt) from one whose asset is an empty text.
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
    // One position has an asset id and the other is left as constructed; the expected keys show
    // that the second adds no holder.
    holdings.byAccount.put("H", {HoldingsPoint{DateTime::utc(2024, 1, 1), {p, blank}, {}}});
    CachedProjection cached;
    AccountState state("A3", "USD");
    state.position("X", "USD");
    state.position("Z", "USD");
    cached.accountStates.put("A3", state);

    const AssetHolders holders = holdersByAsset(activities, &cached, holdings);
    // X is met in the activities, Y in the snapshot and Z in the cached state, which fixes the key
    // order. For X, A2 comes before A1 because its activity is first, its repeat adds nothing, and
    // A3 follows from the cache.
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

// The ASSERT on the keys leaves this helper when they differ, so the loop dereferences find() just
// for ids that both maps hold.
void expectSameHolders(const AssetHolders& got, const AssetHolders& want) {
    ASSERT_EQ(got.keys(), want.keys());
    for (const std::string& id : want.keys()) EXPECT_EQ(*got.find(id), *want.find(id)) << id;
}

// A list after an edit gives the holders a fresh walk gives, whether the memo takes the holders of the
// list before it (the same asset and account for every activity) or makes them anew.
TEST(PortfolioServiceTest, HoldersKeptForAnEarlierListServeALaterOneOnlyWhenEveryActivityNamesTheSame) {
    std::vector<ActivityRecord> base = {traded("A1", "X"), traded("A2", "Y"), traded("A1", std::nullopt),
                                        traded("A2", "X"), traded("A1", ""),  traded("A3", "Z"),
                                        traded("A1", "Y")};
    for (std::size_t i = 0; i < base.size(); ++i) base[i].id = "a" + std::to_string(i);
    struct Case {
        const char* name;
        std::function<void(std::vector<ActivityRecord>&)> change;
        bool same;
    };
    // Each change is made to its own copy of the base list. The flag says whether the asset and
    // account of the activities still match place by place, which is why swapping two entries
    // counts as a difference although the same pairs remain.
    const std::vector<Case> cases = {
        {"amount edited", [](auto& l) { l[3].amount = Decimal("5"); }, true},
        {"asset changed", [](auto& l) { l[3].assetId = "Z"; }, false},
        {"moved to another account", [](auto& l) { l[3].accountId = "A3"; }, false},
        {"moved to the account that first held the asset", [](auto& l) { l[6].accountId = "A2"; }, false},
        {"asset cleared", [](auto& l) { l[1].assetId.reset(); }, false},
        {"asset emptied", [](auto& l) { l[1].assetId = ""; }, false},
        {"asset given to an activity without one", [](auto& l) { l[2].assetId = "W"; }, false},
        {"added", [](auto& l) { l.push_back(traded("A4", "X")); }, false},
        {"removed", [](auto& l) { l.erase(l.begin() + 1); }, false},
        {"two swapped", [](auto& l) { std::swap(l[0], l[1]); }, false},
        {"all gone", [](auto& l) { l.clear(); }, false},
    };
    const IndexedActivityHolders indexed = indexedActivityHolders(base);
    expectSameHolders(*indexed.holders, activityHolders(base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = std::make_shared<std::vector<ActivityRecord>>(base);
        c.change(*changed);
        EXPECT_EQ(giveSameHolders(indexed, *changed), c.same);
        kernel_run::LoadedCache::ActivityHoldersMemo memo;
        const auto first = memo.forList(std::make_shared<const std::vector<ActivityRecord>>(base));
        const auto later = memo.forList(changed);
        expectSameHolders(*later, activityHolders(*changed));
        // Compares the shared pointers and not their contents: an equal pointer means the memo
        // handed out the earlier holders, an unequal one that it made new ones.
        EXPECT_EQ(later == first, c.same);
        // The list it was told from is the one known now.
        EXPECT_EQ(memo.forList(changed), later);
    }
    // Many activities, told in slices side by side: a difference in any slice is found.
    std::vector<ActivityRecord> many;
    // Gives every seventh activity no asset and every third one account A2, with 40 different
    // asset ids over the rest.
    for (int i = 0; i < 50000; ++i)
        many.push_back(traded(i % 3 ? "A1" : "A2", i % 7 ? std::optional<std::string>("S" + std::to_string(i % 40))
                                                          : std::nullopt));
    const IndexedActivityHolders manyIndexed = indexedActivityHolders(many);
    expectSameHolders(*manyIndexed.holders, activityHolders(many));
    EXPECT_TRUE(giveSameHolders(manyIndexed, many));
    // Tries an early index, the neighbours 8191 and 8192, and the last index. All four activities
    // have an asset, so the new account A9 changes a real holder.
    for (const std::size_t at : {std::size_t{1}, std::size_t{8191}, std::size_t{8192}, std::size_t{49999}}) {
        std::vector<ActivityRecord> changed = many;
        changed[at].accountId = "A9";
        EXPECT_FALSE(giveSameHolders(manyIndexed, changed)) << at;
    }
}

TEST(PortfolioServiceTest, RequiredFxCurrenciesAreNormalisedOnceAndLeaveTheBaseOut) {
    // USD is the base and drops out in each spelling, eur becomes EUR, and GBp becomes GBP. The
    // second list then adds JPY, its empty entry is ignored, and the last list adds CHF.
    EXPECT_EQ(requiredFxCurrencies({"USD", "eur", "GBp"}, {"EUR", "JPY", " usd ", ""}, "usd", {"CHF", "GBP", "USD"}),
              (std::vector<std::string>{"EUR", "GBP", "JPY", "CHF"}));
    // A minor-unit code of the base currency needs no pair.
    EXPECT_TRUE(requiredFxCurrencies({"GBp"}, {"GBP"}, "GBP", {}).empty());
}

TEST(PortfolioServiceTest, MarkerSignatureTimingTextsAndTheFactsCache) {
    EXPECT_EQ(markerSignature({}), "clean");
    EXPECT_EQ(markerSignature({ProjectionMarker{"@all", kProjectionEpoch, 1}}), "@all@1");
    // The markers go in as q:X, A1, @all and come out in another order, so the signature doesn't
    // depend on the order they are given in.
    EXPECT_EQ(
        markerSignature({ProjectionMarker{"q:X", kProjectionEpoch, 4}, ProjectionMarker{"A1", kProjectionEpoch, 2},
                         ProjectionMarker{"@all", kProjectionEpoch, 1}}),
        "@all@1|A1@2|q:X@4");

    // Microseconds are cut to whole milliseconds and not rounded: 12999 gives 12, and 999 gives 0.
    EXPECT_EQ(msText(std::chrono::microseconds(12999)), "12ms");
    EXPECT_EQ(msText(std::chrono::microseconds(999)), "0ms");
    EXPECT_EQ(writeText(std::nullopt), "-");
    EXPECT_EQ(writeText(ProjectionLastWrite{"dirty", 2, 40, std::chrono::milliseconds(7)}), "dirty:2a/40r/7ms");

    FactsCache cache;
    EXPECT_EQ(cache.get("gen:0"), nullptr);
    auto facts = std::make_shared<const CanonicalFacts>();
    cache.store("gen:3", facts);
    // The same pointer comes back for the key it was stored under; another key gives null, and so
    // does the stored key after clear().
    EXPECT_EQ(cache.get("gen:3"), facts);
    EXPECT_EQ(cache.get("gen:4"), nullptr);
    cache.clear();
    EXPECT_EQ(cache.get("gen:3"), nullptr);
}

}  // namespace
}  // namespace qv
