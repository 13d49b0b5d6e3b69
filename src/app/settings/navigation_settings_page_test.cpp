/*
 * Drives the navigation settings page inside a themed host window and checks what the user sees
 * against what the dashboard state holds. A fixture seeds the store with one known workspace,
 * builds the page on top of it and records every location the page pushes. The tests then click,
 * type or resize, let pending events run, and read back both the widgets and the provider state.
 * The layout and label rules are checked first without the page. The page tests repeat their whole
 * scenario in light and dark with a new fixture, so changes made in one pass do not reach the
 * next.
 */
#include "app/settings/navigation_settings_page.h"

#include "app/shell/nav_custom_tabs.h"
#include "core/text/number_text.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/state/consumer_widget.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace qv {
namespace {

using NavO = DashboardOrientation;

// Builds a configured layout whose widgets differ only in id and position: navSettingsLayout(3)
// gives w0, w1 and w2 at y 0, 2 and 4. With 0 it would still count as configured, which is not the
// same as a default DashboardLayout.
DashboardLayout navSettingsLayout(int widgets) {
    DashboardLayout layout;
    layout.configured = true;
    for (int i = 0; i < widgets; ++i) {
        DashboardWidgetInstance w;
        w.id = "w" + intText(i);
        w.type = "data_overview";
        w.x = 0;
        w.y = i * 2;
        layout.widgets.push_back(w);
    }
    return layout;
}

// Home: 3 widgets in landscape, none configured in portrait; custom1: 2 widgets in portrait.
std::string navSettingsWorkspaceText() {
    // Tabs are copied out, changed and put back through withTab, which returns a workspace, so the
    // calls chain into encode. Only custom1's portrait caption and icon are set; its landscape
    // label stays empty, which later makes the row read "Custom 1" there instead of "Watch".
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime());
    auto home = *ws.findTab("home");
    home.portrait = DashboardLayout{};
    home.landscape = navSettingsLayout(3);
    auto custom1 = *ws.findTab("custom1");
    custom1.portrait = navSettingsLayout(2);
    custom1.landscape = DashboardLayout{};
    custom1.portraitMeta.label = "Watch";
    custom1.portraitMeta.icon = "wallet";
    return ws.withTab(home, DateTime()).withTab(custom1, DateTime()).encode();
}

