/*
 * Checks the preview numbers of target groups from the hash upwards: first the seed, then a single
 * made-up holding, then whole holdings previews and weights. Expected values are worked out by
 * hand from the remainders of known seeds, so a change to the hash, a modulus or a factor shows up
 * here. Two small builders make the target records and the groups the tests feed in.
 */
#include "features/dashboard/domain/target_group_preview_data.h"

#include "core/database/tables/asset_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/money/decimal.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "support/scoped_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Stores subject and key exactly as given, blanks included, so that tests can check the trimming
// done by the code under test.
WidgetTargetRecord previewGroupTarget(const std::string& subject, const std::string& key, const char* value) {
    WidgetTargetRecord r;
    r.id = subject + "/" + key;
    r.logicalId = "g";
    r.subjectKey = subject;
    r.targetKey = key;
    r.targetValue = Decimal::fromText(value);
    return r;
}

DashboardTargetGroup previewGroupOf(const std::string& id, std::vector<WidgetTargetRecord> targets) {
    DashboardTargetGroup g;
    g.logicalId = id;
    // The group id must be one that parses, since the result is dereferenced unchecked. For weight
    // groups the middle part of the id supplies the grouping that decides which subjects fit.
    g.spec = *parseWidgetTargetGroupId(std::string_view(id));
    g.targets = std::move(targets);
    return g;
}

TEST(TargetGroupPreviewDataTest, SeedIsThirtyOneBitOverUtf16Units) {
    // Values from an independent evaluation of (seed × 31 + unit) mod 2^32, masked to 31 bits.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 0u},
        {"AAPL", 2001436u},
        {"asset-0001-very-long-identifier-for-overflow", 2031514305u},
        {"\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80x", 485142029u},  // two BMP letters, a surrogate pair, "x"
        {"cash", 3046195u},
        {"asset:QQQ", 1314491047u},
        {"a1b2c3d4-0000-4000-8000-000000000001", 806484805u},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(targetGroupPreviewSeed(text), want) << text;
}

TEST(TargetGroupPreviewDataTest, FakeHoldingFollowsTheTargets) {
    // AAPL: seed mod 25 = 11, mod 9 = 7, mod 50 = 36, mod 55 = 41.
    const auto h = targetGroupFakeHolding("AAPL", std::nullopt, 120.0, 80.0);
    // 11 / 100 + 0.50 = 0.61 of the way from 80 to 120, so 80 + 40 × 0.61 = 104.4. The two checks
    // after it are the ends of the possible range, at 0.50 and 0.74.
    EXPECT_DOUBLE_EQ(h.price, 104.4);
    EXPECT_GE(h.price, 100);
    EXPECT_LE(h.price, 109.6);
    // The cost follows the stop-loss: 80 × (0.07 + 1.01) = 86.4 per unit.
    EXPECT_DOUBLE_EQ(h.costBasis / h.quantity, 86.4);
    // A price between 100 and 1000 takes the middle quantity rule: 36 + 2.
    EXPECT_DOUBLE_EQ(h.quantity, 38);
    EXPECT_DOUBLE_EQ(h.marketValue, 38 * 104.4);
    EXPECT_DOUBLE_EQ(h.volatility, 0.46);

    // Build only: the market value follows the build target, the quantity follows from it.
    const auto b = targetGroupFakeHolding("asset:QQQ", 10000.0, std::nullopt, std::nullopt);
    // The seed mod 300 is 247, plus 20. Mod 11 it is 1, so the market value is 0.91 of the build
    // target; mod 23 it is 15, so the cost is 1.03 times the market value, a loss.
    EXPECT_DOUBLE_EQ(b.price, 267);
    EXPECT_DOUBLE_EQ(b.marketValue, 9100);
    EXPECT_NEAR(b.costBasis, 9373.0, 1e-9);

    // A stop-loss at or above the take-profit is no range: the take-profit rule applies.
    const auto t = targetGroupFakeHolding("AAPL", std::nullopt, 100.0, 100.0);
    EXPECT_DOUBLE_EQ(t.price, 100 * 0.90);  // seed mod 13 = 8
}

