/*
 * Decides which features beyond the core are shown, and stores those choices as JSON. Visibility
 * has two levels: an experimental flag counts only while its whole category is visible, and a
 * category without an override falls back to its default. States are changed by building a new
 * list with overridesWith or flagsWith and passing it to copyWith. fromJsonString reads back what
 * toJsonString wrote and skips what does not fit.
 */
#include "core/exposure/feature_exposure.h"

#include "core/text/enum_lookup.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

const std::array<FeatureCategory, 3>& allFeatureCategories() {
    static const std::array<FeatureCategory, 3> all{FeatureCategory::core, FeatureCategory::developerTools,
                                                    FeatureCategory::experimental};
    return all;
}

// The names follow the declaration order of the enumerators. They also serve as JSON keys: after a
// rename, featureCategoryFromName would no longer recognize overrides stored under the old name,
// and they would be dropped on loading.
std::string_view name(FeatureCategory category) {
    static constexpr std::array<std::string_view, 3> kNames{"core", "developerTools", "experimental"};
    return lookupByEnum(kNames, category, "core");
}

std::string toString(FeatureCategory category) {
    return "FeatureCategory." + std::string(name(category));
}

std::optional<FeatureCategory> featureCategoryFromName(std::string_view text) {
    for (FeatureCategory c : allFeatureCategories())
        if (name(c) == text) return c;
    return std::nullopt;
}

bool defaultVisibility(FeatureCategory category) {
    return category == FeatureCategory::core;
}

// The array size is part of the return type, so adding a key means raising 13 here and in the
// header.
const std::array<const char*, 13>& feature_keys::all() {
    static const std::array<const char*, 13> keys{
        kAccountAdvancedFields,    kActivityAdvancedFields, kActivityExtraTypes,
        kAssetClassification,      kAssetDetailAdvanced,    kDataExport,
        kDataOverviewExtraMetrics, kImportAdvancedFields,   kMailAdvancedFields,
        kMailExtraTradeSides,      kMailRotateAddress,      kPlatformManagement,
        kTaxonomyManagement};
    return keys;
}

FeatureExposureState::FeatureExposureState(bool developerUnlocked, CategoryOverrides categoryOverrides,
                                           FeatureFlags featureFlags)
    : developerUnlocked_(developerUnlocked),
      categoryOverrides_(std::move(categoryOverrides)),
      featureFlags_(std::move(featureFlags)) {}

FeatureExposureState FeatureExposureState::copyWith(std::optional<bool> developerUnlocked,
                                                    std::optional<CategoryOverrides> categoryOverrides,
                                                    std::optional<FeatureFlags> featureFlags) const {
    // nullopt keeps the current value, while an empty list is a value like any other and clears
    // the entries.
    return FeatureExposureState(developerUnlocked.value_or(developerUnlocked_),
                                categoryOverrides ? std::move(*categoryOverrides) : categoryOverrides_,
                                featureFlags ? std::move(*featureFlags) : featureFlags_);
}

namespace {

// Keeps keys unique and in first-set order: setting a to false in [a:true, b:true] gives [a:false,
// b:true], and a new key c goes to the end.
template <class K>
void setEntry(std::vector<std::pair<K, bool>>& entries, const K& key, bool value) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (it != entries.end())
        it->second = value;
    else
        entries.emplace_back(key, value);
}

std::string trimmed(const std::string& s) {
    const auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    auto b = std::find_if_not(s.begin(), s.end(), isSpace);
    auto e = std::find_if_not(s.rbegin(), s.rend(), isSpace).base();
    // For blank text b reaches the end and e falls back to the beginning, so the range would be
    // reversed without this test.
    return b < e ? std::string(b, e) : std::string();
}

}  // namespace

// Returns only the new list and leaves this state as it was; copyWith turns the list into a state.
FeatureExposureState::CategoryOverrides FeatureExposureState::overridesWith(FeatureCategory category,
                                                                            bool visible) const {
    CategoryOverrides copy = categoryOverrides_;
    setEntry(copy, category, visible);
    return copy;
}

FeatureExposureState::FeatureFlags FeatureExposureState::flagsWith(const std::string& key, bool enabled) const {
    FeatureFlags copy = featureFlags_;
    setEntry(copy, key, enabled);
    return copy;
}

bool FeatureExposureState::isCategoryVisible(FeatureCategory category) const {
    // Tested before the overrides, so a stored "core": false has no effect.
    if (category == FeatureCategory::core) return true;
    for (const auto& [c, visible] : categoryOverrides_)
        if (c == category) return visible;
    return defaultVisibility(category);
}

bool FeatureExposureState::isExperimentalFeatureEnabled(std::string_view key) const {
    // The category comes first: while it is hidden, even a flag set to true gives false.
    if (!isCategoryVisible(FeatureCategory::experimental)) return false;
    for (const auto& [k, enabled] : featureFlags_)
        if (k == key) return enabled;
    // A key without a flag is on, so showing the category enables its features until they are
    // switched off one by one.
    return true;
}

std::string FeatureExposureState::toJsonString() const {
    // ordered_json keeps insertion order; the plain json type would sort the keys and lose the
    // order of the lists.
    nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
    for (const auto& [c, visible] : categoryOverrides_) overrides[std::string(name(c))] = visible;
    nlohmann::ordered_json flags = nlohmann::ordered_json::object();
    for (const auto& [k, enabled] : featureFlags_) flags[k] = enabled;
    nlohmann::ordered_json json;
    json["version"] = 1;
    json["developerUnlocked"] = developerUnlocked_;
    json["categoryOverrides"] = std::move(overrides);
    json["featureFlags"] = std::move(flags);
    return json.dump();
}

FeatureExposureState FeatureExposureState::fromJsonString(const std::optional<std::string>& text) {
    if (!text || trimmed(*text).empty()) return {};
    // With exceptions off, a syntax error yields a discarded value, which the next line turns into
    // the default state.
    const auto json = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return {};
    FeatureExposureState state;
    if (auto it = json.find("categoryOverrides"); it != json.end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            auto category = featureCategoryFromName(key);
            // An unknown category name or a non-boolean value drops just this entry; the others
            // still load.
            if (category && value.is_boolean()) setEntry(state.categoryOverrides_, *category, value.get<bool>());
        }
    }
    if (auto it = json.find("featureFlags"); it != json.end() && it->is_object()) {
        for (const auto& [key, value] : it->items())
            if (value.is_boolean()) setEntry(state.featureFlags_, key, value.get<bool>());
    }
    // The type is tested before get<bool>(), which throws on a non-boolean. A number such as 1
    // therefore reads as false.
    if (auto it = json.find("developerUnlocked"); it != json.end())
        state.developerUnlocked_ = it->is_boolean() && it->get<bool>();
    return state;
}

}  // namespace qv