// Looks only at the snackbar now on screen and needs one of its labels to match the text exactly.
// With no current snackbar the answer is false, so a missing message fails the expectation without
// a null access.
bool navSettingsSnackbarShows(test::ThemedHost& host, const QString& text) {
    if (!host.messenger()->current()) return false;
    for (auto* label : host.messenger()->current()->findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

// The order matters: the store is filled before the container is first used, and the container is
// attached to the host before the page is placed in it. The members' order matters too: dashboard
// is declared before host, so the host is destroyed first, while the container it was attached to
// still exists.
struct NavSettingsFixture {
    NavSettingsFixture(Brightness brightness, QSize size) : host(brightness, "en", size) {
        dashboard.storeBefore("dashboard_workspace_v1", navSettingsWorkspaceText());
        // The merge base gets the same text as the workspace, so nothing differs from the last
        // backup and the page starts in its backed-up state.
        dashboard.storeBefore("dashboard_merge_base_v1", navSettingsWorkspaceText());  // backed up
        ProviderScope::attach(&host, &dashboard.container());
        page = new NavigationSettingsPage([this](const std::string& to) { pushed.push_back(to); });
        host.setContent(page);
        host.show();
        test::drainEvents();
    }
    // Finds the row by object name at each call, so a test reads the row that exists now and not
    // one replaced by a rebuild. It gives null when no row has that name.
    ListRow* row(const QString& name) { return host.findChild<ListRow*>(name); }
    NavCustomTabs tabs() { return dashboard.container().read(navCustomTabsProvider); }
    AppDialog* dialog() { return host.findChild<AppDialog*>("DashboardReuseDialogHost"); }

    testing::DashboardFixture dashboard;
    test::ThemedHost host;
    NavigationSettingsPage* page = nullptr;
    std::vector<std::string> pushed;
};

TEST(NavigationSettingsPageTest, PureRules) {
    // The widths sit on both sides of each step. 311 / 52 gives 5, raised to 6; 364 / 52 is
    // exactly 7; 415 still gives 7 and 416 gives 8; 2000 would give 38 and is held at 8. Zero and
    // negative widths also end at 6.
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{
             {-5, 6}, {0, 6}, {311, 6}, {364, 7}, {415, 7}, {416, 8}, {440, 8}, {2000, 8}})
        EXPECT_EQ(navIconGridColumns(width), columns) << width;
    EXPECT_EQ(navOrientationForSize(1280, 820), NavO::landscape);
    // A square is not strictly wider than tall, so it counts as portrait.
    EXPECT_EQ(navOrientationForSize(800, 800), NavO::portrait);
    EXPECT_EQ(navOrientationForSize(600, 900), NavO::portrait);

    QWidget host;
    // A plain widget with a localization scope is enough here, since the status text needs only
    // the strings and a workspace.
    new l10n::LocalizationsScope(&host, l10n::Locale(u"en"), AppLocalizations::localizationsDelegates());
    const auto ws = *DashboardWorkspace::tryParse(navSettingsWorkspaceText());
    const AppLocalizations& l10n = AppLocalizations::of(&host);
    EXPECT_EQ(dashboardLayoutStatusText(l10n, ws, "home"), "Portrait Not configured · Landscape 3 widgets");
    EXPECT_EQ(dashboardLayoutStatusText(l10n, ws, "custom1"), "Portrait 2 widgets · Landscape Not configured");
    // The workspace has no custom9, so an unknown tab id must give a text and not fail.
    EXPECT_EQ(dashboardLayoutStatusText(l10n, ws, "custom9"), "Portrait Not configured · Landscape Not configured");
}

TEST(NavigationSettingsPageTest, RowsFollowTheOrientationAndTheBackupState) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        NavSettingsFixture f(b, QSize(700, 1000));
        EXPECT_EQ(f.page->orientation(), NavO::portrait);
        EXPECT_EQ(f.host.findChild<QLabel*>("navigationEditingOrientation")->text(), "Editing: Portrait");
        EXPECT_EQ(f.row("navigationHomeRow")->title(), "Dashboard");
        EXPECT_EQ(f.row("navigationHomeRow")->subtitle(), "Portrait Not configured · Landscape 3 widgets");
        EXPECT_EQ(f.row("navigationCustomTabRow1")->title(), "Watch");
        EXPECT_EQ(f.row("navigationCustomTabRow1")->subtitle(), "Portrait 2 widgets · Landscape Not configured");
        EXPECT_EQ(f.row("navigationCustomTabRow3")->title(), "Custom 3");
        EXPECT_EQ(f.row("navigationBackupRow")->subtitle(), "Dashboard layout is backed up to the cloud");
        f.host.save("navigation_settings_page_portrait");

        // A switch writes through the controller; the commit leaves a change not yet backed up.
        auto* toggle = f.row("navigationCustomTabRow2")->findChild<CompactSwitch*>("navigationTabEnabled");
        ASSERT_NE(toggle, nullptr);
        // The click below inverts the switch, so it has to start on for the expected result to be
        // off.
        ASSERT_TRUE(toggle->value());
        toggle->click();
        test::drainEvents();
        EXPECT_FALSE(f.tabs().tab(2).portrait.enabled);
        // The switch belongs to one orientation: turning the tab off in portrait leaves it on in
        // landscape.
        EXPECT_TRUE(f.tabs().tab(2).landscape.enabled);
        EXPECT_EQ(f.row("navigationBackupRow")->subtitle(), "Local changes are not backed up yet");
        // The notice is set directly, with no sync run. The local change from the switch is still
        // pending, so this also shows that a conflict takes precedence in the row's subtitle.
        f.dashboard.container().read(dashboardSyncNoticeProvider.notifier())
            ->set(DashboardSyncNotice{DashboardSyncNoticeKind::conflict, 4});
        test::drainEvents();
        EXPECT_EQ(f.row("navigationBackupRow")->subtitle(),
                  "Cloud dashboard settings conflict with this device. Review them before uploading.");
        // Return must activate a focused row just as a click would. Comparing the whole vector
        // also proves that nothing was pushed earlier and that this key press pushed once.
        f.row("navigationBackupRow")->setFocus();
        QTest::keyClick(f.row("navigationBackupRow"), Qt::Key_Return);
        EXPECT_EQ(f.pushed, std::vector<std::string>{"/settings/dashboard-sync"});

        // Turning the window on its side edits the other orientation.
        f.host.resize(1280, 820);
        test::drainEvents();
        EXPECT_EQ(f.page->orientation(), NavO::landscape);
        EXPECT_EQ(f.host.findChild<QLabel*>("navigationEditingOrientation")->text(), "Editing: Landscape");
        // The caption "Watch" is stored for portrait only, so the same slot falls back to its
        // default name in landscape.
        EXPECT_EQ(f.row("navigationCustomTabRow1")->title(), "Custom 1");
        f.host.save("navigation_settings_page_landscape");
    }
}

