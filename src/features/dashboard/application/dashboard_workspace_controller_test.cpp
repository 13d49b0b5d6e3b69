/*
 * Runs the dashboard workspace controller against a fixture with a provider container, a
 * preferences store and a clock the tests set. Starting text is put into the store before the
 * container or controller is first used, because the controller builds its state from it. After a
 * call, the tests compare the workspace on show with the one decoded from the store, and use the
 * revision to tell a commit from a call that changed nothing. Further tests follow widget
 * currencies into the display currency provider and apply whole templates to a tab.
 */
#include "features/dashboard/application/dashboard_workspace_controller.h"

#include "core/text/number_text.h"
#include "features/dashboard/domain/dashboard_display_currencies.h"
#include "features/dashboard/domain/dashboard_placement.h"
#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "platform/fx/display_currencies_provider.h"
#include "support/dashboard_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::DashboardFixture;
using O = DashboardOrientation;

// Has no small size, so asking for small exercises the fallback to the default, medium.
const DashboardWidgetDefinition kMediumKind{"holdings_detail", 1, {DashboardWidgetSize::medium,
                                                                   DashboardWidgetSize::large},
                                            DashboardWidgetSize::medium, {}};
const DashboardWidgetDefinition kSmallKind{"data_overview", 1, {DashboardWidgetSize::small}, DashboardWidgetSize::small,
                                           {}};

// The result points at kind rather than copying it, so the definition must outlive every use of
// the returned value. The constants above and the local copies in the tests do; a temporary passed
// here would leave a dangling pointer.
DashboardNewWidget newWidget(const std::string& tabId, O orientation, const DashboardWidgetDefinition& kind,
                             DashboardWidgetSize size, DashboardJson props = DashboardJson::object()) {
    DashboardNewWidget n;
    n.definition = &kind;
    n.tabId = tabId;
    n.orientation = orientation;
    n.size = size;
    n.props = std::move(props);
    return n;
}

class DashboardWorkspaceControllerTest : public ::testing::Test {
protected:
    // GoogleTest constructs the class anew for each test, so store contents, clock and revisions
    // do not carry over.
    DashboardFixture f;
};

TEST_F(DashboardWorkspaceControllerTest, FirstStartShowsDefaultsAndWritesNothing) {
    // With no stored workspace, the defaults still take captions from this older key: its first
    // entry names custom1, as the label check below shows.
    f.storeBefore("nav_custom_tabs", R"([{"label":"Old","icon":"star","enabled":true}])");
    const auto state = f.container().read(dashboardWorkspaceProvider);
    EXPECT_FALSE(state.error.has_value());
    ASSERT_EQ(state.workspace.tabs.size(), 4u);
    EXPECT_EQ(state.workspace.findTab("custom1")->portraitMeta.label, "Old");
    EXPECT_EQ(state.workspace.updatedAt, f.clock->nowUtc());
    // Reading builds the defaults in memory only. A workspace reaches the store with the first
    // commit.
    EXPECT_FALSE(f.store->contains("dashboard_workspace_v1"));
}

TEST_F(DashboardWorkspaceControllerTest, UnreadableTextShowsDefaultsUntilTheFirstCommit) {
    f.storeBefore("dashboard_workspace_v1", "not json");
    EXPECT_EQ(f.container().read(dashboardWorkspaceProvider).error, kDashboardInvalidWorkspaceError);
    // The unreadable text survives the read, so showing defaults does not destroy what was stored.
    // The reset below is the first commit: it overwrites the text, clears the error and yields
    // revision 1.
    EXPECT_EQ(f.store->getString("dashboard_workspace_v1"), "not json");
    f.controller()->resetOrientation(O::portrait, "home");
    EXPECT_FALSE(f.container().read(dashboardWorkspaceProvider).error.has_value());
    const auto stored = f.storedWorkspace();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->revision, 1);
}

