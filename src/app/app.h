#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QPointer>

#include "core/widgets/market_colors.h"
#include "platform/state/consumer_widget.h"

class QTranslator;

namespace qv {

namespace l10n {
class Locale;
class LocalizationsScope;
}  // namespace l10n

class OverlayHost;
class SnackbarMessenger;
class SystemBrightness;
class ThemeScope;
struct AppAppearance;
enum class AppLocaleMode;

// The root view: joins appearance, language, theme and the layers of the window.
//
// Layers, bottom to top, each filling the view:
//   1. the content layer ("appContent"): the router content, with the in-window overlay
//      (dialogs, toasts) and the snack-bar messenger above it;
//   2. the maintenance overlay (setMaintenanceOverlay);
//   3. the lock gate (setLockGate), which covers everything below, dialogs included.
// Rebuilt whenever appAppearanceProvider changes: copies the privacy mode into the formatters,
// applies the light or dark theme (the desktop's preference under "system") and the locale. It builds
// once on construction, so the pages installed after it start in the chosen language; a later change
// of language builds the router's pages again (after an open dialog closes: its page must still be
// there to take its answer).
class QuenvalApp : public ConsumerWidget {
    Q_OBJECT
public:
    struct Options {
        // The operating system's preferred locales, most wanted first (default: the desktop's).
        std::function<QList<l10n::Locale>()> systemLocales;
        // The desktop's light/dark preference (default: asked of the desktop portal). Start-up hands in
        // the one it asked before the window was shown.
        SystemBrightness* systemBrightness = nullptr;
        // The brightness of the window's first frame: the root view starts in it, so its first frame
        // matches (start-up decides it from the stored theme mode).
        Brightness initialBrightness = Brightness::light;
    };

    explicit QuenvalApp(ProviderContainer* container, QWidget* parent = nullptr);
    QuenvalApp(ProviderContainer* container, Options options, QWidget* parent = nullptr);
    ~QuenvalApp() override;

    // The page the router shows; the view owns it. nullptr leaves the content layer empty.
    void setRouterContent(QWidget* content);
    QWidget* routerContent() const { return routerContent_; }
    void setMaintenanceOverlay(QWidget* overlay);
    void setLockGate(QWidget* gate);

    QWidget* contentLayer() const { return content_; }
    OverlayHost* overlayHost() const { return overlay_; }
    SnackbarMessenger* snackbarMessenger() const { return messenger_; }
    ThemeScope* themeScope() const { return themeScope_; }
    l10n::LocalizationsScope* localizationsScope() const { return l10nScope_; }
    // The brightness the current theme was built for.
    Brightness effectiveBrightness() const { return brightness_; }

    // The desktop's preferred locales as the root view reads them.
    static QList<l10n::Locale> desktopLocales();
    // The fixed locale of a language choice: none for "system".
    static std::optional<l10n::Locale> fixedLocale(AppLocaleMode mode);

protected:
    void build() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();
    void layoutLayers();
    void fadeFromSnapshot();
    void applyFonts(const l10n::Locale& locale);
    void applyToolkitTranslations(const l10n::Locale& locale);
    void rebuildPagesForLanguage();

    Options options_;
    std::unique_ptr<AppAppearance> appearance_;
    QWidget* content_ = nullptr;
    QPointer<QWidget> routerContent_;
    QPointer<QWidget> maintenance_;
    QPointer<QWidget> lockGate_;
    OverlayHost* overlay_ = nullptr;
    SnackbarMessenger* messenger_ = nullptr;
    ThemeScope* themeScope_ = nullptr;
    l10n::LocalizationsScope* l10nScope_ = nullptr;
    SystemBrightness* brightnessSource_ = nullptr;
    Brightness brightness_ = Brightness::light;
    bool themed_ = false;
    QString toolkitLocale_;
    QTranslator* toolkitTranslator_ = nullptr;
    bool pagesStale_ = false;
};

}  // namespace qv
