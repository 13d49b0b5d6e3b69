/*
 * Checks the environment lookups and the version text built from package information. The address
 * checks use whatever the build configured, so they test properties of the addresses rather than
 * fixed strings.
 */
#include "core/config/app_env.h"
#include "core/config/app_info.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AppEnv, ValuesAndNetworkLogging) {
    EXPECT_EQ(appEnvironmentFromValue("prod"), AppEnvironment::prod);
    EXPECT_EQ(appEnvironmentFromValue("staging"), AppEnvironment::staging);
    EXPECT_EQ(appEnvironmentFromValue("dev"), AppEnvironment::dev);
    // A longer word containing a known value is no match, nor is empty text or another letter
    // case; all three end at dev.
    EXPECT_EQ(appEnvironmentFromValue("production"), AppEnvironment::dev);
    EXPECT_EQ(appEnvironmentFromValue(""), AppEnvironment::dev);
    EXPECT_EQ(appEnvironmentFromValue("Prod"), AppEnvironment::dev);

    EXPECT_FALSE(AppEnv::forEnvironment(AppEnvironment::prod).enableNetworkLogs());
    EXPECT_TRUE(AppEnv::forEnvironment(AppEnvironment::staging).enableNetworkLogs());
    EXPECT_TRUE(AppEnv::forEnvironment(AppEnvironment::dev).enableNetworkLogs());
    EXPECT_EQ(toString(AppEnvironment::staging), "AppEnvironment.staging");
}

TEST(AppEnv, BaseAddressesAreSafeAndDistinct) {
    for (AppEnvironment e : allAppEnvironments()) {
        const AppEnv env = AppEnv::forEnvironment(e);
        EXPECT_EQ(env.environment, e);
        EXPECT_EQ(env.apiBaseUrl, apiBaseUrl(e));
        EXPECT_FALSE(env.apiBaseUrl.empty());
    }
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // address begins with https. The dev address is checked only for not being empty.
    EXPECT_EQ(apiBaseUrl(AppEnvironment::staging).rfind("https://", 0), 0u);
    EXPECT_EQ(apiBaseUrl(AppEnvironment::prod).rfind("https://", 0), 0u);
    EXPECT_NE(apiBaseUrl(AppEnvironment::staging), apiBaseUrl(AppEnvironment::prod));
}

TEST(AppEnv, BuildDefinesSelectAConfiguredEnvironment) {
    const AppEnv env = AppEnv::fromBuildDefines();
    // Holds for any configured environment, because equality compares both the environment and its
    // address.
    EXPECT_EQ(env, AppEnv::forEnvironment(env.environment));
}

TEST(AppInfo, DisplayVersion) {
    EXPECT_EQ((AppInfo{"1.4.2", "57"}).displayVersion(), "1.4.2+57");
    EXPECT_EQ((AppInfo{"1.4.2", ""}).displayVersion(), "1.4.2");
    const AppInfo info = AppInfo::fromPackageInfo({{"version", "2.0.1"}, {"buildNumber", "9"}, {"appName", "x"}});
    EXPECT_EQ(info, (AppInfo{"2.0.1", "9"}));
    // A build number given as the number 9 is not text, so it reads as empty and is not converted
    // to "9".
    EXPECT_EQ(AppInfo::fromPackageInfo({{"version", "2.0.1"}, {"buildNumber", 9}}), (AppInfo{"2.0.1", ""}));
    EXPECT_EQ(AppInfo::fromPackageInfo(nlohmann::json::array()), (AppInfo{"", ""}));
}

}  // namespace
}  // namespace qv
