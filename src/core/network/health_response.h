#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

// A body of the wrong shape.
class JsonTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the cloud service's health check reports.
struct HealthResponse {
    std::optional<std::string> url;
    std::optional<std::string> origin;

    // Missing keys read as none; a value that is neither text nor null throws JsonTypeError.
    static HealthResponse fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const HealthResponse&) const = default;
};

}  // namespace qv
