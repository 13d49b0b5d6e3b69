/*
 * Names the machine-local preferences and gives access to their full list and stored texts.
 */
#pragma once

#include <array>
#include <string_view>

namespace qv {

// Every machine-local preference, with the key it is stored under.
enum class PreferenceKey {
    themeMode,
    localeMode,
    appLockEnabled,
    appLockTimeoutSeconds,
    screenshotProtection,
    onboardingCompleted,
    featureExposure,
    // PreferencesService neither loads nor sets this one, but its reset removes it.
    lastDatabaseCheck,
    loggingEnabled,
    loggingLevel,
    loggingFileEnabled,
    loggingMaxFileSizeMb,
    loggingRetainedFileCount,
    activeProfile,
    profiles,
    navCustomTabs,
    windowWidth,
    windowHeight,
    dashboardWorkspace,
    dashboardMergeBase,
};

// The size is part of the type, so a new enumerator means changing it here and in the table.
const std::array<PreferenceKey, 20>& allPreferenceKeys();
std::string_view keyText(PreferenceKey key);

}  // namespace qv
