// The accounts, platforms and portfolios pages over the real start-up, on a data directory of their own.

#include "app/app.h"
#include "app/app_layers.h"
#include "app/bootstrap.h"
#include "app/router/app_router.h"
#include "app/theme/system_brightness.h"
#include "core/config/app_env.h"
#include "core/exposure/feature_exposure.h"
#include "core/logging/log_pipeline.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/pin_dialog.h"
#include "features/settings/domain/developer_access_code.h"
#include "features/settings/presentation/developer_options_page.h"
#include "features/settings/presentation/developer_pin_dialog.h"
#include "features/settings/presentation/settings_page.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/app_lock_controller.h"
#include "l10n/locale.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/developer_access.h"
#include "support/in_memory_secure_store.h"
#include "support/screens.h"
#include "support/started_app_fixture.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::waitUntil;

class SettingsListsFlowTest : public testing::StartedAppTest {
protected:
    static ListRow* row(QWidget* page, const char* name, const QString& title) {
        for (auto* r : page->findChildren<ListRow*>(name))
            if (r->title() == title) return r;
        return nullptr;
    }
    static void choose(ListRow* r, const QString& entry) {
        QMenu* menu = r->findChild<PopupMenuButton*>()->openMenu();
        for (QAction* a : menu->actions())
            if (a->text() == entry) a->trigger();
        menu->close();
    }
};

TEST_F(SettingsListsFlowTest, PlatformAccountAndPortfolioMadeOnThePagesOutliveARestart) {
    start();
    container->read(featureExposureProvider.notifier())->setCategory(FeatureCategory::experimental, true);

    // A platform, through its form.
    QWidget* platformsPage = go("/settings/platforms", "PlatformsPage");
    ASSERT_NE(platformsPage, nullptr);
    QTest::mouseClick(platformsPage->findChild<QPushButton*>("platformsAddButton"), Qt::LeftButton);
    AppDialog* form = openDialog();
    ASSERT_NE(form, nullptr);
    form->findChild<FormTextField*>("platformName")->setText("Alpha Broker");
    QTest::mouseClick(form->findChild<QPushButton*>("platformSave"), Qt::LeftButton);
    ASSERT_TRUE(dialogsClosed());
    ASSERT_TRUE(waitUntil([&] { return row(platformsPage, "platformRow", "Alpha Broker") != nullptr; }));

    // An account on it, through the account form.
    QWidget* accountsPage = go("/settings/accounts", "AccountsPage");
    ASSERT_NE(accountsPage, nullptr);
    QTest::mouseClick(accountsPage->findChild<QPushButton*>("accountsAddButton"), Qt::LeftButton);
    form = openDialog();
    ASSERT_NE(form, nullptr);
    auto* platformChoice = form->findChild<LabelledDropdown*>("accountPlatform");
    ASSERT_TRUE(waitUntil([&] { return platformChoice->count() == 2; }));
    emit platformChoice->combo()->activated(1);
    form->findChild<FormTextField*>("accountName")->setText("Brokerage");
    QTest::mouseClick(form->findChild<QPushButton*>("accountSave"), Qt::LeftButton);
    ASSERT_TRUE(dialogsClosed());
    ASSERT_TRUE(waitUntil([&] { return row(accountsPage, "accountRow", "Brokerage") != nullptr; }));
    EXPECT_EQ(row(accountsPage, "accountRow", "Brokerage")->subtitle(), "Alpha Broker · Securities · USD · Weighted average");

    // Archive (confirmed), then restore from the archived list.
    choose(row(accountsPage, "accountRow", "Brokerage"), "Archive");
    AppDialog* confirm = openDialog();
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->findChild<QPushButton*>("confirmDialogConfirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return row(accountsPage, "accountRow", "Brokerage") == nullptr; }));
    // From here on buttons are pressed directly: the pop-up menu took the offscreen window's activation, and an
    // inactive window is covered by the lock gate's privacy screen, which would take the mouse.
    accountsPage->findChild<QToolButton*>("accountsArchivedToggle")->click();
    ASSERT_TRUE(waitUntil([&] { return row(accountsPage, "accountRow", "Brokerage") != nullptr; }));
    choose(row(accountsPage, "accountRow", "Brokerage"), "Restore");
    ASSERT_TRUE(waitUntil([&] {
        auto* r = row(accountsPage, "accountRow", "Brokerage");
        return r && !r->subtitle().contains("Archived");
    }));

    // A portfolio, next to the default one the page makes.
    QWidget* portfoliosPage = go("/settings/portfolios", "PortfoliosPage");
    ASSERT_NE(portfoliosPage, nullptr);
    ASSERT_TRUE(waitUntil([&] { return portfoliosPage->findChildren<ListRow*>("portfolioRow").size() == 1; }));
    portfoliosPage->findChild<QPushButton*>("portfoliosAddButton")->click();
    form = openDialog();
    ASSERT_NE(form, nullptr);
    form->findChild<FormTextField*>("portfolioName")->setText("Growth");
    form->findChild<QPushButton*>("portfolioSave")->click();
    ASSERT_TRUE(waitUntil([&] { return row(portfoliosPage, "portfolioRow", "Growth") != nullptr; }));
    stop();

    // A new start on the same directory lists them all.
    start();
    accountsPage = go("/settings/accounts", "AccountsPage");
    ASSERT_NE(accountsPage, nullptr);
    ASSERT_TRUE(waitUntil([&] { return row(accountsPage, "accountRow", "Brokerage") != nullptr; }));
    EXPECT_EQ(row(accountsPage, "accountRow", "Brokerage")->subtitle(), "Alpha Broker · Securities · USD · Weighted average");
    platformsPage = go("/settings/platforms", "PlatformsPage");  // the feature setting was kept too
    ASSERT_NE(platformsPage, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        auto* r = row(platformsPage, "platformRow", "Alpha Broker");
        return r && r->subtitle() == "Broker · 1 Accounts";
    }));
    portfoliosPage = go("/settings/portfolios", "PortfoliosPage");
    ASSERT_NE(portfoliosPage, nullptr);
    ASSERT_TRUE(waitUntil([&] { return portfoliosPage->findChildren<ListRow*>("portfolioRow").size() == 2; }));
    EXPECT_NE(row(portfoliosPage, "portfolioRow", "Growth"), nullptr);
    EXPECT_FALSE(test::saveScreen(window.get(), "settings_lists_flow_portfolios_light").isEmpty());
}

