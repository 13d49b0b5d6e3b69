#pragma once

#include "core/exposure/feature_exposure.h"

namespace qv::testing {

// Every feature shown, the experimental ones too.
inline AccessPolicy everyFeatureShownPolicy() {
    FeatureExposureState state;
    return AccessPolicy(state.copyWith(std::nullopt, state.overridesWith(FeatureCategory::experimental, true)));
}

}  // namespace qv::testing
