/*
 * Checks the service providers against an in-memory preferences store and fake channel handlers.
 * The fixture owns the registry, store and preferences, and each test builds its own container, so
 * nothing cached carries over. Package information arrives asynchronously, so those tests turn the
 * event loop until the provider settles.
 */
#include "platform/services/app_service_providers.h"

#include "core/logging/log_history.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/security/secure_storage_service.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "core/network/http_client.h"
#include "support/fake_channel_handler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace qv {
namespace {

class AppServiceProvidersTest : public ::testing::Test {
protected:
    std::vector<ProviderOverride> overrides() {
        return {channelRegistryProvider.overrideWithValue(&registry),
                appEnvProvider.overrideWithValue(AppEnv{AppEnvironment::prod, "https://api.example.test"}),
                preferencesServiceProvider.overrideWithValue(preferences)};
    }

    // The overrides carry the address of this registry. The containers are locals of the tests and
    // are gone before the fixture's members are destroyed.
    ChannelRegistry registry;
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    // The shared pointer takes over the object that release() gives up. The store must be declared
    // first, because this initialiser uses it.
    std::shared_ptr<PreferencesService> preferences{
        PreferencesService::create(store, AppLogger("Quenval.偏好设置")).release()};
};

TEST_F(AppServiceProvidersTest, PreferencesMustBeSuppliedByStartUp) {
    // Built without the fixture's overrides, so the default build function runs and its exception
    // comes out of read().
    ProviderContainer c;
    try {
        c.read(preferencesServiceProvider);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "preferencesServiceProvider must be overridden during bootstrap.");
    }
}

TEST_F(AppServiceProvidersTest, LoggersHistoryAndKeychainFollowTheEnvironment) {
    ProviderContainer c(overrides());
    EXPECT_EQ(c.read(appLoggerProvider).name(), "Quenval.prod");
    EXPECT_EQ(c.read(taggedLoggerProvider("网络")).name(), "Quenval.网络");
    // 200 is the capacity of the fallback history, used when no log pipeline is running.
    EXPECT_EQ(c.read(logHistoryProvider)->capacity(), 200u);

    testing::FakeChannelHandler keychain(registry, channels::kKeychain);
    keychain.answers["read"] = "tok";
    EXPECT_EQ(c.read(secureStorageServiceProvider)->read("auth_token"), "tok");
    EXPECT_EQ(c.read(httpClientProvider)->options().baseUrl, "https://api.example.test");
    // Equal pointers show that the second read returns the cached client.
    EXPECT_EQ(c.read(httpClientProvider), c.read(httpClientProvider));
}

TEST_F(AppServiceProvidersTest, LoggingSettingsControllerPublishesAndStores) {
    ProviderContainer c(overrides());
    EXPECT_EQ(c.read(loggingSettingsControllerProvider), LogSettings{});
    int heard = 0;
    auto sub = c.listen(loggingSettingsControllerProvider, [&](const auto&, const auto&) { ++heard; });
    // The change goes to the controller and returns through its subscription, so one call must
    // give one notification, the new state and the stored text.
    c.read(loggingSettingsControllerProvider.notifier())->setVerbosity(LogVerbosity::error);
    EXPECT_EQ(c.read(loggingSettingsControllerProvider).verbosity, LogVerbosity::error);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(store->getString("logging_level"), "error");
}

// The settled state of an asynchronous provider; its result lands through the event loop.
template <class P>
auto settled(ProviderContainer& c, const P& provider) {
    // The limit of 100 turns keeps a provider that never settles from hanging the test; it is then
    // returned still loading and the caller's checks fail.
    for (int i = 0; i < 100 && c.read(provider).isLoading(); ++i) QCoreApplication::processEvents();
    return c.read(provider);
}

TEST_F(AppServiceProvidersTest, AppInfoIsReadOnceFromThePackageInformation) {
    struct Case {
        nlohmann::json answer;
        AppInfo info;
        std::string display;
    };
    // A build number given as text is appended after a plus sign, so "1.4.2" and "57" show as
    // "1.4.2+57". An empty one leaves the version alone, without the plus.
    const Case cases[] = {
        {{{"appName", "Quenvale"}, {"version", "1.4.2"}, {"buildNumber", "57"}}, {"1.4.2", "57"}, "1.4.2+57"},
        {{{"version", "1.4.2"}, {"buildNumber", ""}}, {"1.4.2", ""}, "1.4.2"},
        {{{"version", "1.4.2"}, {"buildNumber", 57}}, {"1.4.2", ""}, "1.4.2"},  // not text: no build number
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.answer.dump());
        // A new fake and a new container for each case: the call count starts at zero and no
        // earlier answer is cached.
        testing::FakeChannelHandler packageInfo(registry, channels::kPackageInfo);
        packageInfo.answers["getAll"] = k.answer;
        ProviderContainer c(overrides());
        auto sub = c.listen(appInfoProvider, [](const auto&, const auto&) {});
        const auto value = settled(c, appInfoProvider);
        ASSERT_TRUE(value.isData());
        EXPECT_EQ(value.requireValue(), k.info);
        EXPECT_EQ(value.requireValue().displayVersion(), k.display);
        // Another read after settling must use the cached value, so the count below stays at one.
        c.read(appInfoProvider);
        // An assertion that stops the test, since the next line indexes the first call.
        ASSERT_EQ(packageInfo.calls.size(), 1u);
        EXPECT_EQ(packageInfo.calls[0].method, "getAll");
    }
}

TEST_F(AppServiceProvidersTest, AppInfoHasNoValueWhenThePackageInformationFails) {
    ProviderContainer c(overrides());  // nobody answers the package-information channel
    auto sub = c.listen(appInfoProvider, [](const auto&, const auto&) {});
    const auto value = settled(c, appInfoProvider);
    // The failed call arrives as an error state. An error keeps earlier data, but here there was
    // none, so there is no value either.
    EXPECT_TRUE(value.isError());
    EXPECT_FALSE(value.hasValue());
}

}  // namespace
}  // namespace qv
