/*
 * Runs the repository against a real database file in a temporary directory, with a fake clock.
 * Steps go through run or exec, which wrap them in a transaction and wait for it, so a later step
 * sees what an earlier one committed. The tests cover the first-sync marker, the cursor reset on a
 * change of workspace, and the watch, including that neither the marker nor the watch creates the
 * row.
 */
#include "core/database/sync/sync_state_repository.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

using testing::openDatabase;

struct SyncStateRepositoryTest : ::testing::Test {
    // Waits for the transaction and hands out what fn returned, so a check can stand directly on
    // the result.
    template <class Fn>
    auto run(Fn fn) {
        return db->transaction(fn).result();
    }
    void exec(std::function<void(Executor&)> fn) { db->transaction(fn).waitForFinished(); }
    std::optional<std::string> stored(const std::string& key) {
        return run([&](Executor& ex) { return kv.read(ex, key); });
    }

    // The order of the members matters: the database opens a file inside dir, and state and kv
    // refer to the database and the clock. Destruction runs in reverse, so the users go first and
    // the directory last.
    qv::testing::TempDir dir;
    std::shared_ptr<AppDatabase> db = openDatabase(dir.file("state.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    SyncStateRepository state{*db, clock};
    AppKvDao kv{*db, clock};
};

TEST_F(SyncStateRepositoryTest, FirstSyncIsStoredOncePerWorkspace) {
    // No row, then a row without a workspace: nothing is written and nothing is read.
    exec([&](Executor& ex) { state.markFirstSync(ex, DateTime::utc(2024, 1, 1)); });
    EXPECT_FALSE(run([&](Executor& ex) { return state.get(ex); }));  // not created by the marker
    exec([&](Executor& ex) {
        state.ensure(ex);
        state.markFirstSync(ex, DateTime::utc(2024, 1, 1));
    });
    EXPECT_TRUE(run([&](Executor& ex) { return kv.readAll(ex); }).empty());
    EXPECT_FALSE(run([&](Executor& ex) { return state.firstSyncAt(ex); }));

    exec([&](Executor& ex) {
        state.setIdentity(ex, "dev_1", "ws-1");
        // A local time with microseconds is stored in UTC with them.
        state.markFirstSync(ex, DateTime::fromMicrosecondsSinceEpoch(1'709'627'400'123'456, false));
        state.markFirstSync(ex, DateTime::utc(2030, 1, 1));  // the first one stays
    });
    // The input is 1,709,627,400 s and 123,456 µs after the epoch. Being stored in UTC, the
    // expected text does not depend on the time zone of the machine.
    EXPECT_EQ(stored("sync_first_sync_at.ws-1"), "2024-03-05T08:30:00.123456Z");
    const auto first = run([&](Executor& ex) { return state.firstSyncAt(ex); });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isUtc());
    EXPECT_EQ(first->microsecondsSinceEpoch(), 1'709'627'400'123'456);

    // Another workspace has its own marker.
    exec([&](Executor& ex) { state.setIdentity(ex, "dev_1", "ws-2"); });
    EXPECT_FALSE(run([&](Executor& ex) { return state.firstSyncAt(ex); }));
    exec([&](Executor& ex) { state.markFirstSync(ex, DateTime::utc(2025, 6, 1)); });
    // A time without microseconds is written with three decimals, the one above with six.
    EXPECT_EQ(stored("sync_first_sync_at.ws-2"), "2025-06-01T00:00:00.000Z");
    EXPECT_EQ(stored("sync_first_sync_at.ws-1"), "2024-03-05T08:30:00.123456Z");
}

TEST_F(SyncStateRepositoryTest, AnUnreadableMarkerReadsAsNoneAndIsKept) {
    exec([&](Executor& ex) {
        state.setIdentity(ex, "dev_1", "ws-1");
        // Written past the repository, since markFirstSync itself stores only ISO 8601 text.
        kv.write(ex, "sync_first_sync_at.ws-1", "yesterday");
        state.markFirstSync(ex, DateTime::utc(2024, 1, 1));
    });
    EXPECT_FALSE(run([&](Executor& ex) { return state.firstSyncAt(ex); }));
    EXPECT_EQ(stored("sync_first_sync_at.ws-1"), "yesterday");
}

TEST_F(SyncStateRepositoryTest, AnotherWorkspaceStartsFromCursorZeroAndTheSameOneKeepsIt) {
    exec([&](Executor& ex) {
        state.setIdentity(ex, "dev_1", "ws-1");
        state.updateCursor(ex, 40, 42);
        // Puts a clock reading into the row, so the last check can tell a kept clock from a reset
        // one.
        state.observeRemote(ex, Hlc(1'700'000'000'000, 3, "peer"));
    });
    // Dereferences the result, so it may be called only once the row exists.
    auto row = [&] { return *run([&](Executor& ex) { return state.get(ex); }); };
    const auto clockBefore = row().lastPhysical;

    // The same workspace again (a new device id after signing in anew): the cursor stays.
    exec([&](Executor& ex) { state.setIdentity(ex, "dev_2", "ws-1"); });
    EXPECT_EQ(row().cursor, 42);
    EXPECT_EQ(row().lastAckSeq, 40);

    // Another workspace: its events are counted from its own start; the clock never goes back.
    exec([&](Executor& ex) { state.setIdentity(ex, "dev_3", "ws-2"); });
    EXPECT_EQ(row().workspaceId, "ws-2");
    EXPECT_EQ(row().deviceId, "dev_3");
    EXPECT_EQ(row().cursor, 0);
    EXPECT_EQ(row().lastAckSeq, 0);
    EXPECT_EQ(row().lastPhysical, clockBefore);
}

TEST_F(SyncStateRepositoryTest, WatchFollowsTheRowWithoutCreatingIt) {
    std::vector<std::optional<std::int64_t>> cursors;
    auto handle = state.watch([&](const std::optional<SyncStateRecord>& row) {
        // An empty entry stands for a missing row, which keeps it apart from a row whose cursor is
        // 0.
        cursors.push_back(row ? std::optional(row->cursor) : std::nullopt);
    });
    // Each delivery is awaited before the next write, so the three expected entries do not depend
    // on timing.
    ASSERT_TRUE(testing::waitUntil([&] { return cursors.size() == 1; }));
    EXPECT_FALSE(run([&](Executor& ex) { return state.get(ex); }));
    // write creates the row and sets the cursor in one transaction, so the watch is expected to
    // report 42 at once, with no entry for the newly created row before it.
    exec([&](Executor& ex) { state.recordPullSuccess(ex, 42); });
    ASSERT_TRUE(testing::waitUntil([&] { return cursors.size() == 2; }));
    exec([&](Executor& ex) { state.clear(ex); });
    ASSERT_TRUE(testing::waitUntil([&] { return cursors.size() == 3; }));
    EXPECT_EQ(cursors, (std::vector<std::optional<std::int64_t>>{std::nullopt, 42, std::nullopt}));
}

}  // namespace
}  // namespace qv::db
