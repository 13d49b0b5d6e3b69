/*
 * Gives each log verbosity its stored text, printed label and lowest admitted level, with
 * `warning` as the reading fallback.
 */
#include "core/domain/log_verbosity.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

// Both arrays are indexed by enum value and must follow declared order: `warning` is 3, giving
// "警告" and 900.
constexpr std::array<std::string_view, 5> kLabels{"追踪", "调试", "信息", "警告", "错误"};
constexpr std::array<int, 5> kLowestLevels{0, 500, 800, 900, 1000};

}  // namespace

QV_STORED_ENUM_TABLE(LogVerbosity, QV_LOG_VERBOSITIES, kLevels, allLogVerbosities, storageValue)

std::string_view label(LogVerbosity verbosity) {
    return kLabels[static_cast<std::size_t>(verbosity)];
}
int lowestAdmittedLevel(LogVerbosity verbosity) {
    return kLowestLevels[static_cast<std::size_t>(verbosity)];
}

LogVerbosity logVerbosityFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kLevels, text).value_or(LogVerbosity::warning);
}

}  // namespace qv
