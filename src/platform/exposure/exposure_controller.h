#pragma once

#include "core/exposure/feature_exposure.h"
#include "platform/state/provider.h"

#include <memory>

namespace qv {

class PreferencesService;

// Changes the exposure state and stores it in the preferences. Each change is visible at once; the
// write follows, and its errors reach the caller.
class FeatureExposureController : public Notifier<FeatureExposureState> {
public:
    FeatureExposureState build() override;

    // `core` cannot be hidden: nothing changes and nothing is written.
    void setCategory(FeatureCategory category, bool visible);
    void resetCategories();
    void setFeatureFlag(const std::string& key, bool enabled);
    void unlockDeveloper();
    void lockDeveloper();

private:
    void apply(FeatureExposureState next);
    std::shared_ptr<PreferencesService> preferences_;
};

extern const NotifierProvider<FeatureExposureController> featureExposureProvider;
extern const Provider<AccessPolicy> accessPolicyProvider;

}  // namespace qv
