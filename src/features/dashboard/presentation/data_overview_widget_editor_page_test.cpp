/*
 * Drives the data overview editor through its widgets and its public methods and checks what it
 * shows and what it saves. One test creates a widget in both themes and follows the limit of two
 * metrics, one refuses an empty selection, and one saves a widget stored in the older layout.
 * Callbacks and clicks rebuild the form, so the tests call settle() and look controls up again by
 * object name instead of keeping pointers.
 */
#include "features/dashboard/presentation/data_overview_widget_editor_page.h"

#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::DashboardFixture;
using OverviewSel = DataOverviewMetricSelection;
using OverviewM = DataOverviewMetric;
using OverviewD = DataOverviewDisplayMode;

class DataOverviewEditorTest : public testing::DashboardEditorFixture<DataOverviewWidgetEditorPage> {
protected:
    DataOverviewEditorTest() : DashboardEditorFixture(QSize(760, 1500)) {}
    // Stores a small widget limited to the account "acc-2". This differs from the all-accounts
    // scope of a new widget, so a test can tell whether the stored scope was read and kept.
    std::string placeOverview(const DashboardJson& props) {
        return placeWidget("data_overview", DashboardWidgetSize::small, props,
                           DashboardJson{{"kind", "accounts"}, {"accountIds", DashboardJson::array({"acc-2"})}});
    }
    // Joins the hints of the selected and the available section with " | ". A header without a
    // hint has no such label, so an empty selection leaves a single text and no separator.
    QString trailing() {
        QStringList texts;
        for (auto* l : editor->findChildren<QLabel*>("data_overview_section_trailing")) texts << l->text();
        return texts.join(QStringLiteral(" | "));
    }
};

TEST_F(DataOverviewEditorTest, NewWidgetStartsWithNetWorthAndCashAndLimitsToTwo) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // The whole flow runs once for each theme. The draft is cleared first, or the check after
        // saving could pass on the one left by the light run.
        draft.reset();
        openEditor("new", brightness);
        ASSERT_NE(editor->findChild<DashboardWidgetPreview*>(), nullptr);
        EXPECT_EQ(editor->selections(),
                  (std::vector<OverviewSel>{{OverviewM::netWorth, OverviewD::amount}, {OverviewM::cash, OverviewD::amount}}));
        EXPECT_EQ(trailing(), "2/2 · Drag to reorder | Select up to 2 metrics");
        ASSERT_NE(editor->findChild<QWidget*>("data_overview_selected_net_worth_amount"), nullptr);
        // Open the balance group: the other metrics' switches are off and disabled.
        QTest::mouseClick(editor->findChild<QWidget*>("data_overview_group_balance"), Qt::LeftButton);
        settle();
        auto* marketValue = editor->findChild<CompactSwitch*>("data_overview_metric_market_value_amount");
        ASSERT_NE(marketValue, nullptr);
        EXPECT_FALSE(marketValue->isEnabled());
        // Cash is selected, so its switch stays enabled although the list is full; market value
        // just above is off and therefore disabled.
        EXPECT_TRUE(editor->findChild<CompactSwitch*>("data_overview_metric_cash_amount")->isEnabled());
        // Without the experimental flag, total assets is not offered.
        EXPECT_EQ(editor->findChild<QWidget*>("data_overview_metric_total_assets"), nullptr);
        host->save("data_overview_editor_new");

        // A third metric is refused with the limit message.
        editor->toggleMetric({OverviewM::monthPnl, OverviewD::amount});
        settle();
        EXPECT_EQ(editor->selections().size(), 2u);
        EXPECT_TRUE(snackbarShows("You can select at most two metrics"));
        // Turning cash off frees a place; the new metric goes to the end.
        editor->toggleMetric({OverviewM::cash, OverviewD::amount});
        settle();
        // With one selection left the reorder hint is gone from the text and the count drops to 1.
        EXPECT_EQ(trailing(), "1/2 | Select up to 2 metrics");
        EXPECT_TRUE(editor->findChild<CompactSwitch*>("data_overview_metric_market_value_amount")->isEnabled());
        // The list goes from [net worth] to [net worth, month P&L], and moving 1 to 0 makes it
        // [month P&L, net worth]. The saved props below must have that order.
        editor->toggleMetric({OverviewM::monthPnl, OverviewD::amount});
        editor->reorderMetrics(1, 0);
        settle();
        EXPECT_EQ(editor->selections(), (std::vector<OverviewSel>{{OverviewM::monthPnl, OverviewD::amount},
                                                                  {OverviewM::netWorth, OverviewD::amount}}));
        QTest::mouseClick(editor->findChild<QAbstractButton*>("DataOverviewEditorSave"), Qt::LeftButton);
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->type, "data_overview");
        EXPECT_EQ(draft->size, DashboardWidgetSize::small);
        EXPECT_EQ(draft->props["selections"][0]["id"], "month_pnl");
        EXPECT_EQ(draft->props["selections"][1]["id"], "net_worth");
        // A new widget covers all accounts, which is saved as a flag without a list of ids.
        EXPECT_EQ(*draft->dataSource, (DashboardJson{{"kind", "accounts"}, {"all", true}}));
    }
}

