/*
 * Checks the value types and pure functions of the holdings widgets against fixed tables of input
 * and expected output. Most cases go from JSON text through jsonOf into a reader and compare the
 * whole result, so a bad field must show up as a full fallback and not as a half-read value. The
 * arithmetic cases compare decimals as text, which pins the number of digits as well as the value.
 * The tests share no state and can run in any order.
 */
#include "features/dashboard/domain/holdings_kit_models.h"

#include "features/dashboard/domain/holding_detail_item.h"
#include "support/dashboard_json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

using RiskTier = HoldingRiskTier;
using TargetKind = HoldingTargetKind;

using testing::jsonOf;

// The three limits stand or fall together: one missing, null, boolean, unparsable or out-of-order
// field discards the two good ones as well. Numeric strings count after trimming and may carry a
// plus sign. There is no upper bound of 1, so a highMax of 7 (700 %) is kept.
TEST(HoldingRiskThresholdsTest, ReadsLenientlyAndFallsBackToTheDefaults) {
    const HoldingRiskThresholds defaults{0.15, 0.25, 0.40};
    const struct {
        const char* json;
        HoldingRiskThresholds expected;
    } cases[] = {
        {R"({"lowMax":" 0.1 ","mediumMax":0.2,"highMax":0.3})", {0.1, 0.2, 0.3}},
        {R"({"lowMax":0.05,"mediumMax":"+0.5","highMax":7})", {0.05, 0.5, 7}},
        {R"({"lowMax":0.1,"mediumMax":0.2})", defaults},
        {R"({"lowMax":"abc","mediumMax":0.2,"highMax":0.3})", defaults},
        {R"({"lowMax":0,"mediumMax":0.2,"highMax":0.3})", defaults},
        {R"({"lowMax":0.1,"mediumMax":0.3,"highMax":0.3})", defaults},
        {R"({"lowMax":0.2,"mediumMax":0.1,"highMax":0.3})", defaults},
        {R"({"lowMax":null,"mediumMax":0.2,"highMax":0.3})", defaults},
        {R"({"lowMax":true,"mediumMax":0.2,"highMax":0.3})", defaults},
        {R"({"lowMax":"1e999","mediumMax":0.2,"highMax":0.3})", defaults},
        {R"([0.1,0.2,0.3])", defaults},
        {R"("0.1")", defaults},
    };
    for (const auto& c : cases) EXPECT_EQ(HoldingRiskThresholds::fromJson(jsonOf(c.json)), c.expected) << c.json;
    // A number beyond a double's range, as a stored number keeps it, falls back as well (the reader refuses
    // such a document, so it is built here).
    auto huge = jsonOf(R"({"lowMax":0.1,"mediumMax":0.2})");
    // The base object leaves out highMax on purpose; the raw number fills it in. Low and medium
    // are valid, so only the oversized third value can cause the fallback.
    huge["highMax"] = dashboardRawNumber("1e999");
    EXPECT_EQ(HoldingRiskThresholds::fromJson(huge), defaults);

    // Written and read back unchanged; equal values hash alike.
    const HoldingRiskThresholds custom{0.1, 0.2, 0.3};
    EXPECT_EQ(HoldingRiskThresholds::fromJson(custom.toJson()), custom);
    // Two separately built but equal objects must hash alike, or an unordered container keyed by
    // thresholds would miss its own entries.
    EXPECT_EQ(HoldingRiskThresholdsHash{}(custom), HoldingRiskThresholdsHash{}(HoldingRiskThresholds{0.1, 0.2, 0.3}));
    EXPECT_NE(custom, defaults);
}

TEST(HoldingRiskThresholdsTest, AVolatilityOnAMaximumBelongsToTheTierAbove) {
    const HoldingRiskThresholds t;
    const struct {
        std::optional<double> volatility;
        HoldingRiskTier tier;
    } cases[] = {
        {0.0, RiskTier::low},
        {0.149, RiskTier::low},
        {0.15, RiskTier::medium},
        {0.25, RiskTier::high},
        {0.399, RiskTier::high},
        {0.40, RiskTier::extreme},
        {5.0, RiskTier::extreme},
        {-0.01, RiskTier::unknown},
        {std::nullopt, RiskTier::unknown},
        {std::numeric_limits<double>::quiet_NaN(), RiskTier::unknown},
        {std::numeric_limits<double>::infinity(), RiskTier::unknown},
    };
    // The -999 only labels an absent volatility in the failure message; it never reaches tierFor.
    for (const auto& c : cases)
        EXPECT_EQ(t.tierFor(c.volatility), c.tier) << c.volatility.value_or(-999);
}

