/*
 * Connects user settings to their storage in two ways. Theme and language are notifiers that hold
 * the value in memory, publish a change and then write it to the preferences. Base currency, time
 * zone and privacy mode live in the key-value store: their controllers only write, and the new
 * value comes back through the stream providers, which normalise it. Both sides must use the same
 * key for a setting.
 */
#include "platform/preferences/preference_controllers.h"

#include "core/config/app_kv_store.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preferences_service.h"
#include "core/text/ascii.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"

#include <algorithm>
#include <cctype>

namespace qv {

namespace {

// Searches from both ends; base() turns the reverse position into the end of the kept range. For "
// usd " b is at index 1 and e at 4, giving "usd". For blanks only, b is at the end and e at the
// start, so b < e fails and the result is empty.
std::string trim(const std::string& s) {
    const auto isSpace = [](unsigned char c) { return isAsciiSpace(static_cast<char>(c)); };
    auto b = std::find_if_not(s.begin(), s.end(), isSpace);
    auto e = std::find_if_not(s.rbegin(), s.rend(), isSpace).base();
    return b < e ? std::string(b, e) : std::string();
}

std::string upper(std::string s) {
    for (char& c : s) c = asciiUpper(c);
    return s;
}

}  // namespace

// The two controllers and three streams below watch this provider, so a swapped database moves
// them all to the new store.
const Provider<std::shared_ptr<AppKvStore>> appKvStoreProvider{
    "appKvStoreProvider", [](Ref& ref) -> std::shared_ptr<AppKvStore> {
        return std::make_shared<DatabaseAppKvStore>(
            ref.watch(appDatabaseProvider), std::make_shared<AppLogger>(ref.watch(taggedLoggerProvider("数据库"))));
    }};

// Sets preferences_ for setMode(), so it has to run first.
ThemeMode ThemeModeController::build() {
    preferences_ = ref().watch(preferencesServiceProvider);
    return preferences_->themeMode();
}

// The mode is published before it is stored, so listeners need not wait for the write.
void ThemeModeController::setMode(ThemeMode mode) {
    setState(mode);
    preferences_->setThemeMode(mode);
}

const NotifierProvider<ThemeModeController> themeModeControllerProvider{"themeModeControllerProvider"};

AppLocaleMode LocaleController::build() {
    preferences_ = ref().watch(preferencesServiceProvider);
    return preferences_->localeMode();
}

// Same order as for the theme: publish first, then store.
void LocaleController::setMode(AppLocaleMode mode) {
    setState(mode);
    preferences_->setLocaleMode(mode);
}

const NotifierProvider<LocaleController> localeControllerProvider{"localeControllerProvider"};

QString themeModeLabel(const AppLocalizations& l10n, ThemeMode mode) {
    switch (mode) {
    case ThemeMode::dark:
        return l10n.settingsThemeDark();
    case ThemeMode::light:
        return l10n.settingsThemeLight();
    case ThemeMode::system:
        // The theme choice shares its "follow the system" text with the language choice.
        return l10n.languageSystem();
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator has no label.
    return l10n.languageSystem();
}

QString localeModeLabel(const AppLocalizations& l10n, AppLocaleMode mode) {
    switch (mode) {
    case AppLocaleMode::system:
        return l10n.languageSystem();
    case AppLocaleMode::english:
        return l10n.languageEnglish();
    case AppLocaleMode::simplifiedChinese:
        return l10n.languageSimplifiedChinese();
    case AppLocaleMode::traditionalChinese:
        return l10n.languageTraditionalChinese();
    case AppLocaleMode::japanese:
        return l10n.languageJapanese();
    case AppLocaleMode::korean:
        return l10n.languageKorean();
    case AppLocaleMode::german:
        return l10n.languageGerman();
    case AppLocaleMode::french:
        return l10n.languageFrench();
    case AppLocaleMode::spanish:
        return l10n.languageSpanish();
    case AppLocaleMode::portuguese:
        return l10n.languagePortuguese();
    case AppLocaleMode::italian:
        return l10n.languageItalian();
    case AppLocaleMode::russian:
        return l10n.languageRussian();
    case AppLocaleMode::turkish:
        return l10n.languageTurkish();
    }
    // Fallback for a value that matches no enumerator, as in themeModeLabel().
    return l10n.languageSystem();
}

// Missing, empty and blank values all become "USD", so readers never see an empty code; " eur "
// becomes "EUR". The code is not checked against a list of currencies.
std::string baseCurrencyFromStored(const std::optional<std::string>& stored) {
    const std::string code = stored ? upper(trim(*stored)) : std::string();
    return code.empty() ? "USD" : code;
}

// Like the base currency, but the letter case is kept, since zone names such as "Asia/Shanghai"
// are written in mixed case.
std::string timezoneFromStored(const std::optional<std::string>& stored) {
    const std::string zone = stored ? trim(*stored) : std::string();
    return zone.empty() ? "UTC" : zone;
}

// Only the exact text "true" turns privacy on. A missing row, "TRUE" or " true" all read as off,
// because nothing is trimmed or case-folded here.
bool privacyFromStored(const std::optional<std::string>& stored) {
    return stored == std::optional<std::string>("true");
}

// A blank code is written as an empty string, which baseCurrencyFromStored() reads back as "USD".
// The returned future belongs to the write, so the caller can wait for it or see it fail.
QFuture<void> FinanceSettingsController::setBaseCurrency(const std::string& code) {
    return store_->write(app_kv_keys::kBaseCurrency, upper(trim(code)));
}

QFuture<void> FinanceSettingsController::setTimezone(const std::string& zone) {
    return store_->write(app_kv_keys::kTimezone, trim(zone));
}

const Provider<std::shared_ptr<FinanceSettingsController>> financeSettingsControllerProvider{
    "financeSettingsControllerProvider",
    [](Ref& ref) { return std::make_shared<FinanceSettingsController>(ref.watch(appKvStoreProvider)); }};

// Normalises on reading too, so a row that was not written by setBaseCurrency() still arrives
// trimmed and in upper case.
const StreamProvider<std::string> baseCurrencyProvider{
    "baseCurrencyProvider", [](Ref& ref) {
        return ref.watch(appKvStoreProvider)->watch(app_kv_keys::kBaseCurrency).map(baseCurrencyFromStored);
    }};

const StreamProvider<std::string> timezoneProvider{
    "timezoneProvider",
    [](Ref& ref) { return ref.watch(appKvStoreProvider)->watch(app_kv_keys::kTimezone).map(timezoneFromStored); }};

// Must write exactly the text privacyFromStored() compares with.
QFuture<void> PrivacyModeController::setEnabled(bool enabled) {
    return store_->write(app_kv_keys::kPrivacyEnabled, enabled ? "true" : "false");
}

const Provider<std::shared_ptr<PrivacyModeController>> privacyModeControllerProvider{
    "privacyModeControllerProvider",
    [](Ref& ref) { return std::make_shared<PrivacyModeController>(ref.watch(appKvStoreProvider)); }};

const StreamProvider<bool> privacyModeProvider{
    "privacyModeProvider",
    [](Ref& ref) { return ref.watch(appKvStoreProvider)->watch(app_kv_keys::kPrivacyEnabled).map(privacyFromStored); }};

}  // namespace qv
