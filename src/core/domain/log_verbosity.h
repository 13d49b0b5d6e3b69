#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The chosen verbosity of the log, stored under the preference key "logging_level".
enum class LogVerbosity : std::uint8_t {
    verbose,
    debug,
    info,
    warning,
    error,
};

const std::array<LogVerbosity, 5>& allLogVerbosities();

std::string_view storageValue(LogVerbosity verbosity);
std::string_view memberName(LogVerbosity verbosity);
std::string toString(LogVerbosity verbosity);  // "LogVerbosity.warning"

// The label that log lines print ("警告" for warning).
std::string_view label(LogVerbosity verbosity);

// The lowest record level admitted, on the standard numeric scale
// (ALL 0, FINE 500, INFO 800, WARNING 900, SEVERE 1000).
int lowestAdmittedLevel(LogVerbosity verbosity);

// Exact match on the stored string; anything else is `warning`.
LogVerbosity logVerbosityFromStorage(std::optional<std::string_view> text);

}  // namespace qv
