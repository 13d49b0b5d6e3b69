/*
 * Checks the custom tab model against a dashboard fixture, from stored workspace to labels and
 * back through the controller to the mirrored preference. The fixture class supplies an English
 * localization scope on a host widget and reads the model afresh through the provider on each call
 * to tabs(). A separate test pins the JSON text of the defaults without a workspace.
 */
#include "app/shell/nav_custom_tabs.h"

#include "app/shell/nav_icon_registry.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "support/dashboard_fixture.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace qv {
namespace {

using O = DashboardOrientation;

class NavCustomTabsWorkspace : public ::testing::Test {
protected:
    NavCustomTabsWorkspace() {
        // The scope is tied to the host widget, which is where t() looks the texts up.
        new l10n::LocalizationsScope(&host, l10n::Locale(u"en"), AppLocalizations::localizationsDelegates());
    }
    const AppLocalizations& t() { return AppLocalizations::of(&host); }
    NavCustomTabs tabs() { return f.container().read(navCustomTabsProvider); }
    QWidget host;
    testing::DashboardFixture f;
};

TEST_F(NavCustomTabsWorkspace, ReadFromTheWorkspaceTabs) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime());
    ws.tabs.erase(ws.tabs.begin() + 2);  // no custom2
    auto custom1 = *ws.findTab("custom1");
    custom1.portraitMeta.icon = "no-such-icon";
    custom1.landscapeMeta.label = "Watch";
    custom1.landscapeMeta.icon = "wallet";
    custom1.landscapeMeta.enabled = false;
    // The edited workspace has to be stored before the first tabs() call, since that call reads
    // the provider.
    f.storeBefore("dashboard_workspace_v1", ws.withTab(custom1, DateTime()).encode());

    const auto model = tabs();
    ASSERT_EQ(model.tabs.size(), 3u);
    // The unknown portrait icon falls back to slot 1's default, while the registered "wallet" in
    // landscape is kept.
    EXPECT_EQ(model.tab(1).portrait, (NavCustomTabMeta{true, "", "grid"}));
    EXPECT_EQ(model.tab(1).landscape, (NavCustomTabMeta{false, "Watch", "wallet"}));
    // The erased tab still appears in the model, disabled in both orientations and with slot 2's
    // default icon.
    EXPECT_EQ(model.tab(2).portrait, (NavCustomTabMeta{false, "", "star"}));
    EXPECT_EQ(model.tab(2).landscape, (NavCustomTabMeta{false, "", "star"}));
    EXPECT_EQ(navIconFor("no-such-icon"), navIconFor("grid"));
    // Slots 1 and 3 remain. Slot 1 was disabled only in landscape, so it still counts in portrait.
    EXPECT_EQ(model.enabledTabs(O::portrait).size(), 2u);

    EXPECT_EQ(dashboardTabLabel(t(), model, "home", O::portrait), "Dashboard");
    EXPECT_EQ(dashboardTabLabel(t(), model, "custom1", O::landscape), "Watch");
    EXPECT_EQ(dashboardTabLabel(t(), model, "custom3", O::portrait), "Custom 3");
    // Each id misses the pattern in its own way: a digit out of range, a letter for the digit, no
    // digit, another word, and one digit too many.
    for (const std::string id : {"custom4", "customA", "custom", "other", "custom10"})
        EXPECT_EQ(dashboardTabLabel(t(), model, id, O::portrait), QString::fromStdString(id));
}

TEST_F(NavCustomTabsWorkspace, ChangesGoThroughTheWorkspaceAndTheMirror) {
    NavCustomTabsController controller(f.container());
    // The spaces are trimmed to an empty label, so the default name shows again, while the icon
    // change is kept.
    controller.updateTab(1, O::portrait, "   ", "star");
    EXPECT_EQ(tabs().tab(1).portrait, (NavCustomTabMeta{true, "", "star"}));
    EXPECT_EQ(navCustomTabLabel(t(), tabs().tab(1), O::portrait), "Custom 1");

    controller.setEnabled(2, O::landscape, false);
    const auto model = tabs();
    EXPECT_TRUE(model.tab(2).portrait.enabled);
    EXPECT_FALSE(model.tab(2).landscape.enabled);
    EXPECT_EQ(f.shown().revision, 2);
    EXPECT_FALSE(f.shown().findTab("custom2")->landscapeMeta.enabled);
    // The second write stores the whole model, so the icon set by the first call is still in the
    // text.
    EXPECT_EQ(f.store->getString("nav_custom_tabs"),
              R"([{"portrait":{"enabled":true,"label":"","icon":"star"},"landscape":{"enabled":true,"label":"","icon":"grid"}},)"
              R"({"portrait":{"enabled":true,"label":"","icon":"star"},"landscape":{"enabled":false,"label":"","icon":"star"}},)"
              R"({"portrait":{"enabled":true,"label":"","icon":"bookmark"},"landscape":{"enabled":true,"label":"","icon":"bookmark"}}])");

    // A failed workspace commit leaves the mirror alone.
    const auto mirror = f.store->getString("nav_custom_tabs");
    // Looking up slot 4 does not fail by itself, because tab() answers with blank settings; the
    // exception comes from the workspace write, ahead of the mirror.
    EXPECT_THROW(controller.setEnabled(4, O::portrait, false), std::logic_error);
    EXPECT_EQ(f.store->getString("nav_custom_tabs"), mirror);
}

// Compares the exact text, so a change in key order or spacing fails here as well as a change in
// values.
TEST(NavCustomTabsMirror, DefaultsText) {
    EXPECT_EQ(NavCustomTabs::defaults().toJsonString(),
              R"([{"portrait":{"enabled":true,"label":"","icon":"grid"},"landscape":{"enabled":true,"label":"","icon":"grid"}},)"
              R"({"portrait":{"enabled":true,"label":"","icon":"star"},"landscape":{"enabled":true,"label":"","icon":"star"}},)"
              R"({"portrait":{"enabled":true,"label":"","icon":"bookmark"},"landscape":{"enabled":true,"label":"","icon":"bookmark"}}])");
}

}  // namespace
}  // namespace qv