// A string value is itself parsed as JSON, so the second case reads like the object it contains.
// The kind is trimmed and may be absent, but "assets" turns the list off. Only a boolean true in
// "all" widens the scope; the text "true" does not. In the mixed list, " b" and "b" merge after
// trimming, the empty string and null drop out, and 7 becomes "7", which sorts before the letters.
TEST(HoldingsDataSourceTest, ReadsTheAccountScopeOfAnyValue) {
    const HoldingsDataSource all;
    const struct {
        DashboardJson value;
        HoldingsDataSource expected;
    } cases[] = {
        {DashboardJson("not json"), all},
        {DashboardJson(R"({"kind":"accounts","accountIds":["b","a"]})"), {false, {"a", "b"}}},
        {jsonOf(R"(["a"])"), all},
        {jsonOf("null"), all},
        {jsonOf(R"({"kind":"assets","accountIds":["a"]})"), all},
        {jsonOf(R"({"kind":" accounts ","all":true,"accountIds":["a"]})"), all},
        {jsonOf(R"({"kind":"accounts","all":"true","accountIds":["a"]})"), {false, {"a"}}},
        {jsonOf(R"({"kind":"accounts","accountIds":"a"})"), all},
        {jsonOf(R"({"accountIds":[" b","c","b","",null,7]})"), {false, {"7", "b", "c"}}},
        {jsonOf(R"({"kind":"accounts","accountIds":[]})"), {false, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveHoldingsDataSource(c.value), c.expected) << c.value.dump();

    // A list from another device is read only up to its bound.
    DashboardJson many = DashboardJson::object();
    many["accountIds"] = DashboardJson::array();
    // The ids are the numbers 0 to 10004, all different, so the expected 10000 can only come from
    // the bound and not from merging repeats.
    for (std::size_t i = 0; i < kHoldingsDataSourceMaxAccountIds + 5; ++i) many["accountIds"].push_back(i);
    EXPECT_EQ(resolveHoldingsDataSource(many).accountIds.size(), kHoldingsDataSourceMaxAccountIds);
}

TEST(HoldingsKitPropsTest, DefaultsAndTargetLines) {
    // The comparison is on text, so it also fixes the order of the keys and the short form of the
    // numbers: 0.40 is written as 0.4.
    EXPECT_EQ(dashboardJsonText(defaultHoldingsDetailProps()),
              R"({"showTitle":true,"defaultGrouping":"risk","riskThresholds":{"lowMax":0.15,"mediumMax":0.25,)"
              R"("highMax":0.4},"showBuildTargetLine":true,"displayCurrency":null,"defaultViewMode":"detail"})");
    EXPECT_EQ(dashboardJsonText(defaultHoldingsPnlProps()),
              R"({"showTitle":true,"defaultGrouping":"risk","riskThresholds":{"lowMax":0.15,"mediumMax":0.25,)"
              R"("highMax":0.4},"showTargetLines":true,"targetLines":["take_profit","stop_loss"],)"
              R"("displayCurrency":null,"defaultViewMode":"detail"})");

    const std::vector<TargetKind> both{TargetKind::takeProfit, TargetKind::stopLoss};
    // "build" is a valid target kind but no line of this widget, so a list holding nothing else
    // counts as naming none and gives both. In the last case the unknown name, the null and the
    // second "stop_loss" are skipped, and stop-loss stays first because the stored order wins over
    // the order of the default.
    const struct {
        const char* props;
        std::vector<TargetKind> lines;
    } cases[] = {
        {R"({"targetLines":["build"]})", both},
        {R"({})", both},
        {R"({"targetLines":"stop_loss"})", both},
        {R"({"targetLines":[" stop_loss "]})", {TargetKind::stopLoss}},
        {R"({"targetLines":["stop_loss","x",null,"take_profit","stop_loss"]})", {TargetKind::stopLoss, TargetKind::takeProfit}},
    };
    for (const auto& c : cases) EXPECT_EQ(holdingsPnlTargetLines(jsonOf(c.props)), c.lines) << c.props;
}

// Turns an optional decimal into optional text, so that one comparison covers both "no result" and
// the exact digits.
std::optional<std::string> text(const std::optional<Decimal>& value) {
    return value ? std::optional<std::string>(value->toString()) : std::nullopt;
}

// Cost per unit keeps twelve decimals, while the percents and prices derived from it are rounded
// to six. The functions give no value, rather than 0, when a divisor or a result would not be
// positive.
TEST(HoldingTargetArithmeticTest, ConvertsBetweenTargetsAndPercents) {
    HoldingDetailItem item;
    item.quantity = Decimal(3);
    item.costBasis = Decimal(10);
    EXPECT_EQ(text(costPerUnitFor(item)), "3.333333333333");  // truncated, not rounded further
    item.quantity = Decimal(4);
    EXPECT_EQ(text(costPerUnitFor(item)), "2.5");
    item.quantity = Decimal(0);
    EXPECT_EQ(text(costPerUnitFor(item)), std::nullopt);

    const auto d = [](const char* v) { return Decimal(v); };
    using Opt = std::optional<std::string>;
    // percent from a target price: (cost, stop-loss, price)
    EXPECT_EQ(text(percentFromTargetPrice(d("3"), false, d("4"))), Opt("33.333333"));
    // A stop-loss measures downwards: (3 - 2) / 3 gives the same 33.333333 as a take-profit of 4
    // over a cost of 3.
    EXPECT_EQ(text(percentFromTargetPrice(d("3"), true, d("2"))), Opt("33.333333"));
    EXPECT_EQ(text(percentFromTargetPrice(d("100"), false, d("120"))), Opt("20"));
    EXPECT_EQ(text(percentFromTargetPrice(d("100"), true, d("90"))), Opt("10"));
    // A take-profit below the cost is still answered, with a negative percent: (90 - 100) / 100 is
    // -10 %.
    EXPECT_EQ(text(percentFromTargetPrice(d("100"), false, d("90"))), Opt("-10"));
    EXPECT_EQ(text(percentFromTargetPrice(d("0"), false, d("90"))), std::nullopt);
    // target price from a percent
    EXPECT_EQ(text(targetPriceFromPercent(d("100"), false, d("20"))), Opt("120"));
    // 3.333333333333 × 0.9 is 2.9999999999997, which rounds to 3 at six decimals, so the truncated
    // cost does not show in the price.
    EXPECT_EQ(text(targetPriceFromPercent(d("3.333333333333"), true, d("10"))), Opt("3"));
    EXPECT_EQ(text(targetPriceFromPercent(d("2.5"), false, d("0.0001"))), Opt("2.500003"));  // half away from zero
    // 100 % below the cost is a price of 0, and 150 % below would be -50; neither is a usable
    // target price, so both give none.
    EXPECT_EQ(text(targetPriceFromPercent(d("100"), true, d("100"))), std::nullopt);
    EXPECT_EQ(text(targetPriceFromPercent(d("100"), true, d("150"))), std::nullopt);
    EXPECT_EQ(text(targetPriceFromPercent(d("-1"), false, d("5"))), std::nullopt);
    // market-value percent and amount
    EXPECT_EQ(text(marketValuePercentFromTargetAmount(d("3"), d("1"))), Opt("33.333333"));
    // 2 / 3 must round up in its last digit; truncating as costPerUnitFor does would give
    // 66.666666.
    EXPECT_EQ(text(marketValuePercentFromTargetAmount(d("3"), d("2"))), Opt("66.666667"));
    EXPECT_EQ(text(marketValuePercentFromTargetAmount(d("0"), d("2"))), std::nullopt);
    EXPECT_EQ(text(targetAmountFromMarketValuePercent(d("1234.5"), d("10"))), Opt("123.45"));
    // An amount needs both a positive market value and a positive percent, so 0 % yields none and
    // not an amount of 0.
    EXPECT_EQ(text(targetAmountFromMarketValuePercent(d("1000"), d("0"))), std::nullopt);
    EXPECT_EQ(text(targetAmountFromMarketValuePercent(d("1000"), d("-5"))), std::nullopt);
    EXPECT_EQ(text(targetAmountFromMarketValuePercent(d("0"), d("5"))), std::nullopt);
}

}  // namespace
}  // namespace qv
