/*
 * Runs the engine's pull against a scripted gateway and a database in a temporary directory, and
 * checks what survives success, failure and skipped events. A test fills the gateway's pages,
 * clears the projection if it will look for a rebuild marker, starts the run and waits for its
 * result. It then compares three records of the same run: the summary the engine returns, the rows
 * and cursor left in the database, and the order of pulls and acks the gateway saw. Some tests
 * also hold the database thread, so that pages pile up behind the first one in a known way.
 */
#include "core/database/app_database.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/platform_records.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/domain/sync_cipher.h"
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/plain_sync_cipher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace engine_pull_test {

// Serves numbered pages of platform events; records every pull and ack in order.
class PagedGateway final : public SyncGateway {
public:
    std::vector<SyncPullPage> pages;
    // The default -1 matches no index, so no pull fails unless a test sets this.
    int failPullAt = -1;  // the pull with this index fails as a network error
    std::vector<std::string> calls;
    std::function<void(int)> beforePull;  // given the pull's index, before the page is served

    // The page is picked by how many pulls came before, not by the cursor asked for, so a wrong
    // cursor shows up in calls and not in the events served. The hook runs before mutex_ is taken:
    // it may block for a while, and an ack arriving then must still get through.
    SyncPullPage pull(const std::string& cursor, bool, int limit) override {
        if (beforePull) beforePull(pulls_);
        std::lock_guard lock(mutex_);
        calls.push_back("pull " + cursor + " " + intText(limit));
        const int index = pulls_++;
        // Tested before the page count, so an index past the last page can fail too: with two
        // pages and failPullAt = 2, the third pull throws and does not get the empty closing page.
        // The call is already recorded by then.
        if (index == failPullAt) throw SyncGatewayException("network_error", "Network connection failed.");
        // Beyond the script the answer is an empty page that repeats the last cursor and says
        // nothing more follows, which lets a run end without moving the cursor back.
        if (index >= static_cast<int>(pages.size()))
            return SyncPullPage{{}, pages.empty() ? 0 : pages.back().cursor, false, std::nullopt};
        return pages[static_cast<std::size_t>(index)];
    }
    SyncPushResult push(const std::string&, const std::string&, const std::vector<SyncEventEnvelope>&) override {
        return {};
    }
    // Echoes the cursor, as if the service had accepted exactly what was acknowledged.
    std::int64_t ack(std::int64_t cursor) override {
        std::lock_guard lock(mutex_);
        calls.push_back("ack " + intText(cursor));
        return cursor;
    }
    SyncCursorSummary cursor() override { return {}; }
    SyncStatusSummary status() override { return {}; }
    void registerKey(const std::string&) override {}

private:
    std::mutex mutex_;
    // Counts over the gateway's whole life, not per run; a test that wants page 0 served again
    // needs a new gateway.
    int pulls_ = 0;
};

// Builds an event from another device, since one from "me" would be skipped. Id and hlc both
// follow from seq: 3 gives "evt-3" and "1003:0:other", so a later seq also carries a later hlc.
// The ciphertext is readable JSON because the engine here is built with the plain cipher. Id and
// name are pasted in unescaped, so they must not contain quotes or backslashes.
SyncRemoteEvent platformEvent(std::int64_t seq, const std::string& entityId, const std::string& name) {
    SyncRemoteEvent e;
    e.id = "evt-" + intText(seq);
    e.seq = seq;
    e.deviceId = "other";
    e.entity = "platform";
    e.entityId = entityId;
    e.op = "upsert";
    e.hlc = intText(1000 + seq) + ":0:other";
    e.keyVersion = 1;
    e.ciphertext = R"({"id":")" + entityId + R"(","name":")" + name +
                   R"(","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z"})";
    return e;
}

