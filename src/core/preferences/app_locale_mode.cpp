#include "core/preferences/app_locale_mode.h"

namespace qv {
namespace {

struct LocaleRow {
    AppLocaleMode mode;
    std::string_view storage;
    std::string_view label;
    std::string_view language;
    std::string_view country;
};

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

const LocaleRow& row(AppLocaleMode mode) {
    return kLocales[static_cast<std::size_t>(mode)];
}

}  // namespace

std::string_view themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::system:
        return "system";
    case ThemeMode::light:
        return "light";
    case ThemeMode::dark:
        return "dark";
    }
    return "system";
}

std::string_view themeModeLabel(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::system:
        return "跟随系统";
    case ThemeMode::light:
        return "浅色";
    case ThemeMode::dark:
        return "深色";
    }
    return "跟随系统";
}

ThemeMode themeModeFromName(std::optional<std::string_view> text) {
    if (!text) return ThemeMode::system;
    for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
        if (themeModeName(m) == *text) return m;
    return ThemeMode::system;
}

const std::array<AppLocaleMode, 13>& allAppLocaleModes() {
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
