/*
 * Checks the text a holding target row shows: its two linked fields, the hint under them, and the
 * index that a step between entries leads to. One sample holding feeds the field and hint tests,
 * and copies of it without a market value, units or a price show what happens when a base is
 * missing. Typed text goes in as a user would write it, thousands commas included. Results are
 * compared as display strings, where an empty one means there is nothing to show.
 */
#include "features/dashboard/holdings_data/holding_target_fields.h"

#include "core/localization/l10n_ext.h"
#include "core/money/decimal.h"
#include "features/dashboard/domain/holding_detail_item.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/holdings_data/holdings_weight_labels.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

// Market value 10,000 at a price of 500; 10 units bought for 4,000 (400 each).
HoldingDetailItem targetFieldsItem() {
    // The numbers keep three bases apart: 10000 for the percentage of an entry target, 400 for
    // that of a price target, and 500 for units and distances. Using the wrong base changes an
    // expected result, so a new value here means working the tables out again.
    HoldingDetailItem item;
    item.assetId = "asset:acme";
    item.symbol = "ACME";
    item.quantity = Decimal(10);
    item.costBasis = Decimal(4000);
    item.marketValue = Decimal(10000);
    item.price = Decimal(500);
    return item;
}

using TargetKind = HoldingTargetKind;

// Entry targets are rounded to two decimals, not cut, so 1234.567 ends in .57. A price keeps its
// own digits, since 0.000125 would vanish at two decimals.
TEST(HoldingTargetFieldsTest, FieldTextsOfStoredTargets) {
    EXPECT_EQ(holdingTargetValueText(TargetKind::build, Decimal(7000)), "7000.00");
    EXPECT_EQ(holdingTargetValueText(TargetKind::build, Decimal("1234.567")), "1234.57");
    EXPECT_EQ(holdingTargetValueText(TargetKind::takeProfit, Decimal("1083.33")), "1083.33");
    EXPECT_EQ(holdingTargetValueText(TargetKind::stopLoss, Decimal("0.000125")), "0.000125");
    EXPECT_EQ(holdingTargetValueText(TargetKind::build, std::nullopt), "");
    EXPECT_EQ(holdingTargetPercentText(Decimal(120)), "120");
    EXPECT_EQ(holdingTargetPercentText(Decimal("12.345")), "12.3");
    EXPECT_EQ(holdingTargetPercentText(Decimal("-2.5")), "-2.5");
    EXPECT_EQ(holdingTargetPercentText(std::nullopt), "");
}

TEST(HoldingTargetFieldsTest, EachFieldFollowsTheOther) {
    const HoldingDetailItem item = targetFieldsItem();
    // Dropping the market value removes the base of an entry target, and zero units leave no cost
    // per unit for a price target, so this one item covers all three kinds.
    HoldingDetailItem noBase = item;
    noBase.marketValue.reset();
    noBase.quantity = Decimal(0);

    // Entry rows work on 10000: 1,200 is 12 percent, and 120 percent is 12000.00. Price rows work
    // on the cost of 400: 25 percent of profit gives 400 × 1.25 = 500, and a 10 percent stop gives
    // 400 × 0.9 = 360. A stop of 100 percent or more would put the price at zero or below, so the
    // field stays empty, as it does for badly grouped digits such as 12,00.
    const struct {
        TargetKind kind;
        bool percentTyped;
        const char* typed;
        const char* other;
    } cases[] = {
        {TargetKind::build, false, "12000", "120"},
        {TargetKind::build, false, "1,200", "12"},
        {TargetKind::build, false, "1234.5", "12.3"},
        {TargetKind::build, false, "12,00", ""},
        {TargetKind::build, false, "  ", ""},
        {TargetKind::build, true, "120", "12000.00"},
        {TargetKind::build, true, "0", ""},
        {TargetKind::takeProfit, true, "25", "500"},
        {TargetKind::stopLoss, true, "10", "360"},
        {TargetKind::stopLoss, true, "100", ""},
        {TargetKind::stopLoss, true, "150", ""},
        {TargetKind::takeProfit, false, "500", "25"},
        {TargetKind::stopLoss, false, "360", "10"},
        {TargetKind::takeProfit, false, "x", ""},
    };
    for (const auto& c : cases) {
        // The flag tells which field was typed in, so the function called is the one that fills
        // the opposite field.
        const std::string got = c.percentTyped ? holdingTargetValueFieldFor(c.kind, item, c.typed)
                                               : holdingTargetPercentFieldFor(c.kind, item, c.typed);
        EXPECT_EQ(got, c.other) << static_cast<int>(c.kind) << (c.percentTyped ? " percent " : " value ") << c.typed;
        // Without a base (no market value, no units) the other field stays empty.
        const std::string bare = c.percentTyped ? holdingTargetValueFieldFor(c.kind, noBase, c.typed)
                                                : holdingTargetPercentFieldFor(c.kind, noBase, c.typed);
        EXPECT_EQ(bare, "") << c.typed;
    }
    for (const TargetKind kind : {TargetKind::build, TargetKind::takeProfit, TargetKind::stopLoss}) {
        EXPECT_TRUE(holdingTargetPercentEnabled(kind, item));
        EXPECT_FALSE(holdingTargetPercentEnabled(kind, noBase));
    }
    // A market value of zero counts as no base, just like a missing one, but only for the entry
    // target.
    HoldingDetailItem worthless = item;
    worthless.marketValue = Decimal(0);
    EXPECT_FALSE(holdingTargetPercentEnabled(TargetKind::build, worthless));
    EXPECT_TRUE(holdingTargetPercentEnabled(TargetKind::takeProfit, worthless)) << "a price target's base is the cost";
}

