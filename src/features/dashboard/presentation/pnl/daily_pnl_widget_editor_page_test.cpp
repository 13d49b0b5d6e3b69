/*
 * Tests the daily P&L widget editor against a dashboard workspace, from opening through editing to
 * saving. A new widget must come back as a draft through a callback, while an existing one is
 * written to the workspace and the page closes. Between the two, the tests check that edits change
 * the draft and the preview but not the stored widget. The fixture opens the page, finds chips by
 * name and records the draft and the number of closings, and the last test opens the editor
 * through the widget registry instead.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_widget_editor_page.h"

#include "core/text/number_text.h"
#include "core/widgets/forms/switch_row.h"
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
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::DashboardFixture;

class DailyPnlEditorTest : public testing::DashboardEditorFixture<DailyPnlWidgetEditorPage> {
protected:
    DailyPnlEditorTest() : DashboardEditorFixture(QSize(760, 1180)) {}
    // A daily P&L widget in the home tab's portrait layout; returns its id.
    std::string placeDailyPnl(const DashboardJson& props, const std::string& size = "medium") {
        // The scope is limited to acc-2, so a scope that was really loaded can be told from the
        // default of all accounts. The widget is placed as medium first, and a differing size is
        // then written straight into the stored instance.
        const auto id = placeWidget(
            "daily_pnl", DashboardWidgetSize::medium, props,
            DashboardJson{{"kind", "accounts"}, {"accountIds", DashboardJson::array({"acc-2"})}});
        // A stored size the kind does not support, as another build may have written it.
        if (size != "medium") restore(id, [&](DashboardWidgetInstance& w) { w.size = size; });
        return id;
    }
};

TEST_F(DailyPnlEditorTest, NewWidgetSavesTheDefaultsAsADraft) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // Without this the second pass could succeed on the draft left by the first.
        draft.reset();
        openEditor("new", brightness);
        EXPECT_TRUE(editor->isCreating());
        ASSERT_NE(editor->findChild<DashboardWidgetPreview*>(), nullptr);
        // Only the kind's sizes are offered.
        EXPECT_EQ(chip("daily_pnl_size_small"), nullptr);
        ASSERT_NE(chip("daily_pnl_size_medium"), nullptr);
        EXPECT_TRUE(chip("daily_pnl_size_medium")->isChecked());
        EXPECT_FALSE(chip("daily_pnl_size_large")->isChecked());
        // By default the amount is shown and the percentage is not.
        EXPECT_TRUE(chip("daily_pnl_show_amount")->isChecked());
        EXPECT_FALSE(chip("daily_pnl_show_percent")->isChecked());
        EXPECT_EQ(chip("daily_pnl_show_percent")->accessibleName(), "Show percentage");
        auto* title = editor->findChild<SwitchRow*>("daily_pnl_show_title");
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->value());
        ASSERT_NE(editor->findChild<QWidget*>("daily_pnl_currency"), nullptr);
        EXPECT_EQ(editor->findChild<QWidget*>("daily_pnl_currency")->accessibleDescription(),
                  "Follow base currency (USD)");
        ASSERT_NE(editor->findChild<QWidget*>("daily_pnl_accounts"), nullptr);
        host->save("daily_pnl_editor_new");

        QTest::mouseClick(editor->findChild<QAbstractButton*>("DailyPnlEditorSave"), Qt::LeftButton);
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->type, "daily_pnl");
        EXPECT_EQ(draft->size, DashboardWidgetSize::medium);
        // An empty object has no foreign keys to keep, so the draft holds exactly the default
        // settings.
        EXPECT_EQ(draft->props, DailyPnlCalendarConfig{}.mergeInto(DashboardJson::object()));
        // Null stands for following the base currency, which the tile above describes as "Follow
        // base currency (USD)".
        EXPECT_TRUE(draft->props["displayCurrency"].is_null());
        EXPECT_FALSE(draft->accentColor);
        ASSERT_TRUE(draft->dataSource);
        EXPECT_EQ(*draft->dataSource, (DashboardJson{{"kind", "accounts"}, {"all", true}}));
    }
}

// At least one of the two display chips stays selected: a tap on the only one left is refused.
TEST_F(DailyPnlEditorTest, DisplayChipsNeverTurnBothOff) {
    // The props are stored first, the chips are then tapped in the given order, and the two flags
    // are what must remain.
    struct Case {
        const char* props;
        std::vector<const char*> taps;
        bool amount, percent;
    };
    // In the last case the stored percentage stands alone: tapping the amount turns both on, and
    // tapping the percentage then turns it off, leaving the amount. In the case before it both
    // start on, the amount goes off, and the tap on the percentage is refused.
    const Case cases[] = {
        // The read rule turns the amount back on; tapping it is refused.
        {R"({"showAmount": false})", {}, true, false},
        {R"({"showAmount": false})", {"daily_pnl_show_amount"}, true, false},
        {R"({"showAmount": true, "showPercent": true})", {"daily_pnl_show_amount"}, false, true},
        {R"({"showAmount": true, "showPercent": true})", {"daily_pnl_show_percent"}, true, false},
        {R"({"showAmount": true, "showPercent": true})", {"daily_pnl_show_amount", "daily_pnl_show_percent"}, false,
         true},
        {R"({"showAmount": false, "showPercent": true})", {"daily_pnl_show_amount", "daily_pnl_show_percent"}, true,
         false},
    };
    for (const auto& c : cases) {
        const auto id = placeDailyPnl(*parseDashboardJson(c.props));
        openEditor(id);
        // A tap rebuilds the page, so chips are addressed by name and not held across taps.
        for (const char* name : c.taps) tap(name);
        SCOPED_TRACE(std::string(c.props) + " after " + intText(c.taps.size()) + " taps");
        // The draft and the chips are checked separately, because a refused tap must leave the
        // flag alone and also draw the chip as selected again.
        EXPECT_EQ(editor->draftConfig().showAmount, c.amount);
        EXPECT_EQ(editor->draftConfig().showPercent, c.percent);
        EXPECT_EQ(chip("daily_pnl_show_amount")->isChecked(), c.amount);
        EXPECT_EQ(chip("daily_pnl_show_percent")->isChecked(), c.percent);
        // The preview shows the draft.
        EXPECT_EQ(DailyPnlCalendarConfig::fromProps(editor->previewInstance().props), editor->draftConfig());
        // Nothing is written before saving.
        EXPECT_EQ(stored(id)->props, *parseDashboardJson(c.props));
    }
}

TEST_F(DailyPnlEditorTest, SavingAnExistingWidgetKeepsUnknownKeysAndWritesTheScope) {
    // The stored widget carries a key the editor does not know and a size the kind does not offer,
    // to show what saving does with each.
    const auto id = placeDailyPnl(*parseDashboardJson(R"({"showPercent": true, "legacyHint": "keep"})"), "small");
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        openEditor(id, brightness);
        // An unsupported stored size opens as the default; the stored scope is shown.
        EXPECT_EQ(editor->size(), DashboardWidgetSize::medium);
        EXPECT_FALSE(editor->allAccounts());
        EXPECT_EQ(editor->selectedAccountIds(), (std::set<std::string>{"acc-2"}));
        host->save("daily_pnl_editor_edit");
    }
    tap("daily_pnl_size_large");
    editor->setDisplayCurrency("EUR");
    // The two ids tell text order from number order: "acc-10" comes before "acc-9" because the
    // character 1 sorts before 9.
    editor->setAccountScope(false, {"acc-9", "acc-10"});
    editor->setAccent("#9B51E0");
    settle();
    EXPECT_EQ(editor->findChild<QWidget*>("daily_pnl_currency")->accessibleDescription(), "EUR");
    EXPECT_EQ(stored(id)->size, "small");  // still nothing written
    // This is a different button from the DailyPnlEditorSave that the new-widget test clicks.
    QTest::mouseClick(editor->findChild<QAbstractButton*>("DailyPnlEditorSaveAction"), Qt::LeftButton);
    settle();
    EXPECT_EQ(closed, 1);
    // An existing widget is written in place, so the draft callback must stay silent.
    EXPECT_FALSE(draft);
    const auto saved = stored(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size, "large");
    EXPECT_EQ(saved->props["legacyHint"], "keep");
    EXPECT_EQ(saved->props["displayCurrency"], "EUR");
    // This setting was not touched while editing and must survive the merge.
    EXPECT_EQ(saved->props["showPercent"], true);
    EXPECT_EQ(saved->accentColor, std::optional<std::string>("#9B51E0"));
    ASSERT_TRUE(saved->dataSource);
    // Chosen ids are stored sorted by code unit.
    EXPECT_EQ(*saved->dataSource,
              (DashboardJson{{"kind", "accounts"}, {"accountIds", DashboardJson::array({"acc-10", "acc-9"})}}));

    // Back to all accounts drops the ids; clearing the currency stores null.
    openEditor(id);
    EXPECT_EQ(editor->size(), DashboardWidgetSize::large);
    // The id is passed on purpose: with all accounts chosen it must not reach the stored scope.
    editor->setAccountScope(true, {"acc-9"});
    editor->setDisplayCurrency(std::nullopt);
    editor->save();
    settle();
    EXPECT_EQ(*stored(id)->dataSource, (DashboardJson{{"kind", "accounts"}, {"all", true}}));
    EXPECT_TRUE(stored(id)->props["displayCurrency"].is_null());
    EXPECT_EQ(stored(id)->props["legacyHint"], "keep");
}

TEST_F(DailyPnlEditorTest, EscapeAndADeletedWidgetWriteNothing) {
    const auto id = placeDailyPnl(DashboardJson::object());
    openEditor(id);
    // An unsaved change is made first, so that closing has something to discard.
    editor->setSize(DashboardWidgetSize::large);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(stored(id)->size, "medium");

    // Removed while the page is open: the page says so and a save does nothing.
    openEditor(id);
    editor->setSize(DashboardWidgetSize::large);
    // Removes the widget through the controller, behind the open page. The settle() that follows
    // lets the page notice and replace its controls with the message.
    f.controller()->removeWidget(DashboardOrientation::portrait, "home", id);
    settle();
    EXPECT_TRUE(editor->isMissing());
    auto* missing = editor->findChild<QLabel*>("DailyPnlEditorMissing");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(), "This widget no longer exists.");
    // closed keeps counting across the editors opened in this test, so the check compares with the
    // count before the save and not with zero.
    const int before = closed;
    editor->save();
    settle();
    EXPECT_EQ(closed, before);
    EXPECT_FALSE(stored(id));
}

// Uses no editor fixture, so the registry entry itself has to supply the right page, parented to
// the host and set up for a new widget.
TEST(DailyPnlEditorRegistry, PickerOpensTheEditorForANewWidget) {
    // Declared before the host, so the container outlives the widgets that are attached to it.
    DashboardFixture f;
    test::ThemedHost host(Brightness::light, "en", QSize(760, 900));
    ProviderScope::attach(&host, &f.container());
    const auto* definition = dashboardWidgetRegistry().find("daily_pnl");
    ASSERT_TRUE(definition && definition->createEditor);
    std::optional<DashboardWidgetDraft> draft;
    DashboardWidgetEditorResult result;
    // Must be set before the result is moved into the page below.
    result.onDraft = [&](const DashboardWidgetDraft& d) { draft = d; };
    auto* page = definition->createEditor(&host, "home", DashboardOrientation::landscape, std::move(result));
    auto* editor = qobject_cast<DailyPnlWidgetEditorPage*>(page);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isCreating());
    EXPECT_EQ(editor->objectName(), "DailyPnlWidgetEditorPage");
    editor->save();
    // No event loop runs between the save and this check, so a new widget's draft has to be handed
    // over within save() itself.
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->type, "daily_pnl");
}

}  // namespace
}  // namespace qv
