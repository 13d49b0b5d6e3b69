/*
 * Drives both holdings editors through a real page and a workspace controller and checks what ends
 * up in the draft or the stored widget. New widgets are saved by clicking the button, existing
 * ones are first placed through the controller and then edited by the setters. The last test and
 * part of the one before it call the helpers behind saving directly, to pin down when a group is
 * written and how props are merged. After each change settle() must run before the page or the
 * store is read.
 */
#include "features/dashboard/presentation/holdings/holdings_chart_widget_editor_pages.h"

#include "core/widgets/forms/switch_row.h"
#include "features/dashboard/application/dashboard_target_groups_provider.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings/holdings_editor_actions.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

namespace qv {
namespace {

using testing::DashboardFixture;

// Shared setup for both page types: tests hold the page by its base class, so the same checks
// serve the detail and the P&L editor. place() puts a widget into the store, and click() presses a
// control by its object name.
class HoldingsChartEditorTest : public testing::DashboardEditorFixture<HoldingsChartWidgetEditorPage> {
protected:
    HoldingsChartEditorTest() : DashboardEditorFixture(QSize(760, 1500)) {}
    void SetUp() override {
        // An empty list of target groups keeps the group tile independent of whatever the
        // workspace would report.
        f.extraOverrides.push_back(dashboardTargetGroupsProvider.overrideWithValue(std::vector<DashboardTargetGroup>{}));
    }
    std::string place(const char* type, const DashboardJson& props, std::optional<std::string> logicalId = {}) {
        DashboardNewWidget n;
        n.definition = dashboardWidgetRegistry().find(type);
        n.orientation = DashboardOrientation::portrait;
        n.tabId = "home";
        // Size and account differ from what a new editor starts with (medium, all accounts), so a
        // test can tell loaded values from defaults.
        n.size = DashboardWidgetSize::large;
        n.props = props;
        n.logicalId = std::move(logicalId);
        n.dataSource = DashboardJson{{"kind", "accounts"}, {"accountIds", DashboardJson::array({"acc-2"})}};
        return f.controller()->addWidget(n);
    }
    void click(const QString& name) {
        auto* button = editor->findChild<QAbstractButton*>(name);
        // A fatal assertion in a helper leaves only the helper. The test itself goes on, so
        // callers still check the result of the click.
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
};

// Runs four times, for both kinds in both brightnesses. It covers the starting values, the rows on
// offer and the draft that a click on save hands back without any edit being left in place.
TEST_F(HoldingsChartEditorTest, NewWidgetsStartFromTheDefaultsAndSaveADraftWithoutAGroup) {
    for (const char* type : {"holdings_detail", "holdings_pnl"}) {
        for (const auto brightness : {Brightness::light, Brightness::dark}) {
            // Cleared in each pass, so that a draft found after the click must come from this pass
            // and not from the one before.
            draft.reset();
            if (std::string(type) == "holdings_pnl")
                openEditor<HoldingsPnlWidgetEditorPage>("new", brightness);
            else
                openEditor<HoldingsDetailWidgetEditorPage>("new", brightness);
            const QString t = QString::fromLatin1(type);
            ASSERT_NE(editor->findChild<DashboardWidgetPreview*>(), nullptr);
            // The small size is not offered for these widgets, and medium is the one already
            // checked.
            EXPECT_EQ(editor->findChild<QAbstractButton*>(t + "_size_small"), nullptr);
            ASSERT_NE(editor->findChild<QAbstractButton*>(t + "_size_medium"), nullptr);
            EXPECT_TRUE(editor->findChild<QAbstractButton*>(t + "_size_medium")->isChecked());
            for (const char* row : {"_show_title", "_grouping", "_display_currency", "_risk_thresholds", "_view_mode",
                                    "_accounts", "_target_group"})
                EXPECT_NE(editor->findChild<QWidget*>(t + row), nullptr) << type << row;
            // The accessible text shows the default bounds of 0.15, 0.25 and 0.40 as they are read
            // out.
            EXPECT_EQ(editor->findChild<QWidget*>(t + "_risk_thresholds")->accessibleDescription(),
                      "Low < 15% · Medium 15%–25% · High 25%–40% · Extreme ≥ 40%");
            EXPECT_EQ(editor->findChild<QWidget*>(t + "_grouping")->accessibleDescription(), "Risk groups");
            // The risk thresholds stay offered whatever the grouping.
            editor->setGrouping(HoldingsGrouping::pnl);
            settle();
            EXPECT_NE(editor->findChild<QWidget*>(t + "_risk_thresholds"), nullptr);
            // Grouping goes back to risk before saving, because the draft is expected to carry the
            // default further down.
            editor->setGrouping(HoldingsGrouping::risk);
            settle();
            host->save(t + "_editor_new");

            click(t + "_save");
            ASSERT_TRUE(draft) << type;
            EXPECT_EQ(draft->type, type);
            EXPECT_EQ(draft->size, DashboardWidgetSize::medium);
            EXPECT_FALSE(draft->logicalId.has_value());  // a new widget gets its own group
            // Without an account choice the draft asks for all accounts and lists no ids.
            EXPECT_EQ(draft->dataSource, (DashboardJson{{"kind", "accounts"}, {"all", true}}));
            EXPECT_EQ(draft->props["defaultGrouping"], "risk");
            EXPECT_EQ(draft->props["defaultViewMode"], "detail");
        }
    }
}

// Saves over stored props that hold unknown keys at two depths. A key at the top survives, while
// one inside the thresholds goes, because that object is written as a whole.
TEST_F(HoldingsChartEditorTest, SavingWritesTheTargetLinesOnKeepsUnknownKeysAndReplacesTheThresholds) {
    struct Case {
        const char* type;
        DashboardJson props;
        DashboardJson expectLines;  // the keys the save always writes
    };
    // Both cases start with the target settings off or incomplete, so finding them on afterwards
    // proves that the save wrote them.
    const Case cases[] = {
        {"holdings_detail",
         DashboardJson{{"showBuildTargetLine", false},
                       {"extra", "kept"},
                       {"riskThresholds", {{"lowMax", 0.1}, {"mediumMax", 0.2}, {"highMax", 0.3}, {"note", "x"}}}},
         DashboardJson{{"showBuildTargetLine", true}}},
        {"holdings_pnl",
         DashboardJson{{"showTargetLines", false},
                       {"targetLines", DashboardJson::array({"stop_loss"})},
                       {"extra", "kept"},
                       {"riskThresholds", {{"lowMax", 0.1}, {"mediumMax", 0.2}, {"highMax", 0.3}, {"note", "x"}}}},
         DashboardJson{{"showTargetLines", true}, {"targetLines", DashboardJson::array({"take_profit", "stop_loss"})}}},
    };
    for (const Case& c : cases) {
        closed = 0;
        const auto id = place(c.type, c.props);
        // The effective group and the explicit one are kept apart: a widget without an explicit id
        // still has an effective one, and the save must not turn the second into the first.
        const std::string groupBefore = stored(id)->effectiveLogicalId();
        const std::optional<std::string> explicitBefore = stored(id)->logicalId;
        if (std::string(c.type) == "holdings_pnl")
            openEditor<HoldingsPnlWidgetEditorPage>(id);
        else
            openEditor<HoldingsDetailWidgetEditorPage>(id);
        EXPECT_DOUBLE_EQ(editor->riskThresholds().lowMax, 0.1);
        EXPECT_FALSE(editor->allAccounts());
        // The page must show the single account from place(), not the default of all accounts.
        EXPECT_EQ(editor->selectedAccountIds(), (std::set<std::string>{"acc-2"}));
        EXPECT_EQ(editor->logicalId(), groupBefore);
        editor->setViewMode(HoldingsViewMode::global);
        // Nothing is stored before the save.
        EXPECT_EQ(stored(id)->props["extra"], "kept");
        // A missing key is compared as JSON null on both sides. Neither case sets a view mode, so
        // the store must still lack the key although the draft already says global.
        EXPECT_EQ(stored(id)->props.contains("defaultViewMode") ? stored(id)->props["defaultViewMode"] : DashboardJson(),
                  c.props.contains("defaultViewMode") ? c.props["defaultViewMode"] : DashboardJson());
        editor->save();
        settle();
        // Saving an existing widget closes the editor exactly once.
        EXPECT_EQ(closed, 1) << c.type;
        const auto saved = stored(id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->props["extra"], "kept");
        EXPECT_FALSE(saved->props["riskThresholds"].contains("note")) << c.type;
        EXPECT_EQ(saved->props["defaultViewMode"], "global");
        for (const auto& [key, value] : c.expectLines.items()) EXPECT_EQ(saved->props[key], value) << c.type << key;
        // The group was not changed: the widget keeps the one it had.
        EXPECT_EQ(saved->effectiveLogicalId(), groupBefore);
        EXPECT_EQ(saved->logicalId, explicitBefore) << c.type;
    }
}

// Checks the rule for writing a group on its own first, then through the page, and ends with a
// widget removed under an open editor.
TEST_F(HoldingsChartEditorTest, ChosenGroupIsWrittenOnlyWhenItDiffersAndAGoneWidgetIsNotRecreated) {
    const auto id = place("holdings_pnl", DashboardJson::object());
    DashboardWidgetInstance instance = *stored(id);
    // The widget's own group and no group at all both mean "nothing to write"; only a different id
    // comes back as an update.
    EXPECT_EQ(holdingsEditorLogicalIdUpdate(instance.effectiveLogicalId(), instance), std::nullopt);
    EXPECT_EQ(holdingsEditorLogicalIdUpdate(std::nullopt, instance), std::nullopt);
    EXPECT_EQ(holdingsEditorLogicalIdUpdate(std::string("holdings_pnl|shared"), instance),
              std::optional<std::string>("holdings_pnl|shared"));

    openEditor<HoldingsPnlWidgetEditorPage>(id);
    editor->setLogicalId("holdings_pnl|shared");
    editor->save();
    settle();
    EXPECT_EQ(stored(id)->effectiveLogicalId(), "holdings_pnl|shared");

    // Deleted while the editor was open: the page says so and saving writes nothing.
    openEditor<HoldingsPnlWidgetEditorPage>(id);
    // Removed through the controller while the page is open, so the page has to learn of it from
    // the store.
    f.controller()->removeWidget(DashboardOrientation::portrait, "home", id);
    settle();
    EXPECT_TRUE(editor->isMissing());
    EXPECT_NE(editor->findChild<QWidget*>("holdings_pnl_missing"), nullptr);
    closed = 0;
    editor->save();
    settle();
    EXPECT_FALSE(stored(id).has_value());
    // The refused save leaves the page open, so the notice stays readable until the user leaves.
    EXPECT_EQ(closed, 0);

    // Esc leaves without writing.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the page, so the result does not depend on which child has the focus.
    QCoreApplication::sendEvent(editor, &escape);
    EXPECT_EQ(closed, 1);
}

// Covers the merge without a page: the draft's keys win at the top level, and nested objects are
// replaced rather than merged.
TEST_F(HoldingsChartEditorTest, PropsMergeKeepsUnknownKeysAndOverwritesKnownOnes) {
    const DashboardJson stored{{"a", 1}, {"riskThresholds", {{"lowMax", 0.1}, {"note", "x"}}}};
    // "a" is only stored and stays, "b" is only in the draft and is added, and the thresholds
    // exist in both, so the draft's object replaces the stored one together with its "note".
    const auto merged = holdingsEditorProps(&stored, DashboardJson{{"riskThresholds", {{"lowMax", 0.2}}}, {"b", 2}});
    EXPECT_EQ(merged, (DashboardJson{{"a", 1}, {"riskThresholds", {{"lowMax", 0.2}}}, {"b", 2}}));
    const DashboardJson notAnObject = DashboardJson::array();
    // Stored props that are not an object, or no stored props at all, count as empty, and the
    // result is the draft alone.
    EXPECT_EQ(holdingsEditorProps(&notAnObject, DashboardJson{{"b", 2}}), (DashboardJson{{"b", 2}}));
    EXPECT_EQ(holdingsEditorProps(nullptr, DashboardJson{{"b", 2}}), (DashboardJson{{"b", 2}}));
}

}  // namespace
}  // namespace qv
