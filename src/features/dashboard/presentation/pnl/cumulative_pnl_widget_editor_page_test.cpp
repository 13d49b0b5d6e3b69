/*
 * Drives the cumulative P&L editor through its real controls and compares what it shows, hands
 * back and stores. Most checks find widgets by object name, click them, let the page settle and
 * then read the draft or the stored widget. Unsaved edits are told from saved ones by the
 * workspace revision and by the stored props. The cases cover a new widget, an edited one, saves
 * that must not go through, and the currency and account choices.
 */
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"

#include "core/widgets/app_snackbar.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

using O = DashboardOrientation;
using testing::DashboardFixture;

// Returns the value as JSON text, so a string keeps its quotes ("\"risk\"") and a JSON null reads
// "null". An absent key gives "<missing>" and cannot be confused with a null.
std::string cumulativePropText(const DashboardJson& props, const char* key) {
    return props.is_object() && props.contains(key) ? dashboardJsonText(props.at(key)) : "<missing>";
}

class CumulativePnlEditorTest : public testing::DashboardEditorFixture<CumulativePnlWidgetEditorPage> {
protected:
    CumulativePnlEditorTest() : DashboardEditorFixture(QSize(760, 1250)) {}
    // A cumulative widget in the home tab's portrait layout; returns its id.
    std::string placeCumulative(const char* props, const char* dataSource, DashboardWidgetSize storedSize) {
        // The parse results are dereferenced unchecked, so both arguments must be valid JSON.
        const auto id = placeWidget("cumulative_pnl", DashboardWidgetSize::medium, *parseDashboardJson(props),
                                    *parseDashboardJson(dataSource), "#9B51E0");
        // The widget is placed as medium and gets the requested size through an update afterwards.
        // This is how a test obtains a stored size that the editor itself does not offer, such as
        // small.
        DashboardWidgetUpdate u;
        u.tabId = "home";
        u.widgetId = id;
        u.size = storedSize;
        u.accentColor = "#9B51E0";
        f.controller()->updateWidget(u);
        return id;
    }
    // Returns null when the page has no such control, which the tests use to prove that a row or
    // chip is absent.
    QAbstractButton* control(const char* name) { return editor->findChild<QAbstractButton*>(name); }
    // The assertion leaves this helper but not the calling test, which continues with its next
    // line after a failed lookup.
    void click(const char* name) {
        auto* c = control(name);
        ASSERT_NE(c, nullptr) << name;
        // The point (4, 4) lies within a settings row's margins of 16 and 10, so the click hits
        // the row and not the switch at its end. Toggling a switch this way also tests the
        // forwarding from the row.
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(4, 4));
        settle();
    }
    QString subtitle(const char* tile) {
        auto* label = editor->findChild<QLabel*>(QString::fromLatin1(tile) + QStringLiteral("_subtitle"));
        return label ? label->text() : QString();
    }
};

TEST(CumulativePnlDataSourceJson, AllOrTheGivenIds) {
    // A default-constructed scope stands for all accounts, with nothing set by hand.
    PnlAccountScope all;
    EXPECT_EQ(dashboardJsonText(dailyPnlCalendarDataSourceToJson(all)), R"({"kind":"accounts","all":true})");
    PnlAccountScope chosen{false, {"a", "b"}};
    EXPECT_EQ(dashboardJsonText(dailyPnlCalendarDataSourceToJson(chosen)), R"({"kind":"accounts","accountIds":["a","b"]})");
    PnlAccountScope none{false, {}};
    EXPECT_EQ(dashboardJsonText(dailyPnlCalendarDataSourceToJson(none)), R"({"kind":"accounts","accountIds":[]})");
}

