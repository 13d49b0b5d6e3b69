/*
 * Checks the outbox service and its repositories against a real database file, with a fake clock
 * that makes every stamp predictable. The tests record changes through the service and read the
 * events, metadata and clock state back through separate queries. They cover the numbering of
 * batches, the rollback of failed transactions, the choice of due events, the status changes and
 * the rules by which the clock state advances. Several tests build on the state left by their own
 * earlier steps, so the order of the statements matters.
 */
#include "core/database/sync/sync_outbox_service.h"

#include "core/database/sync/sync_payloads.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/sync_entity_meta_records.h"
#include "core/database/tables/sync_state_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include "support/test_values.h"

namespace qv::db {
namespace {

using testing::openDatabase;

using test_values::at;

// The same id gives an equal row each time, so a test can rebuild the payload it expects from the
// id alone.
ActivityRecord activity(const std::string& id) {
    ActivityRecord a;
    a.id = id;
    a.accountId = "acc";
    a.type = "DEPOSIT";
    a.status = "posted";
    a.activityDate = at(1000);
    a.currency = "USD";
    a.createdAt = at(1000);
    a.updatedAt = at(1000);
    return a;
}

struct SyncOutboxTest : testing::DatabaseTest {
    SyncOutboxTest() : DatabaseTest("outbox.sqlite") {}
    // Sorting by rowid returns the events in the order they were inserted.
    std::vector<SyncOutboxRecord> events() {
        return run([](Executor& ex) { return ex.selectRows<SyncOutboxRecord>("ORDER BY rowid"); });
    }

    // The clock is declared first because the members below are built from it, and members are
    // constructed in declaration order.
    qv::testing::FakeClock clock{DateTime::fromMillisecondsSinceEpoch(5'000'000, true)};
    SyncOutboxService service{*db, clock};
    // These two repositories work on the same database as the service, so they see what it wrote
    // without going through it.
    SyncStateRepository state{*db, clock};
    SyncEntityMetaRepository meta{clock};
};

TEST_F(SyncOutboxTest, ThreeRowsAtOnceShareOnePhysicalTimeWithConsecutiveCounters) {
    exec([&](Executor& ex) { service.recordActivities(ex, {}); });
    EXPECT_FALSE(run([&](Executor& ex) { return state.get(ex); }));  // nothing reserved, not even the row

    exec([&](Executor& ex) { service.recordActivities(ex, {activity("a1"), activity("a2"), activity("a3")}); });
    const auto rows = events();
    ASSERT_EQ(rows.size(), 3u);
    const std::string device = run([&](Executor& ex) { return state.ensureDeviceId(ex); });
    EXPECT_EQ(device.rfind("dev_", 0), 0u);
    // Four characters of prefix and 36 more, the length of a UUID as text.
    EXPECT_EQ(device.size(), 40u);
    // Row i must carry counter i and the id numbered i + 1: a1 has 0, a2 has 1 and a3 has 2.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto hlc = Hlc::tryParse(rows[i].hlc);
        ASSERT_TRUE(hlc);
        EXPECT_EQ(hlc->physical, 5'000'000);
        EXPECT_EQ(hlc->counter, static_cast<std::int64_t>(i));
        EXPECT_EQ(hlc->node, device);
        EXPECT_EQ(rows[i].entity, "activity");
        EXPECT_EQ(rows[i].entityId, "a" + intText(i + 1));
        EXPECT_EQ(rows[i].op, "upsert");
        EXPECT_EQ(rows[i].status, "pending");
        EXPECT_EQ(rows[i].keyVersion, 1);
        EXPECT_EQ(rows[i].payload, SyncPayloads::activity(activity(rows[i].entityId)));
        const auto m = run([&](Executor& ex) { return meta.get(ex, SyncEntity::activity, rows[i].entityId); });
        ASSERT_TRUE(m);
        EXPECT_EQ(m->lastEventId, rows[i].id);
        EXPECT_EQ(m->lastHlc, rows[i].hlc);
        EXPECT_EQ(m->lastOp, "upsert");
        // Recording a local change sets no sequence number.
        EXPECT_EQ(m->lastSeq, std::nullopt);
    }
    const auto s = run([&](Executor& ex) { return state.ensure(ex); });
    EXPECT_EQ(s.lastPhysical, 5'000'000);
    // The state keeps the last counter given out, here 2 for the third row, and not the next free
    // one.
    EXPECT_EQ(s.lastCounter, 2);

