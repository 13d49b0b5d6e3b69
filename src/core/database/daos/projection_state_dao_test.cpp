/*
 * Runs one scenario on a temporary database: two marker rows go in first, the cache row is then
 * written twice, and at the end the table is emptied. Later checks build on the rows left by
 * earlier steps, so the order matters.
 */
#include "core/database/daos/projection_state_dao.h"

#include "core/database/app_database.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

TEST(ProjectionStateDaoTest, TheCacheRowAmongMarkers) {
    qv::testing::TempDir dir;
    auto db = testing::openDatabase(dir.file("state.sqlite"));
    ProjectionStateDao dao{*db};
    const DateTime t = DateTime::fromUnixSeconds(100, true);
    const auto run = [&](auto fn) { return db->transaction(fn).result(); };

    db->transaction([&](Executor& ex) {
          ex.insert(ProjectionStateRecordsCompanion::insert("account:a", t));
          ex.insert(ProjectionStateRecordsCompanion::insert("all", t));
      }).waitForFinished();
    // Two rows are stored by now, but neither has the scope get() filters on, so the result is
    // empty.
    EXPECT_FALSE(run([&](Executor& ex) { return dao.get(ex); }));

    ProjectionStateRecordsCompanion cache = ProjectionStateRecordsCompanion::insert("@cache", t);
    cache.snapshotJson = std::string("{}");
    cache.version = std::int64_t{3};
    db->transaction([&](Executor& ex) { dao.upsert(ex, cache); }).waitForFinished();
    // Sets only scope and fingerprint: snapshotJson "{}" and version 3 must survive from the first
    // upsert.
    ProjectionStateRecordsCompanion bump;
    bump.scope = std::string("@cache");
    bump.fingerprint = std::string("f1");
    db->transaction([&](Executor& ex) { dao.upsert(ex, bump); }).waitForFinished();
    const auto row = run([&](Executor& ex) { return dao.get(ex); });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->snapshotJson, "{}");
    EXPECT_EQ(row->version, 3);
    EXPECT_EQ(row->fingerprint, "f1");

    const auto stored = run([](Executor& ex) {
        return ex
            .selectValue(
                "SELECT COUNT(*) FROM projection_state_records WHERE scope IN ('@cache', 'all', "
                "'account:a')")
            ->toInt();
    });
    // Counted over the whole table and before the delete, because deleteAll() is not limited to
    // the three scopes named above.
    const auto total =
        run([](Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM projection_state_records")->toInt(); });
    // Two markers plus one cache row; a second "@cache" row left by the later upsert would make it
    // 4.
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(run([&](Executor& ex) { return dao.deleteAll(ex); }), total);
    EXPECT_EQ(
        run([](Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM projection_state_records")->toInt(); }), 0);
    EXPECT_FALSE(run([&](Executor& ex) { return dao.get(ex); }));
}

}  // namespace
}  // namespace qv::db