TEST_F(CumulativePnlEditorTest, AddingUntouchedHandsBackTheDefaultsAndWritesNothing) {
    // Taken before the page opens, so the comparison at the end covers opening as well as saving.
    const auto revision = f.shown().revision;
    openEditor("new");
    ASSERT_NE(control("cumulative_pnl_size_medium"), nullptr);
    EXPECT_TRUE(control("cumulative_pnl_size_medium")->isChecked());
    EXPECT_EQ(control("cumulative_pnl_size_small"), nullptr);  // the kind has medium and large only
    EXPECT_TRUE(control("cumulative_pnl_grouping_asset")->isChecked());
    EXPECT_EQ(control("cumulative_pnl_grouping_risk")->accessibleName(), "Risk");
    // Asset grouping is the default, so neither the risk row nor the historical row may exist yet.
    EXPECT_EQ(control("cumulative_pnl_risk_thresholds"), nullptr);
    EXPECT_EQ(control("cumulative_pnl_include_historical_pnl"), nullptr);
    EXPECT_EQ(subtitle("cumulative_pnl_display_currency"), "Base currency (USD)");
    host->save("cumulative_pnl_editor_new");
    click("CumulativePnlEditorSave");
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->type, "cumulative_pnl");
    EXPECT_EQ(draft->size, DashboardWidgetSize::medium);
    // An untouched draft must equal the default config merged into an empty object, which ties the
    // definition's default props to the defaults of CumulativePnlConfig.
    EXPECT_EQ(draft->props, CumulativePnlConfig{}.mergeInto(DashboardJson::object()));
    EXPECT_FALSE(draft->accentColor.has_value());
    ASSERT_TRUE(draft->dataSource.has_value());
    EXPECT_EQ(dashboardJsonText(*draft->dataSource), R"({"kind":"accounts","all":true})");
    EXPECT_EQ(f.shown().revision, revision);
}

// Starts from a stored size that is not offered, ids out of order and a key the editor does not
// know, then changes the grouping twice before saving.
TEST_F(CumulativePnlEditorTest, EditingKeepsUnknownKeysAndHiddenThresholdsAndFixesTheSize) {
    const auto id = placeCumulative(
        R"({"grouping":"risk","riskThresholds":{"lowMax":0.1,"mediumMax":0.2,"highMax":0.5},"extra":7})",
        R"({"kind":"accounts","accountIds":["acc-2","acc-1"]})", DashboardWidgetSize::small);
    openEditor(id, Brightness::dark);
    EXPECT_TRUE(control("cumulative_pnl_size_medium")->isChecked());  // small is not offered
    EXPECT_TRUE(control("cumulative_pnl_grouping_risk")->isChecked());
    ASSERT_NE(control("cumulative_pnl_risk_thresholds"), nullptr);
    // The stored fractions appear as percentages: 0.1, 0.2 and 0.5 become the borders 10%, 20% and
    // 50%, and the last one also opens the Extreme band.
    EXPECT_EQ(subtitle("cumulative_pnl_risk_thresholds"), "Low < 10% · Medium 10%–20% · High 20%–50% · Extreme ≥ 50%");
    EXPECT_EQ(editor->selectedAccountIds(), (std::set<std::string>{"acc-1", "acc-2"}));
    host->save("cumulative_pnl_editor_risk");

    // The preview regroups as soon as a chip is picked.
    EXPECT_NE(editor->findChild<QWidget*>("cumulative_pnl_row_risk:low"), nullptr);
    click("cumulative_pnl_grouping_account");
    EXPECT_EQ(control("cumulative_pnl_risk_thresholds"), nullptr);
    ASSERT_NE(control("cumulative_pnl_include_historical_pnl"), nullptr);
    EXPECT_NE(editor->findChild<QWidget*>("cumulative_pnl_row_account:preview_growth"), nullptr);
    click("cumulative_pnl_include_historical_pnl");
    EXPECT_TRUE(editor->draft().includeHistoricalPnl);
    // Leaving account grouping removes the historical row, yet the flag set just before must still
    // be true in the saved props.
    click("cumulative_pnl_grouping_asset");
    EXPECT_EQ(control("cumulative_pnl_include_historical_pnl"), nullptr);
    click("cumulative_pnl_size_large");
    // The id passed along with all must not reach the stored data source, which is checked after
    // the save.
    editor->setAccountScope(true, {"acc-1"});
    settle();
    EXPECT_EQ(cumulativePropText(stored(id)->props, "grouping"), "\"risk\"");  // nothing written before saving

    click("CumulativePnlEditorSave");
    EXPECT_EQ(closed, 1);
    const auto saved = stored(id);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->size, "large");
    EXPECT_EQ(cumulativePropText(saved->props, "grouping"), "\"asset\"");
    EXPECT_EQ(cumulativePropText(saved->props, "extra"), "7");
    EXPECT_EQ(cumulativePropText(saved->props, "includeHistoricalPnl"), "true");
    // The thresholds were last visible two grouping changes ago and must still be written
    // unchanged.
    EXPECT_EQ(cumulativePropText(saved->props, "riskThresholds"), R"({"lowMax":0.1,"mediumMax":0.2,"highMax":0.5})");
    EXPECT_EQ(dashboardJsonText(*saved->dataSource), R"({"kind":"accounts","all":true})");
    EXPECT_EQ(saved->accentColor, std::optional<std::string>("#9B51E0"));
    auto* snack = host->messenger()->current();
    ASSERT_NE(snack, nullptr);
}

