#include "app/projection_overrides.h"

#include <gtest/gtest.h>

#include "app/shell/shell_services.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "platform/database/database_maintenance_providers.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::waitUntil;

// Watching the shell's keeper is enough for the kernel result to be computed, and computed again after
// an invalidation, with no page reading it; maintenance gets a rebuild that goes through it.
TEST(ProjectionOverridesTest, TheShellKeeperKeepsTheKernelResultComputedAndMaintenanceCanRebuild) {
    testing::ScopedTimeZone zone{"UTC"};
    testing::LogCapture logs;
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("shell.sqlite"));
    {
        std::vector<ProviderOverride> overrides = projectionOverrides();
        overrides.push_back(databaseStateProvider.overrideWithValue(database));
        ProviderContainer container(std::move(overrides));
        ProviderSubscription keeper;
        container.watchWith(
            projectionKeepAliveProvider, [] {}, keeper);
        EXPECT_TRUE(container.read(projectionRebuildRequestProvider));

        // Counted from the log, so that nothing but the keeper reads the kernel result.
        auto runs = [&] { return logs.startingWith("[投影影响] work=").size(); };
        ASSERT_TRUE(waitUntil([&] { return runs() == 1; }, 20000)) << logs.all();
        container.invalidate(kernelResultProvider);
        EXPECT_TRUE(waitUntil([&] { return runs() == 2; }, 20000)) << logs.all();
        EXPECT_TRUE(waitUntil([&] { return container.read(kernelResultProvider).isData(); }, 20000));
    }
    database->close().waitForFinished();
}

}  // namespace
}  // namespace qv
