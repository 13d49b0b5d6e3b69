/*
 * Runs the sync state writes against a database holding the assets a and b, with a clock the tests
 * move by hand so that stamps compare exactly. One test takes a single asset through two failures
 * and a sync, checking the row after each stage. The other starts from a row whose values differ
 * from the insert fallbacks and checks that the rewrites leave the other columns alone.
 */
#include "core/database/daos/quote_sync_state_dao.h"

#include "core/database/tables/asset_records.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;

struct QuoteSyncStateDaoTest : testing::DatabaseTest {
    QuoteSyncStateDaoTest() : DatabaseTest("qss.sqlite") {
        exec([](Executor& ex) {
            for (const char* id : {"a", "b"})
                ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", DateTime::fromUnixSeconds(0, true),
                                                        DateTime::fromUnixSeconds(0, true)));
        });
    }
    // Dereferences the result unchecked, so the asset must already have a row; a missing row is
    // tested through getByAssetId itself.
    QuoteSyncStateRecord row(const std::string& asset) {
        return *run([&](Executor& ex) { return dao.getByAssetId(ex, asset); });
    }

    // Declared before the DAO, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    qv::testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    QuoteSyncStateDao dao{*db, clock};
};

TEST_F(QuoteSyncStateDaoTest, FailuresCountUpAndASyncResetsThem) {
    // There is no row yet, so this takes the insert path, and the values checked next are the
    // statement's fallbacks.
    exec([&](Executor& ex) { dao.updateAfterFailure(ex, "a", "timeout"); });
    auto r = row("a");
    EXPECT_EQ(r.errorCount, 1);
    EXPECT_EQ(r.syncPriority, 80);
    EXPECT_EQ(r.dataSource, "");
    EXPECT_EQ(r.lastError, "timeout");
    EXPECT_EQ(r.createdAt.toUtc(), DateTime::utc(2024, 3, 5, 12));
    EXPECT_EQ(r.lastSyncedAt, std::nullopt);

    // Moving the clock tells the two stamps apart: created_at stays at 12:00 while updated_at
    // becomes 12:01.
    clock.advanceSeconds(60);
    exec([&](Executor& ex) {
        // Set between the two failures to show that the second one does not put the source back to
        // its fallback.
        dao.setDataSource(ex, "a", "yahoo");
        dao.updateAfterFailure(ex, "a", "HTTP 500");
    });
    r = row("a");
    EXPECT_EQ(r.errorCount, 2);
    EXPECT_EQ(r.lastError, "HTTP 500");
    EXPECT_EQ(r.dataSource, "yahoo");
    EXPECT_EQ(r.createdAt.toUtc(), DateTime::utc(2024, 3, 5, 12));
    EXPECT_EQ(r.updatedAt.toUtc(), DateTime::utc(2024, 3, 5, 12, 1));
    const auto lines = log->lines();
    // The logged count is the one after the increment, 1 + 1 = 2.
    EXPECT_EQ(lines.back(), "warning: 行情同步失败 | asset=a | 次数=2 | HTTP 500");

    clock.advanceSeconds(60);
    exec([&](Executor& ex) {
        dao.updateAfterSync(ex, "a");
        dao.updateAfterSync(ex, "b");  // no row: none is made
    });
    r = row("a");
    EXPECT_EQ(r.errorCount, 0);
    EXPECT_EQ(r.lastError, std::nullopt);
    EXPECT_EQ(r.dataSource, "yahoo");
    // Two advances of 60 seconds from 12:00 give 12:02.
    EXPECT_EQ(r.lastSyncedAt->toUtc(), DateTime::utc(2024, 3, 5, 12, 2));
    EXPECT_FALSE(run([&](Executor& ex) { return dao.getByAssetId(ex, "b"); }));
}

TEST_F(QuoteSyncStateDaoTest, RewritesKeepTheColumnsTheyDoNotSet) {
    QuoteSyncStateRecordsCompanion c =
        QuoteSyncStateRecordsCompanion::insert("b", DateTime::utc(2024, 1, 1), DateTime::utc(2024, 1, 1));
    c.dataSource = std::string("stooq");
    // Differs from the fallback of 80, so a rewrite that overwrote the priority would show.
    c.syncPriority = std::int64_t{5};
    c.positionClosedDate = DateTime::utc(2023, 12, 1);
    exec([&](Executor& ex) {
        dao.upsert(ex, c);
        dao.updateAfterFailure(ex, "b", "boom");
        dao.setDataSource(ex, "b", "yahoo");
        dao.markProfileEnriched(ex, "b");
        dao.markProfileEnriched(ex, "a");  // no row yet: made with the fallbacks
    });
    const auto b = row("b");
    EXPECT_EQ(b.errorCount, 1);
    EXPECT_EQ(b.lastError, "boom");
    EXPECT_EQ(b.dataSource, "yahoo");
    EXPECT_EQ(b.syncPriority, 5);
    EXPECT_EQ(b.positionClosedDate->toUtc(), DateTime::utc(2023, 12, 1));
    EXPECT_EQ(b.profileEnrichedAt->toUtc(), DateTime::utc(2024, 3, 5, 12));
    // Each rewrite offered the clock's March time as created_at, yet the January one stays.
    EXPECT_EQ(b.createdAt.toUtc(), DateTime::utc(2024, 1, 1));
    const auto a = row("a");
    EXPECT_EQ(a.errorCount, 0);
    EXPECT_EQ(a.dataSource, "");
    EXPECT_EQ(a.profileEnrichedAt->toUtc(), DateTime::utc(2024, 3, 5, 12));
    // The repeated writes for b met its row and updated it, so there is one row for each asset.
    EXPECT_EQ(run([&](Executor& ex) { return dao.getAll(ex); }).size(), 2u);
}

}  // namespace
}  // namespace qv::db
