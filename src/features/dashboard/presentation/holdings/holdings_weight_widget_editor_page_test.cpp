/*
 * Drives the editor page as a user would, finding chips, tiles and buttons by object name, and
 * checks what comes out of saving. The tests open a page with openEditor, change it by taps or by
 * calling its setters, and then look at one of two results. A new widget's save arrives in draft,
 * while an existing widget's is read back with stored. The shared closed counter tells whether the
 * page asked to leave. The last test works on the cash mode dialog directly.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_widget_editor_page.h"

#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/switch_row.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings/holdings_weight_editor_dialogs.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::DashboardFixture;
using WeightEditorMode = HoldingsWeightCashMode;
using WeightEditorGrouping = HoldingsWeightGrouping;

class HoldingsWeightEditorTest : public testing::DashboardEditorFixture<HoldingsWeightWidgetEditorPage> {
protected:
    HoldingsWeightEditorTest() : DashboardEditorFixture(QSize(760, 1500)) {}
    // A weight widget in the home tab's portrait layout; `logicalId` replaces the one it was given
    // (none removes it, as an older build may have stored it).
    std::string placeWeightWidget(const DashboardJson& props, std::optional<std::string> logicalId) {
        // The source names a single account, so a test can tell a loaded selection from the
        // all-accounts source of a new widget. The logical id is set in a second step because
        // placing the widget gives it one.
        const auto id =
            placeWidget("holdings_weight", DashboardWidgetSize::medium, props,
                        DashboardJson{{"kind", "accounts"}, {"accountIds", DashboardJson::array({"acc-2"})}});
        restore(id, [&](DashboardWidgetInstance& w) { w.logicalId = logicalId; });
        return id;
    }
    // A tile's current value is read from its accessible description. A missing tile gives a
    // marker text, so the comparison fails with a readable message instead of a null pointer being
    // followed.
    QString tileText(const char* name) {
        auto* tile = editor->findChild<QWidget*>(name);
        return tile ? tile->accessibleDescription() : QStringLiteral("<none>");
    }
};

// Runs once per brightness, because the pages are also saved as images under both themes.
TEST_F(HoldingsWeightEditorTest, NewWidgetStartsFromTheDefaultsAndSavesThemAsADraft) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // Without this, the second pass could succeed on the draft the first one left behind.
        draft.reset();
        openEditor("new", brightness);
        ASSERT_NE(editor->findChild<DashboardWidgetPreview*>(), nullptr);
        // Only the kind's sizes: small and medium.
        ASSERT_NE(chip("holdings_weight_size_small"), nullptr);
        EXPECT_TRUE(chip("holdings_weight_size_small")->isChecked());
        EXPECT_NE(chip("holdings_weight_size_medium"), nullptr);
        EXPECT_EQ(chip("holdings_weight_size_large"), nullptr);
        EXPECT_TRUE(chip("holdings_weight_grouping_asset")->isChecked());
        EXPECT_TRUE(chip("holdings_weight_grouping_risk")->isEnabled());
        EXPECT_EQ(editor->findChild<QLabel*>("holdings_weight_grouping_locked"), nullptr);
        // No display currency is set in the defaults, so the tile names the base currency it
        // follows, USD here.
        EXPECT_EQ(tileText("holdings_weight_display_currency"), "Follow base currency (USD)");
        EXPECT_EQ(tileText("holdings_weight_cash_mode"), "Exclude cash");
        EXPECT_EQ(tileText("holdings_weight_risk_thresholds"),
                  "Low < 15% · Medium 15%–25% · High 25%–40% · Extreme ≥ 40%");
        ASSERT_NE(editor->findChild<QWidget*>("holdings_weight_target_group"), nullptr);
        ASSERT_NE(editor->findChild<SwitchRow*>("holdings_weight_show_title"), nullptr);
        host->save("holdings_weight_editor_new");

        // The draft is checked straight after the click, without settling: a new widget's draft is
        // handed over before the click returns.
        QTest::mouseClick(editor->findChild<QAbstractButton*>("HoldingsWeightEditorSave"), Qt::LeftButton);
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->type, "holdings_weight");
        EXPECT_EQ(draft->size, DashboardWidgetSize::small);
        const HoldingsWeightConfig defaults;
        // The three modes are spelled out because the comparison of props below uses the same
        // defaults on both sides and would not notice if one of them changed.
        EXPECT_EQ(defaults.assetCashMode, WeightEditorMode::exclude);
        EXPECT_EQ(defaults.accountCashMode, WeightEditorMode::separate);
        EXPECT_EQ(defaults.riskCashMode, WeightEditorMode::exclude);
        EXPECT_EQ(draft->props, defaults.toProps());
        EXPECT_TRUE(draft->props["displayCurrency"].is_null());
        // No group was chosen, so the draft carries no logical id.
        EXPECT_FALSE(draft->logicalId);
        ASSERT_TRUE(draft->dataSource);
        EXPECT_EQ(*draft->dataSource, (DashboardJson{{"kind", "accounts"}, {"all", true}}));
    }
}

TEST_F(HoldingsWeightEditorTest, SwitchingTheGroupingKeepsEachCashModeAndOnlyAMatchingTargetGroup) {
    openEditor("new");
    // Moves the asset mode away from its default of exclude, so that the later return to asset can
    // show whether the choice survived.
    editor->setCashMode(WeightEditorMode::include);
    settle();
    EXPECT_EQ(tileText("holdings_weight_cash_mode"), "Cash as a separate slice");
    editor->setTargetGroupId("holdings_weight|asset|g1");
    // The asset group set just above no longer fits once the grouping is account, so this tap has
    // to drop it.
    tap("holdings_weight_grouping_account");
    EXPECT_EQ(editor->draftConfig().grouping, WeightEditorGrouping::account);
    EXPECT_EQ(tileText("holdings_weight_cash_mode"), "Cash as a separate slice");  // the account's own default
    EXPECT_FALSE(editor->targetGroupId());  // a group of the asset grouping is dropped
    tap("holdings_weight_grouping_asset");
    EXPECT_FALSE(editor->targetGroupId());  // and not restored
    // Each grouping keeps its own mode: the asset choice outlives the detour through account, and
    // account still has its default.
    EXPECT_EQ(editor->draftConfig().assetCashMode, WeightEditorMode::include);
    EXPECT_EQ(editor->draftConfig().accountCashMode, WeightEditorMode::separate);
    // A group of the new grouping stays; one that is no group id at all does not.
    editor->setTargetGroupId("holdings_weight|risk|g2");
    tap("holdings_weight_grouping_risk");
    EXPECT_EQ(editor->targetGroupId(), std::optional<std::string>("holdings_weight|risk|g2"));
    editor->setTargetGroupId("w_plain");
    tap("holdings_weight_grouping_asset");
    EXPECT_FALSE(editor->targetGroupId());

    // The grouping is asset again at this point, so this group matches and goes into the saved
    // draft unchanged.
    editor->setTargetGroupId("holdings_weight|asset|g3");
    QTest::mouseClick(editor->findChild<QAbstractButton*>("HoldingsWeightEditorSave"), Qt::LeftButton);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->logicalId, std::optional<std::string>("holdings_weight|asset|g3"));
    EXPECT_EQ(draft->props["assetCashMode"], "include");
}

// Covers both sides of saving an existing widget: what must survive untouched, and what the edited
// configuration replaces.
TEST_F(HoldingsWeightEditorTest, AnExistingWidgetKeepsItsGroupingItsUnknownPropsAndItsLogicalId) {
    const auto props = DashboardJson::parse(
        R"({"grouping": "risk", "riskCashMode": "include", "custom": 7,
            "riskThresholds": {"lowMax": 0.1, "mediumMax": 0.2, "highMax": 0.3, "extra": 1}})");
    // The widget is stored without a logical id, so the save further down would show up if it
    // wrote back the effective id that the page loads.
    const auto id = placeWeightWidget(props, std::nullopt);
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        openEditor(id, brightness);
        EXPECT_FALSE(editor->isCreating());
        EXPECT_TRUE(chip("holdings_weight_grouping_risk")->isChecked());
        EXPECT_FALSE(chip("holdings_weight_grouping_asset")->isEnabled());
        ASSERT_NE(editor->findChild<QLabel*>("holdings_weight_grouping_locked"), nullptr);
        EXPECT_EQ(editor->findChild<QLabel*>("holdings_weight_grouping_locked")->text(),
                  "Grouping cannot be changed after creation. Create a new component to change it.");
        // The stored mode is include, which the risk grouping words as a low-risk asset rather
        // than a separate slice.
        EXPECT_EQ(tileText("holdings_weight_cash_mode"), "Treat cash as a low-risk asset");
        EXPECT_EQ(editor->selectedAccountIds(), (std::set<std::string>{"acc-2"}));
        host->save("holdings_weight_editor_existing");
    }
    // Calls the setter directly because the chip is disabled; the page itself has to refuse the
    // change.
    editor->setGrouping(WeightEditorGrouping::asset);
    EXPECT_EQ(editor->draftConfig().grouping, WeightEditorGrouping::risk);
    editor->setShowTitle(false);
    // Choosing the base-currency entry after a code clears the display currency again.
    editor->setDisplayCurrency(std::string("EUR"));
    // An empty code stands for the base currency and ends up as no value, not as an empty string
    // in the draft.
    editor->setDisplayCurrency(std::string());
    EXPECT_FALSE(editor->draftConfig().displayCurrency);
    QTest::mouseClick(editor->findChild<QAbstractButton*>("HoldingsWeightEditorSave"), Qt::LeftButton);
    settle();
    // The widget was opened twice above and closed once, by this save.
    EXPECT_EQ(closed, 1);
    const auto after = stored(id);
    ASSERT_TRUE(after);
    // Merging works on top-level keys. The unknown key custom stays, while riskThresholds is
    // replaced as a whole, so the extra entry inside it is gone and only what the configuration
    // writes there remains.
    EXPECT_EQ(after->props["custom"], 7);
    EXPECT_EQ(after->props["grouping"], "risk");
    EXPECT_EQ(after->props["showTitle"], false);
    EXPECT_FALSE(after->props["riskThresholds"].contains("extra"));
    EXPECT_TRUE(after->props["displayCurrency"].is_null());
    // The target group was not touched: the widget still has no logical id of its own.
    EXPECT_FALSE(after->logicalId);

    // A chosen group is written.
    openEditor(id);
    // This id differs from the effective id loaded with the widget, which is the condition for an
    // existing widget's logical id to be written.
    editor->setTargetGroupId("holdings_weight|risk|shared");
    editor->save();
    settle();
    EXPECT_EQ(stored(id)->logicalId, std::optional<std::string>("holdings_weight|risk|shared"));
}

// Builds the page through the registry's factory instead of the fixture, to prove that the weight
// widget's definition leads to this editor and passes its callback on.
TEST_F(HoldingsWeightEditorTest, ThePickerOpensTheEditorForANewWidget) {
    openEditor("new");
    const auto* definition = dashboardWidgetRegistry().find("holdings_weight");
    ASSERT_TRUE(definition && definition->createEditor);
    DashboardWidgetEditorResult result;
    // The page created below reports to the same draft member as the fixture's editor. That editor
    // is never saved here, so a filled draft can only come from the factory's page.
    result.onDraft = [this](const DashboardWidgetDraft& d) { draft = d; };
    auto* page = qobject_cast<HoldingsWeightWidgetEditorPage*>(
        definition->createEditor(host.get(), "home", DashboardOrientation::landscape, std::move(result)));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isCreating());
    page->save();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->type, "holdings_weight");
    // The page was made for this test alone. A deleted QWidget takes itself out of its parent, so
    // the host will not delete it a second time.
    delete page;
}

// A widget id that does not exist must lead to the message alone, with saving doing nothing in
// either direction.
TEST_F(HoldingsWeightEditorTest, AGoneWidgetIsNeitherWrittenNorCreatedAndEscLeaves) {
    openEditor("w_gone");
    EXPECT_TRUE(editor->isMissing());
    ASSERT_NE(editor->findChild<QLabel*>("HoldingsWeightEditorMissing"), nullptr);
    // The whole workspace is encoded before and after, so a change anywhere in it would be
    // noticed, not just one to this widget.
    const auto before = f.shown();
    editor->save();
    settle();
    EXPECT_EQ(f.shown().encode(), before.encode());
    EXPECT_FALSE(draft);
    // The key goes straight to the page through sendEvent, so the test does not depend on which
    // control has the focus.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &esc);
    // A count of one also shows that the refused save above did not close the page.
    EXPECT_EQ(closed, 1);
}

TEST_F(HoldingsWeightEditorTest, TheCashDialogOffersTheGroupingsModesFromASensibleStart) {
    // The asset row starts from separate, a mode that grouping does not offer, and expects exclude
    // to be checked instead. The other two rows start from an offered mode, which must stay
    // checked. The account row expects all three modes in its own order.
    const struct {
        WeightEditorGrouping grouping;
        WeightEditorMode current;
        std::vector<const char*> offered;
        const char* checked;
    } cases[] = {
        {WeightEditorGrouping::asset, WeightEditorMode::separate, {"cash_mode_exclude", "cash_mode_include"}, "cash_mode_exclude"},
        {WeightEditorGrouping::risk, WeightEditorMode::include, {"cash_mode_exclude", "cash_mode_include"}, "cash_mode_include"},
        {WeightEditorGrouping::account, WeightEditorMode::exclude, {"cash_mode_include", "cash_mode_exclude", "cash_mode_separate"},
         "cash_mode_exclude"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(storageName(c.grouping)));
        openEditor("new");
        // The grouping comes from the argument. The page behind the dialog is a new widget in the
        // asset grouping throughout, and its draft plays no part in the answer.
        auto answer = showHoldingsWeightCashModeDialog(editor, c.grouping, c.current);
        settle();
        auto* dialog = host->findChild<AppDialog*>("HoldingsWeightCashModeDialog");
        ASSERT_NE(dialog, nullptr);
        std::vector<std::string> names;
        for (auto* radio : dialog->findChildren<QRadioButton*>()) names.push_back(radio->objectName().toStdString());
        // Compares the names as a sequence, so a mode that is missing, extra or out of order
        // fails.
        EXPECT_EQ(names, std::vector<std::string>(c.offered.begin(), c.offered.end()));
        EXPECT_TRUE(dialog->findChild<QRadioButton*>(c.checked)->isChecked());
        if (c.grouping == WeightEditorGrouping::account) host->save("holdings_weight_cash_mode_dialog");
        // Pick the last mode and save.
        dialog->findChild<QRadioButton*>(c.offered.back())->click();
        QTest::mouseClick(dialog->findChild<QAbstractButton*>("HoldingsWeightCashModeSave"), Qt::LeftButton);
        settle();
        // This has to come before the answer is read: result on an unfinished QFuture would block,
        // and the thread it would block is the one that runs the dialog.
        ASSERT_TRUE(answer.isFinished());
        ASSERT_TRUE(answer.result());
        // The prefix "cash_mode_" is ten characters long, so "cash_mode_separate" leaves
        // "separate", the storage name of the mode picked last.
        EXPECT_EQ(storageName(*answer.result()), std::string(c.offered.back()).substr(10));
    }
    // Cancel gives nothing.
    auto answer = showHoldingsWeightCashModeDialog(editor, WeightEditorGrouping::asset, WeightEditorMode::exclude);
    settle();
    QTest::mouseClick(host->findChild<QAbstractButton*>("HoldingsWeightCashModeCancel"), Qt::LeftButton);
    settle();
    // Cancelling must still finish the future, with an empty value, so that code waiting for the
    // answer is not left hanging.
    ASSERT_TRUE(answer.isFinished());
    EXPECT_FALSE(answer.result());
}

}  // namespace
}  // namespace qv
