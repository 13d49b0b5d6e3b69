/*
 * Runs the two status providers against a real database file and a real coordinator whose kernel
 * executor is a fake. The tests drive the fake's jobs by hand to produce progress and failures,
 * and write the cache row directly to stand for stored outcomes. Since rows and failures arrive
 * asynchronously, the helpers poll the container until the expected state shows or the time runs
 * out.
 */
#include "portfolio/presentation/projection_status_providers.h"

#include <gtest/gtest.h>

#include "platform/database/database_providers.h"
#include "portfolio/application/projection_coordinator.h"
#include "support/database_fixture.h"
#include "support/fake_kernel_executor.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::waitUntil;

TEST(ProjectionPercentTest, RoundsToTheNearestWholePercentHalvesAwayFromZero) {
    const struct {
        double fraction;
        int percent;
    } cases[] = {{0.0, 0}, {0.005, 1}, {0.125, 13}, {0.375, 38}, {0.625, 63}, {0.98, 98}, {0.994, 99}, {1.0, 100}};
    for (const auto& c : cases) EXPECT_EQ(projectionPercent(c.fraction), c.percent) << c.fraction;
}

class ProjectionStatusProvidersTest : public ::testing::Test {
protected:
    // Reads without waiting, so it suits reports that are delivered synchronously. With no data it
    // records a failure and returns a default report, which lets the test go on without a null
    // dereference.
    ProjectionProgress latest() {
        const auto value = container.read(projectionProgressProvider);
        EXPECT_TRUE(value.isData());
        return value.isData() ? *value.valueOrNull() : ProjectionProgress{};
    }
    // The two optionals mean different things: the outer one is empty when the read timed out or
    // failed, the inner one when the read succeeded but there is no cache row.
    std::optional<std::optional<ProjectionStateRecord>> stateWhenSettled() {
        if (!waitUntil([&] { return !container.read(projectionStateProvider).isLoading(); })) return std::nullopt;
        const auto value = container.read(projectionStateProvider);
        if (!value.isData()) return std::nullopt;
        return *value.valueOrNull();
    }
    // Writes the row; `announced` names the table to the watchers, as every projection write does.
    void writeCacheRow(std::int64_t version, const std::string& lastError, bool announced) {
        // Waits for the write to finish, so a test that goes on to read knows the row is in place.
        db::testing::await(database->run([&](db::Executor& ex) {
            const char* sql =
                "INSERT OR REPLACE INTO projection_state_records (scope, version, last_error, updated_at) "
                "VALUES ('@cache', ?, ?, 0)";
            // Without the table update the row changes but the watch on the table is not told,
            // which lets a test separate a reread caused by a progress report from one caused by a
            // write.
            if (announced)
                ex.execute(sql, {version, lastError}, {db::TableUpdate{"projection_state_records"}});
            else
                ex.execute(sql, {version, lastError});
        }));
    }
    // Polls because the provider passes through loading on each reread. A short limit serves the
    // opposite check, that a version does not appear.
    bool showsVersion(std::int64_t version, int withinMs = 5000) {
        return waitUntil(
            [&] {
                const auto value = container.read(projectionStateProvider);
                return value.isData() && value.valueOrNull()->has_value() && (*value.valueOrNull())->version == version;
            },
            withinMs);
    }

    // Members are destroyed in reverse order, so the container and coordinator go before the
    // database, and the directory holding its file goes last.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("status.sqlite"));
    // The executor moves into the coordinator; its jobs stay visible to the test.
    std::unique_ptr<testing::FakeKernelExecutor> executor = std::make_unique<testing::FakeKernelExecutor>();
    // Must be declared before the coordinator: initializers run in declaration order, and the next
    // member moves the executor away, after which its jobs could not be reached through it.
    std::shared_ptr<std::vector<testing::FakeKernelExecutor::Job>> jobs = executor->jobs;
    std::shared_ptr<ProjectionCoordinator> coordinator =
        std::make_shared<ProjectionCoordinator>(std::move(executor), [](const std::string&) {});
    // Both overrides hand over the fixture's own objects, so a write or a run made by the test is
    // seen by the providers under test.
    ProviderContainer container{{databaseStateProvider.overrideWithValue(database),
                                 projectionCoordinatorProvider.overrideWithValue(coordinator)}};
};

