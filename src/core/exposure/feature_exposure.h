#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// What the user may see beyond the core.
enum class FeatureCategory {
    core,
    developerTools,
    experimental,
};

const std::array<FeatureCategory, 3>& allFeatureCategories();
std::string_view name(FeatureCategory category);  // "core", "developerTools", "experimental"
std::string toString(FeatureCategory category);   // "FeatureCategory.core"
std::optional<FeatureCategory> featureCategoryFromName(std::string_view name);
bool defaultVisibility(FeatureCategory category);

// The experimental feature keys, in the order the developer options list them.
namespace feature_keys {
inline constexpr const char* kAccountAdvancedFields = "experimental.accountAdvancedFields";
inline constexpr const char* kActivityAdvancedFields = "experimental.activityAdvancedFields";
inline constexpr const char* kActivityExtraTypes = "experimental.activityExtraTypes";
inline constexpr const char* kAssetClassification = "experimental.assetClassification";
inline constexpr const char* kAssetDetailAdvanced = "experimental.assetDetailAdvanced";
inline constexpr const char* kDataExport = "experimental.dataExport";
inline constexpr const char* kDataOverviewExtraMetrics = "experimental.dataOverviewExtraMetrics";
inline constexpr const char* kImportAdvancedFields = "experimental.importAdvancedFields";
inline constexpr const char* kMailAdvancedFields = "experimental.mailAdvancedFields";
inline constexpr const char* kMailExtraTradeSides = "experimental.mailExtraTradeSides";
inline constexpr const char* kMailRotateAddress = "experimental.mailRotateAddress";
inline constexpr const char* kPlatformManagement = "experimental.platformManagement";
inline constexpr const char* kTaxonomyManagement = "experimental.taxonomyManagement";
const std::array<const char*, 13>& all();
}  // namespace feature_keys

// The user's exposure choices. Immutable; both maps keep the order in which keys were first set.
class FeatureExposureState {
public:
    using CategoryOverrides = std::vector<std::pair<FeatureCategory, bool>>;
    using FeatureFlags = std::vector<std::pair<std::string, bool>>;

    FeatureExposureState() = default;
    FeatureExposureState(bool developerUnlocked, CategoryOverrides categoryOverrides, FeatureFlags featureFlags);

    bool developerUnlocked() const { return developerUnlocked_; }
    const CategoryOverrides& categoryOverrides() const { return categoryOverrides_; }
    const FeatureFlags& featureFlags() const { return featureFlags_; }

    FeatureExposureState copyWith(std::optional<bool> developerUnlocked = std::nullopt,
                                  std::optional<CategoryOverrides> categoryOverrides = std::nullopt,
                                  std::optional<FeatureFlags> featureFlags = std::nullopt) const;

    // A copy of the overrides with `category` set (kept in place when present, appended otherwise).
    CategoryOverrides overridesWith(FeatureCategory category, bool visible) const;
    FeatureFlags flagsWith(const std::string& key, bool enabled) const;

    bool isCategoryVisible(FeatureCategory category) const;
    bool isExperimentalFeatureEnabled(std::string_view key) const;

    // {"version":1,"developerUnlocked":…,"categoryOverrides":{…},"featureFlags":{…}}
    std::string toJsonString() const;
    // Never fails: damaged or foreign text gives the default state, or its well-formed parts.
    static FeatureExposureState fromJsonString(const std::optional<std::string>& text);

    bool operator==(const FeatureExposureState&) const = default;

private:
    bool developerUnlocked_ = false;
    CategoryOverrides categoryOverrides_;
    FeatureFlags featureFlags_;
};

// Read-only answers about what may be seen.
class AccessPolicy {
public:
    explicit AccessPolicy(FeatureExposureState state = {}) : state_(std::move(state)) {}
    const FeatureExposureState& state() const { return state_; }
    bool canSeeFeature(std::string_view key) const { return state_.isExperimentalFeatureEnabled(key); }
    bool operator==(const AccessPolicy&) const = default;

private:
    FeatureExposureState state_;
};

}  // namespace qv