TEST_F(DashboardWorkspaceControllerTest, AddWidgetCommitsTheNextRevisionInTheFirstFreeCells) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime::utc(2024, 1, 1));
    // An arbitrary start well above zero shows that a commit counts on from the stored revision:
    // 41 becomes 42, then 43 after the second widget.
    ws.revision = 41;
    f.storeBefore("dashboard_workspace_v1", ws.encode());
    f.clock->set(DateTime::utc(2025, 4, 2, 10, 0, 0, 0, 7));

    const auto first = f.controller()->addWidget(newWidget("home", O::portrait, kSmallKind, DashboardWidgetSize::small));
    // The id is built from the clock's microseconds since the epoch and an eight-character suffix,
    // so the fixed clock makes it predictable.
    EXPECT_EQ(first, "w_" + intText(f.clock->now().microsecondsSinceEpoch()) + "_00000001");
    auto stored = f.storedWorkspace();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->revision, 42);
    EXPECT_EQ(stored->updatedAt, f.clock->nowUtc());
    EXPECT_EQ(f.shown().revision, 42);

    // An unsupported size falls back to the kind's default; the next widget goes below the small one's row.
    const auto second =
        f.controller()->addWidget(newWidget("home", O::portrait, kMediumKind, DashboardWidgetSize::small));
    // A named copy is needed because layout, a and b all point into it. It also stays as it was
    // when later commits publish a new workspace.
    const auto shownNow = f.shown();
    const auto& layout = shownNow.findTab("home")->portrait;
    ASSERT_EQ(layout.widgets.size(), 2u);
    EXPECT_TRUE(layout.configured);
    const auto* a = layout.find(first);
    const auto* b = layout.find(second);
    // With neither a logical id nor a group function given, the widget's own id serves as its
    // logical id.
    EXPECT_EQ(a->logicalId, first);
    EXPECT_EQ(a->size, "small");
    // The extra parentheses stop the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ((DashboardCell{a->x, a->y}), (DashboardCell{0, 0}));
    EXPECT_EQ(b->size, "medium");
    EXPECT_EQ((DashboardCell{b->x, b->y}), (DashboardCell{0, 2}));
    EXPECT_EQ(f.storedWorkspace()->revision, 43);

    auto grouped = kMediumKind;
    // When no logical id is given, this function supplies it from the props and the new widget's
    // id. Widget w_1 would get tg:w_1.
    grouped.targetGroupId = [](const DashboardJson&, const std::string& uniqueId) { return "tg:" + uniqueId; };
    auto n = newWidget("custom1", O::landscape, grouped, DashboardWidgetSize::large);
    const auto third = f.controller()->addWidget(n);
    EXPECT_EQ(f.shown().findTab("custom1")->landscape.find(third)->logicalId, "tg:" + third);
    // A logical id given by the caller is trimmed and wins over the group function, so the result
    // is mine and not a tg: value.
    n.logicalId = "  mine ";
    const auto fourth = f.controller()->addWidget(n);
    EXPECT_EQ(f.shown().findTab("custom1")->landscape.find(fourth)->logicalId, "mine");
    // The fourth widget, also large, lands beside the third on the landscape grid, at column 6, as
    // the first free place.
    EXPECT_EQ(f.shown().findTab("custom1")->landscape.find(fourth)->x, 6);
}

TEST_F(DashboardWorkspaceControllerTest, TabCaptionsAndUnknownTabs) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime::utc(2024, 1, 1));
    ws.tabs.erase(ws.tabs.begin() + 2);  // without custom2
    f.storeBefore("dashboard_workspace_v1", ws.encode());

    // Slot 2 stands for custom2, which the stored workspace lacks. The controller creates the tab,
    // appends it behind the others and then sets the caption. A label of blanks is stored as an
    // empty string.
    f.controller()->updateTabMeta(2, false, "wallet", "   ", O::landscape);
    const auto stored = f.storedWorkspace();
    const auto* tab = stored->findTab("custom2");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(stored->tabs.back().id, "custom2");
    EXPECT_EQ(tab->landscapeMeta.label, "");
    EXPECT_EQ(tab->landscapeMeta.icon, "wallet");
    EXPECT_FALSE(tab->landscapeMeta.enabled);
    EXPECT_EQ(tab->landscapeMeta.updatedAt, f.clock->nowUtc());
    EXPECT_TRUE(tab->portraitMeta.enabled);  // the default caption of the other orientation

    const auto revision = f.shown().revision;
    // The exception is caught by hand because its text matters as well as its type. Slot 4 maps to
    // custom4, which is refused before anything is committed, so the revision checked afterwards
    // has not moved.
    try {
        f.controller()->updateTabMeta(4, true, "grid", "x", O::portrait);
        FAIL() << "slot 4 was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unknown dashboard tab: custom4");
    }
    EXPECT_EQ(f.shown().revision, revision);
}