TEST(TargetGroupPreviewDataTest, HoldingsPreviewForAFixedGroup) {
    AssetRecord apple;
    apple.id = "AAPL";
    apple.symbol = "AAPL";
    apple.name = "Apple";
    // The blanks around "take_profit" are deliberate: the key must still join the stop-loss of the
    // same subject.
    const auto group = previewGroupOf("holdings_detail|fixed-1", {
        previewGroupTarget("AAPL", "stop_loss", "80"),
        previewGroupTarget("AAPL", " take_profit ", "120"),
        previewGroupTarget("asset:QQQ", "build", "10000"),
        previewGroupTarget("", "build", "5"),       // no subject
        previewGroupTarget("MSFT", "weight", "1"),  // no holding target kind
    });
    const auto preview = buildTargetGroupHoldingsPreview(group, {apple});
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->items.size(), 2u);
    const auto& a = preview->items[0];
    EXPECT_EQ(a.symbol, "AAPL");
    EXPECT_EQ(a.name, "Apple");
    EXPECT_EQ(a.price, Decimal::fromText("104.40"));
    EXPECT_EQ(a.quantity, Decimal::fromText("38"));
    EXPECT_EQ(a.costBasis, Decimal::fromText("3283.20"));
    EXPECT_EQ(a.marketValue, Decimal::fromText("3967.20"));
    // 3967.20 - 3283.20, the market value less the cost basis.
    EXPECT_EQ(a.unrealizedPnl, Decimal::fromText("684.00"));

    const auto& q = preview->items[1];  // not among the assets: the id stands in as symbol
    EXPECT_EQ(q.symbol, "asset:QQQ");
    EXPECT_EQ(q.name, "");
    // 9100 / 267 is 34.0824 and keeps two decimals. The cost basis and profit come from the
    // unrounded quantity, which is why the loss is exactly 273.
    EXPECT_EQ(q.quantity, Decimal::fromText("34.08"));
    EXPECT_EQ(q.unrealizedPnl, Decimal::fromText("-273.00"));
    // -273 / 9373, kept to eight decimals.
    EXPECT_DOUBLE_EQ(q.unrealizedRatio->toDouble(), -0.02912621);
    EXPECT_DOUBLE_EQ(preview->volatilities.at("AAPL"), 0.46);
    ASSERT_EQ(preview->targets.size(), 2u);
    // One entry for AAPL holds both kinds, take-profit and stop-loss.
    EXPECT_EQ(preview->targets[0].second.size(), 2u);

    EXPECT_EQ(buildTargetGroupHoldingsPreview(group, {apple})->items, preview->items);  // deterministic

    const auto onlyNoise = previewGroupOf("holdings_pnl|fixed-2",
                                          {previewGroupTarget("  ", "build", "5"), previewGroupTarget("X", "weight", "1")});
    // A blank subject and a key that is no holding kind leave nothing to show, so the result is
    // none and not an empty preview.
    EXPECT_FALSE(buildTargetGroupHoldingsPreview(onlyNoise, {}));
}

// Each amount passes through text on its way from double to decimal. A formatter that followed the
// locale would write 104,40, so the same figures as in the fixed group above must come out here.
TEST(TargetGroupPreviewDataTest, CardsAreBuiltUnderADecimalCommaLocale) {
    QV_FORCE_LOCALE("de_DE.UTF-8");
    AssetRecord apple;
    apple.id = "AAPL";
    apple.symbol = "AAPL";
    const auto group = previewGroupOf("holdings_detail|fixed-1", {
        previewGroupTarget("AAPL", "stop_loss", "80"),
        previewGroupTarget("AAPL", "take_profit", "120"),
        previewGroupTarget("asset:QQQ", "build", "10000"),
    });
    const auto preview = buildTargetGroupHoldingsPreview(group, {apple});
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->items.size(), 2u);
    EXPECT_EQ(preview->items[0].price, Decimal::fromText("104.40"));
    EXPECT_EQ(preview->items[0].unrealizedPnl, Decimal::fromText("684.00"));
    EXPECT_EQ(preview->items[1].quantity, Decimal::fromText("34.08"));
    EXPECT_EQ(preview->items[1].unrealizedRatio, Decimal::fromText("-0.02912621"));
}

TEST(TargetGroupPreviewDataTest, WeightTargetsFitTheGroupingAndJitterDeterministically) {
    const auto risk = previewGroupOf("holdings_weight|risk|r1", {
        previewGroupTarget("risk:low", "weight", "0.6"),
        previewGroupTarget("cash", "weight", "0.4"),
        previewGroupTarget("risk:high", "build", "1"),
    });
    // Cash is left out because it has no place in a risk grouping, and risk:high because its key
    // is not "weight".
    EXPECT_EQ(targetGroupWeightTargets(risk), (std::vector<std::pair<std::string, double>>{{"risk:low", 0.6}}));

    const auto asset = previewGroupOf("holdings_weight|asset|a1", {
        previewGroupTarget("asset:QQQ", "weight", "0.5"),
        previewGroupTarget("cash", "weight", "0"),
        previewGroupTarget("asset:QQQ", "weight", "-2"),  // replaces the earlier one
        previewGroupTarget("account:x", "weight", "0.5"),
    });
    const auto kept = targetGroupWeightTargets(asset);
    // The value -2 takes the first position, where asset:QQQ already stood, and is passed on
    // unclamped; account:x does not fit the asset grouping.
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, double>>{{"asset:QQQ", -2}, {"cash", 0}}));
    // Both count as 0.001; jitter: asset:QQQ mod 25 = 22 → 1.10, cash mod 25 = 20 → 1.08.
    const auto current = targetGroupCurrentWeights(kept);
    ASSERT_EQ(current.size(), 2u);
    // The common 0.001 cancels out when dividing by the sum, leaving only the jitter factors, 1.10
    // + 1.08 = 2.18.
    EXPECT_NEAR(current[0].second, 1.10 / 2.18, 1e-12);
    EXPECT_NEAR(current[1].second, 1.08 / 2.18, 1e-12);
    EXPECT_TRUE(targetGroupCurrentWeights({}).empty());
}

}  // namespace
}  // namespace qv
