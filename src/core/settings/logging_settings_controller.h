#pragma once

#include "core/logging/log_settings.h"

#include <functional>
#include <map>

namespace qv {

class PreferencesService;

// Changes the log settings from the settings pages (kept out of core/logging, which must not
// depend on the preferences): each change is published to listeners and
// applied to the live pipeline at once, then stored (the preferences clamp what they store; the
// live value is applied as given). A failing store write throws after the change is applied.
class LoggingSettingsController {
public:
    using Listener = std::function<void(const LogSettings&)>;

    explicit LoggingSettingsController(PreferencesService& preferences);

    const LogSettings& state() const { return state_; }
    // Returns an id for unsubscribe().
    int subscribe(Listener listener);
    void unsubscribe(int id);

    void setEnabled(bool enabled);
    void setVerbosity(LogVerbosity verbosity);
    void setWriteToFile(bool writeToFile);
    void setMaxFileSizeMb(int megabytes);
    void setRetainedFileCount(int count);

private:
    void apply(const LogSettings& next);

    PreferencesService& preferences_;
    LogSettings state_;
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
};

}  // namespace qv
