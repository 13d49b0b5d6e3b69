/*
 * Pins the stored text of every preference key and the round trip of the theme modes. The expected
 * texts are written out again here instead of being read from the table, so a changed table entry
 * fails the test. No store is opened; the lookup functions are called directly.
 */
#include "core/preferences/app_locale_mode.h"
#include "core/preferences/preference_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// The keys are stored in the preferences of every installation: their texts never change.
TEST(PreferenceKeyText, EveryKeyKeepsItsStoredText) {
    // The position matters: entry i is compared with the i-th key of allPreferenceKeys, so a new
    // key needs its text at the same place.
    const std::vector<std::string> want = {
        "theme_mode",
        "locale_mode",
        "app_lock_enabled",
        "app_lock_timeout_seconds",
        "screenshot_protection",
        "onboarding_completed",
        "feature_exposure",
        "last_database_check",
        "logging_enabled",
        "logging_level",
        "logging_file_enabled",
        "logging_max_file_size_mb",
        "logging_retained_file_count",
        "active_profile",
        "profiles",
        "nav_custom_tabs",
        "window_width",
        "window_height",
        "dashboard_workspace_v1",
        "dashboard_merge_base_v1",
    };
    const auto& all = allPreferenceKeys();
    // ASSERT ends the test on a size mismatch, which keeps the loop below from indexing past the
    // end of want.
    ASSERT_EQ(all.size(), want.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(keyText(all[i]), want[i]) << i;
}

TEST(PreferenceKeyText, ThemeModesReadBackTheirNamesAndAnythingElseIsSystem) {
    struct Case {
        ThemeMode mode;
        const char* name;
        const char* label;
    };
    const Case cases[] = {
        {ThemeMode::system, "system", "跟随系统"},
        {ThemeMode::light, "light", "浅色"},
        {ThemeMode::dark, "dark", "深色"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(themeModeName(c.mode), c.name);
        EXPECT_EQ(themeModeLabel(c.mode), c.label);
        EXPECT_EQ(themeModeFromName(std::string_view(c.name)), c.mode);
    }
    EXPECT_EQ(themeModeFromName(std::nullopt), ThemeMode::system);
    // Matching is case-sensitive, so "Dark" is as unknown as the empty text below.
    EXPECT_EQ(themeModeFromName(std::string_view("Dark")), ThemeMode::system);
    EXPECT_EQ(themeModeFromName(std::string_view("")), ThemeMode::system);
}

}  // namespace
}  // namespace qv
