#pragma once

// A JSON document written out in a dashboard test.

#include "features/dashboard/domain/dashboard_json.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::testing {

// The document the text holds; a text that is not one fails the test with an exception.
inline DashboardJson jsonOf(std::string_view text) {
    auto parsed = parseDashboardJson(text);
    if (!parsed) throw std::invalid_argument("not a JSON document: " + std::string(text));
    return *std::move(parsed);
}

}  // namespace qv::testing
