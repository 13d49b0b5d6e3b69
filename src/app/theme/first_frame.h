#pragma once

#include <QFont>
#include <QList>

#include "core/preferences/app_locale_mode.h"
#include "core/widgets/market_colors.h"
#include "l10n/locale.h"

class QWidget;

namespace qv {

class SystemBrightness;

// The kit's font for a language: the CJK face of the language (its Latin too), then DejaVu Sans,
// 14 px. The same from the first frame to the last.
QFont kitFont(const l10n::Locale& locale);

// The brightness a theme mode shows with the desktop's preference.
Brightness effectiveBrightness(ThemeMode mode, Brightness system);

// The language the root view will speak for a language choice: the fixed locale, or the desktop's
// preferred locales resolved against the supported ones.
l10n::Locale effectiveLocale(AppLocaleMode mode, const QList<l10n::Locale>& desktopLocales);

// What the window shows before the root view is in it. Applied before the window is first shown, so
// that the first frame already has the page background of the theme the user chose and the font of
// their language: no light flash in the dark theme, no change of font when the pages arrive. The
// preferences that decide it are local and read at once.
struct FirstFrame {
    Brightness brightness = Brightness::light;
    l10n::Locale locale{u"en"};
};

// Sets the window's palette (page background, text) and the application font.
void applyFirstFrame(QWidget* window, const FirstFrame& frame);

}  // namespace qv