TEST(HoldingTargetFieldsTest, HintUnderTheRow) {
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    const l10n::Locale en(u"en");
    const HoldingDetailItem item = targetFieldsItem();
    HoldingDetailItem noPrice = item;
    noPrice.price.reset();
    HoldingDetailItem noValue = item;
    noValue.marketValue.reset();

    // Adding 12000 − 10000 = 2000 at a price of 500 is 4 shares; 9250 leaves a gap of 750, or 1.5
    // shares, shown as 2. Without a price the amount still appears but the shares do not, while a
    // price target then has no hint at all. Zero, negative and unreadable texts give none either.
    const struct {
        TargetKind kind;
        const HoldingDetailItem* item;
        const char* typed;
        const char* startsWith;
        const char* endsWith;
    } cases[] = {
        {TargetKind::build, &item, "12000", "Add ", " \u2248 4 shares"},
        {TargetKind::build, &item, "12,000", "Add ", " \u2248 4 shares"},
        {TargetKind::build, &item, "9250", "Reduce ", " \u2248 2 shares"},  // 1.5 rounds away from zero
        {TargetKind::build, &item, "10000", "No adjustment", "No adjustment"},
        {TargetKind::build, &noPrice, "12000", "Add ", ".00"},
        {TargetKind::build, &noValue, "12000", "", ""},
        {TargetKind::build, &item, "0", "", ""},
        {TargetKind::build, &item, "-5", "", ""},
        {TargetKind::build, &item, "abc", "", ""},
        {TargetKind::takeProfit, &item, "550", "+10.0%", " from current price"},
        {TargetKind::stopLoss, &item, "450", "-10.0%", " from current price"},
        {TargetKind::takeProfit, &item, "500", "0.0%", " from current price"},
        {TargetKind::takeProfit, &noPrice, "550", "", ""},
        {TargetKind::stopLoss, &item, "0", "", ""},
    };
    for (const auto& c : cases) {
        const QString hint = holdingTargetHintText(l, en, c.kind, *c.item, c.typed, "USD");
        // An empty expected start marks a row that must give no hint. It needs its own check,
        // because every string starts and ends with an empty one.
        if (*c.startsWith == '\0') {
            EXPECT_TRUE(hint.isEmpty()) << c.typed << " → " << hint.toStdString();
            continue;
        }
        EXPECT_TRUE(hint.startsWith(QString::fromUtf8(c.startsWith))) << c.typed << " → " << hint.toStdString();
        EXPECT_TRUE(hint.endsWith(QString::fromUtf8(c.endsWith))) << c.typed << " → " << hint.toStdString();
    }
    // The table pins only the two ends of each hint, so the amount in the middle is checked here.
    const QString add = holdingTargetHintText(l, en, TargetKind::build, item, "12000", "USD");
    EXPECT_TRUE(add.contains("2,000.00")) << add.toStdString();
    const QString reduce = holdingTargetHintText(l, en, TargetKind::build, item, "9250", "USD");
    EXPECT_TRUE(reduce.contains("750.00") && !reduce.contains(u'-')) << "a magnitude: " << reduce.toStdString();
}

TEST(HoldingTargetFieldsTest, StepsAreRefusedWhileSaving) {
    // Steps wrap at both ends: with three entries, one forward from index 2 gives 0 and one back
    // from 0 gives 2. With one entry or none there is nowhere to go, and while saving even a valid
    // step gives no index.
    const struct {
        int count;
        int index;
        int step;
        bool saving;
        std::optional<int> to;
    } cases[] = {
        {3, 0, 1, false, 1},  {3, 2, 1, false, 0},  {3, 0, -1, false, 2}, {3, 1, -1, false, 0},
        {3, 1, 1, true, {}},  {3, 0, -1, true, {}}, {1, 0, 1, false, {}}, {0, 0, 1, false, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(steppedEntryIndex(c.count, c.index, c.step, c.saving), c.to)
            << c.count << "/" << c.index << "/" << c.step << "/" << c.saving;
}

}  // namespace
}  // namespace qv
