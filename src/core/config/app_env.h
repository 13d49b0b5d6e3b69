#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The deployment of the cloud service a build talks to.
enum class AppEnvironment : std::uint8_t {
    dev,
    staging,
    prod,
};

const std::array<AppEnvironment, 3>& allAppEnvironments();
std::string_view value(AppEnvironment environment);  // "dev", "staging", "prod"
std::string toString(AppEnvironment environment);    // "AppEnvironment.prod"
// The cloud API base address configured for the environment at build time.
std::string_view apiBaseUrl(AppEnvironment environment);
// The first member whose value equals the text; `dev` when none does.
AppEnvironment appEnvironmentFromValue(std::string_view text);

// The build's environment, fixed at build time and read once at start-up.
struct AppEnv {
    AppEnvironment environment = AppEnvironment::prod;
    std::string apiBaseUrl;

    static AppEnv forEnvironment(AppEnvironment environment);
    // The environment this build was configured for (QV_APP_ENVIRONMENT).
    static AppEnv fromBuildDefines();

    // Request logging and retry messages are on outside production.
    bool enableNetworkLogs() const { return environment != AppEnvironment::prod; }

    friend bool operator==(const AppEnv&, const AppEnv&) = default;
};

}  // namespace qv
