#pragma once

#include "core/logging/app_logger.h"
#include "core/logging/log_settings.h"
#include "core/preferences/app_locale_mode.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class PreferencesStore;

// The machine-local preferences. Loaded once at start-up; afterwards the in-memory values are the
// truth and every setter updates memory first, then stores. Store errors reach the caller (the new
// value stays in memory for the run). Use from the UI thread.
class PreferencesService {
public:
    static constexpr const char* kLoggerTag = "偏好设置";
    static constexpr const char* kDefaultProfile = "default";

    // Makes the service with default values and loads the stored ones.
    static std::unique_ptr<PreferencesService> create(std::shared_ptr<PreferencesStore> store, AppLogger logger);

    PreferencesService(std::shared_ptr<PreferencesStore> store, AppLogger logger);
    void load();

    ThemeMode themeMode() const { return themeMode_; }
    AppLocaleMode localeMode() const { return localeMode_; }
    bool appLockEnabled() const { return appLockEnabled_; }
    std::int64_t appLockTimeoutSeconds() const { return appLockTimeoutSeconds_; }
    bool screenshotProtection() const { return screenshotProtection_; }
    bool onboardingCompleted() const { return onboardingCompleted_; }
    const std::optional<std::string>& featureExposureJson() const { return featureExposureJson_; }
    const std::optional<std::string>& navCustomTabsJson() const { return navCustomTabsJson_; }
    const std::optional<std::string>& dashboardWorkspaceJson() const { return dashboardWorkspaceJson_; }
    const std::optional<std::string>& dashboardMergeBaseJson() const { return dashboardMergeBaseJson_; }
    std::optional<double> windowWidth() const { return windowWidth_; }
    std::optional<double> windowHeight() const { return windowHeight_; }
    const LogSettings& logSettings() const { return logSettings_; }
    const std::string& activeProfile() const { return activeProfile_; }
    std::vector<std::string> profiles() const { return profiles_; }

    void setThemeMode(ThemeMode mode);
    void setLocaleMode(AppLocaleMode mode);
    void setAppLockEnabled(bool enabled);
    void setAppLockTimeoutSeconds(std::int64_t seconds);
    void setScreenshotProtection(bool enabled);
    void setFeatureExposureJson(const std::string& json);
    void setNavCustomTabsJson(const std::string& json);
    void setDashboardWorkspaceJson(const std::string& json);
    void setDashboardMergeBaseJson(const std::string& json);
    void clearDashboardWorkspace();
    void clearDashboardMergeBase();
    void clearDashboardConfiguration();
    void setWindowSize(double width, double height);
    void setLoggingEnabled(bool enabled);
    void setLoggingVerbosity(LogVerbosity verbosity);
    void setLoggingFileEnabled(bool enabled);
    // Stored clamped to 1 … 50.
    void setLoggingMaxFileSizeMb(int megabytes);
    // Stored clamped to 1 … 20.
    void setLoggingRetainedFileCount(int count);

    // Profiles. Names are trimmed; an empty name does nothing; a name that cannot be part of a file
    // name throws ProfileNameError and nothing is stored.
    void createProfile(const std::string& name);
    void deleteProfile(const std::string& name);
    // Takes effect at the next start.
    void setActiveProfile(const std::string& name);

    // Removes every preference except the profile choice and list, and returns memory to defaults.
    void resetAppPreferences();

    // "quenval" for the default profile, else "quenval_" + name; throws ProfileNameError for a
    // name that cannot be part of a file name.
    static std::string databaseNameFor(const std::string& profile);

private:
    std::shared_ptr<PreferencesStore> store_;
    AppLogger logger_;

    ThemeMode themeMode_ = ThemeMode::system;
    AppLocaleMode localeMode_ = AppLocaleMode::system;
    bool appLockEnabled_ = false;
    std::int64_t appLockTimeoutSeconds_ = 0;
    bool screenshotProtection_ = false;
    bool onboardingCompleted_ = false;
    std::optional<std::string> featureExposureJson_;
    std::optional<std::string> navCustomTabsJson_;
    std::optional<std::string> dashboardWorkspaceJson_;
    std::optional<std::string> dashboardMergeBaseJson_;
    std::optional<double> windowWidth_;
    std::optional<double> windowHeight_;
    LogSettings logSettings_;
    std::string activeProfile_ = kDefaultProfile;
    std::vector<std::string> profiles_{kDefaultProfile};
};

}  // namespace qv
