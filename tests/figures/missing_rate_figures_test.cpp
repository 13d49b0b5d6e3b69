// A cost that cannot be converted for want of an exchange rate is no figure: the pages read "—" for it
// (beside their missing-rate note), never "$0.00".

#include "core/localization/l10n_ext.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/holdings_data/holdings_models.h"
#include "features/portfolio/presentation/holdings_table.h"
#include "features/portfolio/presentation/holdings_view_model.h"
#include "kernel/aggregate.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::day;

// A USD ledger with a USD account and an HKD account; the HKD/USD rate is there only when asked.
KernelResult missingRateResult(bool withRate) {
    // The valuation day is a week after the purchases and matches the day of the second quotes.
    testing::KernelLedger l(day(2026, 3, 9));
    l.account("usd").account("hkd", "HKD").asset("AAPL").asset("00700", "HKD");
    l.activity("d1", "usd", "deposit", day(2026, 3, 2), "1000");
    l.activity("b1", "usd", "buy", day(2026, 3, 2), "500", "AAPL", "5", "100");
    // The HKD account is funded in its own currency, so its purchase needs no exchange and the
    // rate matters only when amounts are turned into USD.
    l.activity("d2", "hkd", "deposit", day(2026, 3, 2), "10000", "", "", "", "HKD");
    l.activity("b2", "hkd", "buy", day(2026, 3, 2), "3000", "00700", "10", "300", "HKD");
    l.quote("AAPL", day(2026, 3, 2), "100").quote("AAPL", day(2026, 3, 9), "110");
    // The share has prices in HKD on both days. Without the rate its USD value is therefore
    // unknown for want of a conversion, not for want of a quote.
    l.quote("00700", day(2026, 3, 2), "300", "HKD").quote("00700", day(2026, 3, 9), "310", "HKD");
    if (withRate) l.rate("HKD", "USD", day(2026, 3, 2), "0.128");
    return l.run();
}

// The pointer refers into summary.holdings, so the summary must outlive it; do not pass a
// temporary. An asset that is not held gives null.
const HoldingResult* missingRateHolding(const PortfolioSummary& summary, const std::string& assetId) {
    for (const HoldingResult& h : summary.holdings)
        if (h.assetId == assetId) return &h;
    return nullptr;
}

TEST(MissingRateFigures, TheKernelMarksTheCostItCouldNotConvert) {
    // Fixes the zone for the whole test, so the dates do not depend on the machine that runs it.
    testing::ScopedTimeZone zone("UTC");
    // The same ledger runs without and with the rate, so any difference in the HKD holding comes
    // from the rate alone.
    for (const bool withRate : {false, true}) {
        SCOPED_TRACE(withRate);
        const KernelResult result = missingRateResult(withRate);
        const PortfolioSummary summary = buildPortfolioSummary(result);
        const HoldingResult* hk = missingRateHolding(summary, "00700");
        const HoldingResult* us = missingRateHolding(summary, "AAPL");
        ASSERT_NE(hk, nullptr);
        ASSERT_NE(us, nullptr);
        EXPECT_EQ(hk->costMissing, !withRate);
        // The average cost is an optional that is empty when the cost is missing, which keeps an
        // unknown cost distinct from a real cost of zero.
        EXPECT_EQ(hk->knownAverageCost().has_value(), withRate);
        if (withRate) {
            EXPECT_EQ(hk->knownAverageCost()->toString(), "38.4");  // 3,000 HKD at 0.128 over 10
        }
        // The USD holding is the control: it needs no conversion, so its cost stays 500 / 5 = 100
        // in both passes.
        EXPECT_FALSE(us->costMissing);
        EXPECT_EQ(us->knownAverageCost(), std::optional<Decimal>(Decimal(100)));
    }
}

TEST(MissingRateFigures, PagesShowADashForTheAbsentCostAndValue) {
    testing::ScopedTimeZone zone("UTC");
    // Only the ledger without the rate is used here, so the HKD holding has no USD cost or value.
    const KernelResult result = missingRateResult(false);
    const PortfolioSummary summary = buildPortfolioSummary(result);
    const HoldingResult* hk = missingRateHolding(summary, "00700");
    ASSERT_NE(hk, nullptr);
    const l10n::Locale locale(u"en");
    const AppLocalizations& l = l10nOrEnglish(nullptr);

    // Holding rows (portfolio home, account detail, asset lists).
    const QString subtitle = holdingTileSubtitle(l, locale, *hk);
    // The quantity needs no rate and still shows; only the cost after it becomes a dash.
    EXPECT_TRUE(subtitle.startsWith("10 @ —")) << subtitle.toStdString();
    EXPECT_TRUE(holdingTileSubtitle(l, locale, *missingRateHolding(summary, "AAPL")).startsWith("5 @ $100.00"));

    // The holdings table: average cost, market value and unrealized P&L are all unknown.
    test::ThemedHost host(Brightness::light, "en", QSize(800, 400));
    // The model's currency is USD while the entry's asset is priced in HKD, so each of the three
    // columns below would need the absent rate.
    HoldingsTableModel model("USD", &host);
    auto entries = std::make_shared<std::vector<HoldingEntry>>();
    entries->push_back(HoldingEntry{*hk, "hkd", "hkd", std::nullopt, false, nullptr, "00700"});
    model.setEntries(entries, {0});
    for (const int column : {HoldingsTableModel::averageCost, HoldingsTableModel::marketValue,
                             HoldingsTableModel::unrealized})
        EXPECT_EQ(model.index(0, column).data().toString(), "—") << column;

    // The dashboard's holdings widgets: no cost per unit, no gain ratio.
    const auto items = aggregateHoldings(summary);
    const auto item = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.assetId == "00700"; });
    // Stops the test before the iterator is dereferenced, since the asset might not be in the
    // aggregated list.
    ASSERT_NE(item, items.end());
    EXPECT_TRUE(item->costMissing);
    // Both values must be empty, not zero: a ratio worked out from an unknown cost would look like
    // a real gain or loss.
    EXPECT_FALSE(costPerUnitFor(*item));
    EXPECT_FALSE(item->unrealizedRatio);
}

}  // namespace
}  // namespace qv
