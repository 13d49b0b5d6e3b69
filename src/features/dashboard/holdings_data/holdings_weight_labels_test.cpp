/*
 * Checks the shared texts of the weight widget against their English wording, and the stepping
 * order of the slice cursor. Slices are built by a small helper that sets only what a label needs,
 * and single tests add a price or an id where the function under test reads one. Number formats
 * are checked with explicit locales, so they do not follow the machine's settings.
 */
#include "features/dashboard/holdings_data/holdings_weight_labels.h"

#include "core/localization/l10n_ext.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/money/decimal.h"

namespace qv {
namespace {

// Id, value and price keep their defaults. A test that depends on one of them has to set it
// afterwards.
HoldingsWeightSlice weightLabelSlice(HoldingsWeightSliceKind kind, const char* label,
                                     std::optional<HoldingRiskTier> tier = std::nullopt) {
    HoldingsWeightSlice slice;
    slice.kind = kind;
    slice.label = label;
    slice.riskTier = tier;
    return slice;
}

TEST(HoldingsWeightLabelsTest, SliceAndGroupingLabels) {
    // No widget is passed, and the literal texts below expect the English localization in that
    // case.
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    EXPECT_EQ(holdingsWeightGroupingLabel(l, HoldingsWeightGrouping::asset), "Holdings weight");
    EXPECT_EQ(holdingsWeightGroupingLabel(l, HoldingsWeightGrouping::account), "Account weight");
    EXPECT_EQ(holdingsWeightGroupingLabel(l, HoldingsWeightGrouping::risk), "Risk weight");

    EXPECT_EQ(holdingsWeightSliceLabel(l, weightLabelSlice(HoldingsWeightSliceKind::asset, "Acme")), "Acme");
    EXPECT_EQ(holdingsWeightSliceLabel(l, weightLabelSlice(HoldingsWeightSliceKind::account, "Broker")), "Broker");
    EXPECT_EQ(holdingsWeightSliceLabel(l, weightLabelSlice(HoldingsWeightSliceKind::risk, "", HoldingRiskTier::medium)),
              "Medium");
    // Comparing with the explicit unknown tier checks the fallback without fixing its wording.
    EXPECT_EQ(holdingsWeightSliceLabel(l, weightLabelSlice(HoldingsWeightSliceKind::risk, "")),
              holdingsWeightSliceLabel(l, weightLabelSlice(HoldingsWeightSliceKind::risk, "", HoldingRiskTier::unknown)))
        << "no tier reads as unknown";
    // The slice's own label must not show up, as cash takes its text from the localization.
    EXPECT_EQ(holdingsWeightSliceLabel(l, weightLabelSlice(HoldingsWeightSliceKind::cash, "ignored")), "Cash");
    EXPECT_EQ(holdingsWeightSliceLabel(l, weightLabelSlice(HoldingsWeightSliceKind::other, "")),
              l.dashboardHoldingsWeightOther());
}

TEST(HoldingsWeightLabelsTest, CashModeLabelsByGrouping) {
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    using G = HoldingsWeightGrouping;
    using M = HoldingsWeightCashMode;
    // The table covers all nine pairs of grouping and mode. Include and separate differ only for
    // accounts; the other two groupings give both modes the same text.
    const struct {
        G grouping;
        M mode;
        const char* text;
    } cases[] = {
        {G::account, M::exclude, "Exclude cash"},
        {G::account, M::include, "Include cash in account totals"},
        {G::account, M::separate, "Cash as a separate slice"},
        {G::asset, M::exclude, "Exclude cash"},
        {G::asset, M::include, "Cash as a separate slice"},
        {G::asset, M::separate, "Cash as a separate slice"},
        {G::risk, M::exclude, "Exclude cash"},
        {G::risk, M::include, "Treat cash as a low-risk asset"},
        {G::risk, M::separate, "Treat cash as a low-risk asset"},
    };
    // The numeric enum values in the message identify the failing pair, since all the rows share
    // one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(holdingsWeightCashModeLabel(l, c.grouping, c.mode), c.text)
            << static_cast<int>(c.grouping) << "/" << static_cast<int>(c.mode);
}

TEST(HoldingsWeightLabelsTest, PercentHasExactlyOneFractionDigit) {
    EXPECT_EQ(formatHoldingsWeightPercent(l10n::Locale(u"en"), 0.256), "25.6%");
    // The trailing zero has to stay: 50.0%, not 50%.
    EXPECT_EQ(formatHoldingsWeightPercent(l10n::Locale(u"en"), 0.5), "50.0%");
    EXPECT_EQ(formatHoldingsWeightPercent(l10n::Locale(u"en"), 0.0), "0.0%");
    // Only the digits and the decimal comma are checked, because the spacing before the percent
    // sign differs between locales.
    EXPECT_TRUE(formatHoldingsWeightPercent(l10n::Locale(u"de"), 0.256).contains(u"25,6"));
}

TEST(HoldingsWeightLabelsTest, DeltaTextWithApproximateShares) {
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    const l10n::Locale en(u"en");
    HoldingsWeightSlice asset = weightLabelSlice(HoldingsWeightSliceKind::asset, "Acme");
    // At a price of 500, a difference of 2000 gives 4 shares, and -750 gives 1.5, shown as 2.
    asset.price = Decimal(500);
    EXPECT_EQ(holdingsWeightDeltaText(l, en, HoldingsWeightGrouping::asset, asset, Decimal(0), "USD"), "At target");

    const QString add = holdingsWeightDeltaText(l, en, HoldingsWeightGrouping::asset, asset, Decimal(2000), "USD");
    EXPECT_TRUE(add.startsWith("Add ")) << add.toStdString();
    EXPECT_TRUE(add.contains("2,000.00")) << add.toStdString();
    EXPECT_TRUE(add.endsWith(" \u2248 4 shares")) << add.toStdString();

    const QString reduce = holdingsWeightDeltaText(l, en, HoldingsWeightGrouping::asset, asset, Decimal(-750), "USD");
    EXPECT_TRUE(reduce.startsWith("Reduce ")) << reduce.toStdString();
    EXPECT_FALSE(reduce.contains(u'-')) << "the amount is shown as a magnitude";
    EXPECT_TRUE(reduce.endsWith("2 shares")) << "1.5 rounds half away from zero: " << reduce.toStdString();

    // No shares outside the asset grouping or without a price.
    EXPECT_FALSE(holdingsWeightDeltaText(l, en, HoldingsWeightGrouping::risk, asset, Decimal(2000), "USD").contains(u'\u2248'));
    // The grouping is right this time, so the missing price alone must suppress the share count.
    asset.price.reset();
    EXPECT_FALSE(holdingsWeightDeltaText(l, en, HoldingsWeightGrouping::asset, asset, Decimal(2000), "USD").contains(u'\u2248'));
}

TEST(HoldingsWeightLabelsTest, SliceCursorDropsOtherAndWrapsAround) {
    // The id doubles as the label. The cursor looks slices up by id, so the helper has to set it.
    auto slice = [](const char* id, HoldingsWeightSliceKind kind = HoldingsWeightSliceKind::asset) {
        HoldingsWeightSlice s = weightLabelSlice(kind, id);
        s.id = id;
        return s;
    };
    // The other slice sits between b and c, so stepping from b to c shows that it was removed and
    // not just skipped at the end.
    const std::vector<HoldingsWeightSlice> shown{slice("a"), slice("b"), slice("other", HoldingsWeightSliceKind::other),
                                                 slice("c")};
    const auto cursor = holdingsWeightSliceCursor(slice("b"), shown);
    ASSERT_EQ(cursor.slices.size(), 3u);
    EXPECT_EQ(cursor.current().id, "b");
    EXPECT_EQ(cursor.slices[static_cast<std::size_t>(cursor.indexAt(1))].id, "c");
    EXPECT_TRUE(cursor.canSwitch());

    // Copies with a changed index test both ends of the list without building new cursors.
    auto last = cursor;
    last.index = 2;
    EXPECT_EQ(last.indexAt(1), 0) << "next from the last wraps to the first";
    auto first = cursor;
    first.index = 0;
    EXPECT_EQ(first.indexAt(-1), 2) << "previous from the first wraps to the last";

    // The unknown slice is put before the three remaining ones, which makes four, and it is
    // selected.
    const auto missing = holdingsWeightSliceCursor(slice("z"), shown);
    ASSERT_EQ(missing.slices.size(), 4u);
    EXPECT_EQ(missing.index, 0);
    EXPECT_EQ(missing.current().id, "z");

    // Dropping the other slice leaves one entry, so switching is off and a step stays at index 0.
    const auto alone = holdingsWeightSliceCursor(slice("a"), {slice("a"), slice("other", HoldingsWeightSliceKind::other)});
    EXPECT_FALSE(alone.canSwitch());
    EXPECT_EQ(alone.indexAt(1), 0);
}

}  // namespace
}  // namespace qv
