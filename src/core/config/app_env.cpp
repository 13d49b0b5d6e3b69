/*
 * Maps each deployment to its text, member name and service address through one constant table.
 * Lookups by enum index straight into that table, while a lookup by text scans it, and AppEnv
 * pairs an environment with its own copy of the address. The build stops here if any of the four
 * settings is undefined.
 */
#include "core/config/app_env.h"

#if !defined(QV_APP_ENVIRONMENT) || !defined(QV_API_BASE_URL_DEV) || !defined(QV_API_BASE_URL_STAGING) || \
    !defined(QV_API_BASE_URL_PROD)
#error "The build environment settings are missing (see src/core/area.cmake)"
#endif

namespace qv {
namespace {

struct EnvironmentEntry {
    AppEnvironment environment;
    std::string_view value;
    std::string_view member;
    std::string_view baseUrl;
};

constexpr std::array<EnvironmentEntry, 3> kEnvironments{{
    {AppEnvironment::dev, "dev", "dev", QV_API_BASE_URL_DEV},
    {AppEnvironment::staging, "staging", "staging", QV_API_BASE_URL_STAGING},
    {AppEnvironment::prod, "prod", "prod", QV_API_BASE_URL_PROD},
}};

const EnvironmentEntry& entryOf(AppEnvironment environment) {
    // The enum's number is the row index, so the rows must keep the enum's order: staging is 1 and
    // picks the second row. There is no range check.
    return kEnvironments[static_cast<std::size_t>(environment)];
}

}  // namespace

const std::array<AppEnvironment, 3>& allAppEnvironments() {
    static constexpr std::array<AppEnvironment, 3> all{AppEnvironment::dev, AppEnvironment::staging,
                                                       AppEnvironment::prod};
    return all;
}

std::string_view value(AppEnvironment environment) {
    return entryOf(environment).value;
}
std::string toString(AppEnvironment environment) {
    return "AppEnvironment." + std::string(entryOf(environment).member);
}
std::string_view apiBaseUrl(AppEnvironment environment) {
    return entryOf(environment).baseUrl;
}

AppEnvironment appEnvironmentFromValue(std::string_view text) {
    // The match is exact and case-sensitive: "Prod" matches no row and yields dev.
    for (const auto& entry : kEnvironments)
        if (entry.value == text) return entry.environment;
    return AppEnvironment::dev;
}

AppEnv AppEnv::forEnvironment(AppEnvironment environment) {
    // The qualifier is needed: inside AppEnv, the plain name finds the data member, not the free
    // function.
    return AppEnv{environment, std::string(qv::apiBaseUrl(environment))};
}

AppEnv AppEnv::fromBuildDefines() {
    // The configuration step admits only the three values, so this never falls back.
    return forEnvironment(appEnvironmentFromValue(QV_APP_ENVIRONMENT));
}

}  // namespace qv
