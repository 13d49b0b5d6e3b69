#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace qv {

// The application's version and build number as the platform reports them.
struct AppInfo {
    std::string version;
    std::string buildNumber;  // may be empty

    // "1.4.2+57", or "1.4.2" without a build number.
    std::string displayVersion() const { return buildNumber.empty() ? version : version + "+" + buildNumber; }

    // From the package-information answer ({"version": ..., "buildNumber": ...}); missing or
    // non-text fields read as empty.
    static AppInfo fromPackageInfo(const nlohmann::json& info);

    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

}  // namespace qv
