/*
 * Checks the exposure controller, the access policy and the gate widget against an in-memory
 * preferences store. Changes go in through the controller and are observed in the provider state,
 * the policy's answers, the stored JSON and a real widget. The fixture's provider container uses
 * the fixture's own preferences service, so a test can look at or disturb the storage beneath the
 * controller.
 */
#include "platform/exposure/exposure_controller.h"

#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "platform/exposure/exposure_gates.h"
#include "platform/services/app_service_providers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace qv {
namespace {

class ExposureControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<FeatureExposureController> controller() { return c.read(featureExposureProvider.notifier()); }
    // Reads the raw store, bypassing the controller; an empty optional means that nothing was ever
    // written.
    std::optional<std::string> stored() { return store->getString("feature_exposure"); }
    bool canSee(const char* key) { return c.read(accessPolicyProvider).canSeeFeature(key); }

    // Members are initialised in declaration order: the service needs the store, and the container
    // needs the service.
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<PreferencesService> preferences{
        PreferencesService::create(store, AppLogger("Quenval.偏好设置")).release()};
    ProviderContainer c{{preferencesServiceProvider.overrideWithValue(preferences)}};
};

TEST_F(ExposureControllerTest, ShowingExperimentalClearsFlagsAndHidingKeepsThem) {
    controller()->setCategory(FeatureCategory::experimental, true);
    // One flag is switched off to tell the two levels apart: this feature disappears while another
    // in the same category stays visible.
    controller()->setFeatureFlag(feature_keys::kDataExport, false);
    EXPECT_FALSE(canSee(feature_keys::kDataExport));
    EXPECT_TRUE(canSee(feature_keys::kPlatformManagement));

    controller()->setCategory(FeatureCategory::experimental, false);
    // The flag entry outlives hiding the category, yet no feature is visible, because the hidden
    // category outweighs the flags.
    EXPECT_EQ(c.read(featureExposureProvider).featureFlags().size(), 1u);
    for (const char* key : feature_keys::all()) EXPECT_FALSE(canSee(key)) << key;

    // Had the flag for data export survived this call, the loop below would fail on that key.
    controller()->setCategory(FeatureCategory::experimental, true);
    EXPECT_TRUE(c.read(featureExposureProvider).featureFlags().empty());
    for (const char* key : feature_keys::all()) EXPECT_TRUE(canSee(key)) << key;
    // Every change is stored right after it is visible.
    EXPECT_EQ(FeatureExposureState::fromJsonString(stored()), c.read(featureExposureProvider));
}

TEST_F(ExposureControllerTest, CoreIsNeverWritten) {
    // The early return for core comes before apply(), so neither the override map nor the store is
    // touched.
    controller()->setCategory(FeatureCategory::core, false);
    EXPECT_FALSE(stored().has_value());
    EXPECT_TRUE(c.read(featureExposureProvider).categoryOverrides().empty());
}

TEST_F(ExposureControllerTest, DeveloperLockKeepsTheToolsVisibleAndResetKeepsTheLock) {
    controller()->unlockDeveloper();
    EXPECT_TRUE(c.read(featureExposureProvider).developerUnlocked());
    controller()->lockDeveloper();
    const auto locked = c.read(featureExposureProvider);
    EXPECT_FALSE(locked.developerUnlocked());
    EXPECT_TRUE(locked.isCategoryVisible(FeatureCategory::developerTools));

    // Unlocks again so that the reset meets all three parts set: the unlock, an override and a
    // flag. Only the unlock may remain.
    controller()->unlockDeveloper();
    controller()->setFeatureFlag(feature_keys::kMailRotateAddress, false);
    controller()->resetCategories();
    const auto reset = c.read(featureExposureProvider);
    EXPECT_TRUE(reset.developerUnlocked());
    EXPECT_TRUE(reset.categoryOverrides().empty());
    EXPECT_TRUE(reset.featureFlags().empty());
}

TEST_F(ExposureControllerTest, StoredStateIsReadOnStartAndWriteErrorsReachTheCaller) {
    preferences->setFeatureExposureJson(R"({"categoryOverrides":{"experimental":true},"developerUnlocked":true})");
    // A second container has no state of its own yet, so its controller must build from the JSON
    // written above.
    ProviderContainer fresh{{preferencesServiceProvider.overrideWithValue(preferences)}};
    EXPECT_TRUE(fresh.read(featureExposureProvider).developerUnlocked());
    EXPECT_TRUE(fresh.read(accessPolicyProvider).canSeeFeature(feature_keys::kDataExport));

    // Writes start to fail only after the state was loaded, so the exception comes from storing
    // the lock.
    store->setFailWrites(true);
    EXPECT_ANY_THROW(fresh.read(featureExposureProvider.notifier())->lockDeveloper());
    // The change itself is visible all the same.
    EXPECT_FALSE(fresh.read(featureExposureProvider).developerUnlocked());
}

TEST_F(ExposureControllerTest, GateShowsItsChildOnlyWhenAllowedAndFollowsChanges) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* child = new QLabel("export");
    auto* gate = new FeatureGate(feature_keys::kDataExport, child);
    layout->addWidget(gate);
    ProviderScope::attach(&host, &c);
    host.resize(300, 200);
    // Qt reports a child of an unshown window as not visible, so without this call the later
    // visibility check could not pass.
    host.show();
    // Forces the first build, which closes the gate: the experimental category is hidden by
    // default.
    gate->ensureBuilt();
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(gate->size(), QSize(0, 0));

    controller()->setCategory(FeatureCategory::experimental, true);
    // Gives the gate's rebuild and Qt's posted layout requests a chance to run before the layout
    // is activated and measured.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    layout->activate();
    EXPECT_TRUE(child->isVisible());
    EXPECT_GT(gate->height(), 0);
}

}  // namespace
}  // namespace qv
