/*
 * Checks the editor dialogs of the holdings widgets on two levels. The selection state and the
 * threshold parser are driven as plain values, with no widgets involved. The dialogs themselves
 * are opened on a themed host, once per brightness, and follow one path: opening returns a future,
 * draining events lets the dialog come up, widgets are looked up by object name and clicked or
 * filled, and a button press settles the future. An answer without a value stands for cancelling
 * or for saving with nothing picked.
 */
#include "features/dashboard/presentation/holdings_editor_dialogs.h"

#include "core/database/tables/account_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/ledger/account_providers.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <optional>

namespace qv {
namespace {

using EditorDialogIds = std::vector<std::string>;

AccountRecord editorDialogAccount(const char* id, const char* name, const char* currency, bool archived = false) {
    AccountRecord a;
    a.id = id;
    a.name = name;
    a.currency = currency;
    a.isArchived = archived;
    return a;
}

// Drains events first, so that a result delivered through the event loop has arrived. The finished
// check is repeated before result() because QFuture::result() blocks on an unfinished future,
// which would hang the test run. An unfinished future also yields nullopt, but the EXPECT has
// failed by then, so it cannot pass for a cancelled dialog.
template <class T>
std::optional<T> editorDialogAnswer(const QFuture<std::optional<T>>& future) {
    test::drainEvents();
    EXPECT_TRUE(future.isFinished());
    return future.isFinished() ? future.result() : std::nullopt;
}

// Takes the first AppDialog found under the host, so the tests keep one dialog open at a time. The
// result is null when no dialog is open, and callers click it unchecked, so events must be drained
// after opening.
QPushButton* editorDialogButton(QWidget* host, const char* name) {
    AppDialog* dialog = host->findChild<AppDialog*>();
    return dialog ? dialog->findChild<QPushButton*>(name) : nullptr;
}

TEST(HoldingsEditorDialogsTest, AccountSelectionRules) {
    const EditorDialogIds five{"a", "b", "c", "d", "e"};
    DashboardAccountSelectionState s(true, {});
    EXPECT_EQ(s.selectAllState(five), std::optional<bool>(true));
    // Unticking one account while everything is selected turns "all" into an explicit list of the
    // other four, which is why the toggle needs the listed ids.
    s.toggleAccount("c", false, five);
    EXPECT_FALSE(s.all());
    EXPECT_EQ(s.result(), (DashboardAccountSelection{false, {"a", "b", "d", "e"}}));
    EXPECT_EQ(s.selectAllState(five), std::nullopt);  // mixed
    // Ticking the last missing account folds the explicit list back into "all" with no ids,
    // instead of keeping a list of five.
    s.toggleAccount("c", true, five);
    EXPECT_EQ(s.result(), (DashboardAccountSelection{true, {}}));

    // Mixed → tap clears; unchecked → tap selects all.
    s.toggleAccount("a", false, five);
    s.tapSelectAll(five);
    EXPECT_EQ(s.result(), (DashboardAccountSelection{false, {}}));
    s.tapSelectAll(five);
    EXPECT_EQ(s.result(), (DashboardAccountSelection{true, {}}));

    // An id of no listed account is kept, but not counted.
    DashboardAccountSelectionState gone(false, {"zz", "b"});
    // Of "zz" and "b" only "b" is among the five, so the count is 1 while the result still carries
    // both ids.
    EXPECT_EQ(gone.selectedCount(five), 1);
    EXPECT_EQ(gone.result(), (DashboardAccountSelection{false, {"b", "zz"}}));

    // No accounts: select-all still means all; ticking nothing stays an empty explicit list.
    DashboardAccountSelectionState none(false, {});
    none.tapSelectAll({});
    EXPECT_TRUE(none.result().all);
    // "All" over an empty account list expands to no ids, so ticking "x" leaves just {"x"}, and
    // this explicit list is not folded back into "all".
    none.toggleAccount("x", true, {});
    EXPECT_EQ(none.result(), (DashboardAccountSelection{false, {"x"}}));
}

TEST(HoldingsEditorDialogsTest, ThresholdFieldsTable) {
    // The fields hold percents as typed and the wanted thresholds are fractions; nullopt means
    // that the three fields are refused together.
    struct Case {
        const char *low, *medium, *high;
        std::optional<HoldingRiskThresholds> want;
    };
    // Accepted rows are above zero and strictly ascending, so a low of 0 and the equal pair 20, 20
    // are refused. There is no ceiling at 100: 150 becomes 1.5. "12,5" reads as 125, hence 1.25,
    // which is why that row needs 130 and 140 to stay ascending.
    const Case cases[] = {
        {"10", "20", "30", HoldingRiskThresholds{0.1, 0.2, 0.3}},
        {"0", "20", "30", std::nullopt},
        {"20", "20", "30", std::nullopt},
        {"15", "25", "150", HoldingRiskThresholds{0.15, 0.25, 1.5}},
        {"12,5", "130", "140", HoldingRiskThresholds{1.25, 1.3, 1.4}},  // the comma is dropped, not a decimal point
        {"", "20", "30", std::nullopt},
        {"abc", "20", "30", std::nullopt},
        {" 7.5 ", "20", "30", HoldingRiskThresholds{0.075, 0.2, 0.3}},
    };
    for (const auto& c : cases) EXPECT_EQ(thresholdsFromFields(c.low, c.medium, c.high), c.want) << c.low;
}

TEST(HoldingsEditorDialogsTest, RiskDialogRefusesThenSaves) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(b, "en", QSize(520, 560));
        host.show();
        auto future = showHoldingsRiskThresholdDialog(&host, HoldingRiskThresholds{0.07, 0.25, 0.4});
        test::drainEvents();
        auto* low = host.findChild<FormTextField*>("riskLow");
        auto* high = host.findChild<FormTextField*>("riskHigh");
        // Stops the test here when a field is missing, since the lines below use both pointers
        // unchecked.
        ASSERT_TRUE(low && high);
        EXPECT_EQ(low->text(), "7.0");  // 0.07 × 100 is not a whole double
        EXPECT_EQ(high->text(), "40");
        // The label repeats the range the field closes: the low tier runs from 0% to the field's
        // own value.
        EXPECT_EQ(low->label(), QString::fromUtf8("Low risk max · 0%–7.0%"));
        EXPECT_EQ(host.findChild<QLabel*>("riskExtremeLine")->text(), QString::fromUtf8("Extreme ≥ 40%"));
        host.save("holdings_risk_threshold_dialog");