// Turning off the sole metric is allowed in the form; the refusal comes at saving. The editor then
// stays open and the stored props equal those read before it was opened.
TEST_F(DataOverviewEditorTest, NoSelectionIsRefusedAndNothingIsStored) {
    const auto id = placeOverview(DashboardJson{{"selections", DashboardJson::array({{{"id", "cash"}, {"display", "amount"}}})}});
    const auto before = stored(id);
    openEditor(id);
    editor->toggleMetric({OverviewM::cash, OverviewD::amount});
    settle();
    ASSERT_NE(editor->findChild<QWidget*>("data_overview_no_selection"), nullptr);
    EXPECT_EQ(trailing(), "Select up to 2 metrics");
    editor->save();
    settle();
    EXPECT_TRUE(snackbarShows("Select at least one metric"));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(stored(id)->props, before->props);
}

TEST_F(DataOverviewEditorTest, SavingAnOlderLayoutWritesSelectionsAndKeepsOtherKeys) {
    // Both older lists and an unrelated key are stored. The lists must be gone after saving, while
    // "note" has to come through unchanged.
    const auto id = placeOverview(DashboardJson{{"metrics", DashboardJson::array({"cash", "month_pnl"})},
                                                {"percentMetrics", DashboardJson::array({"month_twr"})},
                                                {"note", "kept"}});
    openEditor(id);
    EXPECT_EQ(editor->selections().front().metric, OverviewM::cash);
    EXPECT_FALSE(editor->allAccounts());
    EXPECT_EQ(editor->selectedAccountIds(), (std::set<std::string>{"acc-2"}));
    // A code is set first so that the empty string has something to clear. It must end as no
    // currency: the tile names the base currency and the saved value is null.
    editor->setDisplayCurrency(std::string("EUR"));
    editor->setDisplayCurrency(std::string());  // the follow-base entry
    editor->setIncludeHistoricalPnl(true);
    settle();
    auto* currency = editor->findChild<QWidget*>("data_overview_currency");
    ASSERT_NE(currency, nullptr);
    EXPECT_EQ(currency->accessibleDescription(), "Follow base currency (USD)");
    host->save("data_overview_editor_existing");
    editor->save();
    settle();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(snackbarShows("Widget settings saved"));
    const auto props = stored(id)->props;
    EXPECT_FALSE(props.contains("metrics"));
    EXPECT_FALSE(props.contains("percentMetrics"));
    EXPECT_EQ(props["note"], "kept");
    EXPECT_TRUE(props["displayCurrency"].is_null());
    EXPECT_EQ(props["includeHistoricalPnl"], true);
    EXPECT_EQ(props["selections"][0]["id"], "cash");
    // Saving must not widen the scope: the widget still covers the single account it was placed
    // with.
    EXPECT_EQ(*stored(id)->dataSource, (DashboardJson{{"kind", "accounts"}, {"accountIds", DashboardJson::array({"acc-2"})}}));
}

}  // namespace
}  // namespace qv