TEST_F(DashboardWorkspaceControllerTest, GridWriteBackCommitsOnlyDifferences) {
    const auto a = f.controller()->addWidget(newWidget("home", O::portrait, kSmallKind, DashboardWidgetSize::small));
    const auto b = f.controller()->addWidget(newWidget("home", O::portrait, kSmallKind, DashboardWidgetSize::small));
    const auto before = f.shown();
    const auto stamp = before.findTab("home")->portrait.find(a)->updatedAt;
    // Moves the clock on so that a rewritten time differs from stamp. Without this step an
    // unwanted update of the widget's time would go unnoticed.
    f.clock->advanceSeconds(60);

    // Lists the widgets in another order, one without a size and one with the size it already has.
    // Neither position nor size differs from the layout, so no revision is used up.
    f.controller()->updateLayoutFromGrid(O::portrait, {{b, std::nullopt, 2, 0}, {a, DashboardWidgetSize::small, 0, 0}},
                                         "home");
    EXPECT_EQ(f.shown().revision, before.revision);

    // Widget a appears twice, first at row 0 and then at row 4. The last entry counts, and the
    // whole call makes one commit.
    f.controller()->updateLayoutFromGrid(O::portrait,
                                         {{a, std::nullopt, 0, 0}, {b, std::nullopt, 2, 0}, {a, std::nullopt, 0, 4}},
                                         "home");
    auto layout = f.shown().findTab("home")->portrait;
    EXPECT_EQ(f.shown().revision, before.revision + 1);
    EXPECT_EQ(layout.find(a)->y, 4);  // the later position wins
    // A move alone leaves the widget's own time as it was; the layout's time, checked below, is
    // what changes.
    EXPECT_EQ(layout.find(a)->updatedAt, stamp);
    EXPECT_EQ(layout.find(b)->x, 2);
    EXPECT_EQ(layout.updatedAt, f.clock->nowUtc());

    // The list is taken as the full content of the layout: a is absent and is therefore removed,
    // while the unknown id ghost is ignored and creates nothing. Resizing b and dropping a
    // together cost one revision.
    f.controller()->updateLayoutFromGrid(O::portrait, {{b, DashboardWidgetSize::medium, 0, 0}, {"ghost", {}, 1, 1}},
                                         "home");
    layout = f.shown().findTab("home")->portrait;
    ASSERT_EQ(layout.widgets.size(), 1u);
    EXPECT_EQ(layout.widgets[0].size, "medium");
    EXPECT_EQ(f.storedWorkspace()->revision, before.revision + 2);
}

TEST_F(DashboardWorkspaceControllerTest, UpdateWidgetKeepsWhatIsNotGiven) {
    auto n = newWidget("home", O::landscape, kMediumKind, DashboardWidgetSize::medium, {{"k", 1}});
    n.accentColor = "teal";
    n.dataSource = DashboardJson{{"kind", "accounts"}, {"all", true}};
    n.logicalId = "grp";
    const auto id = f.controller()->addWidget(n);

    // Leaves props and dataSource unset, gives a blank logicalId and names no accent colour. The
    // first three keep their old values, but the accent is taken as given, so teal is cleared. A
    // caller that wants to keep the colour must pass it again.
    DashboardWidgetUpdate u;
    u.orientation = O::landscape;
    u.tabId = "home";
    u.widgetId = id;
    u.size = DashboardWidgetSize::large;
    u.logicalId = "   ";
    f.controller()->updateWidget(u);
    auto w = *f.shown().findTab("home")->landscape.find(id);
    EXPECT_EQ(w.props, (DashboardJson{{"k", 1}}));
    EXPECT_FALSE(w.accentColor.has_value());
    EXPECT_EQ(w.logicalId, "grp");
    EXPECT_EQ(w.dataSource, n.dataSource);
    EXPECT_EQ(w.size, "large");

    // Assigning an empty optional differs from leaving the field alone: the field now counts as
    // given, and its empty content removes the data source. In the first update the untouched
    // field kept it.
    u.dataSource = std::optional<DashboardJson>();
    u.props = DashboardJson{{"k", 2}};
    u.accentColor = "red";
    u.logicalId = " other ";
    f.controller()->updateWidget(u);
    w = *f.shown().findTab("home")->landscape.find(id);
    EXPECT_FALSE(w.dataSource.has_value());
    EXPECT_EQ(w.props, (DashboardJson{{"k", 2}}));
    EXPECT_EQ(w.accentColor, "red");
    EXPECT_EQ(w.logicalId, "other");

    // Updating or removing an id that is not in the layout neither throws nor commits. The one
    // real removal that follows adds exactly one revision.
    const auto revision = f.shown().revision;
    u.widgetId = "missing";
    f.controller()->updateWidget(u);
    f.controller()->removeWidget(O::landscape, "home", "missing");
    EXPECT_EQ(f.shown().revision, revision);
    f.controller()->removeWidget(O::landscape, "home", id);
    EXPECT_TRUE(f.shown().findTab("home")->landscape.widgets.empty());
    EXPECT_EQ(f.shown().revision, revision + 1);
}

