#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The interface theme choice.
enum class ThemeMode { system, light, dark };

std::string_view themeModeName(ThemeMode mode);   // "system", "light", "dark"
std::string_view themeModeLabel(ThemeMode mode);  // "跟随系统", "浅色", "深色"
// The first mode whose name equals the text exactly; system otherwise.
ThemeMode themeModeFromName(std::optional<std::string_view> text);

// The language choice.
enum class AppLocaleMode {
    system,
    english,
    simplifiedChinese,
    traditionalChinese,
    japanese,
    korean,
    german,
    french,
    spanish,
    portuguese,
    italian,
    russian,
    turkish,
};

struct AppLocale {
    std::string languageCode;
    std::string countryCode;  // empty when none
    bool operator==(const AppLocale&) const = default;
};

const std::array<AppLocaleMode, 13>& allAppLocaleModes();
std::string_view storageValue(AppLocaleMode mode);  // "zh_TW"
std::string_view label(AppLocaleMode mode);         // "繁體中文"
// None for system (follow the system).
std::optional<AppLocale> locale(AppLocaleMode mode);
AppLocaleMode appLocaleModeFromStorage(std::optional<std::string_view> text);

}  // namespace qv
