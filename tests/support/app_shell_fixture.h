/*
 * Builds a running app window in one constructor: stores are seeded, a container is made from the
 * overrides, and the window is created over it, shown and given its layers. Tests then navigate
 * and resize through methods that drain the event queue before returning, so the accessors see the
 * settled state. The order of the data members carries the set-up and the tear-down.
 */
#pragma once

// The real root view with the shell, the maintenance overlay and the lock gate over a container of
// fakes (preferences and keychain in memory, a fake clock, fake biometrics).

#include "app/app.h"
#include "app/app_appearance.h"
#include "app/app_layers.h"
#include "app/lock/app_lock_gate.h"
#include "app/router/app_router.h"
#include "app/shell/app_shell.h"
#include "app/theme/system_brightness.h"
#include "l10n/locale.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "support/app_lock_fixture.h"
#include "support/screens.h"

#include <QApplication>
#include <QCoreApplication>

namespace qv::testing {

// Handling one event may post others, so five rounds let short chains finish. Deferred deletions
// are sent explicitly, since processEvents can leave them waiting.
inline void drain() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct ShellFixtureOptions {
    std::vector<ProviderOverride> overrides;
    ThemeMode themeMode = ThemeMode::light;
    QSize size = QSize(1280, 800);
    // Runs before the container exists (stores seeded as by an earlier run).
    std::function<void(AppLockEnvironment&)> seed;
};

class ShellFixture {
public:
    explicit ShellFixture(ShellFixtureOptions options = {})
        : seeded_(seed(env, options)),
          container(makeOverrides(env, options)),
          brightness(nullptr, false),
          app(&container,
              QuenvalApp::Options{[] { return QList<l10n::Locale>{l10n::Locale(u"en", u"US")}; }, &brightness}) {
        app.resize(options.size);
        app.show();
        installAppLayers(app, container);
        drain();
    }

    Router& router() { return *container.read(routerProvider); }
    RouterView* view() { return qobject_cast<RouterView*>(app.routerContent()); }
    // Goes through view(), so the router view must already be in place.
    AppShell* shell() { return qobject_cast<AppShell*>(view()->shell()); }
    AppLockGate* gate() { return app.findChild<AppLockGate*>("AppLockGate"); }
    QWidget* page() { return view()->currentPage(); }
    void resize(int w, int h) {
        app.resize(w, h);
        drain();
    }
    void go(const std::string& location) {
        router().go(location);
        drain();
    }
    // The widget a click at the centre would reach.
    QWidget* atCentre() { return app.childAt(app.rect().center()); }
    QString save(const QString& name) { return test::saveScreen(&app, name); }

    AppLockEnvironment env;

private:
    // The result carries no information; it lets the seeding run as a member initializer, ahead of
    // the container.
    static bool seed(AppLockEnvironment& env, const ShellFixtureOptions& options) {
        if (options.seed) options.seed(env);
        return true;
    }
    static std::vector<ProviderOverride> makeOverrides(AppLockEnvironment& env, const ShellFixtureOptions& options) {
        // This call loads the preferences from the store, so anything seeded later would miss that
        // load.
        auto all = env.overrides();
        const AppAppearance appearance{.themeMode = options.themeMode};
        all.push_back(appAppearanceProvider.overrideWith([appearance](Ref&) { return appearance; }));
        for (const auto& o : options.overrides) all.push_back(o);
        return all;
    }
    // Must stay between env and container: members are initialized in declaration order, whatever
    // order the constructor lists them in.
    bool seeded_;

public:
    ProviderContainer container;
    SystemBrightness brightness;
    // Declared after the container and the brightness it holds pointers to, so it is destroyed
    // before them.
    QuenvalApp app;
};

// A widget counts as inside itself, and a null widget is inside nothing.
inline bool isInside(const QWidget* widget, const QWidget* ancestor) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

}  // namespace qv::testing