TEST_F(DashboardWorkspaceControllerTest, SyncReplacementPublishesWithoutSaving) {
    // Puts a workspace into the store first, so that there is saved text to compare after the
    // replacement.
    f.controller()->resetOrientation(O::portrait, "home");
    const auto storedBefore = f.store->getString("dashboard_workspace_v1");
    auto synced = DashboardWorkspace::defaults(std::nullopt, DateTime::utc(2020, 1, 1));
    synced.revision = 9;
    // The replacement is shown with its own revision, 9, and not with the next local number. The
    // stored text stays as it was, so this call must not be relied on for saving.
    f.controller()->replaceFromSync(synced);
    EXPECT_EQ(f.shown().revision, 9);
    EXPECT_EQ(f.store->getString("dashboard_workspace_v1"), storedBefore);
}

TEST_F(DashboardWorkspaceControllerTest, AFailedSaveThrowsButKeepsTheChangePublished) {
    // Builds the container while writes still succeed, so that its setup does not run against a
    // failing store.
    f.container();
    f.store->setFailWrites(true);
    // The exception reports only the failed write. The change is already on show as revision 1 and
    // held by the preferences object in memory, so a caller must not treat the throw as a
    // rollback.
    EXPECT_THROW(f.controller()->resetOrientation(O::landscape, "custom3"), PreferencesStoreError);
    EXPECT_EQ(f.shown().revision, 1);
    const auto inMemory = DashboardWorkspace::tryParse(f.preferences->dashboardWorkspaceJson());
    ASSERT_TRUE(inMemory.has_value());
    EXPECT_EQ(inMemory->revision, 1);
}