// Gives the engine what it requires before it will start: an identity, sync enabled and a key
// marked as trusted. Lacking one of these, a run would end in SyncNotConfiguredException before
// the first pull.
struct SyncEnginePullFixture : ::testing::Test {
    SyncEnginePullFixture() {
        keys->setRootKey(sync_crypto::Bytes(32, 7));
        keys->markTrusted();
        db->run([&](db::Executor& ex) {
              const db::SyncStateRepository state(*db, clock);
              state.setIdentity(ex, "me", "ws");
              state.setEnabled(ex, true);
          }).waitForFinished();
    }
    // result() waits for the worker and rethrows what the run threw, which is what lets
    // EXPECT_THROW see a failure from another thread.
    SyncRunSummary pullOnly() { return engine->pullOnly().result(); }
    // Reads the cursor from the database and not from the summary, because this is where the next
    // run starts.
    std::int64_t storedCursor() {
        return db->run([&](db::Executor& ex) { return db::SyncStateRepository(*db, clock).ensure(ex).cursor; })
            .result();
    }
    std::vector<std::string> platformNames() {
        return db->run([](db::Executor& ex) {
                     std::vector<std::string> names;
                     // Sorted by id, so the names line up with p, q, r whatever order the rows
                     // were written in.
                     for (const auto& p : ex.selectRows<PlatformRecord>("ORDER BY id")) names.push_back(p.name);
                     return names;
                 })
            .result();
    }
    bool rebuiltFromTheStart() {
        const auto markers =
            db->run([&](db::Executor& ex) { return ProjectionRepository(*db, clock).pendingMarkers(ex); }).result();
        // A full rebuild shows as a marker that covers everything and is dirty from 1970. One such
        // marker is enough; others may stand beside it.
        return std::any_of(markers.begin(), markers.end(),
                           [](const ProjectionMarker& m) { return m.isAll() && m.dirtyFrom.year() == 1970; });
    }
    // Holds the database thread from the first pull until the pull with index `releaseAt` (or a few seconds, so
    // that an engine that waits for the held page fails the test rather than hangs it): the first page's apply
    // is still under way while the pages up to that one are pulled.
    void holdDatabaseUntilPull(int releaseAt) {
        gateway->beforePull = [this, releaseAt](int index) {
            if (index == 0) {
                // Shared with the task because entered.wait() can return while the database thread
                // is still inside set_value; the promise must not be destroyed at that moment.
                auto opened = std::make_shared<std::promise<void>>();
                auto entered = opened->get_future();
                // Copying the pointer to the gate keeps the future alive for as long as the task
                // waits on it.
                held = db->run([opened, gate = gate](db::Executor&) {
                    opened->set_value();
                    gate->wait_for(std::chrono::seconds(5));
                });
                // The pull may go on only once the task occupies the database thread. Otherwise
                // the first page's apply could be queued ahead of it and finish unhindered.
                entered.wait();
            }
            // A promise can be set once, so each hold needs a release that has not been used yet.
            if (index == releaseAt) release.set_value();
        };
    }
    // Called before a run whose markers are checked, so that a marker found afterwards comes from
    // that run.
    void clearProjection() {
        db->run([&](db::Executor& ex) { ProjectionRepository(*db, clock).clear(ex); }).waitForFinished();
    }

