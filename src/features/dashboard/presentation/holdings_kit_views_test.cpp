/*
 * Checks the holdings widgets through what a caller can see of them: legend entries, button texts
 * and callbacks, and the views found in a shown page. Each test builds its widgets under a
 * ThemedHost, which fixes brightness, language and size, because colours and labels depend on
 * them. The last test puts the body states, legends, toggles and settings list on one page, in
 * light and in dark.
 */
#include "features/dashboard/presentation/holdings_kit_views.h"

#include "core/widgets/market_colors.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {
namespace {

TEST(HoldingsKitViewsTest, LegendListsEveryTierOrTheThreeMarketColours) {
    test::ThemedHost host(Brightness::dark, "en", QSize(400, 200));
    // The legends are stack objects with a stack parent. Being declared after the host they are
    // destroyed first and leave its child list; in the reverse order the host would delete them
    // itself.
    HoldingsGroupingLegend risk(HoldingsChartGrouping::risk, &host);
    ASSERT_EQ(risk.items().size(), 5u);
    EXPECT_EQ(risk.items()[0].first, QColor("#FF453A"));  // dark variant
    EXPECT_EQ(risk.items()[0].second, "Extreme");
    EXPECT_EQ(risk.items()[4].first, QColor("#8E8E93"));
    HoldingsGroupingLegend pnl(HoldingsChartGrouping::pnl, &host);
    ASSERT_EQ(pnl.items().size(), 3u);
    EXPECT_EQ(pnl.items()[0].second, "Profit");
    // Compared with the host's own market colours and not a fixed hex value, so the test holds for
    // whatever pair the theme gives.
    EXPECT_EQ(pnl.items()[0].first, MarketColors::of(&host).up);
}

TEST(HoldingsKitViewsTest, TogglesReportTheOtherValueAndTheNavButtonMayBeInert) {
    test::ThemedHost host(Brightness::light, "en", QSize(400, 200));
    std::vector<HoldingsChartGrouping> groupings;
    std::vector<HoldingsViewMode> modes;
    HoldingsChartControls controls(
        HoldingsChartGrouping::risk, HoldingsViewMode::detail, [&](auto g) { groupings.push_back(g); },
        [&](auto m) { modes.push_back(m); }, true, &host);
    EXPECT_TRUE(controls.property(kDashboardGestureExclusion).toBool());
    EXPECT_EQ(controls.groupingSegment()->text(), "Risk");
    EXPECT_EQ(controls.viewModeSegment()->text(), "Detail");
    controls.groupingSegment()->click();
    controls.viewModeSegment()->click();
    // Starting from risk and detail, one click each must report pnl and global, the value to
    // switch to. Comparing whole vectors also proves that each click calls back exactly once.
    EXPECT_EQ(groupings, std::vector<HoldingsChartGrouping>{HoldingsChartGrouping::pnl});
    EXPECT_EQ(modes, std::vector<HoldingsViewMode>{HoldingsViewMode::global});

    int pressed = 0;
    QPushButton* inert = holdingsDetailNavButton("AAPL", "Previous holding", true, {}, &host);
    // With an empty callback the button is disabled, so click() does nothing; calling the empty
    // function would throw instead.
    inert->click();
    EXPECT_EQ(inert->toolTip(), "Previous holding");
    QPushButton* next = holdingsDetailNavButton("MSFT", "Next holding", false, [&] { ++pressed; }, &host);
    next->click();
    EXPECT_EQ(pressed, 1);
    EXPECT_GE(next->minimumHeight(), 48);
}

TEST(HoldingsKitViewsTest, SurfacesInEveryState) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(b, "en", QSize(760, 520));
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        grid->setSpacing(12);
        const QColor accent("#2F80ED");
        std::vector<bool> wideSeen;
        auto controls = [&](bool wide) -> QWidget* {
            // The surface decides when to call the builder and with which width class, so the
            // calls are recorded here and checked after the page is shown.
            wideSeen.push_back(wide);
            // A narrow header gets the short labels, hence the negation.
            return new HoldingsChartControls(HoldingsChartGrouping::risk, HoldingsViewMode::global, {}, {}, !wide);
        };
        grid->addWidget(new HoldingsSurface("Holdings details", true, accent, holdingsLoadingState(accent),
                                            new HoldingsGroupingLegend(HoldingsChartGrouping::risk, page), controls),
                        0, 0);
        grid->addWidget(new HoldingsSurface("Holdings P/L", false, QColor("#9B51E0"),
                                            holdingsErrorState("Failed to load holdings", [] {}),
                                            new HoldingsGroupingLegend(HoldingsChartGrouping::pnl, page), controls),
                        0, 1);
        grid->addWidget(new HoldingsSurface("Holdings weight", true, QColor("#14B8A6"),
                                            holdingsEmptyState("No holdings yet", QColor("#14B8A6"))),
                        1, 0);
        std::vector<QWidget*> rows;
        for (const char* text : {"Accounts: All", "Display currency: HKD", "Risk thresholds: 15% / 25% / 40%"}) {
            auto* row = new QLabel(text);
            row->setContentsMargins(16, 12, 16, 12);
            rows.push_back(row);
        }
        // Top alignment keeps the list at its own height; otherwise it would stretch to the height
        // of the card beside it.
        grid->addWidget(holdingsSettingsList(rows, page), 1, 1, Qt::AlignTop);
        host.setContent(page);
        host.show();
        test::drainEvents();
        EXPECT_NE(host.findChild<QWidget*>("holdings_retry"), nullptr);
        EXPECT_TRUE(host.findChild<QWidget*>("holdings_retry")->property(kDashboardGestureExclusion).toBool());
        // Proves that the builder ran at least once, without tying the test to one width class.
        EXPECT_FALSE(wideSeen.empty());
        host.save("holdings_kit_surfaces");
    }
}

}  // namespace
}  // namespace qv