TEST_F(DashboardWorkspaceControllerTest, ReusingTheOtherOrientation) {
    // Never set up: only the caption comes over.
    f.controller()->updateTabMeta(1, true, "star", "Landscape name", O::landscape);
    const auto kept = f.controller()->addWidget(newWidget("custom1", O::portrait, kSmallKind, DashboardWidgetSize::small));
    // False says that no layout was copied. The landscape side has a caption but was never
    // configured, so the portrait widget is kept instead of being replaced by an empty layout.
    EXPECT_FALSE(f.controller()->reuseFromOtherOrientation("custom1", O::portrait));
    auto tab = *f.shown().findTab("custom1");
    EXPECT_EQ(tab.portraitMeta.label, "Landscape name");
    EXPECT_EQ(tab.portrait.widgets.at(0).id, kept);

    // A medium at (0, 0) and a small at (2, 2) in portrait land at (0, 0) and (9, 2) in landscape.
    f.controller()->resetOrientation(O::portrait, "home");
    auto n = newWidget("home", O::portrait, kMediumKind, DashboardWidgetSize::medium);
    n.logicalId = "shared";
    const auto medium = f.controller()->addWidget(n);
    const auto small = f.controller()->addWidget(newWidget("home", O::portrait, kSmallKind, DashboardWidgetSize::small));
    // Sets the positions outright, so the mapping checked below does not depend on where addWidget
    // placed the two widgets.
    f.controller()->updateLayoutFromGrid(O::portrait, {{medium, {}, 0, 0}, {small, {}, 2, 2}}, "home");

    EXPECT_TRUE(f.controller()->reuseFromOtherOrientation("home", O::landscape));
    const auto first = f.shown().findTab("home")->landscape;
    ASSERT_EQ(first.widgets.size(), 2u);
    EXPECT_EQ(first.widgets[0].logicalId, "shared");
    // The small widget had no logical id of its own, so its id filled that role. The landscape
    // copy takes it over, which ties the two copies together although their widget ids differ.
    EXPECT_EQ(first.widgets[1].logicalId, small);
    EXPECT_EQ((DashboardCell{first.widgets[0].x, first.widgets[0].y}), (DashboardCell{0, 0}));
    EXPECT_EQ((DashboardCell{first.widgets[1].x, first.widgets[1].y}), (DashboardCell{9, 2}));
    EXPECT_NE(first.widgets[0].id, medium);

    // A second reuse replaces the landscape widgets and does not add to them. They get new ids
    // again, while the logical id shared with portrait remains.
    EXPECT_TRUE(f.controller()->reuseFromOtherOrientation("home", O::landscape));
    const auto second = f.shown().findTab("home")->landscape;
    EXPECT_NE(second.widgets[0].id, first.widgets[0].id);
    EXPECT_EQ(second.widgets[0].logicalId, "shared");
}

TEST(DashboardDisplayCurrencies, CollectedNormalisedAndSorted) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime());
    // Appends one widget per given value to a tab's layout and swaps the result into ws. Tab and
    // layout are copies, so replacing ws at the end does not pull them away. JSON values let a
    // call mix text, null and numbers.
    auto put = [&](const char* tabId, O o, std::initializer_list<DashboardJson> currencies) {
        auto tab = *ws.findTab(tabId);
        auto layout = tab.layout(o);
        int i = 0;
        for (const auto& c : currencies) {
            DashboardWidgetInstance w;
            w.id = std::string(tabId) + intText(i++);
            w.props["displayCurrency"] = c;
            layout.widgets.push_back(w);
        }
        ws = ws.withTab(tab.updateLayout(o, layout), DateTime());
    };
    EXPECT_TRUE(collectDashboardDisplayCurrencies(ws).empty());
    // Only eur counts here; null, empty and blank values are skipped.
    put("home", O::portrait, {"eur", nullptr, "", "  "});
    // EUR repeats the eur above once case is ignored, usd is trimmed, GBp becomes GBP and ZAc
    // becomes ZAR. The values 12, EURO, US$ and the number 5 are dropped. The result is sorted,
    // not kept in widget order.
    put("custom2", O::landscape, {"EUR", " usd ", "GBp", "12", "EURO", "US$", "ZAc", 5});
    EXPECT_EQ(collectDashboardDisplayCurrencies(ws), (std::vector<std::string>{"EUR", "GBP", "USD", "ZAR"}));
}

TEST_F(DashboardWorkspaceControllerTest, DisplayCurrenciesPublishOnlyWhenTheListChanges) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime());
    f.storeBefore("dashboard_workspace_v1", ws.encode());
    int notified = 0;
    // The subscription is held in sub so that it lasts through the test and every publication is
    // counted.
    auto sub = f.container().listen(displayCurrenciesProvider, [&](const auto&, const auto&) { ++notified; });
    f.controller();
    // Lets the publication deferred by the controller's build run before the count is checked.
    f.pump();
    EXPECT_EQ(notified, 0);  // the initial empty list is no change

    const auto first = f.controller()->addWidget(
        newWidget("home", O::portrait, kSmallKind, DashboardWidgetSize::small, {{"displayCurrency", "eur"}}));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(f.container().read(displayCurrenciesProvider), (std::vector<std::string>{"EUR"}));
    // Brings in the same currency on another tab and in the other orientation. The collected list
    // is still just EUR, so listeners are not told again.
    const auto second = f.controller()->addWidget(
        newWidget("custom1", O::landscape, kSmallKind, DashboardWidgetSize::small, {{"displayCurrency", "EUR"}}));
    EXPECT_EQ(notified, 1);
    // The custom1 widget still uses EUR, so removing this one changes nothing for listeners. Only
    // removing the last user empties the list and notifies a second time.
    f.controller()->removeWidget(O::portrait, "home", first);
    EXPECT_EQ(notified, 1);
    f.controller()->removeWidget(O::landscape, "custom1", second);
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(f.container().read(displayCurrenciesProvider).empty());
}

