#pragma once

#include "core/domain/enum_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The chosen verbosity of the log, stored under the preference key "logging_level".
#define QV_LOG_VERBOSITIES(X) \
    X(verbose, "verbose")     \
    X(debug, "debug")         \
    X(info, "info")           \
    X(warning, "warning")     \
    X(error, "error")
QV_STORED_ENUM(LogVerbosity, QV_LOG_VERBOSITIES, allLogVerbosities, storageValue)

// The label that log lines print ("警告" for warning).
std::string_view label(LogVerbosity verbosity);

// The lowest record level admitted, on the standard numeric scale
// (ALL 0, FINE 500, INFO 800, WARNING 900, SEVERE 1000).
int lowestAdmittedLevel(LogVerbosity verbosity);

// Exact match on the stored string; anything else is `warning`.
LogVerbosity logVerbosityFromStorage(std::optional<std::string_view> text);

}  // namespace qv
