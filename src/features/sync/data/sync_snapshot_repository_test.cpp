/*
 * Checks saving and finding the latest snapshot record against a database file in a temporary
 * directory, with a fake clock so that stored times can be compared exactly.
 */
#include "core/database/app_database.h"
#include "core/database/tables/sync_snapshot_records.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qv {
namespace {

struct SnapshotRepositoryFixture : ::testing::Test {
    qv::testing::TempDir dir;
    // Members are built in declaration order and destroyed in reverse, so the directory exists
    // before the database opens and outlives this handle to it.
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("snapshots.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
    SyncSnapshotRepository repo{clock};

    template <class Fn>
    auto snapshotSql(Fn fn) {
        return db->transaction(fn).result();
    }
};

TEST_F(SnapshotRepositoryFixture, LatestIsHighestSeqAndSavingAnIdAgainRewritesIt) {
    EXPECT_FALSE(snapshotSql([&](db::Executor& ex) { return repo.latest(ex); }).has_value());
    // At first snap_b leads with 40 over 12, so the later answer of snap_a depends on its rewrite
    // to 55.
    snapshotSql([&](db::Executor& ex) {
        repo.save(ex, "aa", "snap_b", 1, 40);
        repo.save(ex, "bb", "snap_a", 1, 12);
        return 0;
    });
    // Moves the clock so that createdAt can tell the second save from the first.
    clock.advanceSeconds(5);
    const auto restored = DateTime::utc(2024, 6, 2);
    snapshotSql([&](db::Executor& ex) {
        repo.save(ex, "cc", "snap_a", 2, 55, restored);
        return 0;
    });
    const auto latest = snapshotSql([&](db::Executor& ex) { return repo.latest(ex); });
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->id, "snap_a");
    EXPECT_EQ(latest->seq, 55);
    EXPECT_EQ(latest->checksum, "cc");
    EXPECT_EQ(latest->keyVersion, 2);
    ASSERT_TRUE(latest->downloadedAt.has_value());
    EXPECT_EQ(latest->downloadedAt->microsecondsSinceEpoch(), restored.microsecondsSinceEpoch());
    EXPECT_FALSE(latest->r2Key.has_value());
    EXPECT_EQ(latest->createdAt.microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    // Two rows after three saves: the second save of snap_a replaced its row instead of adding
    // one.
    EXPECT_EQ(snapshotSql([](db::Executor& ex) { return ex.selectRows<SyncSnapshotRecord>("").size(); }), 2u);
}

}  // namespace
}  // namespace qv