// From the settings page a user reaches the finance pages, changes the theme, turns the app lock on and, through
// the developer access dialog, the logging controls, the quote list, the quote import, the profiles and the
// health center.
TEST_F(SettingsListsFlowTest, SettingsPageLeadsToEveryBuiltSettingsPage) {
    start();
    container->read(featureExposureProvider.notifier())->setCategory(FeatureCategory::experimental, true);
    auto router = container->read(routerProvider);
    auto* settings = static_cast<SettingsPage*>(go("/settings", "SettingsPage"));
    ASSERT_NE(settings, nullptr);
    auto current = [&] {
        auto* view = window->findChild<RouterView*>();
        return view ? view->currentPage() : nullptr;
    };
    // Opens the row's page, then closes it. The settings routes live on the settings branch, so a page pushed
    // from the developer options closes onto the settings page; the developer options are opened again.
    auto opens = [&](QWidget*& from, const char* rowName, const char* target, const char* back) {
        emit static_cast<ListRow*>(from->findChild<ListRow*>(rowName))->clicked();
        const bool shown = waitUntil([&] { return current() && current()->objectName() == target; });
        router->pop();
        if (std::string(back) != "/settings") {
            router->go(back);
            const QString name = from->objectName();
            waitUntil([&] { return current() && current() != from && current()->objectName() == name; });
            from = current();
        }
        return shown && waitUntil([&] { return current() == from; });
    };
    QWidget* settingsPage = settings;
    EXPECT_TRUE(opens(settingsPage, "settingsAccountsRow", "AccountsPage", "/settings"));
    EXPECT_TRUE(opens(settingsPage, "settingsPortfoliosRow", "PortfoliosPage", "/settings"));
    ASSERT_TRUE(waitUntil([&] { return settings->row("settingsPlatformsRow")->isVisibleTo(settings); }));
    EXPECT_TRUE(opens(settingsPage, "settingsPlatformsRow", "PlatformsPage", "/settings"));

    // Theme: dark, through the picker.
    emit settings->row("settingsThemeRow")->clicked();
    AppDialog* picker = openDialog();
    ASSERT_NE(picker, nullptr);
    picker->findChildren<QPushButton*>("selectionOption")[2]->click();
    ASSERT_TRUE(waitUntil([&] { return container->read(themeModeControllerProvider) == ThemeMode::dark; }));

    // App lock: on with a PIN typed twice.
    settings->findChild<CompactSwitch*>("settingsAppLockRowSwitch")->click();
    PinDialog* pin = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (pin = window->findChild<PinDialog*>()) != nullptr; }));
    pin->pinField()->setText("246810");
    pin->confirmField()->setText("246810");
    pin->submit();
    ASSERT_TRUE(waitUntil([&] { return container->read(appLockControllerProvider).enabled; }));
    ASSERT_TRUE(waitUntil([&] { return settings->row("settingsLockNowRow")->isVisibleTo(settings); }));

    // Seven taps on the version row, the code, and the developer options.
    for (int i = 0; i < 7; ++i) emit settings->row("settingsVersionRow")->clicked();
    AppDialog* access = openDialog();
    ASSERT_NE(access, nullptr);
    ASSERT_NO_FATAL_FAILURE(testing::enterDeveloperAccessCode(access));
    ASSERT_TRUE(waitUntil([&] { return current() && current()->objectName() == "DeveloperOptionsPage"; }));
    QWidget* developer = current();
    EXPECT_EQ(router->currentLocation().toString(), "/developer");
    EXPECT_TRUE(opens(developer, "settingsLogOpenPanelRow", "LogsPage", "/developer"));
    EXPECT_TRUE(opens(developer, "diagnosticsQuotesRow", "QuoteListPage", "/developer"));
    EXPECT_TRUE(opens(developer, "diagnosticsQuoteImportRow", "QuoteImportPage", "/developer"));
    EXPECT_TRUE(opens(developer, "diagnosticsProfilesRow", "ProfilesPage", "/developer"));
    EXPECT_TRUE(opens(developer, "diagnosticsHealthRow", "HealthPage", "/developer"));
}

}  // namespace
}  // namespace qv