    // The next single record in the same millisecond continues the counter; a delete carries "{}".
    exec([&](Executor& ex) { service.recordDelete(ex, SyncEntity::activity, "a1"); });
    const auto del = events().back();
    EXPECT_EQ(del.op, "delete");
    EXPECT_EQ(del.payload, "{}");
    EXPECT_EQ(Hlc::tryParse(del.hlc)->counter, 3);
}

TEST_F(SyncOutboxTest, AFailingTransactionLeavesOutboxMetadataAndClockUnchanged) {
    // One committed change comes first, so the failing transaction has existing metadata to
    // overwrite and a clock state to advance.
    exec([&](Executor& ex) { service.recordActivity(ex, activity("a1")); });
    const auto before = std::tuple(events(), run([&](Executor& ex) { return state.get(ex); }),
                                   run([](Executor& ex) { return ex.selectRows<SyncEntityMetaRecord>(); }));
    // Had the clock state survived the rollback, its physical time would read 5'001'000 instead of
    // 5'000'000.
    clock.advanceSeconds(1);
    auto failed = db->transaction([&](Executor& ex) {
        // a2 adds new metadata while a1 replaces what is stored, so both an insert and an update
        // have to be undone.
        service.recordActivity(ex, activity("a2"));
        service.recordActivity(ex, activity("a1"));
        throw std::runtime_error("the row write failed");
    });
    // The exception thrown inside the transaction reaches the caller here, when it waits for the
    // end.
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
    const auto after = std::tuple(events(), run([&](Executor& ex) { return state.get(ex); }),
                                  run([](Executor& ex) { return ex.selectRows<SyncEntityMetaRecord>(); }));
    EXPECT_EQ(after, before);
}

TEST_F(SyncOutboxTest, TheServiceTransactionCommitsOrRollsBackRowAndEventTogether) {
    // The value returned by the function comes out through result() once the transaction is done.
    const auto id = service
                        .transaction([&](Executor& ex) {
                            service.recordDelete(ex, SyncEntity::account, "acc-1");
                            return std::string("done");
                        })
                        .result();
    EXPECT_EQ(id, "done");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].op, "delete");
    EXPECT_EQ(events()[0].payload, "{}");
    auto failed = service.transaction([&](Executor& ex) {
        service.recordDelete(ex, SyncEntity::account, "acc-2");
        throw std::runtime_error("the row write failed");
    });
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
    EXPECT_EQ(events().size(), 1u);
    // The metadata of acc-2 has to vanish along with its event.
    EXPECT_FALSE(run([&](Executor& ex) { return meta.get(ex, SyncEntity::account, "acc-2"); }));
}