// The three blocks share one fixture, so the later ones reset closed before they count again.
TEST_F(CumulativePnlEditorTest, SaveRefusals) {
    // The widget removed while the page is open: the page says so and a save writes nothing.
    {
        const auto id = placeCumulative("{}", R"({"kind":"accounts","all":true})", DashboardWidgetSize::medium);
        openEditor(id);
        f.controller()->removeWidget(O::portrait, "home", id);
        settle();
        EXPECT_TRUE(editor->isMissing());
        ASSERT_NE(editor->findChild<QLabel*>("CumulativePnlEditorMissing"), nullptr);
        EXPECT_EQ(editor->findChild<QLabel*>("CumulativePnlEditorMissing")->text(), "This widget no longer exists.");
        const auto revision = f.shown().revision;
        // Called directly because the body of a missing widget is built without a save button.
        editor->save();
        EXPECT_EQ(f.shown().revision, revision);
        EXPECT_EQ(closed, 0);
    }
    // The workspace cannot be written: an error, the page stays open with its draft.
    {
        closed = 0;
        const auto id = placeCumulative("{}", R"({"kind":"accounts","all":true})", DashboardWidgetSize::medium);
        openEditor(id);
        click("cumulative_pnl_grouping_risk");
        // The store hook throws while the save is running. It is taken out again right after the
        // click, so that the next block can place its widget.
        f.store->afterWrite = [](const std::string&) { throw std::runtime_error("disk full"); };
        // This goes through CumulativePnlEditorSaveAction, a different control from the
        // CumulativePnlEditorSave button that the other tests click.
        click("CumulativePnlEditorSaveAction");
        f.store->afterWrite = nullptr;
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(editor->draft().grouping, CumulativePnlGrouping::risk);
        auto* snack = host->messenger()->current();
        ASSERT_NE(snack, nullptr);
        // The text may be in any label of the snackbar, so one match is enough. It shows that the
        // exception's own message reaches the user.
        bool mentions = false;
        for (auto* label : snack->findChildren<QLabel*>()) mentions = mentions || label->text().contains("disk full");
        EXPECT_TRUE(mentions);
    }
    // Esc leaves without writing.
    {
        closed = 0;
        const auto id = placeCumulative("{}", R"({"kind":"accounts","all":true})", DashboardWidgetSize::medium);
        openEditor(id);
        click("cumulative_pnl_grouping_account");
        const auto revision = f.shown().revision;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key straight to the editor, whichever widget has focus, and
        // returns once it is handled, so the event can live on the stack.
        QCoreApplication::sendEvent(editor, &esc);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(f.shown().revision, revision);
        // The widget was stored with empty props, so a grouping key could have come from nowhere
        // but the abandoned draft.
        EXPECT_FALSE(stored(id)->props.contains("grouping"));
    }
}

TEST_F(CumulativePnlEditorTest, DisplayCurrencyAndAccountsFeedTheDraft) {
    openEditor("new", Brightness::dark);
    editor->setDisplayCurrency("EUR");
    settle();
    EXPECT_EQ(subtitle("cumulative_pnl_display_currency"), "EUR");
    host->save("cumulative_pnl_editor_new");
    // The ids go in as z, a and come out as a, z, since the scope is written in sorted order.
    editor->setAccountScope(false, {"z", "a"});
    EXPECT_EQ(dashboardJsonText(editor->buildDataSource()), R"({"kind":"accounts","accountIds":["a","z"]})");
    // Going back from EUR to the base currency must leave an explicit null in the props, not a
    // missing key or an empty string.
    editor->setDisplayCurrency("");
    click("CumulativePnlEditorSave");
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(cumulativePropText(draft->props, "displayCurrency"), "null");
    EXPECT_EQ(dashboardJsonText(*draft->dataSource), R"({"kind":"accounts","accountIds":["a","z"]})");
}

}  // namespace
}  // namespace qv
