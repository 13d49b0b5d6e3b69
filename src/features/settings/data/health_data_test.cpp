/*
 * Checks the ignore list, the health report and the projection operations end to end, against a
 * database file in a temporary directory and a clock moved by hand. Each test reaches the code
 * through one provider container whose database and clock are overridden. The tests on reports and
 * projections first seed the demo ledger and wait until its projection rows are written. Nearly
 * all the work is asynchronous, so results are awaited or polled before they are compared.
 */
#include "core/database/app_database.h"
#include "features/settings/data/health_ignore_repository.h"
#include "features/settings/data/health_providers.h"
#include "features/settings/data/test_data_service.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// The order of the fields matters: the time zone is set before anything reads a date, and the
// database is open before the constructor body hands it to the container. Destruction runs
// backwards, so the subscription and the container go before the database, the clock and the
// directory.
class HealthDataTest : public ::testing::Test {
protected:
    // The clock is a plain member, so it is lent to the provider through a shared pointer with an
    // empty deleter; the default one would delete a fixture field.
    HealthDataTest() {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](auto*) {}))});
    }
    // A table name cannot be bound as an SQL parameter, so it is joined into the text. Pass only
    // literals.
    std::int64_t count(const char* table) {
        return await(database->run([table](db::Executor& ex) {
            return ex.selectValue(std::string("SELECT COUNT(*) FROM ") + table)->toInt();
        }));
    }
    std::vector<HealthIssueIgnoreRecord> ignored() { return await(repository()->getAll()); }
    std::shared_ptr<HealthIgnoreRepository> repository() { return container->read(healthIgnoreRepositoryProvider); }
    // The demo ledger with its projection written, the kernel result listened to as the shell does.
    void seedAndProject() {
        // The service is a temporary. Its running job holds the shared state, but the clock only
        // by reference, so the fixture's clock must outlive the job.
        await(TestDataService(database, clock).seed());
        // The subscription stays in a field so that it lasts for the whole test and counts each
        // change reported to it.
        kernel = container->listen(kernelResultProvider, [this](const auto&, const auto&) { ++kernelChanges; });
        ASSERT_TRUE(waitUntil([&] { return container->read(kernelResultProvider).isData(); }, 30000));
        // The rows are awaited apart from the result, so that the tests start from filled tables.
        // ASSERT_TRUE returns from the enclosing function, which is why this helper must return
        // void.
        ASSERT_TRUE(waitUntil([&] { return count("daily_account_valuation_records") > 0 && count("lot_records") > 0; },
                              10000));
    }
    // Gives nullopt while the provider has no data, so callers poll it and test it before they
    // dereference.
    std::optional<HealthReport> report() {
        const auto v = container->read(healthReportProvider);
        return v.isData() ? std::optional<HealthReport>(**v.valueOrNull()) : std::nullopt;
    }

    // The demo activities are dated in local time, so the zone decides their instants: midnight on
    // 2024-01-02 in Shanghai is 16:00 UTC the day before.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("health.sqlite"));
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription kernel;
    // Tests compare this with a snapshot taken just before an operation, as the number of changes
    // during seeding is not fixed.
    int kernelChanges = 0;
};

TEST_F(HealthDataTest, IgnoringKeepsOneRowPerKindAndKeyWithTheLatestTime) {
    await(repository()->ignore(std::string("a1"), "negative_cash|a1|2024-03-01", "negativeCash"));
    clock.advanceMilliseconds(60'000);
    await(repository()->ignore(std::string("a1"), "negative_cash|a1|2024-03-01", "negativeCash"));
    // The same key under another kind is a row of its own.
    clock.advanceMilliseconds(60'000);
    // The three calls happen at 08:00, 08:01 and 08:02 UTC, so the expected times and order follow
    // from the clock alone.
    await(repository()->ignore(std::nullopt, "negative_cash|a1|2024-03-01", "staleQuote", std::string("x")));
    const auto rows = ignored();
    ASSERT_EQ(rows.size(), 2u);
    const auto cash = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.kind == "negativeCash"; });
    ASSERT_NE(cash, rows.end());
    // 08:01 is the time of the second call, which shows that the repeat replaced the time of the
    // first.
    EXPECT_EQ(cash->ignoredAt.toUtc(), DateTime::utc(2025, 1, 10, 8, 1));
    EXPECT_EQ(cash->accountId, std::optional<std::string>("a1"));
    EXPECT_EQ(cash->reason, std::nullopt);
    EXPECT_EQ(rows.front().kind, "staleQuote");  // newest first
    EXPECT_EQ(rows.front().assetId, std::optional<std::string>("x"));

    await(repository()->clear());
    EXPECT_TRUE(ignored().empty());
}

