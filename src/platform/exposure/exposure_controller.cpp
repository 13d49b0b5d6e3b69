/*
 * Keeps the feature exposure state in memory and in the preferences, and derives the access policy
 * from it. Each mutator builds a changed copy of the current state and hands it to apply(), which
 * publishes and then stores it. accessPolicyProvider watches that state, so a published change
 * also gives a new policy.
 */
#include "platform/exposure/exposure_controller.h"

#include "core/preferences/preferences_service.h"
#include "platform/services/app_service_providers.h"

namespace qv {

// Assigns preferences_, which apply() dereferences, so it has to run before a mutator does.
// Watching the service means that another preferences service reloads the state from its own JSON.
FeatureExposureState FeatureExposureController::build() {
    preferences_ = ref().watch(preferencesServiceProvider);
    return FeatureExposureState::fromJsonString(preferences_->featureExposureJson());
}

// Serialises the state just set. When the write throws, the new state stays in memory and the
// stored JSON remains the older one.
void FeatureExposureController::apply(FeatureExposureState next) {
    setState(next);
    preferences_->setFeatureExposureJson(state().toJsonString());
}

// In copyWith, std::nullopt keeps a part as it is and a value replaces it. Hiding a category
// therefore keeps the feature flags, while showing the experimental one passes an empty map, which
// clears them.
void FeatureExposureController::setCategory(FeatureCategory category, bool visible) {
    if (category == FeatureCategory::core) return;
    const FeatureExposureState& current = state();
    auto overrides = current.overridesWith(category, visible);
    // Showing the experimental category again starts with every experimental feature on.
    if (category == FeatureCategory::experimental && visible)
        apply(current.copyWith(std::nullopt, std::move(overrides), FeatureExposureState::FeatureFlags{}));
    else
        apply(current.copyWith(std::nullopt, std::move(overrides)));
}

// Both maps are replaced with empty ones, but the developer unlock is passed as std::nullopt and
// so survives the reset.
void FeatureExposureController::resetCategories() {
    apply(state().copyWith(std::nullopt, FeatureExposureState::CategoryOverrides{},
                           FeatureExposureState::FeatureFlags{}));
}

void FeatureExposureController::setFeatureFlag(const std::string& key, bool enabled) {
    const FeatureExposureState& current = state();
    apply(current.copyWith(std::nullopt, std::nullopt, current.flagsWith(key, enabled)));
}

// Unlocking also writes an override that shows the developer tools.
void FeatureExposureController::unlockDeveloper() {
    const FeatureExposureState& current = state();
    apply(current.copyWith(true, current.overridesWith(FeatureCategory::developerTools, true)));
}

// Changes the unlock alone. The override set by unlockDeveloper() remains, so the developer tools
// category stays visible after locking.
void FeatureExposureController::lockDeveloper() {
    apply(state().copyWith(false));
}

const NotifierProvider<FeatureExposureController> featureExposureProvider{"featureExposureProvider"};

const Provider<AccessPolicy> accessPolicyProvider{
    "accessPolicyProvider", [](Ref& ref) { return AccessPolicy(ref.watch(featureExposureProvider)); }};

}  // namespace qv
