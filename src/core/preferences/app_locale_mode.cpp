/*
 * Turns the theme and language choices into stored text, display labels and locale codes, and
 * turns stored text back into choices, by way of two constant tables. Theme lookups search for the
 * mode, while language lookups use the enum value as an index, so the language table must follow
 * the enum's order. Reading back compares text exactly and gives system for missing or unknown
 * text. The returned views point at string literals and stay valid for the whole run.
 */
#include "core/preferences/app_locale_mode.h"

namespace qv {
namespace {

struct LocaleRow {
    AppLocaleMode mode;
    // Changing one of these texts drops the choice already saved under it: the old text matches no
    // row and reads back as system.
    std::string_view storage;
    std::string_view label;
    std::string_view language;
    std::string_view country;
};

// Rows stand in the enum's declared order, because row() does not search. traditionalChinese has
// the value 3 and so must be the fourth row, "zh_TW".
constexpr std::array<LocaleRow, 13> kLocales = {{
    {AppLocaleMode::system, "system", "跟随系统", "", ""},
    {AppLocaleMode::english, "en", "English", "en", ""},
    {AppLocaleMode::simplifiedChinese, "zh", "简体中文", "zh", ""},
    {AppLocaleMode::traditionalChinese, "zh_TW", "繁體中文", "zh", "TW"},
    {AppLocaleMode::japanese, "ja", "日本語", "ja", ""},
    {AppLocaleMode::korean, "ko", "한국어", "ko", ""},
    {AppLocaleMode::german, "de", "Deutsch", "de", ""},
    {AppLocaleMode::french, "fr", "Français", "fr", ""},
    {AppLocaleMode::spanish, "es", "Español", "es", ""},
    {AppLocaleMode::portuguese, "pt", "Português", "pt", ""},
    {AppLocaleMode::italian, "it", "Italiano", "it", ""},
    {AppLocaleMode::russian, "ru", "Русский", "ru", ""},
    {AppLocaleMode::turkish, "tr", "Türkçe", "tr", ""},
}};

struct ThemeRow {
    ThemeMode mode;
    std::string_view name;
    std::string_view label;
};

constexpr ThemeRow kThemes[] = {
    {ThemeMode::system, "system", "跟随系统"},
    {ThemeMode::light, "light", "浅色"},
    {ThemeMode::dark, "dark", "深色"},
};

// An unknown mode reads as system.
const ThemeRow& themeRow(ThemeMode mode) {
    for (const auto& r : kThemes)
        if (r.mode == mode) return r;
    // Relies on the system row staying first in kThemes.
    return kThemes[0];
}

// The index is not range-checked, so mode must be one of the declared enumerators.
const LocaleRow& row(AppLocaleMode mode) {
    return kLocales[static_cast<std::size_t>(mode)];
}

}  // namespace

std::string_view themeModeName(ThemeMode mode) {
    return themeRow(mode).name;
}

std::string_view themeModeLabel(ThemeMode mode) {
    return themeRow(mode).label;
}

ThemeMode themeModeFromName(std::optional<std::string_view> text) {
    if (!text) return ThemeMode::system;
    for (const auto& r : kThemes)
        if (r.name == *text) return r.mode;
    return ThemeMode::system;
}

const std::array<AppLocaleMode, 13>& allAppLocaleModes() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::array<AppLocaleMode, 13> all = [] {
        std::array<AppLocaleMode, 13> a{};
        for (std::size_t i = 0; i < kLocales.size(); ++i) a[i] = kLocales[i].mode;
        return a;
    }();
    return all;
}

std::string_view storageValue(AppLocaleMode mode) {
    return row(mode).storage;
}
std::string_view label(AppLocaleMode mode) {
    return row(mode).label;
}

std::optional<AppLocale> locale(AppLocaleMode mode) {
    const auto& r = row(mode);
    // Only the system row has an empty language. english gives {"en", ""} and traditionalChinese
    // gives {"zh", "TW"}.
    if (r.language.empty()) return std::nullopt;
    return AppLocale{std::string(r.language), std::string(r.country)};
}

AppLocaleMode appLocaleModeFromStorage(std::optional<std::string_view> text) {
    if (!text) return AppLocaleMode::system;
    for (const auto& r : kLocales)
        if (r.storage == *text) return r.mode;
    return AppLocaleMode::system;
}

}  // namespace qv
