#pragma once

// The user's general preferences: theme mode and language (machine-local, in the preferences),
// base currency, reporting time zone and privacy mode (in `app_kv`, travelling with the data).

#include "core/preferences/app_locale_mode.h"
#include "platform/state/provider.h"

#include <QString>

#include <memory>
#include <string>

namespace qv {

class AppKvStore;
class AppLocalizations;
class PreferencesService;

// The key-value settings of the live database; a swapped database gives a new store.
extern const Provider<std::shared_ptr<AppKvStore>> appKvStoreProvider;

class ThemeModeController : public Notifier<ThemeMode> {
public:
    ThemeMode build() override;
    // The state first; then the preference is stored (its errors reach the caller).
    void setMode(ThemeMode mode);

private:
    std::shared_ptr<PreferencesService> preferences_;
};
extern const NotifierProvider<ThemeModeController> themeModeControllerProvider;

class LocaleController : public Notifier<AppLocaleMode> {
public:
    AppLocaleMode build() override;
    void setMode(AppLocaleMode mode);

private:
    std::shared_ptr<PreferencesService> preferences_;
};
extern const NotifierProvider<LocaleController> localeControllerProvider;

// "Dark", "Light", or the follow-system text (the same as the language's "system").
QString themeModeLabel(const AppLocalizations& l10n, ThemeMode mode);
// Each language's own name; the "system" label is translated.
QString localeModeLabel(const AppLocalizations& l10n, AppLocaleMode mode);

namespace app_kv_keys {
inline constexpr const char* kBaseCurrency = "finance.base_currency";
inline constexpr const char* kTimezone = "finance.timezone";
inline constexpr const char* kPrivacyEnabled = "privacy.enabled";
}  // namespace app_kv_keys

class FinanceSettingsController {
public:
    explicit FinanceSettingsController(std::shared_ptr<AppKvStore> store) : store_(std::move(store)) {}
    // Stored trimmed and upper-cased; no change-log event.
    QFuture<void> setBaseCurrency(const std::string& code);
    // Stored trimmed; no change-log event.
    QFuture<void> setTimezone(const std::string& zone);

private:
    std::shared_ptr<AppKvStore> store_;
};
extern const Provider<std::shared_ptr<FinanceSettingsController>> financeSettingsControllerProvider;

// The base currency: trimmed, upper case, "USD" when absent or empty.
extern const StreamProvider<std::string> baseCurrencyProvider;
// The reporting time zone: trimmed, "UTC" when absent or empty.
extern const StreamProvider<std::string> timezoneProvider;

class PrivacyModeController {
public:
    explicit PrivacyModeController(std::shared_ptr<AppKvStore> store) : store_(std::move(store)) {}
    QFuture<void> setEnabled(bool enabled);
    QFuture<void> toggle(bool current) { return setEnabled(!current); }

private:
    std::shared_ptr<AppKvStore> store_;
};
extern const Provider<std::shared_ptr<PrivacyModeController>> privacyModeControllerProvider;

// True exactly when "privacy.enabled" holds "true".
extern const StreamProvider<bool> privacyModeProvider;

// The mapping of the stored texts, shared by the providers and their tests.
std::string baseCurrencyFromStored(const std::optional<std::string>& stored);
std::string timezoneFromStored(const std::optional<std::string>& stored);
bool privacyFromStored(const std::optional<std::string>& stored);

}  // namespace qv