    // Members are built in this order and destroyed in reverse: the directory outlives the
    // database inside it, the clock outlives the engine that keeps a reference to it, and release
    // exists before gate takes its future.
    qv::testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("engine.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
    std::shared_ptr<SecureSyncKeyStore> keys = std::make_shared<SecureSyncKeyStore>(
        std::make_shared<SecureStorageService>(std::make_shared<qv::testing::InMemorySecureStore>()));
    std::shared_ptr<PagedGateway> gateway = std::make_shared<PagedGateway>();
    std::promise<void> release;
    std::shared_ptr<std::shared_future<void>> gate = std::make_shared<std::shared_future<void>>(release.get_future());
    QFuture<void> held;
    std::shared_ptr<SyncEngine> engine =
        std::make_shared<SyncEngine>(gateway, std::make_shared<testing::PlainSyncCipher>(), keys, db, nullptr, clock);
};

struct SyncEnginePullFailure : SyncEnginePullFixture, ::testing::WithParamInterface<std::string> {};

TEST_F(SyncEnginePullFixture, PagesApplyInOrderAndEachCursorMovesOnlyAfterItsPage) {
    // The same platform renamed on every page: only the order of application leaves the last name.
    gateway->pages = {
        {{platformEvent(1, "p", "first"), platformEvent(2, "q", "other")}, 2, true, std::nullopt},
        {{platformEvent(3, "p", "second")}, 3, true, std::nullopt},
        {{platformEvent(4, "p", "third")}, 4, false, std::nullopt},
    };
    clearProjection();
    const auto summary = pullOnly();
    EXPECT_EQ(summary.pulled, 4);
    EXPECT_EQ(summary.applied, 4);
    EXPECT_EQ(summary.cursor, 4);
    EXPECT_EQ(storedCursor(), 4);
    EXPECT_EQ(platformNames(), (std::vector<std::string>{"third", "other"}));
    // Each pull asks from the page before; each ack follows in page order.
    const auto limit = intText(SyncEngine::kPageLimit);
    std::vector<std::string> acks, pulls;
    // Pulls and acks are compared as two separate lists, since how they interleave depends on how
    // fast a page applies while the next is fetched.
    for (const auto& c : gateway->calls) (c.rfind("ack", 0) == 0 ? acks : pulls).push_back(c);
    EXPECT_EQ(pulls, (std::vector<std::string>{"pull 0 " + limit, "pull 2 " + limit, "pull 3 " + limit}));
    EXPECT_EQ(acks, (std::vector<std::string>{"ack 2", "ack 3", "ack 4"}));
    EXPECT_TRUE(rebuiltFromTheStart());
}

TEST_P(SyncEnginePullFailure, AFailedPageLeavesTheCursorAtTheLastCommittedPage) {
    // A seal that cannot be opened fails while the page before applies; a payload that cannot be read fails
    // the page's own transaction midway.
    const std::string failing = GetParam();
    auto bad = platformEvent(5, "r", "broken");
    bad.ciphertext = failing;
    // "lost" stands ahead of the broken event and renames the same platform as "kept". Finding
    // "kept" afterwards shows that no part of the failing page stayed behind, not even an event
    // that was readable.
    gateway->pages = {
        {{platformEvent(1, "p", "kept"), platformEvent(2, "q", "kept too")}, 2, true, std::nullopt},
        {{platformEvent(3, "p", "lost"), bad}, 3, true, std::nullopt},
        {{platformEvent(4, "s", "never")}, 4, false, std::nullopt},
    };
    clearProjection();
    EXPECT_THROW(pullOnly(), std::exception);
    EXPECT_EQ(storedCursor(), 2);
    EXPECT_EQ(platformNames(), (std::vector<std::string>{"kept", "kept too"}));
    EXPECT_EQ(std::count(gateway->calls.begin(), gateway->calls.end(), "ack 3"), 0);
    EXPECT_TRUE(rebuiltFromTheStart()) << "the committed page keeps its rebuild";

    // The run after it pulls from the committed cursor again.
    gateway->calls.clear();
    gateway->pages = {{{platformEvent(3, "p", "again")}, 3, false, std::nullopt}};
    const auto again = engine->pullOnly().result();
    EXPECT_EQ(again.cursor, 3);
    EXPECT_EQ(gateway->calls.front(), "pull 2 " + intText(SyncEngine::kPageLimit));
}

INSTANTIATE_TEST_SUITE_P(SealOrPayload, SyncEnginePullFailure, ::testing::Values("corrupt", "{not json"));

TEST_F(SyncEnginePullFixture, ANetworkFailureAfterAPageStillStoresThatPagesCursor) {
    gateway->pages = {
        {{platformEvent(1, "p", "one")}, 1, true, std::nullopt},
        {{platformEvent(2, "q", "two")}, 2, true, std::nullopt},
    };
    // Index 2 is a third pull, made because the second page says more follow. Unlike a broken
    // page, a network failure does not throw: the run returns a summary with retryScheduled and
    // keeps both pages.
    gateway->failPullAt = 2;
    clearProjection();
    const auto summary = pullOnly();
    EXPECT_EQ(summary.stopReason, SyncStopReason::retryScheduled);
    EXPECT_EQ(summary.applied, 2);
    EXPECT_EQ(storedCursor(), 2);
    EXPECT_EQ(platformNames(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(rebuiltFromTheStart());
}

TEST_F(SyncEnginePullFixture, PagesPulledWhileAPageAppliesGoTogetherAndMoveTheirCursorsAfterItsCommit) {
    gateway->pages = {
        {{platformEvent(1, "p", "first")}, 1, true, std::nullopt},
        {{platformEvent(2, "p", "second")}, 2, true, std::nullopt},
        {{platformEvent(3, "q", "other"), platformEvent(4, "p", "third")}, 4, true, std::nullopt},
        {{platformEvent(5, "r", "last")}, 5, false, std::nullopt},
    };
    // Page 1 is stuck behind the hold while the pulls with index 1 and 2 are served; the pull with
    // index 3 lets the database go on.
    holdDatabaseUntilPull(3);
    clearProjection();
    const auto summary = pullOnly();
    EXPECT_EQ(summary.pulled, 5);
    EXPECT_EQ(summary.applied, 5);
    EXPECT_EQ(storedCursor(), 5);
    EXPECT_EQ(platformNames(), (std::vector<std::string>{"third", "other", "last"}));
    // Pages 2 and 3 were pulled while page 1 was held: they waited and were acknowledged only with their group.
    const auto limit = " " + intText(SyncEngine::kPageLimit);
    // Pages applied as a group are still acknowledged one by one with their own cursors, hence
    // both "ack 2" and "ack 4". There is no "pull 3" because the third page carries seq 3 and 4
    // and ends at cursor 4.
    EXPECT_EQ(gateway->calls, (std::vector<std::string>{"pull 0" + limit, "pull 1" + limit, "pull 2" + limit,
                                                         "pull 4" + limit, "ack 1", "ack 2", "ack 4", "ack 5"}));
    EXPECT_TRUE(rebuiltFromTheStart());
}

TEST_F(SyncEnginePullFixture, AFailureAfterWaitingPagesKeepsWhatWasPulledBeforeItOnly) {
    // Pages 2 and 3 wait while page 1 is held. A seal that cannot be opened on page 3 stops the run before its
    // group: the pages before it stand. A payload that cannot be read fails the group page 2 shares with it.
    struct Case {
        std::string failing;
        std::int64_t cursor;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{"corrupt", 2, {"second"}}, Case{"{not json", 1, {"first"}}}) {
        SCOPED_TRACE(c.failing);
        // Both cases use the same event ids and hlc values, so nothing the first stored under them
        // may influence the second.
        db->run([](db::Executor& ex) {
              ex.execute("DELETE FROM platform_records");
              ex.execute("DELETE FROM sync_applied_event_records");
              ex.execute("DELETE FROM sync_entity_meta_records");
          }).waitForFinished();
        // The first case leaves the cursor at 2; starting there, the second could not show that it
        // stops at 1.
        db->run([&](db::Executor& ex) { db::SyncStateRepository(*db, clock).updateCursor(ex, 0, 0); })
            .waitForFinished();
        auto bad = platformEvent(4, "r", "broken");
        bad.ciphertext = c.failing;
        gateway = std::make_shared<PagedGateway>();
        gateway->pages = {
            {{platformEvent(1, "p", "first")}, 1, true, std::nullopt},
            {{platformEvent(2, "p", "second")}, 2, true, std::nullopt},
            {{platformEvent(3, "q", "lost"), bad}, 4, true, std::nullopt},
            {{platformEvent(5, "s", "never")}, 5, false, std::nullopt},
        };
        // The first case has used up its promise, and a gate that is already open would hold
        // nothing. The new future goes into the object gate points to; the earlier hold no longer
        // reads it, as the clean-up above had to wait its turn on the database thread.
        release = std::promise<void>();
        *gate = release.get_future().share();
        // Must follow the new gateway, which carries the hook. A seal that fails on the page with
        // index 2 ends the run there, so waiting for index 3 would just run into the timeout; an
        // unreadable payload is noticed later, on applying, so that pull still comes.
        holdDatabaseUntilPull(c.failing == "corrupt" ? 2 : 3);
        engine = std::make_shared<SyncEngine>(gateway, std::make_shared<testing::PlainSyncCipher>(), keys, db,
                                              nullptr, clock);
        EXPECT_THROW(pullOnly(), std::exception);
        EXPECT_EQ(storedCursor(), c.cursor);
        EXPECT_EQ(platformNames(), c.names);
        EXPECT_EQ(std::count(gateway->calls.begin(), gateway->calls.end(), "ack 4"), 0);
    }
}

TEST_F(SyncEnginePullFixture, PagesThatWriteNothingAskForNoRebuild) {
    gateway->pages = {{{platformEvent(1, "p", "own")}, 1, false, std::nullopt}};
    gateway->pages[0].events[0].deviceId = "me";  // this device's own event is skipped
    clearProjection();
    const auto summary = pullOnly();
    EXPECT_EQ(summary.applied, 0);
    // The cursor moves past a skipped event as well; otherwise the next run would be handed the
    // same page again.
    EXPECT_EQ(storedCursor(), 1);
    EXPECT_FALSE(rebuiltFromTheStart());
}

}  // namespace engine_pull_test
}  // namespace qv
