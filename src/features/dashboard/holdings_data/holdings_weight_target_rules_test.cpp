/*
 * Checks the weight target arithmetic with hand-computed figures, from single conversions up to
 * the checks before a save. Optional decimals are compared as text, so one expected column can
 * hold either digits or the word none. The budget test first sums the targets of the other slices
 * and then passes that sum to the save checks, which measure the dialog's own fields against what
 * the others leave.
 */
#include "features/dashboard/holdings_data/holdings_weight_target_rules.h"

#include "support/test_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

// Lets the case tables name a missing value as plain text, and makes a failed comparison print
// readable digits.
std::string weightRuleText(const std::optional<Decimal>& value) {
    return value ? value->toString() : "none";
}

TEST(HoldingsWeightTargetRulesTest, AmountsWeightsAndFieldTexts) {
    // 1000.10 × 0.333 is 333.0333, which the two places cut to 333.03.
    EXPECT_EQ(weightRuleText(holdingsWeightAmountFor(Decimal("1000.10"), Decimal("0.333"))), "333.03");
    EXPECT_EQ(weightRuleText(holdingsWeightAmountFor(Decimal(0), Decimal("0.5"))), "none");
    EXPECT_EQ(weightRuleText(holdingsWeightRatioForAmount(Decimal(3), Decimal(1))), "0.333333333333");
    EXPECT_EQ(weightRuleText(holdingsWeightRatioForAmount(Decimal(-3), Decimal(1))), "none");
    EXPECT_EQ(holdingsWeightAmountText(Decimal("1234.5")), "1234.50");
    EXPECT_EQ(holdingsWeightAmountText(std::nullopt), "");
    EXPECT_EQ(holdingsWeightPercentText(Decimal("0.25")), "25");
    EXPECT_EQ(holdingsWeightPercentText(Decimal("0.256")), "25.6");
    EXPECT_EQ(holdingsWeightPercentText(std::nullopt), "");
}

TEST(HoldingsWeightTargetRulesTest, WeightTheFieldsDescribe) {
    // With 2000 as the total, "999" loses to a filled percent field and "1,000" is read without
    // its comma as 0.5. An amount slightly above the total still passes: 2000.2 gives 1.0001,
    // while 2000.4 gives 1.0002 and is refused.
    const Decimal total(2000);
    const struct {
        const char* amount;
        const char* percent;
        const char* weight;
    } cases[] = {
        {"", " ", "none"},         {"999", "25", "0.25"},      {"", "100", "1"},        {"", "100.5", "none"},
        {"", "-1", "none"},        {"", "abc", "none"},        {"1,000", "", "0.5"},    {"2000.2", "", "1.0001"},
        {"2000.4", "", "none"},    {"-5", "", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(weightRuleText(holdingsWeightParsedTarget(c.amount, c.percent, total)), c.weight)
            << c.amount << " | " << c.percent;
    EXPECT_EQ(weightRuleText(holdingsWeightParsedTarget("10", "", Decimal(0))), "none");
}

TEST(HoldingsWeightTargetRulesTest, BudgetAndSaveChecks) {
    HoldingsWeightMetrics metrics;
    for (const char* id : {"asset:A", "asset:B", "cash"}) metrics.slices.push_back({id});
    // Leaving out the current slice's 0.5 and the 0.9 that has no slice keeps only 0.3. The cash
    // slice has no target and adds nothing.
    const HoldingsWeightTargetMap targets{
        {"asset:A", Decimal("0.5")}, {"asset:B", Decimal("0.3")}, {"asset:Gone", Decimal("0.9")}};
    const Decimal others = holdingsWeightOtherTargetTotal(metrics, targets, "asset:A");
    EXPECT_EQ(others, Decimal("0.3")) << "subjects without a slice do not count";

    // 0.3 + 0.8 is 1.1, over the whole, so the rest stops at 0 instead of going to -0.1.
    const auto budget = holdingsWeightBudget(others, Decimal("0.8"));
    EXPECT_TRUE(budget.exceeded);
    EXPECT_EQ(budget.remaining, Decimal(0));
    EXPECT_EQ(holdingsWeightBudget(others, std::nullopt).remaining, Decimal("0.7"));

    using Check = HoldingsWeightTargetCheck;
    // 70 percent exactly fills the 0.7 left by the others, and 70.02 goes past it. An unreadable
    // amount makes the save invalid even beside a usable percent. A weight above the whole, such
    // as 1500 of 1000, is invalid rather than exceeded.
    const struct {
        const char* amount;
        const char* percent;
        Check check;
        const char* weight;
    } cases[] = {
        {"", "70", Check::ok, "0.7"},          {"", "70.02", Check::exceeded, "none"}, {"x", "10", Check::invalid, "none"},
        {"", "101", Check::invalid, "none"},   {"500", "", Check::ok, "0.5"},          {"1500", "", Check::invalid, "none"},
    };
    for (const auto& c : cases) {
        const auto v = validateHoldingsWeightTarget(c.amount, c.percent, Decimal(1000), others);
        EXPECT_EQ(v.check, c.check) << c.amount << " | " << c.percent;
        EXPECT_EQ(weightRuleText(v.weight), c.weight) << c.amount << " | " << c.percent;
        if (v.check == Check::exceeded) {
            EXPECT_EQ(v.remaining, Decimal("0.7"));
        }
    }
}

TEST(HoldingsWeightTargetRulesTest, ApproximateShares) {
    HoldingsWeightSlice asset{"asset:X", HoldingsWeightSliceKind::asset};
    asset.price = Decimal("40");
    // The sign is dropped and the count goes to the nearest unit: 100 ÷ 40 is 2.5 and gives 3,
    // while 90 ÷ 40 is 2.25 and gives 2.
    EXPECT_EQ(weightRuleText(holdingsWeightSharesApprox(HoldingsWeightGrouping::asset, asset, Decimal(-100))), "3");
    EXPECT_EQ(weightRuleText(holdingsWeightSharesApprox(HoldingsWeightGrouping::asset, asset, Decimal(90))), "2");
    EXPECT_EQ(weightRuleText(holdingsWeightSharesApprox(HoldingsWeightGrouping::risk, asset, Decimal(90))), "none");
    asset.price.reset();
    EXPECT_EQ(weightRuleText(holdingsWeightSharesApprox(HoldingsWeightGrouping::asset, asset, Decimal(90))), "none");
}

}  // namespace
}  // namespace qv
