/*
 * Builds a changed copy of the log configuration: an argument left empty keeps the current value,
 * and the original stays untouched.
 */
#include "core/logging/log_settings.h"

namespace qv {

LogSettings LogSettings::copyWith(std::optional<bool> enabled_, std::optional<LogVerbosity> verbosity_,
                                  std::optional<bool> writeToFile_, std::optional<int> maxFileSizeMb_,
                                  std::optional<int> retainedFileCount_) const {
    LogSettings s = *this;
    if (enabled_) s.enabled = *enabled_;
    if (verbosity_) s.verbosity = *verbosity_;
    if (writeToFile_) s.writeToFile = *writeToFile_;
    if (maxFileSizeMb_) s.maxFileSizeMb = *maxFileSizeMb_;
    if (retainedFileCount_) s.retainedFileCount = *retainedFileCount_;
    // No argument exists for this one: a copy gets 1000 even from an object holding another value.
    s.historyLimit = 1000;
    return s;
}

}  // namespace qv
