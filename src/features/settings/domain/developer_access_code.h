#pragma once

#include <string_view>

namespace qv {

// The code the developer access dialog accepts: four digits from the build configuration. Never
// logged or shown.
std::string_view developerAccessCode();

// Whether a typed code opens the developer options: compared exactly, without trimming.
bool isDeveloperAccessCode(std::string_view typed);

}  // namespace qv