        // Labels follow the text as it changes. With the high field empty its upper bound turns
        // into a dash, while the lower bound stays at the medium threshold, 25%.
        high->setText("");
        EXPECT_TRUE(high->label().endsWith(QString::fromUtf8("25%–—")));
        editorDialogButton(&host, "editorDialogSave")->click();
        test::drainEvents();
        // A refused save must leave the dialog open, so the future is still pending and the
        // message is visible.
        EXPECT_FALSE(future.isFinished());
        EXPECT_TRUE(host.findChild<QLabel*>("riskThresholdError")->isVisibleTo(&host));
        host.save("holdings_risk_threshold_dialog_error");
        // Changing a field hides the message at once, before Save is pressed again.
        high->setText("40");
        EXPECT_FALSE(host.findChild<QLabel*>("riskThresholdError")->isVisibleTo(&host));
        editorDialogButton(&host, "editorDialogSave")->click();
        // The low value has passed through the text "7.0" and must still come back equal to the
        // 0.07 the dialog was opened with.
        EXPECT_EQ(editorDialogAnswer(future), (HoldingRiskThresholds{0.07, 0.25, 0.4}));
    }
}

TEST(HoldingsEditorDialogsTest, CurrencyViewModeAndGroupingDialogs) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(b, "en", QSize(520, 640));
        host.show();
        auto currency = showHoldingsDisplayCurrencyDialog("HKD", &host, std::nullopt);
        test::drainEvents();
        EXPECT_TRUE(host.findChild<QRadioButton*>("currencyFollowBase")->isChecked());
        host.save("holdings_display_currency_dialog");
        editorDialogButton(&host, "editorDialogSave")->click();
        // Following the base currency is answered by a present but empty string, which keeps it
        // apart from an answer without a value.
        EXPECT_EQ(editorDialogAnswer(currency), std::optional<QString>(QString()));

        currency = showHoldingsDisplayCurrencyDialog("USD", &host, QString("XYZ"));
        test::drainEvents();
        host.findChild<QRadioButton*>("currency_JPY")->click();
        editorDialogButton(&host, "editorDialogSave")->click();
        EXPECT_EQ(editorDialogAnswer(currency), std::optional<QString>("JPY"));

        auto mode = showHoldingsViewModeDialog(&host, "Global preview uses narrower bars.", std::nullopt);
        test::drainEvents();
        host.save("holdings_view_mode_dialog");
        editorDialogButton(&host, "editorDialogSave")->click();
        // The helper has also checked that the future finished, so saving without a choice closes
        // the dialog and does not refuse as the risk dialog does.
        EXPECT_EQ(editorDialogAnswer(mode), std::nullopt);  // nothing picked

        auto grouping = showHoldingsGroupingDialog(&host, "Grouping controls bar color.", HoldingsChartGrouping::risk);
        test::drainEvents();
        host.save("holdings_grouping_dialog");
        // The choices are named by position; the second one here is the profit and loss grouping.
        host.findChild<QRadioButton*>("choiceSecond")->click();
        editorDialogButton(&host, "editorDialogSave")->click();
        EXPECT_EQ(editorDialogAnswer(grouping), HoldingsChartGrouping::pnl);

        grouping = showHoldingsGroupingDialog(&host, "hint", HoldingsChartGrouping::pnl);
        test::drainEvents();
        // Cancelling gives no value even though a grouping was preselected, so the caller can tell
        // it from confirming the current one.
        editorDialogButton(&host, "editorDialogCancel")->click();
        EXPECT_EQ(editorDialogAnswer(grouping), std::nullopt);
    }
}

