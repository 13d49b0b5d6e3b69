/*
 * Ties each preference to the text it is stored under, in one table that is checked at compile
 * time. The list of keys and the lookup of a key's text both read this table, so they cannot
 * disagree. The preferences service turns a key into text here before each store access, and walks
 * the whole list when it resets.
 */
#include "core/preferences/preference_key.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

// Each row holds the enumerator, its name in code and its stored text. Only the third column
// reaches the store: windowWidth is saved as "window_width".
constexpr std::array<EnumEntry<PreferenceKey>, 20> kPreferenceKeys{{
    {PreferenceKey::themeMode, "themeMode", "theme_mode"},
    {PreferenceKey::localeMode, "localeMode", "locale_mode"},
    {PreferenceKey::appLockEnabled, "appLockEnabled", "app_lock_enabled"},
    {PreferenceKey::appLockTimeoutSeconds, "appLockTimeoutSeconds", "app_lock_timeout_seconds"},
    {PreferenceKey::screenshotProtection, "screenshotProtection", "screenshot_protection"},
    {PreferenceKey::onboardingCompleted, "onboardingCompleted", "onboarding_completed"},
    {PreferenceKey::featureExposure, "featureExposure", "feature_exposure"},
    {PreferenceKey::lastDatabaseCheck, "lastDatabaseCheck", "last_database_check"},
    {PreferenceKey::loggingEnabled, "loggingEnabled", "logging_enabled"},
    {PreferenceKey::loggingLevel, "loggingLevel", "logging_level"},
    {PreferenceKey::loggingFileEnabled, "loggingFileEnabled", "logging_file_enabled"},
    {PreferenceKey::loggingMaxFileSizeMb, "loggingMaxFileSizeMb", "logging_max_file_size_mb"},
    {PreferenceKey::loggingRetainedFileCount, "loggingRetainedFileCount", "logging_retained_file_count"},
    {PreferenceKey::activeProfile, "activeProfile", "active_profile"},
    {PreferenceKey::profiles, "profiles", "profiles"},
    {PreferenceKey::navCustomTabs, "navCustomTabs", "nav_custom_tabs"},
    {PreferenceKey::windowWidth, "windowWidth", "window_width"},
    {PreferenceKey::windowHeight, "windowHeight", "window_height"},
    {PreferenceKey::dashboardWorkspace, "dashboardWorkspace", "dashboard_workspace_v1"},
    {PreferenceKey::dashboardMergeBase, "dashboardMergeBase", "dashboard_merge_base_v1"},
}};

// Stops the build when the rows fail the order check, for example after a new enumerator was added
// in one place but its row in another.
static_assert(enum_table::inDeclaredOrder(kPreferenceKeys));

}  // namespace

const std::array<PreferenceKey, 20>& allPreferenceKeys() {
    // Computed at compile time from the same rows, and static so that the returned reference
    // outlives the call.
    static constexpr auto all = enum_table::values(kPreferenceKeys);
    return all;
}

std::string_view keyText(PreferenceKey key) {
    return enum_table::entry(kPreferenceKeys, key).stored;
}

}  // namespace qv
