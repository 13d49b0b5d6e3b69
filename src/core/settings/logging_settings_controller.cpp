/*
 * Holds the current log settings and carries out each change in a fixed order: state, listeners,
 * running pipeline, stored preference. A setter copies the state with one field replaced, passes
 * it to apply and then stores that field. The preferences are read only at construction, so a
 * change made there directly does not reach state_.
 */
#include "core/settings/logging_settings_controller.h"

#include "core/logging/log_pipeline.h"
#include "core/preferences/preferences_service.h"

namespace qv {

LoggingSettingsController::LoggingSettingsController(PreferencesService& preferences)
    : preferences_(preferences), state_(preferences.logSettings()) {}

int LoggingSettingsController::subscribe(Listener listener) {
    // Ids are not reused, so a stale one cannot remove another listener.
    const int id = nextId_++;
    listeners_[id] = std::move(listener);
    return id;
}

void LoggingSettingsController::unsubscribe(int id) {
    listeners_.erase(id);
}

void LoggingSettingsController::apply(const LogSettings& next) {
    state_ = next;
    // Iterating over a copy lets a listener subscribe or unsubscribe during the call; one removed
    // meanwhile is still called this round.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(state_);
    if (auto pipeline = LogPipeline::current()) pipeline->applySettings(state_);
}

void LoggingSettingsController::setEnabled(bool enabled) {
    apply(state_.copyWith(enabled));
    preferences_.setLoggingEnabled(enabled);
}

void LoggingSettingsController::setVerbosity(LogVerbosity verbosity) {
    // std::nullopt marks a field that keeps its current value.
    apply(state_.copyWith(std::nullopt, verbosity));
    preferences_.setLoggingVerbosity(verbosity);
}

void LoggingSettingsController::setWriteToFile(bool writeToFile) {
    apply(state_.copyWith(std::nullopt, std::nullopt, writeToFile));
    preferences_.setLoggingFileEnabled(writeToFile);
}

void LoggingSettingsController::setMaxFileSizeMb(int megabytes) {
    apply(state_.copyWith(std::nullopt, std::nullopt, std::nullopt, megabytes));
    preferences_.setLoggingMaxFileSizeMb(megabytes);
}

void LoggingSettingsController::setRetainedFileCount(int count) {
    apply(state_.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, count));
    preferences_.setLoggingRetainedFileCount(count);
}

}  // namespace qv