TEST(DashboardDisplayCurrenciesLoad, TheStoredWorkspacePublishesAfterItsBuild) {
    DashboardFixture f;
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime());
    auto tab = *ws.findTab("custom3");
    DashboardWidgetInstance w;
    w.id = "w";
    w.props["displayCurrency"] = "jpy";
    tab.landscape.widgets.push_back(w);
    f.storeBefore("dashboard_workspace_v1", ws.withTab(tab, DateTime()).encode());
    f.controller();
    EXPECT_TRUE(f.container().read(displayCurrenciesProvider).empty());  // deferred past the build
    // Runs the event loop until the currency list is filled, and fails the check if that does not
    // happen within the limit.
    EXPECT_TRUE(f.pump([&] { return !f.container().read(displayCurrenciesProvider).empty(); }, 2000));
    EXPECT_EQ(f.container().read(displayCurrenciesProvider), (std::vector<std::string>{"JPY"}));
}

class DashboardApplyTemplateTest : public ::testing::Test {
protected:
    // Applies a template with the real widget registry and returns the orientations that were
    // filled. The holdings template and custom1 are the defaults.
    std::vector<O> apply(std::vector<O> orientations, const std::string& tab = "custom1",
                         const DashboardTemplateDefinition& t = holdingsDashboardTemplate()) {
        return f.controller()->applyTemplate(orientations, dashboardWidgetRegistry(), tab, t);
    }
    DashboardFixture f;
};

TEST_F(DashboardApplyTemplateTest, BothOrientationsShareOneTargetGroupPerTypeAndGrouping) {
    EXPECT_EQ(apply({O::portrait, O::landscape}), (std::vector<O>{O::portrait, O::landscape}));
    // This copy stays at the first application; tab, p and l refer into it. That is why p[0] can
    // still be compared after the template is applied a second time below.
    const auto ws = f.shown();
    // Filling both orientations is a single commit.
    EXPECT_EQ(ws.revision, 1);
    const auto& tab = *ws.findTab("custom1");
    ASSERT_EQ(tab.portrait.widgets.size(), 6u);
    ASSERT_EQ(tab.landscape.widgets.size(), 13u);
    EXPECT_TRUE(tab.portrait.configured);
    EXPECT_FALSE(tab.landscape.invalid);

    const auto& p = tab.portrait.widgets;
    const auto& l = tab.landscape.widgets;
    // Parsing yields nothing for a logical id that is not a target group, so this helper may be
    // used only on widgets known to have one.
    const auto group = [](const DashboardWidgetInstance& w) { return parseWidgetTargetGroupId(*w.logicalId); };
    // holdings detail: portrait #1 and landscape #3; holdings P/L: portrait #6 and landscape #9
    EXPECT_EQ(p[0].logicalId, l[2].logicalId);
    EXPECT_EQ(group(p[0])->type, "holdings_detail");
    EXPECT_EQ(p[5].logicalId, l[8].logicalId);
    EXPECT_EQ(group(p[5])->type, "holdings_pnl");
    EXPECT_NE(p[0].logicalId, p[5].logicalId);
    // weight by asset shared with landscape (12, 0); by account and by risk each their own
    EXPECT_EQ(p[1].logicalId, l[3].logicalId);
    // The grouping belongs to the target group, so weight widgets share one only when type and
    // grouping both match: by asset across orientations, but by account and by risk apart.
    EXPECT_EQ(group(p[1])->grouping, HoldingsWeightGrouping::asset);
    EXPECT_EQ(group(l[6])->grouping, HoldingsWeightGrouping::account);
    EXPECT_EQ(group(l[9])->grouping, HoldingsWeightGrouping::risk);
    EXPECT_NE(l[6].logicalId, l[9].logicalId);
    EXPECT_NE(group(l[6])->uniqueId, group(p[1])->uniqueId);
    // every other widget keeps its own id
    for (const auto* layout : {&p, &l})
        for (const auto& w : *layout) {
            if (!parseWidgetTargetGroupId(*w.logicalId)) {
                EXPECT_EQ(w.logicalId, w.id) << w.type;
            }
            EXPECT_EQ(w.updatedAt, f.clock->nowUtc());
        }
    EXPECT_EQ(l[2].size, "large");
    EXPECT_EQ(std::make_pair(l[3].x, l[3].y), std::make_pair(std::int64_t{12}, std::int64_t{0}));
    // Compares the exact text, which fixes the order of the keys, the limit as a decimal number
    // and the currency as an explicit null.
    EXPECT_EQ(dashboardJsonText(p[2].props),
              R"({"showTitle":false,"charts":["net_worth","limit"],"limitAmount":250000.0,"displayCurrency":null})");
    EXPECT_EQ(f.storedWorkspace()->findTab("custom1")->landscape, tab.landscape);

    // Applied again: every id new, the first application gone.
    const auto firstIds = p[0].id + *p[0].logicalId;
    apply({O::portrait, O::landscape});
    const auto again = *f.shown().findTab("custom1");
    EXPECT_EQ(again.portrait.widgets.size(), 6u);
    EXPECT_NE(again.portrait.widgets[0].id + *again.portrait.widgets[0].logicalId, firstIds);
    EXPECT_EQ(again.portrait.find(p[0].id), nullptr);
}