TEST_F(ProjectionStatusProvidersTest, ProgressStreamsTheCurrentReportThenEveryLaterOne) {
    EXPECT_EQ(latest().phase, ProjectionPhase::idle);

    auto run = coordinator->run(KernelRunRequest{});
    EXPECT_EQ(latest().phase, ProjectionPhase::loadingFacts);
    // The job is indexed below, so the test has to stop here if the run did not reach the
    // executor.
    ASSERT_EQ(jobs->size(), 1u);
    (*jobs)[0].onProgress(KernelProgress{KernelStage::project, 50, 100});
    EXPECT_EQ(latest().phase, ProjectionPhase::running);
    EXPECT_DOUBLE_EQ(latest().fraction, 0.375);

    testing::failKernelJob((*jobs)[0], "worker gone");
    // The failure reaches the stream later than the call that causes it, unlike the reports above,
    // so it is polled for.
    ASSERT_TRUE(waitUntil([&] { return latest().phase == ProjectionPhase::failed; }));
    ASSERT_TRUE(latest().failure.has_value());
    EXPECT_EQ(latest().failure->message, "Bad state: worker gone");
    // The first run of this coordinator keeps its number in the failure report.
    EXPECT_EQ(latest().generation, 1);
}

TEST_F(ProjectionStatusProvidersTest, StateReadsTheCacheRowAgainOnEveryReportAndEveryWriteOfIt) {
    // This read also starts the provider, so its table watch is already in place when the rows are
    // written below.
    auto before = stateWhenSettled();
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->has_value());  // nothing calculated yet; the markers are no cache row

    // A progress report reads the row again.
    writeCacheRow(4, "kernel failed", false);
    EXPECT_FALSE(showsVersion(4, 200));  // written behind the watchers' back
    // Starting the run reports loadingFacts, and that report alone must bring version 4 into view,
    // since the write was not announced.
    auto run = coordinator->run(KernelRunRequest{});
    ASSERT_TRUE(showsVersion(4));
    const auto row = *stateWhenSettled();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->scope, "@cache");
    EXPECT_EQ(row->lastError, std::optional<std::string>("kernel failed"));

    // The outcome of a run is stored after its last report: the write itself reads the row again.
    writeCacheRow(5, "still failing", true);
    // No new run is started here, so the announced write is what has to replace version 4.
    ASSERT_TRUE(showsVersion(5));
    EXPECT_EQ((*stateWhenSettled())->lastError, std::optional<std::string>("still failing"));
}

// The status is read again on every write of the table: it carries the row's fields but none of its
// texts, which on a large ledger run to tens of megabytes.
TEST_F(ProjectionStatusProvidersTest, StateCarriesTheCacheRowWithoutItsTexts) {
    // Fills both text columns with real content, so that finding them empty below shows the read
    // left them out and not that they were never stored.
    db::testing::await(database->run([](db::Executor& ex) {
        ex.execute(
            "INSERT OR REPLACE INTO projection_state_records (scope, dirty_from, version, failed_version, "
            "activity_issues, last_error, snapshot_json, fingerprint, updated_at) "
            "VALUES ('@cache', 1700000000, 7, 6, '[{\"x\":1}]', 'broke', '{\"big\":true}', 'fp', 1700000100)",
            {}, {db::TableUpdate{"projection_state_records"}});
    }));
    ASSERT_TRUE(showsVersion(7));
    const auto row = *stateWhenSettled();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->scope, "@cache");
    ASSERT_TRUE(row->dirtyFrom.has_value());
    // The column holds whole seconds and the model counts microseconds, hence the factor of one
    // million.
    EXPECT_EQ(row->dirtyFrom->microsecondsSinceEpoch(), 1'700'000'000LL * 1'000'000);
    EXPECT_EQ(row->failedVersion, 6);
    EXPECT_EQ(row->lastError, std::optional<std::string>("broke"));
    EXPECT_EQ(row->fingerprint, std::optional<std::string>("fp"));
    EXPECT_EQ(row->updatedAt.microsecondsSinceEpoch(), 1'700'000'100LL * 1'000'000);
    // An empty optional here means the status read did not load the column, not that the row has
    // none.
    EXPECT_EQ(row->snapshotJson, std::nullopt);
    EXPECT_EQ(row->activityIssues, std::nullopt);
}

}  // namespace
}  // namespace qv