TEST_F(SyncOutboxTest, DueGivesTheTwoHundredOldestPendingEventsThatAreDue) {
    exec([&](Executor& ex) {
        for (int i = 0; i < 250; ++i) {
            // Events 0 and 1 are created at 10'000, 2 and 3 at 10'001, and the last two at 10'124.
            clock.set(at(10'000 + i / 2));  // pairs share a second: insertion order breaks the tie
            service.outbox().enqueue(ex, SyncEntity::account, "acc" + intText(i), "h", SyncOperation::upsert,
                                     "{}");
        }
    });
    // Now lies after every creation time, so only the limit of 200 keeps the remaining 50 events
    // out.
    clock.set(at(20'000));
    auto due = run([&](Executor& ex) { return service.outbox().due(ex); });
    ASSERT_EQ(due.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(due[i].entityId, "acc" + intText(i));

    // A retry in the future leaves the event out; one due exactly now is included.
    exec([&](Executor& ex) {
        // With the clock at 20'000, the first event is put off by one second and the second falls
        // due at this very moment.
        service.outbox().markRetry(ex, due[0], "later", at(20'001));
        service.outbox().markRetry(ex, due[1], "now", at(20'000));
    });
    due = run([&](Executor& ex) { return service.outbox().due(ex); });
    // acc0 is skipped, so acc1 leads the list, with the one attempt that markRetry counted.
    EXPECT_EQ(due[0].entityId, "acc1");
    EXPECT_EQ(due[0].attempts, 1);
    EXPECT_EQ(due[0].lastError, "now");
}

TEST_F(SyncOutboxTest, StatusTransitions) {
    std::vector<std::string> ids;
    exec([&](Executor& ex) {
        // All three events concern the same entity and still remain separate, each with its own
        // id.
        for (int i = 0; i < 3; ++i)
            ids.push_back(service.outbox().enqueue(ex, SyncEntity::asset, "x", "h", SyncOperation::upsert, "{}"));
    });
    const auto statusOf = [&](const std::string& id) {
        return run([&](Executor& ex) { return ex.selectOne<SyncOutboxRecord>("WHERE id = ?", {id}); });
    };
    // Starting at -1 lets the zero expected below prove that the transaction's body really ran.
    int statements = -1;
    exec([&](Executor& ex) {
        statements = 0;
        ex.observeStatements([&](std::string_view) { ++statements; });
        service.outbox().markSent(ex, {});
        // The observer is removed before the transaction ends, so only the statements of markSent
        // are counted.
        ex.observeStatements({});
    });
    EXPECT_EQ(statements, 0);
    exec([&](Executor& ex) {
        // The repeated id must do no harm: two distinct events are in flight afterwards, not
        // three.
        service.outbox().markInflight(ex, {ids[0], ids[0], ids[1]});
        service.outbox().markDead(ex, ids[2], "broken");
    });
    EXPECT_EQ(run([&](Executor& ex) { return service.outbox().countByStatus(ex, SyncOutboxStatus::inflight); }), 2);
    EXPECT_EQ(statusOf(ids[2])->lastError, "broken");
    // The order matters: the reset returns ids[0] and ids[1] to pending, and only then is ids[0]
    // marked as sent. The other way round would test a different path.
    exec([&](Executor& ex) {
        service.outbox().resetInflight(ex);
        service.outbox().retryDead(ex, ids[2]);
        service.outbox().markSent(ex, {ids[0]});
    });
    EXPECT_EQ(statusOf(ids[1])->status, "pending");
    EXPECT_EQ(statusOf(ids[2])->status, "pending");
    EXPECT_EQ(statusOf(ids[2])->lastError, std::nullopt);
    EXPECT_EQ(statusOf(ids[0])->status, "sent");
    // Sent events created strictly before the time go; the one at that time stays.
    exec([&](Executor& ex) { service.outbox().deleteSentBefore(ex, clock.nowUtc()); });
    EXPECT_TRUE(statusOf(ids[0]));
    // Moving the limit one second on puts the sent event before it.
    exec([&](Executor& ex) { service.outbox().deleteSentBefore(ex, clock.nowUtc().addMicroseconds(1'000'000)); });
    EXPECT_FALSE(statusOf(ids[0]));
    // ids[1] is just as old but pending, so age alone does not remove an event.
    EXPECT_TRUE(statusOf(ids[1]));
}

TEST_F(SyncOutboxTest, ClockStateAdvancesByTheLocalAndRemoteRules) {
    exec([&](Executor& ex) {
        // The state row has to exist before the update below can set it to physical time 1000 and
        // counter 4.
        state.ensure(ex);
        SyncStateRecordsCompanion c;
        c.lastPhysical = std::int64_t{1000};
        c.lastCounter = std::int64_t{4};
        ex.update(c, "id = 1");
    });
    clock.set(DateTime::fromMillisecondsSinceEpoch(900, true));  // the wall clock is behind
    // The physical time must not go back to 900, so it stays at 1000 and the counter goes from 4
    // to 5.
    auto h = run([&](Executor& ex) { return state.nextHlc(ex, "n"); });
    EXPECT_EQ(h.physical, 1000);
    EXPECT_EQ(h.counter, 5);
    clock.set(DateTime::fromMillisecondsSinceEpoch(1000, true));
    // The wall clock now equals the stored time, so the counter still continues, and the three
    // stamps get 6, 7 and 8.
    auto batch = run([&](Executor& ex) { return state.reserveLocalHlcs(ex, 3); });
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].counter, 6);
    EXPECT_EQ(batch[2].counter, 8);
    EXPECT_TRUE(run([&](Executor& ex) { return state.reserveLocalHlcs(ex, 0); }).empty());
    run([&](Executor& ex) {
        // The remote time 5000 is ahead of both the stored time and the wall clock, so it is
        // adopted and its counter raised from 7 to 8. That 8 does not come from the local batch,
        // which happened to end on the same number.
        state.observeRemote(ex, Hlc(5000, 7, "other"));
        return 0;
    });
    const auto s = run([&](Executor& ex) { return state.ensure(ex); });
    EXPECT_EQ(s.lastPhysical, 5000);
    EXPECT_EQ(s.lastCounter, 8);
}

}  // namespace
}  // namespace qv::db
