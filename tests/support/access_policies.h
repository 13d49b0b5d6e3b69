#pragma once

#include "core/exposure/feature_exposure.h"

namespace qv::testing {

// The features as they come, the experimental ones shown or not.
inline AccessPolicy experimentalFeaturesPolicy(bool shown) {
    FeatureExposureState state;
    return AccessPolicy(state.copyWith(std::nullopt, state.overridesWith(FeatureCategory::experimental, shown)));
}

// Every feature shown, the experimental ones too.
inline AccessPolicy everyFeatureShownPolicy() {
    return experimentalFeaturesPolicy(true);
}

}  // namespace qv::testing
