#pragma once

#include "core/exposure/feature_exposure.h"

#include <optional>

namespace qv::test {

// Shows every feature, the experimental ones too, so that a page test sees all of a page.
inline AccessPolicy everyFeatureVisible() {
    FeatureExposureState state;
    return AccessPolicy(state.copyWith(std::nullopt, state.overridesWith(FeatureCategory::experimental, true)));
}

}  // namespace qv::test
