#pragma once

#include "core/preferences/app_locale_mode.h"
#include "core/widgets/app_palette.h"
#include "core/widgets/market_colors.h"
#include "platform/state/provider.h"

namespace qv {

// Everything the root view follows: theme mode, language, palette, market colour convention and
// privacy mode. Until a value is known each has its default (system, system, iosSystem,
// greenUpRedDown, off).
struct AppAppearance {
    ThemeMode themeMode = ThemeMode::system;
    AppLocaleMode localeMode = AppLocaleMode::system;
    AppPaletteId palette = AppPaletteId::iosSystem;
    MarketColorConvention convention = MarketColorConvention::greenUpRedDown;
    bool privacyMode = false;

    friend bool operator==(const AppAppearance&, const AppAppearance&) = default;
};

// Joins the preference controllers' values for the root view; each change rebuilds the root.
extern const Provider<AppAppearance> appAppearanceProvider;

}  // namespace qv
