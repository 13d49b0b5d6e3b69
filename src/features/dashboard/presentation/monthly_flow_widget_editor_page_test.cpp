/*
 * Drives the monthly flow editor through its rows, dialogs and setters, then checks the subtitles,
 * the live preview, the draft handed back and the stored dashboard. A new widget's save fills
 * `draft`, while a placed widget is followed through the dashboard's revision, which tells whether
 * anything was written. `closed` counts how often the page has left. The dialog steps settle
 * before their results are read, and the preview's flows, which are read off the UI thread, are
 * waited for with a pump.
 */
#include "features/dashboard/presentation/monthly_flow_widget_editor_page.h"

#include "core/database/tables/account_records.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/pnl/monthly_flow_dashboard_widget.h"
#include "portfolio/ledger/account_providers.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using O = DashboardOrientation;
using testing::DashboardFixture;

AccountRecord monthlyFlowEditorAccount(const char* id, const char* name) {
    AccountRecord a;
    a.id = id;
    a.name = name;
    a.currency = "USD";
    return a;
}

// Replaces the account list with three fixed accounts, the source of the 3 in subtitles such as
// "1/3 accounts selected". The override is added in the constructor, so it is in place before a
// test body opens the editor.
class MonthlyFlowEditorTest : public testing::DashboardEditorFixture<MonthlyFlowWidgetEditorPage> {
protected:
    MonthlyFlowEditorTest() : DashboardEditorFixture(QSize(760, 1000)) {
        f.extraOverrides.push_back(allAccountsProvider.overrideWithValue(std::vector<AccountRecord>{
            monthlyFlowEditorAccount("acc-1", "Brokerage"), monthlyFlowEditorAccount("acc-2", "Margin"),
            monthlyFlowEditorAccount("acc-3", "Savings")}));
    }
    // The base settling does not end the ring animations by itself, so the preview widgets are
    // moved to their final state before lookups and saved images.
    void settle() override {
        DashboardEditorFixture::settle();
        for (auto* w : host->findChildren<MonthlyFlowDashboardWidget*>()) w->finishAnimations();
    }
    // Stores a widget limited to acc-2 and with an explicit accent, so a test can check that the
    // account choice loads as 1 of 3 and that clearing the accent reaches the saved widget.
    std::string placeMonthlyFlow(const DashboardJson& props) {
        return placeWidget("monthly_flow", DashboardWidgetSize::small, props,
                           DashboardJson{{"kind", "accounts"}, {"accountIds", {"acc-2"}}}, "#9B51E0");
    }
    ListRow* row(const char* name) { return editor->findChild<ListRow*>(name); }
    void clickRow(const char* name) {
        QTest::mouseClick(row(name), Qt::LeftButton);
        settle();
    }
    // Settles after the click, so on return the dialog has either closed or shown its refusal.
    // When no button is found, the ASSERT leaves just this helper and the calling test carries on.
    void confirmDialog() {
        auto buttons = host->findChildren<QPushButton*>("monthly_flow_dialog_confirm");
        ASSERT_FALSE(buttons.isEmpty());
        buttons.back()->click();
        settle();
    }
};

TEST_F(MonthlyFlowEditorTest, NewWidgetSavedWithoutChangesGivesTheDefaults) {
    openEditor("new");
    EXPECT_EQ(row("monthly_flow_chart_tile")->subtitle(), "Flow vs net worth · Flow vs limit");
    EXPECT_EQ(row("monthly_flow_accounts_tile")->subtitle(), "3/3 accounts selected");
    EXPECT_EQ(row("monthly_flow_currency_tile")->subtitle(), "Follow base currency (USD)");
    EXPECT_EQ(row("monthly_flow_limit_tile")->subtitle(), "USD 250000");
    EXPECT_EQ(row("monthly_flow_limit_tile")->accessibleName(), "Transaction limit");
    EXPECT_NE(editor->findChild<MonthlyFlowRing*>("monthly_flow_limit_ring"), nullptr) << "the live preview";
    host->save("monthly_flow_editor_new");
    QTest::mouseClick(editor->findChild<QPushButton*>("MonthlyFlowEditorSave"), Qt::LeftButton);
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->type, "monthly_flow");
    EXPECT_EQ(draft->size, DashboardWidgetSize::small);
    // Comparing the serialized text pins the key order and number form too: the limit is written
    // as 250000.0, and following the base currency is an explicit null rather than a missing key.
    EXPECT_EQ(draft->props.dump(),
              R"({"showTitle":true,"charts":["net_worth","limit"],"limitAmount":250000.0,"displayCurrency":null})");
    // Having all accounts selected is stored as a flag, not as the three ids, which keeps it
    // distinct from a picked list.
    EXPECT_EQ(draft->dataSource, std::optional<DashboardJson>(DashboardJson{{"kind", "accounts"}, {"all", true}}));
    EXPECT_EQ(f.shown().revision, 0) << "nothing written by the editor itself";
}

