/*
 * Pins the exact output of the holdings formatting helpers, mostly through tables of input and
 * wanted result. The expected strings come from fixed locales, so they do not depend on the
 * machine's settings. Privacy mode is shared by the whole process, which is why tests that need it
 * switch it on through a scoped guard.
 */
#include "features/dashboard/presentation/holdings_kit_format.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/market_colors.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

// Switches privacy mode for the rest of a scope. The destructor turns it off instead of restoring
// the earlier value, so later tests start unmasked, but a nested guard would end the masking of
// the outer one too.
struct KitPrivacyGuard {
    explicit KitPrivacyGuard(bool on) { setPrivacyModeEnabled(on); }
    ~KitPrivacyGuard() { setPrivacyModeEnabled(false); }
};

TEST(HoldingsKitFormatTest, VisibleEntryRangeTable) {
    struct Case {
        int count;
        double offset, extent, viewport;
        EntryRange want;
    };
    // Worked rows: offset 390 gives floor(9.75) = 9 and ceil(12.25) = 13, cut to 10. Offset -50
    // gives -2, raised to 0, and ceil(1.25) = 2. A width of zero or below returns the full range
    // instead of dividing by it.
    const Case cases[] = {
        {0, 0, 40, 100, {0, 0}},
        {5, 0, 0, 100, {0, 5}},
        {5, 10, -3, 100, {0, 5}},
        {10, 0, 40, 100, {0, 3}},
        {10, 390, 40, 100, {9, 10}},    // start clamped, end at least start + 1
        {10, 80, 40, 100, {2, 5}},      // entry 2 starts exactly at the offset
        {10, 81, 40, 100, {2, 5}},
        {4, 0, 40, 1000, {0, 4}},       // wider than every entry
        {10, -50, 40, 100, {0, 2}},     // overscroll at the start
        {10, 2000, 40, 100, {9, 10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visibleEntryRange(c.count, c.offset, c.extent, c.viewport), c.want)
            << c.count << " " << c.offset << " " << c.extent << " " << c.viewport;
}

TEST(HoldingsKitFormatTest, WrapAxisLabelTable) {
    // In the last row "A B C D" takes 7 characters, and a space with "E" would make 9, so "E"
    // moves down; the repeated spaces are gone because the label is rebuilt from its words.
    const std::pair<QString, QString> cases[] = {
        {"Cash", "Cash"},
        {"  Stocks  ", "Stocks"},
        {"Exactly8", "Exactly8"},
        {"Consumer Staples", "Consumer\nStaples"},
        {"Technology", "Technology"},  // one word is never cut in the middle
        {"Microsoft", "Microsoft"},
        {"腾讯控股有限公司集团", "腾讯控股有限公司\n集团"},  // characters of a script without spaces may break
        {"Real Estate Services", "Real\nEstate\nServices"},
        {"Health Care", "Health\nCare"},
        {"Information Technology", "Information\nTechnology"},  // long words are never cut
        {"A  B   C  D  E", "A B C D\nE"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(wrapAxisLabel(in), want) << in.toStdString();
    // Collapsed white space fits one line, so the raw trimmed text is split.
    EXPECT_EQ(wrapAxisLabel("ab\tcd   ef"), QString("ab\tcd   \nef"));
}

TEST(HoldingsKitFormatTest, ThresholdAndCompactPercentTable) {
    // 0.07 and 0.4 differ in form because only the second is a whole number once multiplied by 100
    // as a double.
    const std::pair<double, const char*> thresholds[] = {
        {0.15, "15%"}, {0.125, "12.5%"}, {0.07, "7.0%"}, {0.4, "40%"}, {0.333, "33.3%"}, {1.5, "150%"}, {0, "0%"},
    };
    for (const auto& [f, want] : thresholds) EXPECT_EQ(formatThresholdPercent(f), QString(want)) << f;

    const l10n::Locale en(u"en");
    KitPrivacyGuard privacy(true);  // percentages are never masked
    EXPECT_EQ(formatCompactPercent(en, 0.1234), "+12.3%");
    EXPECT_EQ(formatCompactPercent(en, -0.05), "-5.0%");
    EXPECT_EQ(formatCompactPercent(en, 0.0), "0.0%");
    EXPECT_EQ(formatCompactPercent(en, std::nullopt), QString::fromUtf8("—"));
    // The decimal comma comes from the locale, while the plus and the percent sign are added by
    // the helper.
    EXPECT_EQ(formatCompactPercent(l10n::Locale(u"de"), 0.1234), "+12,3%");
}

TEST(HoldingsKitFormatTest, CompactAmountsFollowAbsenceThenPrivacyThenLocale) {
    const l10n::Locale en(u"en");
    EXPECT_EQ(formatCompactAmount(en, 1234.0), "1.2K");
    EXPECT_EQ(formatCompactAmount(en, 3'400'000.0), "3.4M");
    EXPECT_EQ(formatCompactAmount(en, 950.0), "950");
    EXPECT_EQ(formatCompactSignedAmount(en, 1234.0), "+1.2K");
    EXPECT_EQ(formatCompactSignedAmount(en, -1234.0), "-1.2K");
    EXPECT_EQ(formatCompactSignedAmount(en, 0.0), "0");
    // A NaN is a present value and passes the absence check; the dash comes from the number
    // formatter behind it.
    EXPECT_EQ(formatCompactAmount(en, std::numeric_limits<double>::quiet_NaN()), QString::fromUtf8("—"));
    EXPECT_FALSE(formatCompactAmount(l10n::Locale(u"ja"), 123456.0).contains(u'K'));

    // Created only now, so that the expectations above run unmasked. From here on present amounts
    // show the mask, with no sign that would tell gain from loss, and absent ones keep their dash.
    KitPrivacyGuard privacy(true);
    EXPECT_EQ(formatCompactAmount(en, 1234.0), QString::fromUtf8("••••"));
    EXPECT_EQ(formatCompactSignedAmount(en, 1234.0), QString::fromUtf8("••••"));
    EXPECT_EQ(formatCompactAmount(en, std::nullopt), QString::fromUtf8("—"));
    EXPECT_EQ(formatCompactSignedAmount(en, std::nullopt), QString::fromUtf8("—"));
}

TEST(HoldingsKitFormatTest, TierColoursContrastAndLabels) {
    EXPECT_EQ(holdingRiskColor(Brightness::light, HoldingRiskTier::extreme), QColor("#FF3B30"));
    EXPECT_EQ(holdingRiskColor(Brightness::dark, HoldingRiskTier::extreme), QColor("#FF453A"));
    EXPECT_EQ(holdingRiskColor(Brightness::light, HoldingRiskTier::medium), QColor("#007AFF"));
    EXPECT_EQ(holdingRiskColor(Brightness::dark, HoldingRiskTier::low), QColor("#30D158"));
    EXPECT_EQ(holdingRiskColor(Brightness::dark, HoldingRiskTier::unknown), QColor("#8E8E93"));

    EXPECT_EQ(contrastColor(QColor(Qt::black)), QColor(Qt::white));
    EXPECT_EQ(contrastColor(QColor(Qt::white)), QColor(Qt::black));
    EXPECT_EQ(contrastColor(QColor("#FFFF00")), QColor(Qt::black));
    // A saturated blue is dark by luminance, about 0.21 against a switch point near 0.34, so it
    // takes white.
    EXPECT_EQ(contrastColor(QColor("#007AFF")), QColor(Qt::white));

    // With no widget to take a language from, the English texts are used, which the literals below
    // rely on.
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    EXPECT_EQ(holdingGroupingLabel(l, HoldingsChartGrouping::risk), "Risk groups");
    EXPECT_EQ(holdingGroupingLabel(l, HoldingsChartGrouping::pnl, true), "P/L");
    EXPECT_EQ(holdingViewModeLabel(l, HoldingsViewMode::global, true), "All");
    EXPECT_EQ(holdingViewModeLabel(l, HoldingsViewMode::detail, true), "Detail");
    EXPECT_EQ(holdingRiskTierLabel(l, HoldingRiskTier::medium), "Medium");
    EXPECT_EQ(holdingTargetKindLabel(l, HoldingTargetKind::stopLoss), "Stop-loss target");
}

}  // namespace
}  // namespace qv