TEST_F(HealthDataTest, AnIgnoredIssueLeavesTheReportUntilTheIgnoredAreCleared) {
    seedAndProject();
    auto sub = container->listen(healthReportProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(waitUntil([&] { return report().has_value(); }, 30000)) << container->read(healthReportProvider).errorText().toStdString();
    const auto first = *report();
    ASSERT_FALSE(first.issues.empty());  // no quotes yet for the demo assets
    const HealthIssue target = first.issues.front();
    const auto has = [&](const HealthReport& r) {
        return std::any_of(r.issues.begin(), r.issues.end(), [&](const HealthIssue& i) { return i == target; });
    };

    await(repository()->ignore(target.accountId, target.ignoreKey(), std::string(healthIssueKindName(target.kind)),
                               target.assetId));
    // Writing through the repository does not refresh the key set, which watches only the
    // repository provider. Without this the report would keep its old keys.
    container->invalidate(healthIgnoredKeysProvider);
    ASSERT_TRUE(waitUntil([&] { return report() && !has(*report()); }, 30000));
    // Exactly one issue goes, so the key hides the target and nothing else.
    EXPECT_EQ(report()->issues.size(), first.issues.size() - 1);

    await(repository()->clear());
    container->invalidate(healthIgnoredKeysProvider);
    ASSERT_TRUE(waitUntil([&] { return report() && has(*report()); }, 30000));
    EXPECT_EQ(report()->issues.size(), first.issues.size());
}

TEST_F(HealthDataTest, ClearingTheProjectionCacheIsAllOrNothingAndAlwaysRecomputes) {
    seedAndProject();
    const std::int64_t valuations = count("daily_account_valuation_records");
    const std::int64_t lots = count("lot_records");

    // A deletion that fails halfway: nothing is deleted, the error comes back, the result is recomputed.
    await(database->run([](db::Executor& ex) {
        // SQLite keeps a TEMP trigger on the connection that created it, so it acts only on
        // deletions made through that connection. ABORT undoes the failing statement; the
        // valuation count below shows that the other deletions are undone too.
        ex.execute("CREATE TEMP TRIGGER refuse_lot_delete BEFORE DELETE ON lot_records "
                   "BEGIN SELECT RAISE(ABORT, 'lots are locked'); END");
    }));
    int changes = kernelChanges;
    auto failed = clearProjectionCache(*container);
    // The future is finished by a continuation bound to the container, so it is polled first;
    // waitForFinished then only rethrows the stored error.
    ASSERT_TRUE(waitUntil([&] { return failed.isFinished(); }, 10000));
    EXPECT_THROW(failed.waitForFinished(), std::exception);
    EXPECT_EQ(count("daily_account_valuation_records"), valuations);
    EXPECT_EQ(count("lot_records"), lots);
    EXPECT_TRUE(waitUntil([&] { return kernelChanges > changes; }));

    await(database->run([](db::Executor& ex) { ex.execute("DROP TRIGGER refuse_lot_delete"); }));
    // The recomputation after the failed attempt must settle before the next snapshot, or its
    // change could pass for that of the second clearing.
    ASSERT_TRUE(waitUntil([&] { return container->read(kernelResultProvider).isData(); }, 30000));
    changes = kernelChanges;
    auto cleared = clearProjectionCache(*container);
    ASSERT_TRUE(waitUntil([&] { return cleared.isFinished(); }, 10000));
    cleared.waitForFinished();
    EXPECT_TRUE(waitUntil([&] { return kernelChanges > changes; }));
    // The ledger is kept; the projection is written again from it.
    EXPECT_EQ(count("activity_records"), 19);
    EXPECT_TRUE(waitUntil([&] { return count("daily_account_valuation_records") > 0; }, 30000));
}

TEST_F(HealthDataTest, RebuildingTheProjectionWaitsForTheNewResult) {
    seedAndProject();
    // Holding the old pointer keeps its object alive, so the new result cannot get the same
    // address. The later comparison is by pointer, not by content.
    const auto before = *container->read(kernelResultProvider).valueOrNull();
    auto rebuilt = rebuildProjection(*container);
    ASSERT_TRUE(waitUntil([&] { return rebuilt.isFinished(); }, 30000));
    rebuilt.waitForFinished();
    // Finished only once the result computed again from the ledger is there.
    const auto after = container->read(kernelResultProvider);
    ASSERT_TRUE(after.isData());
    EXPECT_NE(*after.valueOrNull(), before);
    EXPECT_GT(count("daily_account_valuation_records"), 0);
}

}  // namespace
}  // namespace qv
