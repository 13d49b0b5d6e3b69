/*
 * Checks the weight preview at two levels, and the choice of preview by group type. Tests that
 * start from a group cover the filtering of targets, the fallback sample and the stored target
 * values. Exact amounts are checked by calling the snapshot function directly with chosen weights,
 * because weights that come through a group are jittered on the way.
 */
#include "features/dashboard/holdings_data/target_group_weight_preview.h"
#include "features/dashboard/holdings_data/dashboard_widget_preview_data.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/widget_target_records.h"
#include "features/dashboard/domain/target_group_preview_data.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/presentation/holdings/holdings_weight_preview_data.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace qv {
namespace {

// Makes a group whose targets are all weights. The subject also serves as the record id, so
// listing a subject twice would give two records with the same id.
DashboardTargetGroup weightPreviewGroup(std::optional<HoldingsWeightGrouping> grouping,
                                        const std::vector<std::pair<std::string, const char*>>& weights) {
    DashboardTargetGroup group;
    group.spec.type = "holdings_weight";
    group.spec.uniqueId = "g";
    group.spec.grouping = grouping;
    // The id is encoded from the spec, so the type, unique id and grouping must be set before this
    // line, and the records below copy the result.
    group.logicalId = group.spec.encode();
    for (const auto& [subject, value] : weights) {
        WidgetTargetRecord r;
        r.id = subject;
        r.logicalId = group.logicalId;
        r.subjectKey = subject;
        r.targetKey = "weight";
        // Values are given as text so that a weight such as 0.1 is stored exactly, which a double
        // could not do.
        r.targetValue = Decimal::fromText(value);
        group.targets.push_back(r);
    }
    return group;
}

// Two amounts match when neither orders before the other. The tests print toString beside it
// because a bare bool would not show the number that failed.
bool weightPreviewSame(const Decimal& a, const Decimal& b) {
    return (a <=> b) == 0;
}

// Adds cash to value because the snapshot keeps them apart. The sum is a double, so callers
// compare it with a tolerance.
double weightPreviewTotal(const HoldingsWeightSnapshot& s) {
    double total = 0;
    for (const auto& a : s.accounts) total += a.value.toDouble() + a.cash.toDouble();
    return total;
}

// Covers the risk grouping, with cash and an unrecognised tier mixed in. The first half goes
// through a group, the second through the snapshot alone.
TEST(TargetGroupWeightPreviewTest, RiskTiersBecomeOneAccountAndCashIsIgnored) {
    const auto group = weightPreviewGroup(HoldingsWeightGrouping::risk,
                                          {{"cash", "0.2"}, {"risk:high", "0.3"}, {"risk:low", "0.5"}, {"risk:odd", "0.1"}});
    const auto preview = buildTargetGroupWeightPreview(group, {}, {});
    EXPECT_EQ(preview.currency, "HKD");
    EXPECT_EQ(preview.metrics.displayCurrency, "HKD");
    EXPECT_EQ(preview.metrics.accountCount, 1);
    // Only kept subjects are copied into the targets, so this shows that cash was filtered out
    // before the snapshot was made.
    EXPECT_EQ(preview.targets.count("cash"), 0u);
    // The target is the stored 0.5, untouched by the jitter applied to the current weights.
    EXPECT_TRUE(weightPreviewSame(preview.targets.at("risk:low"), Decimal::fromText("0.5"))) << (preview.targets.at("risk:low")).toString();
    for (const auto& slice : preview.metrics.slices) EXPECT_NE(slice.kind, HoldingsWeightSliceKind::cash);

    // With weights passed in directly the amounts are exact: 0.25 gives 25000 and 0.75 gives
    // 75000. The 0.1 of "risk:odd" adds nothing, so the account comes to 100000 and not 110000.
    const auto snapshot = targetGroupWeightPreviewSnapshot(
        HoldingsWeightGrouping::risk, {{"risk:high", 0.25}, {"risk:low", 0.75}, {"risk:odd", 0.1}}, {}, {});
    ASSERT_EQ(snapshot.accounts.size(), 1u);
    const auto& account = snapshot.accounts.front();
    EXPECT_EQ(account.id, "preview_risk");
    ASSERT_EQ(account.holdings.size(), 2u);  // an unknown tier name is left out
    EXPECT_EQ(account.holdings[0].assetId, "preview_high");
    EXPECT_EQ(account.holdings[0].symbol, "HIGH");
    EXPECT_EQ(account.holdings[0].volatility, std::optional<double>(0.3));
    EXPECT_TRUE(weightPreviewSame(account.holdings[0].value, Decimal::fromText("25000"))) << (account.holdings[0].value).toString();
    EXPECT_EQ(account.holdings[1].volatility, std::optional<double>(0.08));
    EXPECT_TRUE(weightPreviewSame(account.value, Decimal::fromText("100000"))) << (account.value).toString();
    EXPECT_TRUE(weightPreviewSame(account.cash, Decimal())) << (account.cash).toString();
}

// Covers where cash goes under the account grouping, with and without an account to hold it, and
// how accounts are named.
TEST(TargetGroupWeightPreviewTest, AccountGroupingNamesAccountsAndPlacesCash) {
    // Cash counts as a fitting subject here, so the group does not fall back to the sample. With
    // no account subject present, cash gets an account of its own.
    const auto onlyCash = buildTargetGroupWeightPreview(
        weightPreviewGroup(HoldingsWeightGrouping::account, {{"cash", "0.4"}}), {}, {});
    EXPECT_EQ(onlyCash.metrics.accountCount, 1);
    ASSERT_FALSE(onlyCash.metrics.slices.empty());
    EXPECT_EQ(onlyCash.metrics.slices.front().kind, HoldingsWeightSliceKind::cash);  // cash kept: separate
    const auto cashSnapshot = targetGroupWeightPreviewSnapshot(HoldingsWeightGrouping::account, {{"cash", 1.0}}, {}, {});
    ASSERT_EQ(cashSnapshot.accounts.size(), 1u);
    EXPECT_EQ(cashSnapshot.accounts[0].id, "preview_cash");
    EXPECT_TRUE(weightPreviewSame(cashSnapshot.accounts[0].cash, Decimal::fromText("100000"))) << (cashSnapshot.accounts[0].cash).toString();
    EXPECT_TRUE(cashSnapshot.accounts[0].holdings.empty());

    AccountRecord broker;
    broker.id = "acc-1";
    broker.name = "Broker";
    // Cash stands between the two accounts in the list, which shows that its place there does not
    // matter. The expected amounts are 50000 plus 20000 cash for the first account and 30000 for
    // the second, whose id has no record.
    const auto snapshot = targetGroupWeightPreviewSnapshot(
        HoldingsWeightGrouping::account, {{"account:acc-1", 0.5}, {"cash", 0.2}, {"account:gone", 0.3}}, {broker}, {});
    ASSERT_EQ(snapshot.accounts.size(), 2u);
    EXPECT_EQ(snapshot.accounts[0].name, "Broker");
    EXPECT_TRUE(weightPreviewSame(snapshot.accounts[0].cash, Decimal::fromText("20000"))) << (snapshot.accounts[0].cash).toString();  // the first account takes the cash
    EXPECT_EQ(snapshot.accounts[0].holdings.at(0).assetId, "acc-1_preview_asset");
    EXPECT_EQ(snapshot.accounts[1].name, "gone");
    EXPECT_NEAR(weightPreviewTotal(snapshot), 100000, 0.01);
}

// Covers repeatable results under the asset grouping, assets without a record, and the snapshot's
// own fallback for an empty weight list.
TEST(TargetGroupWeightPreviewTest, AssetGroupingIsDeterministicAndFallsBack) {
    AssetRecord apple;
    apple.id = "asset-apple";
    apple.symbol = "AAPL";
    apple.name = "Apple";
    // No grouping is set, so the asset grouping applies. The two assets and cash fit it, which
    // makes the three targets expected below.
    const auto group = weightPreviewGroup(std::nullopt, {{"asset:asset-apple", "0.6"}, {"asset:unknown", "0"},
                                                         {"cash", "0.1"}, {"account:x", "0.3"}});
    const auto a = buildTargetGroupWeightPreview(group, {}, {apple});
    const auto b = buildTargetGroupWeightPreview(group, {}, {apple});
    EXPECT_EQ(a.metrics.slices, b.metrics.slices);
    EXPECT_EQ(a.targets.size(), 3u);  // the account target does not fit the asset grouping

    // These weights pass through the jitter, so the checks that follow use bounds and signs
    // instead of exact amounts.
    const auto weights = targetGroupCurrentWeights({{"asset:asset-apple", 0.6}, {"asset:unknown", 0}, {"cash", 0.1}});
    const auto snapshot = targetGroupWeightPreviewSnapshot(HoldingsWeightGrouping::asset, weights, {}, {apple});
    ASSERT_EQ(snapshot.accounts.size(), 1u);
    const auto& account = snapshot.accounts.front();
    EXPECT_EQ(account.id, "preview_assets");
    ASSERT_EQ(account.holdings.size(), 2u);
    EXPECT_EQ(account.holdings[0].symbol, "AAPL");
    EXPECT_EQ(account.holdings[1].symbol, "unknown");
    EXPECT_EQ(account.holdings[1].name, "");
    EXPECT_GT(account.holdings[1].value, Decimal());  // a zero target counts as 0.001
    ASSERT_TRUE(account.holdings[0].volatility);
    EXPECT_GE(*account.holdings[0].volatility, 0.05);
    // The upper bound is the largest remainder, 54, divided by 100 and added to 0.05.
    EXPECT_LE(*account.holdings[0].volatility, 0.59);
    EXPECT_GT(account.cash, Decimal());
    // Value and cash are each rounded to two places, hence the tolerance. The check also shows
    // that the jittered weights still add up to 1.
    EXPECT_NEAR(weightPreviewTotal(snapshot), 100000, 0.05);

    // Without any weights the snapshot falls back to one account with a single holding worth the
    // whole total.
    const auto empty = targetGroupWeightPreviewSnapshot(HoldingsWeightGrouping::risk, {}, {}, {});
    ASSERT_EQ(empty.accounts.size(), 1u);
    EXPECT_EQ(empty.accounts[0].id, "preview_empty");
    EXPECT_TRUE(weightPreviewSame(empty.accounts[0].holdings.at(0).value, Decimal::fromText("100000"))) << (empty.accounts[0].holdings.at(0).value).toString();
}

// The spec's type decides which preview is filled: the detail type gives holdings, the weight type
// gives weight, and another type gives neither.
TEST(TargetGroupWeightPreviewTest, PreviewDataByGroupType) {
    auto holdingsGroup = weightPreviewGroup(std::nullopt, {});
    holdingsGroup.spec = {"holdings_detail", "core", std::nullopt};
    // Two targets share one asset and the third has an empty subject, so exactly one item is
    // expected.
    for (const auto& [subject, key, value] : std::vector<std::tuple<std::string, std::string, const char*>>{
             {"asset-apple", "take_profit", "120.125"}, {"asset-apple", "stop_loss", "80"}, {"", "build", "5"}}) {
        WidgetTargetRecord r;
        r.subjectKey = subject;
        r.targetKey = key;
        r.targetValue = Decimal::fromText(value);
        holdingsGroup.targets.push_back(r);
    }
    const auto holdings = buildTargetGroupPreviewData({}, {}, holdingsGroup);
    ASSERT_TRUE(holdings.holdings);
    EXPECT_FALSE(holdings.weight);
    ASSERT_EQ(holdings.holdings->items.size(), 1u);
    // No asset records are passed in, so the id stands in for the symbol.
    EXPECT_EQ(holdings.holdings->items[0].symbol, "asset-apple");
    EXPECT_TRUE(weightPreviewSame(holdings.holdings->targets.at("asset-apple").at(HoldingTargetKind::takeProfit),
                                  Decimal::fromText("120.125")));
    EXPECT_EQ(holdings.holdings->targets.count(""), 0u);

    // Removes both asset targets and leaves only the one without a subject, which cannot form an
    // item.
    holdingsGroup.targets.erase(holdingsGroup.targets.begin(), holdingsGroup.targets.begin() + 2);
    EXPECT_EQ(buildTargetGroupPreviewData({}, {}, holdingsGroup).holdings->items.size(),
              holdingsPreviewData().items.size());  // no subject: the generic sample

    const auto weight = buildTargetGroupPreviewData({}, {}, weightPreviewGroup(std::nullopt, {{"asset:a", "1"}}));
    EXPECT_TRUE(weight.weight);
    EXPECT_FALSE(weight.holdings);
    auto other = weightPreviewGroup(std::nullopt, {{"asset:a", "1"}});
    other.spec.type = "daily_pnl";
    const auto none = buildTargetGroupPreviewData({}, {}, other);
    EXPECT_FALSE(none.holdings);
    EXPECT_FALSE(none.weight);
}

// Each case holds subjects that do not fit the grouping, or none at all, and must give the same
// result as building the sample by hand.
TEST(TargetGroupWeightPreviewTest, GroupWithoutAFittingTargetShowsTheSampleInHkd) {
    struct Case {
        std::optional<HoldingsWeightGrouping> grouping;
        std::vector<std::pair<std::string, const char*>> weights;
        // The grouping the sample is expected to use, which differs from the group's own only
        // where that is unset and asset applies.
        HoldingsWeightGrouping sampleGrouping;
    };
    // In the first case cash is present but does not count as fitting under risk, so the sample is
    // still used.
    const std::vector<Case> cases = {
        {HoldingsWeightGrouping::risk, {{"asset:x", "1"}, {"cash", "0.5"}}, HoldingsWeightGrouping::risk},
        {HoldingsWeightGrouping::account, {{"asset:x", "1"}}, HoldingsWeightGrouping::account},
        {std::nullopt, {{"risk:low", "1"}, {"account:a", "0.2"}}, HoldingsWeightGrouping::asset},
        {HoldingsWeightGrouping::asset, {}, HoldingsWeightGrouping::asset},
    };
    for (const auto& c : cases) {
        const auto group = weightPreviewGroup(c.grouping, c.weights);
        const HoldingsWeightPreviewData preview = buildTargetGroupWeightPreview(group, {}, {});
        const HoldingsWeightSnapshot sample = holdingsWeightPreviewSnapshot("HKD");
        EXPECT_EQ(preview.currency, "HKD");
        EXPECT_EQ(preview.metrics.displayCurrency, "HKD");
        EXPECT_FALSE(preview.metrics.fxMissing);
        EXPECT_EQ(preview.metrics.accountCount, static_cast<int>(sample.accounts.size()));
        EXPECT_EQ(preview.metrics.slices, buildHoldingsWeightSlices(HoldingsWeightCashMode::exclude, c.sampleGrouping,
                                                                    sample, HoldingRiskThresholds{}));
        for (const auto& slice : preview.metrics.slices) EXPECT_NE(slice.kind, HoldingsWeightSliceKind::cash);
        EXPECT_EQ(preview.targets, holdingsWeightPreviewTargets(c.sampleGrouping));
        // The card gets it through the group's preview data as well.
        const auto data = buildTargetGroupPreviewData({}, {}, group);
        // This one must stop the test on failure, since the next line reads through the optional.
        ASSERT_TRUE(data.weight);
        EXPECT_EQ(data.weight->metrics.slices, preview.metrics.slices);
    }
}

}  // namespace
}  // namespace qv
