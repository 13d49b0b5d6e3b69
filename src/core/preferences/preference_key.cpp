#include "core/preferences/preference_key.h"

namespace qv {

const std::array<PreferenceKey, 20>& allPreferenceKeys() {
    static const std::array<PreferenceKey, 20> all = {
        PreferenceKey::themeMode,
        PreferenceKey::localeMode,
        PreferenceKey::appLockEnabled,
        PreferenceKey::appLockTimeoutSeconds,
        PreferenceKey::screenshotProtection,
        PreferenceKey::onboardingCompleted,
        PreferenceKey::featureExposure,
        PreferenceKey::lastDatabaseCheck,
        PreferenceKey::loggingEnabled,
        PreferenceKey::loggingLevel,
        PreferenceKey::loggingFileEnabled,
        PreferenceKey::loggingMaxFileSizeMb,
        PreferenceKey::loggingRetainedFileCount,
        PreferenceKey::activeProfile,
        PreferenceKey::profiles,
        PreferenceKey::navCustomTabs,
        PreferenceKey::windowWidth,
        PreferenceKey::windowHeight,
        PreferenceKey::dashboardWorkspace,
        PreferenceKey::dashboardMergeBase,
    };
    return all;
}

std::string_view keyText(PreferenceKey key) {
    switch (key) {
    case PreferenceKey::themeMode:
        return "theme_mode";
    case PreferenceKey::localeMode:
        return "locale_mode";
    case PreferenceKey::appLockEnabled:
        return "app_lock_enabled";
    case PreferenceKey::appLockTimeoutSeconds:
        return "app_lock_timeout_seconds";
    case PreferenceKey::screenshotProtection:
        return "screenshot_protection";
    case PreferenceKey::onboardingCompleted:
        return "onboarding_completed";
    case PreferenceKey::featureExposure:
        return "feature_exposure";
    case PreferenceKey::lastDatabaseCheck:
        return "last_database_check";
    case PreferenceKey::loggingEnabled:
        return "logging_enabled";
    case PreferenceKey::loggingLevel:
        return "logging_level";
    case PreferenceKey::loggingFileEnabled:
        return "logging_file_enabled";
    case PreferenceKey::loggingMaxFileSizeMb:
        return "logging_max_file_size_mb";
    case PreferenceKey::loggingRetainedFileCount:
        return "logging_retained_file_count";
    case PreferenceKey::activeProfile:
        return "active_profile";
    case PreferenceKey::profiles:
        return "profiles";
    case PreferenceKey::navCustomTabs:
        return "nav_custom_tabs";
    case PreferenceKey::windowWidth:
        return "window_width";
    case PreferenceKey::windowHeight:
        return "window_height";
    case PreferenceKey::dashboardWorkspace:
        return "dashboard_workspace_v1";
    case PreferenceKey::dashboardMergeBase:
        return "dashboard_merge_base_v1";
    }
    return {};
}

}  // namespace qv
