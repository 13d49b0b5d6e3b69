/*
 * Checks that router pages are built in the stored language and rebuilt when it changes, using the
 * real root view, router and localization scope. The fixture sets the language first, then creates
 * the root and hands it a router view whose pages take one text in their constructor and another
 * in a provider build. Each later switch writes a new appearance value and drains the event loop
 * before texts are compared with the catalogues. The desktop is fixed to English, so a page built
 * too early would show itself.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <string>

#include "app/app_appearance.h"
#include "app/theme/system_brightness.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"
#include "support/screens.h"

namespace qv {
namespace {

// A settable source that replaces the preference-backed appearance, so a test can switch language
// without a store.
inline const StateProvider<AppAppearance> languageTestAppearance{"languageTestAppearance",
                                                                 [](Ref&) { return AppAppearance{}; }};

// Several passes, because one step can queue the next: a closing dialog queues the rebuild, which
// then leaves old pages to delete. processEvents alone may leave deferred deletions pending, so
// they are sent explicitly.
void drain() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Loads each catalogue once. The map owns them through pointers, so a returned reference stays
// valid when other languages are added.
const AppLocalizations& catalog(const char16_t* language) {
    static std::map<std::u16string, std::unique_ptr<AppLocalizations>> catalogs;
    auto& slot = catalogs[language];
    if (!slot) slot = lookupAppLocalizations(l10n::Locale(language));
    return *slot;
}

// The part of a page a provider build fills: it runs when the page is first shown.
class BuiltPart : public ConsumerWidget {
public:
    BuiltPart() {
        label_ = new QLabel(this);
        label_->setObjectName("builtText");
        (new QVBoxLayout(this))->addWidget(label_);
    }

protected:
    // Reads its text at build time, so it covers the path that the constructor text of WordsPage
    // does not.
    void build() override { label_->setText(l10nOrEnglish(this).commonRetry()); }

private:
    QLabel* label_;
};

// Like the pages: texts taken while it is built, before the router view holds it.
class WordsPage : public QWidget {
public:
    explicit WordsPage(const char* name) {
        setObjectName(name);
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        // The page has no parent yet, so no ancestor can supply the language; the root must have
        // registered its scope for the application before this runs.
        auto* text = new QLabel(l10nOrEnglish(this).settingsLanguage());
        text->setObjectName("constructedText");
        column->addWidget(text);
        column->addWidget(new BuiltPart);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AppPage(l10nOrEnglish(this).appName(), body));
    }
};

RouterConfig wordsRoutes() {
    RouterConfig config;
    config.initialLocation = "/first";
    for (const char* name : {"first", "second"}) {
        RouteDefinition route;
        // For "first" this gives the path "/first", the route name "first" and the widget name
        // "firstPage", which the tests search for.
        route.path = std::string("/") + name;
        route.name = name;
        const std::string pageName = std::string(name) + "Page";
        // The name is captured by value because the builder runs long after this loop has ended.
        route.builder = [pageName](const RouteState&, Router&) { return new WordsPage(pageName.c_str()); };
        config.routes.push_back(std::move(route));
    }
    return config;
}

// The root view with the router's pages in it, as start-up installs them: the root first, then the
// router view (built outside the window and handed in).
struct LanguageFixture {
    explicit LanguageFixture(AppLocaleMode stored)
        : container({appAppearanceProvider.overrideWith([](Ref& ref) { return ref.watch(languageTestAppearance); })}),
          brightness(nullptr, false), router(wordsRoutes()) {
        // Set before the root exists, so its first build already sees the stored language.
        container.read(languageTestAppearance.notifier())->set({.localeMode = stored});
        // The desktop speaks English: a page built in its language would show English.
        app = std::make_unique<QuenvalApp>(
            &container, QuenvalApp::Options{[] { return QList<l10n::Locale>{l10n::Locale(u"en", u"US")}; }, &brightness});
        app->setRouterContent(new RouterView(router));
        app->resize(800, 500);
        app->show();
        drain();
    }
    void setLanguage(AppLocaleMode mode) {
        container.read(languageTestAppearance.notifier())->set({.localeMode = mode});
        drain();
    }
    QWidget* page(const char* name) const { return app->findChild<QWidget*>(name); }
    QString text(const char* pageName, const char* label) const {
        QWidget* p = page(pageName);
        auto* l = p ? p->findChild<QLabel*>(label) : nullptr;
        // A missing page or label gives a text that no catalogue comparison expects, so the test
        // fails with a message instead of dereferencing null.
        return l ? l->text() : QStringLiteral("<missing>");
    }
    // Declared before app and therefore destroyed after it: the root uses the container and
    // brightness source, and its router view uses the router.
    ProviderContainer container;
    SystemBrightness brightness;
    Router router;
    std::unique_ptr<QuenvalApp> app;
};

// With an English desktop and Chinese stored, Chinese in both labels shows that neither was built
// from the desktop's language.
TEST(AppLanguage, PagesBuiltWhileTheStoredLanguageLoadsAreInThatLanguage) {
    LanguageFixture f(AppLocaleMode::simplifiedChinese);
    ASSERT_EQ(f.app->localizationsScope()->locale().toString(), "zh");
    EXPECT_EQ(f.text("firstPage", "constructedText"), catalog(u"zh").settingsLanguage());
    EXPECT_EQ(f.text("firstPage", "builtText"), catalog(u"zh").commonRetry());
}

TEST(AppLanguage, ALanguageSwitchReTextsTheOpenPagesAndKeepsTheirRoutes) {
    LanguageFixture f(AppLocaleMode::english);
    // Leaves two routes on the stack, so the switch has to reach the visible page and the one
    // beneath it.
    f.router.push("/second");
    drain();
    ASSERT_EQ(f.text("secondPage", "constructedText"), catalog(u"en").settingsLanguage());

    f.setLanguage(AppLocaleMode::german);
    EXPECT_EQ(f.text("secondPage", "constructedText"), catalog(u"de").settingsLanguage());
    EXPECT_EQ(f.text("secondPage", "builtText"), catalog(u"de").commonRetry());
    EXPECT_EQ(f.router.currentLocation().toString(), "/second");
    EXPECT_TRUE(f.page("secondPage")->isVisible());
    // The page below, shown again after the pop, is in the new language too.
    f.router.pop();
    drain();
    EXPECT_EQ(f.router.currentLocation().toString(), "/first");
    EXPECT_EQ(f.text("firstPage", "constructedText"), catalog(u"de").settingsLanguage());
    EXPECT_EQ(f.text("firstPage", "builtText"), catalog(u"de").commonRetry());

    f.setLanguage(AppLocaleMode::simplifiedChinese);
    EXPECT_EQ(f.text("firstPage", "constructedText"), catalog(u"zh").settingsLanguage());
    EXPECT_FALSE(test::saveScreen(f.app.get(), "app_language_switch_zh").isEmpty());
    // The pages replaced are gone.
    EXPECT_EQ(f.app->findChildren<QWidget*>("firstPage").size(), 1);
    EXPECT_TRUE(f.app->findChildren<QWidget*>("secondPage").isEmpty());
}

TEST(AppLanguage, AnOpenDialogKeepsItsPageUntilItCloses) {
    LanguageFixture f(AppLocaleMode::english);
    QPointer<QWidget> before = f.page("firstPage");
    auto* content = new QWidget;
    new QVBoxLayout(content);
    content->layout()->addWidget(AppDialog::titleLabel("Delete?"));
    AppDialog* dialog = AppDialog::show(before, content);
    drain();

    // setLanguage drains the event loop, so a rebuild that did not wait for the dialog would
    // already have replaced the page.
    f.setLanguage(AppLocaleMode::german);
    // The dialog answers to the page that opened it: that page stays until the dialog closes.
    EXPECT_EQ(f.page("firstPage"), before.data());
    dialog->done();
    drain();
    // The guarded pointer turns null once the old page is deleted, so this holds as soon as a new
    // page exists.
    EXPECT_NE(f.page("firstPage"), before.data());
    EXPECT_EQ(f.text("firstPage", "constructedText"), catalog(u"de").settingsLanguage());
}

}  // namespace
}  // namespace qv