TEST(NavigationSettingsPageTest, EditorSavesTrimmedCappedLabelAndIconOrCancels) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        NavSettingsFixture f(b, QSize(1280, 820));
        ASSERT_EQ(f.page->orientation(), NavO::landscape);
        f.row("navigationCustomTabRow2")->findChild<QPushButton*>("navigationEditTab")->click();
        test::drainEvents();
        ASSERT_EQ(f.page->editedSlot(), std::optional<int>(2));
        auto* field = f.host.findChild<FormTextField*>("navTabLabelField");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->input()->placeholderText(), "Custom 2");
        QTest::keyClicks(field->input(), "  Long dividend list");
        // The two leading spaces count towards the limit: 2 + "Long" + 1 + "divid" is 12. Trimming
        // happens on saving, so the stored label is the 10 characters "Long divid".
        EXPECT_EQ(field->text(), "  Long divid");  // 12 characters at most
        auto* wallet = f.host.findChild<QAbstractButton*>("nav-icon-wallet");
        ASSERT_NE(wallet, nullptr);
        wallet->click();
        EXPECT_TRUE(wallet->isChecked());
        EXPECT_FALSE(f.host.findChild<QAbstractButton*>("nav-icon-star")->isChecked());
        EXPECT_EQ(f.tabs().tab(2).landscape.iconKey, "star");  // nothing saved before Save
        f.host.save("navigation_settings_page_editor");

        // A change from elsewhere does not reset what is being typed.
        NavCustomTabsController(f.dashboard.container()).setEnabled(3, NavO::landscape, false);
        test::drainEvents();
        EXPECT_EQ(f.host.findChild<FormTextField*>("navTabLabelField")->text(), "  Long divid");

        // The pointer was taken before the outside change, so this step relies on the editor
        // having kept the same field widget. Return in the field saves and closes, like the Save
        // button.
        QTest::keyClick(field->input(), Qt::Key_Return);
        test::drainEvents();
        EXPECT_EQ(f.page->editedSlot(), std::nullopt);
        EXPECT_EQ(f.host.findChild<FormTextField*>("navTabLabelField"), nullptr);
        EXPECT_EQ(f.tabs().tab(2).landscape, (NavCustomTabMeta{true, "Long divid", "wallet"}));
        // Saving in landscape leaves the portrait icon of the same slot as it was.
        EXPECT_EQ(f.tabs().tab(2).portrait.iconKey, "star");
        EXPECT_EQ(f.row("navigationCustomTabRow2")->title(), "Long divid");

        // An empty label shows the slot's name again; Escape closes without saving.
        emit f.row("navigationCustomTabRow2")->clicked();
        test::drainEvents();
        // Saving removed the earlier field, so the pointer has to be fetched again after each
        // reopening.
        field = f.host.findChild<FormTextField*>("navTabLabelField");
        field->input()->clear();
        f.host.findChild<QPushButton*>("navEditorSave")->click();
        test::drainEvents();
        EXPECT_EQ(f.tabs().tab(2).landscape.label, "");
        EXPECT_EQ(f.row("navigationCustomTabRow2")->title(), "Custom 2");
        // A real mouse press at a point inside the row, where the step before emitted the signal
        // itself; both must open the editor.
        QTest::mouseClick(f.row("navigationCustomTabRow1"), Qt::LeftButton, {}, QPoint(80, 20));
        test::drainEvents();
        field = f.host.findChild<FormTextField*>("navTabLabelField");
        QTest::keyClicks(field->input(), "X");
        QTest::keyClick(field->input(), Qt::Key_Escape);
        test::drainEvents();
        EXPECT_EQ(f.page->editedSlot(), std::nullopt);
        EXPECT_EQ(f.tabs().tab(1).landscape.label, "");

        // Rotating closes an open editor.
        f.page->openEditor(3);
        test::drainEvents();
        ASSERT_NE(f.host.findChild<FormTextField*>("navTabLabelField"), nullptr);
        f.host.resize(700, 1000);
        test::drainEvents();
        EXPECT_EQ(f.page->orientation(), NavO::portrait);
        EXPECT_EQ(f.page->editedSlot(), std::nullopt);
        EXPECT_EQ(f.host.findChild<FormTextField*>("navTabLabelField"), nullptr);
    }
}

