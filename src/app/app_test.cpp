/*
 * Tests the root view from the outside: settings go in through providers or the desktop brightness
 * source, and the results are read from theme, locale, formatters, stacking and pixels. Most tests
 * share a fixture that replaces the appearance provider with a settable one and drains the event
 * loop after each change. One test keeps the real provider and drives it through preferences and a
 * database, and another builds the root inside a window already shown to check its first frame.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "app/app_appearance.h"
#include "app/theme/system_brightness.h"
#include "core/database/app_database.h"
#include "core/database/tables/app_kv.h"
#include "core/logging/app_logger.h"
#include "core/money/decimal.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "platform/database/database_providers.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/services/app_service_providers.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_toast.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/state_message.h"
#include "l10n/generated/app_localizations.h"
#include "core/formatting/finance_formatter.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"
#include "l10n/localizations_scope.h"
#include "platform/state/provider.h"
#include "support/database_fixture.h"
#include "support/screens.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Starts with the default appearance; a test replaces the whole value to change a setting.
inline const StateProvider<AppAppearance> testAppearance{"testAppearance", [](Ref&) { return AppAppearance{}; }};

// One pass may post work for the next, so a provider change gets several passes to reach the
// widgets.
void drainEvents() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

struct RootFixture {
    // The locale list is copied into the callback because the root asks for it again on each
    // apply, long after this parameter is gone.
    explicit RootFixture(QList<l10n::Locale> systemLocales = {l10n::Locale(u"en", u"US")})
        : container({appAppearanceProvider.overrideWith([](Ref& ref) { return ref.watch(testAppearance); })}),
          brightness(nullptr, false),
          app(&container, QuenvalApp::Options{[systemLocales] { return systemLocales; }, &brightness}) {
        app.resize(640, 480);
        app.show();
        drainEvents();
    }
    // Fields not named by the caller fall back to their defaults, because the value is replaced
    // and not merged.
    void set(AppAppearance appearance) {
        container.read(testAppearance.notifier())->set(appearance);
        drainEvents();
    }
    // The root is declared last and so destroyed first, while the container and brightness source
    // it uses still exist.
    ProviderContainer container;
    SystemBrightness brightness;
    QuenvalApp app;
};

TEST(QuenvalApp, FollowsThemeModeAndTheDesktopBrightness) {
    RootFixture f;
    EXPECT_EQ(f.app.effectiveBrightness(), Brightness::light);
    EXPECT_EQ(Theme::of(&f.app).background.rgba(), 0xFFF2F2F7u);

    f.set({.themeMode = ThemeMode::dark});
    EXPECT_EQ(f.app.effectiveBrightness(), Brightness::dark);
    // Read from the content layer, not the root, to show that the theme reaches the widgets
    // inside.
    EXPECT_EQ(Theme::of(f.app.contentLayer()).background.rgba(), 0xFF000000u);

    // "System" follows the desktop, also when it changes while the program runs.
    f.set({.themeMode = ThemeMode::system});
    EXPECT_EQ(f.app.effectiveBrightness(), Brightness::light);
    // No provider value changes here: the signal makes the root apply its stored appearance again.
    f.brightness.setBrightness(Brightness::dark);
    drainEvents();
    EXPECT_EQ(f.app.effectiveBrightness(), Brightness::dark);
    // An explicit choice wins over the desktop.
    f.set({.themeMode = ThemeMode::light});
    // The desktop is still dark at this point, so light can only come from the explicit choice.
    EXPECT_EQ(f.app.effectiveBrightness(), Brightness::light);

    // The theme mode is repeated because leaving it out would mean "system", which is dark by now
    // and has another red.
    f.set({.themeMode = ThemeMode::light, .convention = MarketColorConvention::redUpGreenDown});
    EXPECT_EQ(MarketColors::of(f.app.contentLayer()).up.rgba(), 0xFFFF3B30u);
}

TEST(QuenvalApp, CopiesPrivacyModeIntoTheFormatters) {
    RootFixture f;
    EXPECT_FALSE(privacyModeEnabled());
    f.set({.privacyMode = true});
    EXPECT_TRUE(privacyModeEnabled());
    // The formatters' switch lives outside the view, so it is turned off again before later tests
    // format amounts.
    f.set({.privacyMode = false});
    EXPECT_FALSE(privacyModeEnabled());
}

TEST(QuenvalApp, ResolvesTheLocaleFromTheChoiceOrTheDesktop) {
    RootFixture f({l10n::Locale::fromTag(u"zh-HK"), l10n::Locale(u"en")});
    // Hong Kong Chinese has to end at the traditional catalogue, zh_TW, and not fall through to
    // English, the second wish.
    EXPECT_EQ(f.app.localizationsScope()->locale().toString(), "zh_TW");
    f.set({.localeMode = AppLocaleMode::german});
    EXPECT_EQ(f.app.localizationsScope()->locale().toString(), "de");
    f.set({.localeMode = AppLocaleMode::simplifiedChinese});
    EXPECT_EQ(f.app.localizationsScope()->locale().toString(), "zh");
    f.set({.localeMode = AppLocaleMode::english});
    EXPECT_EQ(f.app.windowTitle(), "Quenvale");
    EXPECT_EQ(QuenvalApp::fixedLocale(AppLocaleMode::traditionalChinese)->toString(), "zh_TW");
    EXPECT_FALSE(QuenvalApp::fixedLocale(AppLocaleMode::system).has_value());
}

TEST(QuenvalApp, QtsOwnTextsFollowTheLanguage) {
    RootFixture f;
    f.set({.localeMode = AppLocaleMode::german});
    // Needs Qt's German base catalogue in the translations directory; without it the source text
    // would come back unchanged.
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), "&Undo");
    f.set({.localeMode = AppLocaleMode::english});
    // Going back to English must remove the German translator, or its text would remain.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), "&Undo");
}

TEST(QuenvalApp, RendersAPageInBothThemesAndInChinese) {
    // Two runs cover both themes and both scripts: light with English, dark with Chinese.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        RootFixture f;
        f.app.resize(900, 600);
        f.set({.themeMode = mode,
               .localeMode = mode == ThemeMode::dark ? AppLocaleMode::simplifiedChinese : AppLocaleMode::english});
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(16, 0, 16, 16);
        column->addWidget(new AppSectionHeader(mode == ThemeMode::dark ? "概览" : "Overview"));
        // Built after the appearance is set, because the formatted text and the colour below are
        // taken once and do not follow later changes.
        auto* amount = new QLabel(formatMoney(&f.app, Decimal("128430.5"), "USD"));
        amount->setProperty("textStyle", "headlineSmall");
        auto* change = new QLabel(formatMoney(&f.app, Decimal("1520.25"), "USD", {.signedValue = true}) + "  " +
                                  formatPercent(&f.app, 0.0120, {.decimalDigits = 2, .signedValue = true}));
        change->setStyleSheet(QString("color: %1;").arg(MarketColors::of(&f.app).up.name()));
        auto* card = new QWidget;
        card->setProperty("kitRole", "card");
        card->setAttribute(Qt::WA_StyledBackground);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(20, 16, 20, 16);
        cardLayout->addWidget(amount);
        cardLayout->addWidget(change);
        column->addWidget(card);
        column->addWidget(new EmptyState());
        // The root takes the page over, and the toast below uses it as its starting point, so it
        // must be installed first.
        f.app.setRouterContent(new AppPage(AppLocalizations::of(&f.app).appName(), body));
        AppToast::show(f.app.routerContent(), mode == ThemeMode::dark ? "已保存" : "Saved.");
        QTest::qWait(250);  // past the theme cross-fade
        EXPECT_FALSE(
            test::saveScreen(&f.app, mode == ThemeMode::dark ? "root_view_dark_zh" : "root_view_light").isEmpty());
    }
}

TEST(QuenvalApp, FollowsThePreferenceControllersAndTheSyncedSettings) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("q.sqlite"));
    auto store = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<PreferencesService> preferences{PreferencesService::create(store, AppLogger("test")).release()};
    // Only the preferences service and the database are replaced, so the real appearance provider
    // joins the values.
    ProviderContainer container{
        {preferencesServiceProvider.overrideWithValue(preferences), databaseStateProvider.overrideWithValue(database)}};
    SystemBrightness brightness(nullptr, false);
    QuenvalApp app(&container,
                   QuenvalApp::Options{[] { return QList<l10n::Locale>{l10n::Locale(u"en")}; }, &brightness});
    app.resize(400, 300);
    app.show();
    drainEvents();
    EXPECT_EQ(app.effectiveBrightness(), Brightness::light);

    container.read(themeModeControllerProvider.notifier())->setMode(ThemeMode::dark);
    container.read(localeControllerProvider.notifier())->setMode(AppLocaleMode::japanese);
    container.read(privacyModeControllerProvider)->setEnabled(true);
    // The colour convention comes from a database row, unlike the theme mode and language set
    // above.
    db::testing::await(database->run([](db::Executor& ex) {
        ex.upsert(AppKvCompanion::insert("ui.market_color_convention", "red_up_green_down"));
    }));
    // Both values arrive asynchronously, so the condition is polled, and each poll runs the event
    // loop to let them through. The expected red is the dark theme's; the light theme's is
    // 0xFFFF3B30.
    db::testing::waitUntil([&] {
        drainEvents();
        return privacyModeEnabled() && MarketColors::of(app.contentLayer()).up.rgba() == 0xFFFF453Au;
    });
    EXPECT_EQ(app.effectiveBrightness(), Brightness::dark);
    EXPECT_EQ(app.localizationsScope()->locale().toString(), "ja");
    EXPECT_TRUE(privacyModeEnabled());
    EXPECT_EQ(MarketColors::of(app.contentLayer()).up.rgba(), 0xFFFF453Au);
    // Turned off and waited for, so the formatters do not keep hiding amounts in later tests.
    container.read(privacyModeControllerProvider)->setEnabled(false);
    db::testing::waitUntil([&] {
        drainEvents();
        return !privacyModeEnabled();
    });
    EXPECT_FALSE(privacyModeEnabled());
}

TEST(QuenvalApp, LockGateAndMaintenanceOverlayCoverDialogsAndPages) {
    RootFixture f;
    auto* page = new QLabel("page");
    f.app.setRouterContent(page);
    auto* dialog = new QLabel("dialog");
    // In the 640 by 480 view this places the dialog at (100, 100) with a size of 440 by 280. The
    // centre (319, 239) lies inside it, while (10, 10) still hits the page.
    f.app.overlayHost()->insert(dialog,
                                [](const QRect& area, const QWidget&) { return area.adjusted(100, 100, -100, -100); });
    drainEvents();
    const QPoint centre = f.app.rect().center();
    // childAt returns the topmost visible child at a point, so it tells which layer covers the
    // others.
    EXPECT_EQ(f.app.childAt(centre), dialog);
    EXPECT_EQ(f.app.childAt(10, 10), page);

    auto* maintenance = new QLabel("maintenance");
    f.app.setMaintenanceOverlay(maintenance);
    drainEvents();
    EXPECT_EQ(f.app.childAt(centre), maintenance);
    auto* gate = new QLabel("lock");
    f.app.setLockGate(gate);
    drainEvents();
    EXPECT_EQ(f.app.childAt(centre), gate);
    // A theme switch fades the pages, never over the gate.
    f.set({.themeMode = ThemeMode::dark});
    // The snapshot exists only while the fade runs, so it is looked up right after the switch,
    // with no wait in between.
    auto* fade = f.app.findChild<QWidget*>("themeTransition");
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(f.app.contentLayer()->isAncestorOf(fade));
    // A dialog shown after the gate is still below it.
    auto* later = new QLabel("later");
    // This one fills the whole area, so only the stacking order can keep it from covering the
    // gate.
    f.app.overlayHost()->insert(later, [](const QRect& area, const QWidget&) { return area; });
    drainEvents();
    EXPECT_EQ(f.app.childAt(centre), gate);
}

TEST(QuenvalApp, FirstFrameInAWindowIsAlreadyDarkUnderTheSystemTheme) {
    // The desktop prefers dark and the user follows it: the root view's first frame, painted the moment it
    // joins the shown window, is dark (no light frame before the theme arrives).
    ProviderContainer container(
        {appAppearanceProvider.overrideWith([](Ref&) { return AppAppearance{.themeMode = ThemeMode::system}; })});
    SystemBrightness desktop(nullptr, false);
    // Set before the root is created, so the build in its constructor already reads dark.
    desktop.setBrightness(Brightness::dark);
    QWidget window;
    window.resize(800, 560);
    window.show();
    // The last option matches the desktop, so the provisional theme is dark as well.
    QuenvalApp::Options options{[] { return QList<l10n::Locale>{l10n::Locale(u"en", u"US")}; }, &desktop,
                                Brightness::dark};
    // The window owns the root. It is declared after the container and the brightness source, so
    // the root is gone before they are.
    auto* app = new QuenvalApp(&container, options, &window);
    app->setGeometry(window.rect());
    auto* label = new QLabel("Portfolio", app->contentLayer());
    label->move(40, 40);
    // The window is already visible, so a child added now has to be shown explicitly.
    app->show();
    // Grabbed without running the event loop first, so a theme that arrived through a queued event
    // would come too late.
    const QImage first = window.grab().toImage();
    // The label starts at (40, 40), well away from this point, so the pixel is plain background.
    EXPECT_EQ(first.pixelColor(400, 300).rgba(), 0xFF000000u);
    EXPECT_EQ(app->effectiveBrightness(), Brightness::dark);
    test::saveScreen(&window, "app_root_first_frame_dark");
}

}  // namespace
}  // namespace qv
