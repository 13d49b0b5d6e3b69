/*
 * Holds the log pipeline's settings as a plain value with defaults, to be changed by copying and
 * compared as a whole.
 */
#pragma once

#include "core/domain/log_verbosity.h"

#include <optional>

namespace qv {

// Configuration of the log pipeline.
struct LogSettings {
    bool enabled = true;
    LogVerbosity verbosity = LogVerbosity::warning;
    bool writeToFile = true;
    int historyLimit = 1000;
    int maxFileSizeMb = 2;
    int retainedFileCount = 5;

    static constexpr std::int64_t kBytesPerMb = 1048576;

    LogSettings copyWith(std::optional<bool> enabled = std::nullopt,
                         std::optional<LogVerbosity> verbosity = std::nullopt,
                         std::optional<bool> writeToFile = std::nullopt,
                         std::optional<int> maxFileSizeMb = std::nullopt,
                         std::optional<int> retainedFileCount = std::nullopt) const;

    // The product is 64-bit: 2 gives 2097152, and 2048 gives 2147483648, one more than a 32-bit
    // int can hold.
    std::int64_t maxBytes() const { return static_cast<std::int64_t>(maxFileSizeMb) * kBytesPerMb; }

    bool operator==(const LogSettings&) const = default;
};

}  // namespace qv
