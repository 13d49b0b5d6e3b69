/*
 * Drives the controller against an in-memory store and checks each change where it should arrive:
 * in the controller's state, in the stored preferences and, where a pipeline runs, in its live
 * settings. The fixture supplies the store, the preferences built on it and a temporary directory
 * for log files. The first two tests start a pipeline before the controller, while the last one
 * needs none to be current.
 */
#include "core/settings/logging_settings_controller.h"

#include "core/logging/app_logger.h"
#include "core/logging/log_facility.h"
#include "core/logging/log_file_sink.h"
#include "core/logging/log_history.h"
#include "core/logging/log_level.h"
#include "core/logging/log_pipeline.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

class LoggingSettingsControllerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The current pipeline outlives a test body, and the last test asserts that there is none,
        // so one left behind in the same process would fail it.
        if (auto p = LogPipeline::current()) p->dispose();
    }
    // Declared before prefs because members are initialised in this order and prefs is created
    // from it.
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::unique_ptr<PreferencesService> prefs = PreferencesService::create(store, AppLogger("Quenval.偏好设置"));
    testing::TempDir dir;
};

TEST_F(LoggingSettingsControllerTest, DisablingStopsRecordingAtOnceAndIsStored) {
    auto pipeline = LogPipeline::initialize(dir.file("logs"), prefs->logSettings(), false);
    LoggingSettingsController controller(*prefs);
    std::vector<LogSettings> seen;
    controller.subscribe([&](const LogSettings& s) { seen.push_back(s); });

    controller.setEnabled(false);
    EXPECT_EQ(LogFacility::globalLevel(), log_level::kOff);
    // Counted after logging is off, so the comparison below covers just the dropped error.
    const auto before = pipeline->history()->size();
    AppLogger("Quenval.x").error("dropped");
    EXPECT_EQ(pipeline->history()->size(), before);
    EXPECT_EQ(store->getBool("logging_enabled"), false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].enabled);

    controller.setEnabled(true);
    controller.setVerbosity(LogVerbosity::info);
    AppLogger("Quenval.x").info("kept");
    EXPECT_EQ(pipeline->history()->entries().back().message, "kept");
    EXPECT_EQ(store->getString("logging_level"), "info");
}

TEST_F(LoggingSettingsControllerTest, LimitsApplyUnclampedLiveAndClampedInStore) {
    auto pipeline = LogPipeline::initialize(dir.file("logs"), prefs->logSettings(), false);
    LoggingSettingsController controller(*prefs);
    controller.setMaxFileSizeMb(80);
    EXPECT_EQ(controller.state().maxFileSizeMb, 80);
    // The running pipeline takes the 80 as given, 83886080 bytes, while the stored value is held
    // at 50.
    EXPECT_EQ(pipeline->settings().maxBytes(), 80LL * 1048576);
    EXPECT_EQ(store->getInt("logging_max_file_size_mb"), 50);
    EXPECT_EQ(prefs->logSettings().maxFileSizeMb, 50);

    controller.setRetainedFileCount(0);
    EXPECT_EQ(pipeline->settings().retainedFileCount, 0);
    EXPECT_EQ(store->getInt("logging_retained_file_count"), 1);
    controller.setWriteToFile(false);
    EXPECT_FALSE(pipeline->settings().writeToFile);
    EXPECT_EQ(store->getBool("logging_file_enabled"), false);
}

TEST_F(LoggingSettingsControllerTest, WorksWithoutAPipelineAndKeepsTheStateWhenTheWriteFails) {
    ASSERT_EQ(LogPipeline::current(), nullptr);
    LoggingSettingsController controller(*prefs);
    controller.setVerbosity(LogVerbosity::error);
    EXPECT_EQ(store->getString("logging_level"), "error");

    store->setFailWrites(true);
    // The call throws, yet the new verbosity is already in the state: a failed write does not roll
    // it back.
    EXPECT_THROW(controller.setVerbosity(LogVerbosity::debug), PreferencesStoreError);
    EXPECT_EQ(controller.state().verbosity, LogVerbosity::debug);
}

}  // namespace
}  // namespace qv