// Runs the whole table through one editor. A refused text keeps the dialog open and, after Cancel,
// leaves the draft at 250000. An accepted text closes it and is stored normalized: "1,500,000"
// loses its commas and " 42.5 " its spaces.
TEST_F(MonthlyFlowEditorTest, LimitDialogRefusesAnythingButAPositiveDecimal) {
    openEditor("new");
    const struct {
        const char* typed;
        const char* saved;  // nullptr: refused, the dialog stays open
    } cases[] = {{"0", nullptr},         {"-3", nullptr},          {"", nullptr}, {"abc", nullptr},
                 // A comma only groups thousands: "1,5" is refused rather than read as 15 (or 1.5).
                 {"1,5", nullptr},       {"1,500,000", "1500000"}, {" 42.5 ", "42.5"}};
    for (const auto& c : cases) {
        clickRow("monthly_flow_limit_tile");
        auto* field = host->findChild<FormTextField*>("monthly_flow_limit_amount");
        ASSERT_NE(field, nullptr) << c.typed;
        EXPECT_EQ(field->suffix(), "USD");
        field->setText(c.typed);
        confirmDialog();
        // Looked up again because a successful confirm removes the dialog and its field; null here
        // is the sign that it closed.
        field = host->findChild<FormTextField*>("monthly_flow_limit_amount");
        if (!c.saved) {
            ASSERT_NE(field, nullptr) << c.typed << " closed the dialog";
            EXPECT_EQ(field->errorText(), "Enter a limit greater than 0.") << c.typed;
            if (std::string(c.typed) == "-3") host->save("monthly_flow_editor_limit_refused");
            // The refused dialog must be gone before the next case, or that case's field lookup
            // could find the old one.
            host->findChildren<QPushButton*>("monthly_flow_dialog_cancel").back()->click();
            settle();
            EXPECT_EQ(editor->limitText(), "250000") << "cancel changes nothing";
            continue;
        }
        EXPECT_EQ(field, nullptr) << c.typed;
        EXPECT_EQ(editor->limitText(), c.saved);
        // Puts the default back so that a refused case can expect 250000 wherever it stands in the
        // table.
        editor->setLimitText("250000");
        settle();
    }
}

TEST_F(MonthlyFlowEditorTest, ChartDialogNeedsOneChartAndThePreviewFollows) {
    openEditor("new", Brightness::dark);
    clickRow("monthly_flow_chart_tile");
    auto* netWorth = host->findChild<QCheckBox*>("monthly_flow_chart_net_worth");
    auto* limit = host->findChild<QCheckBox*>("monthly_flow_chart_limit");
    ASSERT_TRUE(netWorth && limit);
    // Both rings start checked for a new widget, so one click on each box empties the set. The
    // refused dialog stays open, which is why the same checkbox pointers are used again below.
    netWorth->click();
    limit->click();
    confirmDialog();
    auto* error = host->findChild<QLabel*>("monthly_flow_chart_error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Select at least one chart");
    host->save("monthly_flow_editor_charts_refused");
    netWorth->click();
    EXPECT_FALSE(error->isVisible()) << "checking a chart clears the message";
    confirmDialog();
    EXPECT_EQ(editor->chartMode(), MonthlyFlowChartMode::netWorth);
    EXPECT_EQ(row("monthly_flow_chart_tile")->subtitle(), "Flow vs net worth");
    // The preview is rebuilt from flows read off the UI thread: under load it comes after a pause.
    EXPECT_TRUE(DashboardFixture::pump(
        [&] { return editor->findChild<MonthlyFlowRing*>("monthly_flow_net_worth_ring") != nullptr; }, 5000));
    EXPECT_EQ(editor->findChild<MonthlyFlowRing*>("monthly_flow_limit_ring"), nullptr);
    host->save("monthly_flow_editor_net_worth_only");
}