TEST(HoldingsEditorDialogsTest, AccountDialogFollowsTheLoadedAccounts) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        // The container is declared before the host and is therefore destroyed after it, so
        // widgets under the host never outlive the providers they read. The override supplies the
        // accounts as a ready value.
        ProviderContainer container({allAccountsProvider.overrideWithValue(std::vector<AccountRecord>{
            editorDialogAccount("acc-1", "Brokerage", "USD"),
            editorDialogAccount("acc-2", "HK margin", "HKD"),
            editorDialogAccount("acc-3", "Old savings", "EUR", true),
        })});
        test::ThemedHost host(b, "en", QSize(560, 680));
        // Attached before the dialog opens, so that the dialog, created under this host, finds the
        // overridden accounts.
        ProviderScope::attach(&host, &container);
        host.show();
        auto future = showDashboardAccountSelectionDialog(&host, true, {});
        test::drainEvents();
        auto rows = host.findChildren<QCheckBox*>("accountSelectionRow");
        // Archived accounts get a row as well. The assertion guards the indexing below, which
        // relies on rows coming in account order.
        ASSERT_EQ(rows.size(), 3);
        EXPECT_TRUE(rows[2]->text().contains("Archived"));
        EXPECT_EQ(host.findChild<QLabel*>("accountSelectionCount")->text(), "3/3 accounts selected");
        host.save("holdings_account_selection_dialog");

        rows[1]->click();
        test::drainEvents();
        EXPECT_EQ(host.findChild<QCheckBox*>("accountSelectAll")->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(host.findChild<QLabel*>("accountSelectionCount")->text(), "2/3 accounts selected");
        editorDialogButton(&host, "editorDialogSave")->click();
        // The archived account was part of "all", so it stays in the explicit list when another
        // account is unticked.
        EXPECT_EQ(editorDialogAnswer(future), (DashboardAccountSelection{false, {"acc-1", "acc-3"}}));
    }
}

}  // namespace
}  // namespace qv