TEST_F(DashboardApplyTemplateTest, OneOrientationLeavesTheRestAndNoOrientationChangesNothing) {
    const auto before = f.shown();
    // An empty list of orientations commits nothing, so the store does not even receive the
    // defaults.
    EXPECT_TRUE(apply({}).empty());
    EXPECT_EQ(f.shown(), before);
    EXPECT_FALSE(f.store->contains("dashboard_workspace_v1"));

    f.controller()->updateTabMeta(2, true, "star", "Mine", O::portrait);
    const auto captioned = *f.shown().findTab("custom2");
    // Landscape is named twice but is filled and reported once. The caption change was revision 1
    // and this is revision 2; portrait and both captions stay as they were.
    EXPECT_EQ(apply({O::landscape, O::landscape}, "custom2", pnlDashboardTemplate()), (std::vector<O>{O::landscape}));
    const auto tab = *f.shown().findTab("custom2");
    EXPECT_EQ(tab.portrait, captioned.portrait);
    EXPECT_EQ(tab.portraitMeta, captioned.portraitMeta);
    EXPECT_EQ(tab.landscapeMeta, captioned.landscapeMeta);
    ASSERT_EQ(tab.landscape.widgets.size(), 8u);
    for (const auto& w : tab.landscape.widgets) EXPECT_EQ(w.logicalId, w.id);  // the P&L template has no groups
    EXPECT_EQ(f.shown().findTab("home")->portrait, before.findTab("home")->portrait);
    EXPECT_EQ(f.shown().revision, 2);

    EXPECT_THROW(apply({O::portrait}, "custom9"), std::logic_error);
    EXPECT_EQ(f.shown().revision, 2);
}

TEST_F(DashboardApplyTemplateTest, UnknownKindsAreLeftOutAndUnsupportedSizesFallBack) {
    // Edits its own copy of the template, leaving the original as it is.
    auto t = holdingsDashboardTemplate();
    t.portrait[0].widgetType = "no_such_kind";
    t.portrait[1].size = DashboardWidgetSize::large;  // weight takes small or medium
    apply({O::portrait}, "home", t);
    const auto widgets = f.shown().findTab("home")->portrait.widgets;
    // The template has six portrait entries. The first has an unknown kind and is skipped, so five
    // remain and the weight entry moves up to index 0.
    ASSERT_EQ(widgets.size(), 5u);
    EXPECT_EQ(widgets[0].type, "holdings_weight");
    EXPECT_EQ(widgets[0].size, "small");
    // Changing an applied widget's props leaves the template alone.
    EXPECT_EQ(t.portrait[1].props["grouping"], "asset");
}

}  // namespace
}  // namespace qv
