/*
 * Works out brightness, locale and font from the preferences and the system, and gives a window
 * its colours before the root view exists. The two resolvers and kitFont() stand alone;
 * applyFirstFrame() takes an already resolved frame.
 */
#include "app/theme/first_frame.h"

#include <QApplication>
#include <QWidget>

#include "app/theme/app_theme.h"
#include "core/localization/locale_resolution.h"
#include "core/preferences/app_locale_mode.h"
#include "core/widgets/app_palette.h"

namespace qv {

namespace {

QString cjkFamily(const l10n::Locale& locale) {
    if (locale.languageCode() == u"ja") return QStringLiteral("Noto Sans CJK JP");
    if (locale.languageCode() == u"ko") return QStringLiteral("Noto Sans CJK KR");
    // Only zh with TW gets the traditional family; zh with another country, and languages such as
    // en, fall through to SC.
    if (locale.languageCode() == u"zh" && locale.countryCode() == u"TW") return QStringLiteral("Noto Sans CJK TC");
    return QStringLiteral("Noto Sans CJK SC");
}

}  // namespace

QFont kitFont(const l10n::Locale& locale) {
    QFont f = QApplication::font();
    // The second family serves characters the first one lacks.
    f.setFamilies({cjkFamily(locale), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(14);
    return f;
}

Brightness effectiveBrightness(ThemeMode mode, Brightness system) {
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return system;
}

l10n::Locale effectiveLocale(AppLocaleMode mode, const QList<l10n::Locale>& desktopLocales) {
    QList<l10n::Locale> preferred;
    // A fixed mode replaces the desktop list entirely, leaving one candidate for the resolution
    // below.
    if (auto fixed = qv::locale(mode))
        preferred.append(
            l10n::Locale(QString::fromStdString(fixed->languageCode), QString::fromStdString(fixed->countryCode)));
    else
        preferred = desktopLocales;
    return resolveAppLocale(preferred, appSupportedLocales());
}

void applyFirstFrame(QWidget* window, const FirstFrame& frame) {
    // Palette and colour convention are fixed here; only the brightness varies.
    const AppPalette& palette = AppPaletteRegistry::byId(AppPaletteId::iosSystem);
    const Theme theme = frame.brightness == Brightness::dark
                            ? AppTheme::dark(MarketColorConvention::greenUpRedDown, palette)
                            : AppTheme::light(MarketColorConvention::greenUpRedDown, palette);
    // The palette only: the style sheet comes with the root view's theme scope.
    window->setPalette(theme.palette());
    window->setAutoFillBackground(true);
    const QFont font = kitFont(frame.locale);
    // Setting the application font notifies the widgets, so an equal font is skipped.
    if (QApplication::font() != font) QApplication::setFont(font);
}

}  // namespace qv
