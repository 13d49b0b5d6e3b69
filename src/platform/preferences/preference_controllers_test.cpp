/*
 * Runs the theme, language, finance and privacy settings through a provider container over a real
 * database file and an in-memory preferences store. The theme and language cases set a mode
 * through the notifier and then look at both the provider and the store. The finance and privacy
 * cases write through the controllers and wait for the stream providers to deliver the new value.
 * The mapping and label functions are called directly.
 */
#include "platform/preferences/preference_controllers.h"

#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/database/tables/app_kv.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// Member order matters here: the directory comes before the database file inside it, and both
// backends before the container that is handed them. Destruction runs the other way, so the
// container goes first and the directory last.
class PreferenceControllersTest : public ::testing::Test {
protected:
    // Upserts the row directly, past the settings controllers and the key-value store, so the text
    // lands exactly as given.
    void putRaw(const std::string& key, const std::string& value) {
        await(database->run([key, value](db::Executor& ex) { ex.upsert(AppKvCompanion::insert(key, value)); }));
    }
    // A stream provider can be without a value when first read, so this reads it again until one
    // arrives and returns a copy. The value type is deduced from what the provider's
    // `valueOrNull()` points at.
    template <class H>
    auto valueOf(const H& provider) {
        using V = std::decay_t<decltype(*c.read(provider).valueOrNull())>;
        std::optional<V> out;
        waitUntil([&] {
            auto v = c.read(provider);
            if (v.valueOrNull()) out = *v.valueOrNull();
            return out.has_value();
        });
        return *out;
    }

    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("q.sqlite"));
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    // `release()` gives up the created service's pointer and the shared pointer takes it over, so
    // the container's override can share it with the fixture.
    std::shared_ptr<PreferencesService> preferences{
        PreferencesService::create(store, AppLogger("Quenval.偏好设置")).release()};
    ProviderContainer c{
        {preferencesServiceProvider.overrideWithValue(preferences), databaseStateProvider.overrideWithValue(database)}};
};

TEST_F(PreferenceControllersTest, ThemeAndLanguageChangeStateThenStore) {
    EXPECT_EQ(c.read(themeModeControllerProvider), ThemeMode::system);
    c.read(themeModeControllerProvider.notifier())->setMode(ThemeMode::dark);
    EXPECT_EQ(c.read(themeModeControllerProvider), ThemeMode::dark);
    EXPECT_EQ(store->getString("theme_mode"), "dark");

    c.read(localeControllerProvider.notifier())->setMode(AppLocaleMode::traditionalChinese);
    EXPECT_EQ(c.read(localeControllerProvider), AppLocaleMode::traditionalChinese);
    EXPECT_EQ(store->getString("locale_mode"), "zh_TW");

    // With writes failing, the setter throws but the provider already shows the light theme: the
    // state is set before the store is tried and is not rolled back.
    store->setFailWrites(true);
    EXPECT_ANY_THROW(c.read(themeModeControllerProvider.notifier())->setMode(ThemeMode::light));
    EXPECT_EQ(c.read(themeModeControllerProvider), ThemeMode::light);
}

TEST_F(PreferenceControllersTest, LabelsOfSystemAgreeAndLanguagesKeepTheirOwnNames) {
    // The German and Chinese names must come out the same under each of these catalogs, while the
    // two "system" labels only have to agree with each other.
    for (const char16_t* tag : {u"en", u"de", u"zh", u"ja"}) {
        const auto catalog = lookupAppLocalizations(l10n::Locale(tag));
        const AppLocalizations& l10n = *catalog;
        EXPECT_EQ(themeModeLabel(l10n, ThemeMode::system), localeModeLabel(l10n, AppLocaleMode::system));
        EXPECT_EQ(localeModeLabel(l10n, AppLocaleMode::german), "Deutsch");
        EXPECT_EQ(localeModeLabel(l10n, AppLocaleMode::traditionalChinese), "繁體中文");
    }
    const auto catalog = lookupAppLocalizations(l10n::Locale(u"en"));
    const AppLocalizations& en = *catalog;
    EXPECT_EQ(themeModeLabel(en, ThemeMode::dark), "Dark");
    EXPECT_EQ(themeModeLabel(en, ThemeMode::light), "Light");
}

TEST_F(PreferenceControllersTest, StoredTextsMapAsTheSettingsRead) {
    EXPECT_EQ(baseCurrencyFromStored(std::nullopt), "USD");
    // Blank text is not absent, but trimming leaves it empty, so it takes the default too.
    EXPECT_EQ(baseCurrencyFromStored("  "), "USD");
    EXPECT_EQ(baseCurrencyFromStored(" hkd "), "HKD");
    EXPECT_EQ(timezoneFromStored(std::nullopt), "UTC");
    EXPECT_EQ(timezoneFromStored("  "), "UTC");
    // Unlike the currency code, a zone name keeps its case.
    EXPECT_EQ(timezoneFromStored(" Asia/Shanghai "), "Asia/Shanghai");
    for (const char* off : {"TRUE", "True", "1", "yes", ""}) EXPECT_FALSE(privacyFromStored(std::string(off))) << off;
    EXPECT_FALSE(privacyFromStored(std::nullopt));
    EXPECT_TRUE(privacyFromStored(std::string("true")));
}

TEST_F(PreferenceControllersTest, FinanceAndPrivacySettingsFollowTheDatabase) {
    EXPECT_EQ(valueOf(baseCurrencyProvider), "USD");
    EXPECT_EQ(valueOf(timezoneProvider), "UTC");
    EXPECT_EQ(valueOf(privacyModeProvider), false);

    // Capturing starts before the writes, because the log line checked at the end comes from the
    // first of them.
    testing::LogCapture log;
    await(c.read(financeSettingsControllerProvider)->setBaseCurrency("  hkd "));
    await(c.read(financeSettingsControllerProvider)->setTimezone(" Europe/Berlin "));
    await(c.read(privacyModeControllerProvider)->toggle(false));
    // Polls because the providers may show a write later than the awaited write itself completes.
    EXPECT_TRUE(waitUntil([&] {
        return c.read(baseCurrencyProvider).valueOrNull() && *c.read(baseCurrencyProvider).valueOrNull() == "HKD" &&
               *c.read(privacyModeProvider).valueOrNull() && *c.read(timezoneProvider).valueOrNull() == "Europe/Berlin";
    }));
    EXPECT_EQ(await(c.read(appKvStoreProvider)->read("finance.base_currency")), "HKD");
    EXPECT_EQ(await(c.read(appKvStoreProvider)->read("finance.timezone")), "Europe/Berlin");
    // The logged length is 3, that of "HKD", not the 6 characters of "  hkd ", so trimming came
    // before the write; exactly one such line means one write.
    EXPECT_EQ(log.startingWith("写入键值成功 | key=finance.base_currency | 内容长度=3").size(), 1u);

    // A value from elsewhere (another device's sync, a restore) shows as well.
    putRaw("privacy.enabled", "TRUE");
    // Privacy was on just before, so turning false shows that the raw row reached the stream and
    // that upper-case "TRUE" does not count as on.
    EXPECT_TRUE(waitUntil([&] { return !*c.read(privacyModeProvider).valueOrNull(); }));
}

}  // namespace
}  // namespace qv