TEST(NavigationSettingsPageTest, ReuseCopiesWidgetsOrOnlyThePageSettings) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        // The home tab has 0 widgets in portrait and 3 in landscape, so the copy shows up as a
        // change from 0 to 3.
        NavSettingsFixture f(b, QSize(700, 1000));  // portrait: home's landscape layout is the source
        f.host.findChild<QPushButton*>("dashboard-reuse-home")->click();
        test::drainEvents();
        ASSERT_NE(f.dialog(), nullptr);
        auto* confirm = f.dialog()->findChild<QPushButton*>("dashboardReuseConfirm");
        EXPECT_EQ(confirm->text(), "Overwrite and reuse");
        EXPECT_EQ(f.dialog()->findChild<QWidget*>("dashboard-reuse-row-source")->findChild<QLabel*>("reuseOrientation")->text(),
                  "Landscape");
        EXPECT_EQ(f.dialog()->findChild<QWidget*>("dashboard-reuse-row-source")->findChild<QLabel*>("reuseTitle")->toolTip(),
                  "Dashboard · 3 widgets");
        EXPECT_EQ(f.dialog()->findChild<QWidget*>("dashboard-reuse-row-target")->findChild<QLabel*>("reuseTitle")->toolTip(),
                  "Dashboard · 0 widgets");
        f.host.save("navigation_settings_page_reuse_dialog");
        QTest::keyClick(f.dialog(), Qt::Key_Escape);  // closing changes nothing
        test::drainEvents();
        EXPECT_EQ(f.dashboard.shown().findTab("home")->portrait.widgets.size(), 0u);

        f.host.findChild<QPushButton*>("dashboard-reuse-home")->click();
        test::drainEvents();
        // Return in the dialog confirms, while Escape above dismissed it. The landscape source
        // keeps its 3 widgets, as the row's subtitle shows afterwards.
        QTest::keyClick(f.dialog(), Qt::Key_Return);
        test::drainEvents();
        EXPECT_EQ(f.dashboard.shown().findTab("home")->portrait.widgets.size(), 3u);
        ASSERT_NE(f.host.messenger()->current(), nullptr);
        EXPECT_TRUE(navSettingsSnackbarShows(f.host, "Reused the Landscape dashboard configuration."));
        EXPECT_EQ(f.row("navigationHomeRow")->subtitle(), "Portrait 3 widgets · Landscape 3 widgets");
        // Clears the first message so that the next snackbar check cannot be looking at it.
        f.host.messenger()->hideCurrent();
        test::drainEvents();

        // custom1's landscape layout is not configured: only the caption comes over.
        f.host.findChild<QPushButton*>("dashboard-reuse-custom-1")->click();
        test::drainEvents();
        ASSERT_NE(f.dialog(), nullptr);
        EXPECT_EQ(f.dialog()->findChild<QPushButton*>("dashboardReuseConfirm")->text(), "Reuse page settings only");
        EXPECT_EQ(f.dialog()->findChild<QWidget*>("dashboard-reuse-row-source")->findChild<QLabel*>("reuseTitle")->toolTip(),
                  "Custom 1 · 0 widgets");
        f.dialog()->findChild<QPushButton*>("dashboardReuseConfirm")->click();
        test::drainEvents();
        EXPECT_TRUE(navSettingsSnackbarShows(f.host, "Reused the Landscape page settings."));
        const auto* custom1 = f.dashboard.shown().findTab("custom1");
        // An unconfigured source must not wipe the target: portrait keeps its own 2 widgets, while
        // the caption "Watch" gives way to the empty landscape label and the icon follows
        // landscape too.
        EXPECT_EQ(custom1->portrait.widgets.size(), 2u);
        EXPECT_EQ(custom1->portraitMeta.label, "");
        EXPECT_EQ(custom1->portraitMeta.icon, custom1->landscapeMeta.icon);
        EXPECT_EQ(f.row("navigationCustomTabRow1")->title(), "Custom 1");
    }
}

}  // namespace
}  // namespace qv
