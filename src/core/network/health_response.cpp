/*
 * Converts the health check body between JSON and its two optional texts; reading is strict about
 * types, lenient about missing keys, and ignores unknown ones.
 */
#include "core/network/health_response.h"

namespace qv {
namespace {

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw JsonTypeError(std::string("\"") + key + "\" in the health response is not text");
    return it->get<std::string>();
}

}  // namespace

HealthResponse HealthResponse::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw JsonTypeError("The health response is not a JSON object");
    return {optionalText(json, "url"), optionalText(json, "origin")};
}

nlohmann::ordered_json HealthResponse::toJson() const {
    nlohmann::ordered_json j;
    // An absent value is written as an explicit null, which fromJson reads back as none.
    j["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
    j["origin"] = origin ? nlohmann::ordered_json(*origin) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace qv