TEST_F(MonthlyFlowEditorTest, AccountsAndCurrencyDialogsFeedTheDraft) {
    openEditor("new");
    clickRow("monthly_flow_accounts_tile");
    auto* selectAll = host->findChild<QCheckBox*>("accountSelectAll");
    ASSERT_NE(selectAll, nullptr);
    EXPECT_EQ(selectAll->checkState(), Qt::Checked);
    selectAll->click();  // checked → nothing selected
    settle();
    host->findChild<QPushButton*>("editorDialogSave")->click();
    settle();
    // Selecting no account is a state of its own: it is saved below as an empty id list, not as
    // the flag for all accounts.
    EXPECT_FALSE(editor->allAccounts());
    EXPECT_TRUE(editor->selectedAccountIds().empty());
    EXPECT_EQ(row("monthly_flow_accounts_tile")->subtitle(), "0/3 accounts selected");
    // The preview's flows are read again off the UI thread: under load they come after a fixed pause.
    EXPECT_TRUE(DashboardFixture::pump([&] { return editor->findChild<QWidget*>("monthly_flow_empty") != nullptr; }, 5000))
        << "the preview shows no accounts";

    clickRow("monthly_flow_currency_tile");
    host->findChild<QRadioButton*>("currency_EUR")->click();
    host->findChild<QPushButton*>("editorDialogSave")->click();
    settle();
    EXPECT_EQ(editor->displayCurrency(), std::optional<std::string>("EUR"));
    // A new currency relabels the limit without converting it: USD 250000 becomes EUR 250000.
    EXPECT_EQ(row("monthly_flow_limit_tile")->subtitle(), "EUR 250000");

    editor->save();
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->dataSource->dump(), R"({"kind":"accounts","accountIds":[]})");
    EXPECT_EQ(draft->props["displayCurrency"], "EUR");

    // The editor of a new widget stays usable after a save, so a second save replaces the first
    // draft.
    clickRow("monthly_flow_currency_tile");
    host->findChild<QRadioButton*>("currencyFollowBase")->click();
    host->findChild<QPushButton*>("editorDialogSave")->click();
    settle();
    editor->save();
    EXPECT_TRUE(draft->props["displayCurrency"].is_null()) << "following the base currency stores null";
}

// The stored properties name the currency as a lower-case "limitCurrency" and have no
// "displayCurrency"; loading turns "eur" into EUR, and saving writes it under "displayCurrency".
TEST_F(MonthlyFlowEditorTest, SavingAnExistingWidgetRefusesABadLimitAndKeepsOtherKeys) {
    const auto id = placeMonthlyFlow(
        DashboardJson{{"charts", {"limit"}}, {"limitAmount", 90000}, {"limitCurrency", "eur"}, {"note", "kept"}});
    ASSERT_FALSE(id.empty());
    openEditor(id, Brightness::dark);
    EXPECT_EQ(editor->chartMode(), MonthlyFlowChartMode::limit);
    EXPECT_EQ(editor->displayCurrency(), std::optional<std::string>("EUR"));
    EXPECT_FALSE(editor->allAccounts());
    EXPECT_EQ(editor->selectedAccountIds(), (std::set<std::string>{"acc-2"}));
    EXPECT_EQ(row("monthly_flow_accounts_tile")->subtitle(), "1/3 accounts selected");
    host->save("monthly_flow_editor_existing");

    const auto before = f.shown().revision;
    // The setter takes the raw text without the dialog's check, so the save itself has to refuse
    // it: the revision stays, the page stays open and a snackbar gives the reason.
    for (const char* bad : {"0", "-1", "", "x"}) {
        editor->setLimitText(bad);
        editor->save();
        settle();
        EXPECT_EQ(f.shown().revision, before) << bad;
        EXPECT_EQ(closed, 0) << bad;
        EXPECT_EQ(snackbarText(), "Enter a limit greater than 0.") << bad;
    }
    // The comma groups thousands, so "1,200" is saved as the number 1200.0.
    editor->setLimitText("1,200");
    editor->setShowTitle(false);
    editor->setAccent(std::nullopt);
    const auto saved = saveOnce(id, before);
    ASSERT_TRUE(saved);
    // A key the editor has no field for survives the save.
    EXPECT_EQ(saved->props["note"], "kept");
    EXPECT_EQ(saved->props["limitAmount"].dump(), "1200.0");
    EXPECT_EQ(saved->props["displayCurrency"], "EUR");
    EXPECT_EQ(saved->props["showTitle"], false);
    EXPECT_EQ(saved->dataSource->dump(), R"({"kind":"accounts","accountIds":["acc-2"]})");
    EXPECT_FALSE(saved->accentColor.has_value());
}

// The fixture keeps the editor object after Escape, so the same page can then be tested with its
// widget removed.
TEST_F(MonthlyFlowEditorTest, EscapeLeavesWithoutWritingAndAGoneWidgetSavesNothing) {
    const auto id = placeMonthlyFlow(DashboardJson::object());
    openEditor(id);
    editor->setShowTitle(false);
    const auto before = f.shown().revision;
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(f.shown().revision, before);

    f.controller()->removeWidget(O::portrait, "home", id);
    settle();
    auto* missing = editor->findChild<QLabel*>("MonthlyFlowEditorMissing");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(), "This widget no longer exists.");
    editor->save();
    // The removal accounts for the one step in the revision; the save after it adds none and does
    // not close the page again.
    EXPECT_EQ(f.shown().revision, before + 1) << "only the removal";
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace qv
