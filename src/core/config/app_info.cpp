/*
 * Builds an AppInfo from JSON; input that is not an object, such as an array, gives two empty
 * strings rather than an error.
 */
#include "core/config/app_info.h"

#include <nlohmann/json.hpp>

namespace qv {
namespace {

std::string textField(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return {};
    const auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

AppInfo AppInfo::fromPackageInfo(const nlohmann::json& info) {
    return AppInfo{textField(info, "version"), textField(info, "buildNumber")};
}

}  // namespace qv
