/*
 * Runs the whole application widget over the real route table and checks that its texts follow the
 * language setting. The fixture stores Chinese before the app exists while the desktop reports
 * English, so Chinese on screen can only come from the stored setting. The tests then change the
 * setting, once through the controller and once through the settings page's dialog, let the event
 * queue drain with settle(), and compare what the widgets show with the generated texts of the
 * expected language.
 */
#include "app/app.h"
#include "app/router/app_router.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <memory>

#include "app/theme/system_brightness.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/list_row.h"
#include "features/settings/presentation/settings_page.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/database/database_providers.h"
#include "support/app_lock_fixture.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/screens.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Several rounds are needed because handling one event can post more. Deferred deletions are sent
// by hand: outside a running event loop processEvents() leaves objects passed to deleteLater()
// alive, and a later findChild could still return a replaced page.
void settle() {
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The real route table in the root view, started with a stored language the desktop does not speak.
class AppRouterLanguageTest : public ::testing::Test {
protected:
    // The initializers depend on the declaration order of the members: overrides() reads lockEnv
    // and database, so both must stay declared above container. app comes last and is destroyed
    // first, while the container, brightness and router it was given still exist.
    AppRouterLanguageTest()
        : container(overrides()), brightness(nullptr, false), router(appRouterConfig([] { return RouteAccess{}; })) {
        container.read(localeControllerProvider.notifier())->setMode(AppLocaleMode::simplifiedChinese);
        app = std::make_unique<QuenvalApp>(
            &container, QuenvalApp::Options{[] { return QList<l10n::Locale>{l10n::Locale(u"en", u"US")}; }, &brightness});
        app->setRouterContent(new RouterView(router));
        app->resize(1280, 820);
        app->show();
        settle();
    }

    // The dashboard's title and the tooltip of its add action (taken while the page is built).
    std::pair<QString, QString> dashboardTexts() const {
        // A missing widget yields a bracketed text rather than a crash, so the failed comparison
        // names the part that was not found.
        QWidget* page = app->findChild<QWidget*>("DashboardHomePage");
        if (!page || !page->isVisible()) return {"<no dashboard>", {}};
        auto* frame = page->findChild<AppPage*>();
        auto* add = page->findChild<QToolButton*>("DashboardAddWidget");
        return {frame ? frame->title() : "<no app bar>", add ? add->toolTip() : "<no add action>"};
    }

    static std::pair<QString, QString> expected(const char16_t* language) {
        const auto l = lookupAppLocalizations(l10n::Locale(language));
        return {l->experimentalModuleDashboard(), l->dashboardWidgetEditorAdd()};
    }

    std::vector<ProviderOverride> overrides() {
        auto list = lockEnv.overrides();
        list.push_back(databaseStateProvider.overrideWithValue(database));
        return list;
    }

    testing::AppLockEnvironment lockEnv;
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("language.sqlite"));
    ProviderContainer container;
    SystemBrightness brightness;
    Router router;
    std::unique_ptr<QuenvalApp> app;
};

TEST_F(AppRouterLanguageTest, TheDashboardStartsInTheStoredLanguageAndFollowsASwitch) {
    ASSERT_EQ(router.currentLocation().toString(), "/");
    EXPECT_EQ(dashboardTexts(), expected(u"zh"));

    container.read(localeControllerProvider.notifier())->setMode(AppLocaleMode::german);
    settle();
    EXPECT_EQ(router.currentLocation().toString(), "/");
    EXPECT_EQ(dashboardTexts(), expected(u"de"));
    EXPECT_FALSE(test::saveScreen(app.get(), "app_language_dashboard_de").isEmpty());
}

// The way a user switches: the settings page's language picker. The page and the confirmation are
// in the chosen language at once.
TEST_F(AppRouterLanguageTest, PickingALanguageReTextsTheSettingsPageAndConfirmsInIt) {
    router.go("/settings");
    settle();
    auto* page = app->findChild<SettingsPage*>();
    ASSERT_NE(page, nullptr);
    const auto zh = lookupAppLocalizations(l10n::Locale(u"zh"));
    const auto de = lookupAppLocalizations(l10n::Locale(u"de"));
    EXPECT_EQ(page->row("settingsLanguageRow")->title(), zh->settingsLanguage());
    // Scrolled down to the language row, as a user is when picking: the new page opens there too.
    auto* list = page->findChild<QScrollArea*>("settingsList");
    ASSERT_NE(list, nullptr);
    list->ensureWidgetVisible(page->row("settingsLanguageRow"));
    settle();
    // The offset must be above zero, or the comparison after the switch would also pass for a page
    // that simply opens at the top.
    const int offset = list->verticalScrollBar()->value();
    EXPECT_GT(offset, 0);

    emit page->row("settingsLanguageRow")->clicked();
    AppDialog* picker = test::openDialog(*app);
    ASSERT_NE(picker, nullptr);
    QPushButton* german = nullptr;
    // The picker is still in Chinese at this point, so the German entry is found by its Chinese
    // label. Without a match the pointer stays null and the test stops before the click.
    for (QPushButton* option : picker->findChildren<QPushButton*>("selectionOption"))
        if (option->text().contains(localeModeLabel(*zh, AppLocaleMode::german))) german = option;
    ASSERT_NE(german, nullptr);
    german->click();
    settle();

    ASSERT_EQ(app->localizationsScope()->locale().toString(), "de");
    // The page is looked up again instead of reusing the earlier pointer, since the switch puts a
    // new page in place and settle() may have deleted the old one.
    auto* shown = app->findChild<SettingsPage*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->row("settingsLanguageRow")->title(), de->settingsLanguage());
    EXPECT_EQ(shown->row("settingsLanguageRow")->subtitle(), localeModeLabel(*de, AppLocaleMode::german));
    auto* newList = shown->findChild<QScrollArea*>("settingsList");
    ASSERT_NE(newList, nullptr);
    EXPECT_EQ(newList->verticalScrollBar()->value(), offset);
    QWidget* bar = app->snackbarMessenger()->current();
    ASSERT_NE(bar, nullptr);
    QStringList texts;
    for (auto* label : bar->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(de->languageUpdated())) << texts.join('|').toStdString();
    EXPECT_FALSE(test::saveScreen(app.get(), "app_language_settings_de").isEmpty());
}

}  // namespace
}  // namespace qv
