/*
 * Runs sync batches through SyncApplyService on database files in temporary directories and reads
 * back what they leave in the synced tables and in the meta, tombstone, conflict and applied-event
 * tables. The fixtures build events from hand-written JSON payloads, hand them over as one batch,
 * wait on the future and compare rows through separate transactions. A fake clock supplies the
 * local time, so stored timestamps can be compared exactly. The first tests pin down the rules for
 * a single event or a small batch. The later ones apply a long page both as one batch and as many
 * small ones and require the same table dump, because batching must not change the outcome.
 */
#include "features/sync/data/sync_apply_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/sync/sync_entity_meta_repository.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_applied_event_records.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/sync_tombstone_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/money/decimal.h"
#include "core/text/number_text.h"
#include "features/sync/data/sync_apply_mappers.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_snapshot_file.h"
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

using db::Executor;

// Shared set-up for the small-batch tests: one database, one service, and helpers that each run a
// transaction of their own. Since every helper waits for its transaction to end, a test reads what
// the batch before it committed, not a state in between.
struct SyncApplyFixture : ::testing::Test {
    template <class Fn>
    auto sql(Fn fn) {
        // Blocks until the transaction is done and hands back the value of the callback. An
        // exception thrown inside the transaction comes out of result() here, so a failing query
        // fails the test at this call.
        return db->transaction(fn).result();
    }
    // The counterpart of sql for callbacks without a value: there is no result to fetch, so it
    // waits instead, and waiting also rethrows an exception from the transaction.
    void exec(std::function<void(Executor&)> fn) { db->transaction(fn).waitForFinished(); }
    // Leaves `rebuild` at its default of true, so a batch that writes something also queues the
    // projection rebuild, as an ordinary caller's batch would. The return value counts written
    // events, not delivered ones.
    int apply(std::vector<SyncApplyEvent> events, bool rebuildWhenEmpty = false) {
        return service.applyBatch(std::move(events), {}, rebuildWhenEmpty).result();
    }
    // The entity id is passed apart from the payload, and the tests keep it equal to the payload's
    // "id". An empty `seq` makes an event without a place in the server's order.
    static SyncApplyEvent upsert(std::string id, SyncEntity entity, std::string entityId, std::string payload,
                                 std::string hlc, std::optional<std::int64_t> seq) {
        return {std::move(id), entity, std::move(entityId), SyncOperation::upsert, std::move(payload),
                std::move(hlc), seq};
    }
    // A delete carries an empty object as its payload, because the entity and its id alone name
    // the row to mark.
    static SyncApplyEvent remove(std::string id, SyncEntity entity, std::string entityId, std::string hlc,
                                 std::optional<std::int64_t> seq) {
        return {std::move(id), entity, std::move(entityId), SyncOperation::remove, "{}", std::move(hlc), seq};
    }
    // The id and name are pasted in unescaped, so they must not hold quotes, backslashes or
    // control characters. The two dates are fixed and differ from the fake clock, which tells a
    // received time from a local one.
    static std::string platformPayload(const std::string& id, const std::string& name) {
        return R"({"id":")" + id + R"(","name":")" + name +
               R"(","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z"})";
    }
    // The query does not filter on the deletion mark, so a deleted platform still comes back, with
    // deletedAt set. Tests that mean a live row must look at that field too.
    std::optional<PlatformRecord> platform(const std::string& id) {
        return sql([&](Executor& ex) { return ex.selectOne<PlatformRecord>("WHERE id = ?", {id}); });
    }
    std::vector<SyncConflictRecord> conflicts() {
        return sql([](Executor& ex) { return ex.selectRows<SyncConflictRecord>("ORDER BY id"); });
    }
    // Tells whether the event id was remembered. A remembered id is skipped on its next delivery
    // without being compared with the meta row again.
    bool applied(const std::string& eventId) {
        return sql([&](Executor& ex) {
            return ex.selectValue("SELECT 1 FROM sync_applied_event_records WHERE event_id = ?", {eventId})
                .has_value();
        });
    }
    // Writes the meta row alone and leaves the entity's own table untouched. A test can therefore
    // take the later presence of the row as proof that the event was applied. An empty `seq`
    // describes a local change that the server has not ordered yet.
    void seedMeta(SyncEntity entity, const std::string& id, const std::string& hlc, std::optional<std::int64_t> seq) {
        exec([&](Executor& ex) { db::SyncEntityMetaRepository(clock).save(ex, entity, id, "local-evt", hlc, "upsert", seq); });
    }
    // Gives activities and snapshots the account they refer to; without it their insert would
    // break the reference and the event would be refused.
    void seedAccount(const std::string& id) {
        exec([&](Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert(id, "Main", "brokerage", "USD", DateTime::utc(2024),
                                                      DateTime::utc(2024)));
        });
    }
    // Derives the name from the symbol, as in "ABC Inc", and fixes the currency to USD. Symbol and
    // currency together must be unique, so two seeded assets need different symbols.
    void seedAsset(const std::string& id, const std::string& symbol) {
        exec([&](Executor& ex) {
            ex.insert(AssetRecordsCompanion::insert(id, symbol, symbol + " Inc", "USD", DateTime::utc(2024),
                                                    DateTime::utc(2024)));
        });
    }

    // The order of these fields matters. The database file lives in `dir`, and the service keeps a
    // reference to `clock`, so both are declared earlier and are destroyed after their users.
    qv::testing::TempDir dir;
    // Collects the log lines of the database so that a test can check the message written for a
    // refused event.
    std::shared_ptr<db::testing::RecordingLog> log = std::make_shared<db::testing::RecordingLog>();
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("apply.sqlite"), std::nullopt, log);
    // Stands still unless a test advances it, so the time stamped on a deleted row can be compared
    // for equality with a reading taken before the batch.
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
    SyncApplyService service{db, clock};
};

// Walks the decision table for one event against one meta row. When both sides have a sequence,
// the higher one wins whatever the clocks say; on equal sequences, or when the local side has
// none, the newer clock wins and a tie keeps the local row. Clocks compare by physical time, then
// counter, then node, so 5000:0:b beats 5000:0:a.
TEST_F(SyncApplyFixture, LastWriterWinsByServerOrderThenClock) {
    struct Case {
        const char* name;
        std::optional<std::string> metaHlc;  // no meta row when absent
        // Absent for a local change without a server sequence. The event's own sequence then
        // decides nothing: 99 against no sequence still loses if its clock is 4000 against 5000.
        std::optional<std::int64_t> metaSeq;
        std::string eventHlc;
        std::optional<std::int64_t> eventSeq;
        bool applies;
        // Expected only where the event is refused and its clock is not newer than the local one.
        // A lower sequence with a newer clock is dropped silently, and so is an equal sequence
        // against a local clock that cannot be read.
        bool conflict;
    } cases[] = {
        {"no meta row", std::nullopt, std::nullopt, "1:0:b", 1, true, false},
        {"higher seq, older clock", "5000:0:a", 7, "1000:0:b", 8, true, false},
        {"lower seq, newer clock", "5000:0:a", 7, "9000:0:b", 6, false, false},
        {"equal seq, newer clock", "5000:0:a", 7, "5000:1:a", 7, true, false},
        {"equal seq, equal clock", "5000:0:a", 7, "5000:0:a", 7, false, true},
        {"equal seq, unreadable local clock", "garbage", 7, "9000:0:b", 7, false, false},
        {"local change, older remote clock", "5000:0:a", std::nullopt, "4000:0:b", 99, false, true},
        {"local change, equal clock", "5000:0:a", std::nullopt, "5000:0:a", 99, false, true},
        {"local change, node decides", "5000:0:a", std::nullopt, "5000:0:b", 99, true, false},
        {"unparsable event clock skips the test", "5000:0:a", std::nullopt, "not-a-clock", 1, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own row and event id, so no case meets the meta row or the applied id
        // of an earlier one.
        const std::string id = "p" + intText(n++);
        if (c.metaHlc) seedMeta(SyncEntity::platform, id, *c.metaHlc, c.metaSeq);
        const std::string eventId = "e-" + id;
        const int written = apply({upsert(eventId, SyncEntity::platform, id, platformPayload(id, "Remote"), c.eventHlc,
                                          c.eventSeq)});
        EXPECT_EQ(written, c.applies ? 1 : 0);
        EXPECT_EQ(platform(id).has_value(), c.applies);
        EXPECT_EQ(applied(eventId), c.applies);  // stale events are tested again on redelivery
        const auto all = conflicts();
        // The conflicts of earlier cases stay in the table, so the check looks for this event's id
        // instead of counting rows.
        const bool recorded = std::any_of(all.begin(), all.end(), [&](const auto& r) { return r.eventId == eventId; });
        EXPECT_EQ(recorded, c.conflict);
        if (c.applies) {
            const auto meta = sql([&](Executor& ex) { return db::SyncEntityMetaRepository(clock).get(ex, SyncEntity::platform, id); });
            ASSERT_TRUE(meta);
            EXPECT_EQ(meta->lastHlc, c.eventHlc);  // as received
            EXPECT_EQ(meta->lastSeq, c.eventSeq);
            EXPECT_EQ(meta->lastEventId, eventId);
        }
    }
    // A stale event delivered again leaves still one conflict row.
    seedMeta(SyncEntity::platform, "again", "5000:0:a", std::nullopt);
    // Clock 10 loses to the local 5000. The event is not remembered as applied, so the second
    // delivery goes through the comparison again and reaches the conflict writer a second time.
    apply({upsert("dup", SyncEntity::platform, "again", platformPayload("again", "x"), "10:0:b", 1)});
    apply({upsert("dup", SyncEntity::platform, "again", platformPayload("again", "x"), "10:0:b", 1)});
    const auto all = conflicts();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& r) { return r.eventId == "dup"; }), 1);
    const auto dup = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.eventId == "dup"; });
    // The conflict's id is built from the event id, which is what keeps repeated deliveries on a
    // single row.
    EXPECT_EQ(dup->id, "cf_dup");
    EXPECT_EQ(dup->entity, "platform");
    EXPECT_EQ(dup->remotePayload, platformPayload("again", "x"));
}

TEST_F(SyncApplyFixture, AppliedEventsAreSkippedAndOnlyCountedEventsMoveTheClock) {
    // A local clock far in the future, without a sequence, makes e2 lose although its own clock is
    // far ahead of the other events in the batch.
    seedMeta(SyncEntity::platform, "stale", "9999999999999:0:z", std::nullopt);
    // The second e1 must be recognised inside the same batch, before anything is committed. The
    // lookup of applied ids therefore has to see events handled moments earlier, not just those
    // stored by previous batches.
    const int written = apply({
        upsert("e1", SyncEntity::platform, "a", platformPayload("a", "One"), "2000000000000:0:b", 1),
        upsert("e1", SyncEntity::platform, "a", platformPayload("a", "Changed"), "2000000000000:5:b", 1),  // again
        upsert("e2", SyncEntity::platform, "stale", platformPayload("stale", "S"), "9000000000000:0:b", 2),
        upsert("e3", SyncEntity::platform, "b", platformPayload("b", "Two"), "2000000000001:3:b", 3),
    });
    // e1 once and e3: the repeated e1 and the stale e2 do not count.
    EXPECT_EQ(written, 2);
    EXPECT_EQ(platform("a")->name, "One");
    const auto state = sql([&](Executor& ex) { return db::SyncStateRepository(*db, clock).ensure(ex); });
    // The receive rule moved past the newest written clock (the stale one, far ahead, does not count).
    EXPECT_EQ(state.lastPhysical, 2000000000001);
    // The newest written clock is 2000000000001:3. The fake clock's June 2024 lies before that
    // physical time, so the physical part is taken over and the counter goes one past the remote
    // one, 3 + 1 = 4.
    EXPECT_EQ(state.lastCounter, 4);

    // A batch where nothing qualifies leaves the stored clock alone.
    apply({upsert("e3", SyncEntity::platform, "b", platformPayload("b", "Two"), "3000000000000:0:b", 3)});
    const auto after = sql([&](Executor& ex) { return db::SyncStateRepository(*db, clock).ensure(ex); });
    EXPECT_EQ(after.lastPhysical, 2000000000001);
    EXPECT_EQ(after.lastCounter, 4);
}

// Covers the three ways a delete acts: an account is marked together with its live children, a
// preference is removed outright, and a delete of an unknown row still leaves its tombstone and
// counts as written.
TEST_F(SyncApplyFixture, DeletesMarkRowsAndCascadeToLiveChildrenOfAnAccount) {
    seedAccount("acc");
    exec([&](Executor& ex) {
        auto live = ActivityRecordsCompanion::insert("act-live", "acc", "deposit", DateTime::utc(2024, 2), "USD",
                                                     DateTime::utc(2024), DateTime::utc(2024));
        ex.insert(live);
        auto old = ActivityRecordsCompanion::insert("act-old", "acc", "deposit", DateTime::utc(2024, 2), "USD",
                                                    DateTime::utc(2024), DateTime::utc(2024));
        // Already deleted in March, so the cascade in June has to pass over it. Overwriting the
        // mark would lose the time of the real deletion.
        old.deletedAt = DateTime::utc(2024, 3);
        ex.insert(old);
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("snap", "acc", DateTime::utc(2024, 4), DateTime::utc(2024)));
    });
    seedAsset("ast", "ABC");
    // Runs after the asset has been seeded, because the position refers both to that asset and to
    // the snapshot inserted above.
    exec([&](Executor& ex) {
        ex.insert(SnapshotPositionRecordsCompanion::insert("pos", "snap", "ast", *Decimal::parse("3"), "USD"));
        db::AppKvDao(*db, clock).write(ex, "theme", "dark");
    });
    const DateTime now = clock.nowUtc();
    const int written = apply({
        remove("d1", SyncEntity::account, "acc", "10:0:b", 5),
        remove("d2", SyncEntity::appPreference, "theme", "11:0:b", 6),
        remove("d3", SyncEntity::platform, "missing", "12:0:b", 7),
    });
    EXPECT_EQ(written, 3);  // a delete of a row that is not here still counts
    const auto account = sql([](Executor& ex) { return ex.selectOne<AccountRecord>("WHERE id = 'acc'"); });
    // The mark takes the local clock's time, not one derived from the event's clock 10:0:b, which
    // would lie at the very start of 1970.
    EXPECT_EQ(account->deletedAt->toUtc(), now);
    EXPECT_EQ(account->updatedAt.toUtc(), now);
    EXPECT_EQ(account->name, "Main");  // nothing else changes
    const auto live = sql([](Executor& ex) { return ex.selectOne<ActivityRecord>("WHERE id = 'act-live'"); });
    const auto old = sql([](Executor& ex) { return ex.selectOne<ActivityRecord>("WHERE id = 'act-old'"); });
    EXPECT_EQ(live->deletedAt->toUtc(), now);
    EXPECT_EQ(old->deletedAt->toUtc(), DateTime::utc(2024, 3));  // deleted earlier: keeps its time
    const auto snap = sql([](Executor& ex) { return ex.selectOne<HoldingsSnapshotRecord>("WHERE id = 'snap'"); });
    EXPECT_EQ(snap->deletedAt->toUtc(), now);
    // The position row stays in place under its marked snapshot; the cascade marks the snapshot
    // and does not remove what hangs below it.
    EXPECT_TRUE(sql([](Executor& ex) { return ex.selectOne<SnapshotPositionRecord>("WHERE id = 'pos'"); }));
    EXPECT_FALSE(sql([&](Executor& ex) { return db::AppKvDao(*db, clock).read(ex, "theme"); }));
    const auto tombstones =
        sql([](Executor& ex) { return ex.selectRows<SyncTombstoneRecord>("ORDER BY entity_id"); });
    // One tombstone for each delete event. The activity and the snapshot reached by the cascade
    // get none of their own. Sorted by entity id the rows are acc, missing, theme, so index 1 is
    // the platform that was not here.
    ASSERT_EQ(tombstones.size(), 3u);
    EXPECT_EQ(tombstones[1].entityId, "missing");
    EXPECT_EQ(tombstones[1].hlc, "12:0:b");
    EXPECT_EQ(tombstones[1].seq, 7);

    // A later upsert revives the row and drops its tombstone.
    apply({upsert("u1", SyncEntity::platform, "missing", platformPayload("missing", "Back"), "13:0:b", 8)});
    EXPECT_FALSE(platform("missing")->deletedAt);
    EXPECT_EQ(sql([](Executor& ex) { return ex.selectRows<SyncTombstoneRecord>("WHERE entity_id = 'missing'"); }).size(),
              0u);
    // And an app preference comes back.
    apply({upsert("u2", SyncEntity::appPreference, "theme", R"({"key":"theme","value":"light"})", "14:0:b", 9)});
    // The delete removed the preference's row entirely, so this upsert has to insert it again
    // instead of clearing a mark.
    EXPECT_EQ(sql([&](Executor& ex) { return db::AppKvDao(*db, clock).read(ex, "theme"); }), "light");
}

// The refused event fails on its last step, after its header and the removal of the old children
// have been carried out. Only the savepoint around the event can bring those back while the
// batch's transaction stays open for the next event.
TEST_F(SyncApplyFixture, AConstraintFailureUndoesTheWholeEventAndTheBatchGoesOn) {
    seedAccount("acc");
    seedAsset("ast", "ABC");
    const std::string before =
        R"({"id":"snap","accountId":"acc","snapshotDate":"2024-04-01T00:00:00.000Z","source":"manual",)"
        R"("createdAt":"2024-04-01T00:00:00.000Z","positions":[{"id":"pos-1","assetId":"ast","quantity":"3","currency":"USD"}],"balances":[]})";
    // Puts a valid snapshot in place first, so there is something for the refused event to damage.
    // It is asserted because the rest of the test means nothing without it.
    ASSERT_EQ(apply({upsert("s1", SyncEntity::holdingsSnapshot, "snap", before, "10:0:b", 1)}), 1);
    // The header changes, the old position goes, and the new one names an asset that is not here.
    const std::string broken =
        R"({"id":"snap","accountId":"acc","snapshotDate":"2024-04-01T00:00:00.000Z","source":"import",)"
        R"("createdAt":"2024-04-01T00:00:00.000Z","positions":[{"id":"pos-2","assetId":"nowhere","quantity":"1","currency":"USD"}]})";
    const int written = apply({
        upsert("s2", SyncEntity::holdingsSnapshot, "snap", broken, "11:0:b", 2),
        upsert("p1", SyncEntity::platform, "p1", platformPayload("p1", "After"), "12:0:b", 3),
    });
    // Only the platform counts: the refusal of s2 neither ends the batch nor raises the number of
    // written events.
    EXPECT_EQ(written, 1);
    const auto header = sql([](Executor& ex) { return ex.selectOne<HoldingsSnapshotRecord>("WHERE id = 'snap'"); });
    EXPECT_EQ(header->source, "manual");  // not the refused event's header
    const auto positions =
        sql([](Executor& ex) { return ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = 'snap'"); });
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].id, "pos-1");  // the earlier children are still there
    EXPECT_TRUE(platform("p1"));
    EXPECT_TRUE(applied("s2"));  // not retried by later pulls
    const auto all = conflicts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].eventId, "s2");
    const auto meta = sql([&](Executor& ex) { return db::SyncEntityMetaRepository(clock).get(ex, SyncEntity::holdingsSnapshot, "snap"); });
    // The meta row still belongs to s1. Had it moved on to s2, it would claim a version whose
    // contents were not stored, and a later event between the two could be refused wrongly.
    EXPECT_EQ(meta->lastEventId, "s1");
    const auto lines = log->lines();
    // Compares only the beginning of the line, up to the separator after the event id, so the text
    // that follows is not pinned down.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("error: 同步事件违反数据库约束，已跳过并记录冲突 | entity=holdings_snapshot | entityId=snap | eventId=s2 | ");
    }));
    // Delivered again: skipped at once.
    EXPECT_EQ(apply({upsert("s2", SyncEntity::holdingsSnapshot, "snap", broken, "11:0:b", 2)}), 0);
    EXPECT_EQ(conflicts().size(), 1u);
}

// An upsert must change the existing asset row. Done as a delete followed by an insert, it could
// take dependent rows such as the quote with it, even though the asset itself would look right
// afterwards.
TEST_F(SyncApplyFixture, UpsertsUpdateInPlaceAndNeverCascade) {
    seedAsset("ast", "ABC");
    exec([&](Executor& ex) {
        ex.insert(QuoteRecordsCompanion::insert("q1", "ast", DateTime::utc(2024, 5, 1), *Decimal::parse("10"), "USD",
                                                DateTime::utc(2024)));
    });
    const std::string payload =
        R"({"id":"ast","symbol":"ABC","name":"Renamed","quoteCurrency":"USD","contractMultiplier":null,"couponRate":12.5,)"
        R"("createdAt":"2023-01-01T00:00:00Z","updatedAt":"2024-05-01T00:00:00Z"})";
    EXPECT_EQ(apply({upsert("a1", SyncEntity::asset, "ast", payload, "10:0:b", 1)}), 1);
    const auto asset = sql([](Executor& ex) { return ex.selectOne<AssetRecord>("WHERE id = 'ast'"); });
    EXPECT_EQ(asset->name, "Renamed");
    // An explicit JSON null in a required column takes the same fallback as a missing field, here
    // 1.
    EXPECT_EQ(asset->contractMultiplier.toString(), "1");
    EXPECT_EQ(asset->couponRate->toString(), "12.5");
    // The creation date comes from the payload too and replaces the seeded 2024, so an upsert
    // treats the remote row as complete.
    EXPECT_EQ(asset->createdAt.toUtc(), DateTime::utc(2023));
    EXPECT_TRUE(sql([](Executor& ex) { return ex.selectOne<QuoteRecord>("WHERE id = 'q1'"); }));  // still there

    // Another asset under the same symbol and currency breaks the unique index: skipped.
    EXPECT_EQ(apply({upsert("a2", SyncEntity::asset, "ast2",
                            R"({"id":"ast2","symbol":"ABC","name":"Clash","quoteCurrency":"USD"})", "11:0:b", 2)}),
              0);
    EXPECT_EQ(conflicts().size(), 1u);
}

TEST_F(SyncApplyFixture, SnapshotChildrenFollowThePayloadAndRequiredTextsMayBeEmpty) {
    seedAccount("acc");
    seedAsset("ast", "ABC");
    // Left without its closing brace on purpose: each event below appends its own children and
    // closes the object.
    const std::string head =
        R"({"id":"snap","accountId":"acc","snapshotDate":"2024-04-01T00:00:00.000Z","createdAt":"2024-04-01T00:00:00.000Z")";
    // The positions array mixes one object with a number and a text. Elements that are not objects
    // are passed over one by one, and neither the event nor its good position is lost.
    ASSERT_EQ(apply({upsert("h1", SyncEntity::holdingsSnapshot, "snap",
                            head + R"(,"positions":[{"id":"p1","assetId":"ast","quantity":"1","currency":"USD"},7,"x"],)"
                                   R"("balances":[{"id":"b1","kind":"cash","currency":"USD","amount":12.5}]})",
                            "1:0:a", 1)}),
              1);
    // The table name is joined into the SQL because a table cannot be a bound parameter; it comes
    // only from the literals below.
    auto count = [&](const char* table) {
        return sql([&](Executor& ex) {
            return ex.selectValue(std::string("SELECT COUNT(*) FROM ") + table + " WHERE snapshot_id = 'snap'")->toInt();
        });
    };
    EXPECT_EQ(count("snapshot_position_records"), 1);  // the number and the text are skipped
    EXPECT_EQ(count("snapshot_balance_records"), 1);
    // Without "positions" every position goes; "balances" that is not an array inserts none.
    ASSERT_EQ(apply({upsert("h2", SyncEntity::holdingsSnapshot, "snap", head + R"(,"balances":{}})", "2:0:a", 2)}), 1);
    EXPECT_EQ(count("snapshot_position_records"), 0);
    EXPECT_EQ(count("snapshot_balance_records"), 0);

    // An app preference without a value stores the empty text.
    ASSERT_EQ(apply({upsert("k1", SyncEntity::appPreference, "k", R"({"key":"k"})", "3:0:a", 3)}), 1);
    // Reads back an empty text, not an absent value: the row exists, unlike after a delete.
    EXPECT_EQ(sql([&](Executor& ex) { return db::AppKvDao(*db, clock).read(ex, "k"); }), "");

    // A platform holding only its id is a whole row with the empty name: stored as received, the length
    // rules of local edits do not refuse it.
    ASSERT_EQ(apply({upsert("n1", SyncEntity::platform, "bare", R"({"id":"bare"})", "4:0:a", 4)}), 1);
    const auto bare = platform("bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, "");
    EXPECT_EQ(bare->kind, "broker");
    EXPECT_EQ(bare->sortOrder, 0);
    EXPECT_TRUE(bare->isActive);
    // A missing date becomes the start of 1970 and not the local time, so each device that
    // receives the same payload stores the same row.
    EXPECT_EQ(bare->createdAt.toUtc(), DateTime::utc(1970));
    EXPECT_EQ(bare->updatedAt.toUtc(), DateTime::utc(1970));
    EXPECT_FALSE(bare->website || bare->logoKey || bare->provider || bare->deletedAt);
    // Required texts of other kinds too, empty or missing: an account without name or currency.
    ASSERT_EQ(apply({upsert("n2", SyncEntity::account, "acc2", R"({"id":"acc2","currency":""})", "5:0:a", 5)}), 1);
    const auto account =
        sql([&](Executor& ex) { return ex.selectOne<AccountRecord>("WHERE id = ?", {std::string("acc2")}); });
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, "");
    EXPECT_EQ(account->currency, "");
    // Also shows that the empty texts passed the tables' constraints; a refused event would have
    // left a conflict row.
    EXPECT_TRUE(conflicts().empty());
}

// A payload holding little more than its id is a whole row: each missing column takes its own default, a
// required decimal zero, a nullable column NULL; a snapshot's children belong to it whatever they name.
TEST_F(SyncApplyFixture, MissingFieldsTakeTheirColumnsFallbacks) {
    seedAccount("acc");
    seedAsset("ast", "ABC");
    const DateTime epoch = DateTime::utc(1970);
    // The four events share the clock 1:0:a without harm, because an event is compared only with
    // the meta row of its own entity and id.
    ASSERT_EQ(apply({upsert("e1", SyncEntity::asset, "a0", R"({"id":"a0"})", "1:0:a", 1),
                     upsert("e2", SyncEntity::manualQuote, "q0", R"({"id":"q0","assetId":"ast"})", "1:0:a", 2),
                     upsert("e3", SyncEntity::activity, "t0", R"({"id":"t0","accountId":"acc"})", "1:0:a", 3),
                     upsert("e4", SyncEntity::widgetTarget, "w0", R"({"id":"w0"})", "1:0:a", 4)}),
              4);
    const auto asset = sql([](Executor& ex) { return ex.selectOne<AssetRecord>("WHERE id = 'a0'"); });
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->symbol, "");
    EXPECT_EQ(asset->kind, "investment");
    EXPECT_EQ(asset->instrumentType, "equity");
    EXPECT_EQ(asset->quoteMode, "manual");
    // This required decimal has a fallback of 1, unlike the quote's close and the target's value
    // below, which become zero.
    EXPECT_EQ(asset->contractMultiplier, *Decimal::parse("1"));
    EXPECT_TRUE(asset->isActive);
    EXPECT_FALSE(asset->isAlternative);
    // These optionals must hold nothing at all. A fallback value stored in a nullable column would
    // make a missing rate or date look like a known one.
    EXPECT_FALSE(asset->couponRate || asset->maturityDate || asset->isin);
    EXPECT_EQ(asset->createdAt.toUtc(), epoch);

    const auto quote = sql([](Executor& ex) { return ex.selectOne<QuoteRecord>("WHERE id = 'q0'"); });
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->close, Decimal());
    EXPECT_EQ(quote->source, "manual");
    EXPECT_EQ(quote->day.toUtc(), epoch);
    EXPECT_FALSE(quote->open || quote->updatedAt);

    const auto activity = sql([](Executor& ex) { return ex.selectOne<ActivityRecord>("WHERE id = 't0'"); });
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->status, "posted");
    EXPECT_EQ(activity->type, "");
    // The check asks whether the optional is empty. An optional that holds false would count as
    // set and fail here.
    EXPECT_FALSE(activity->isExternal);  // a nullable flag stays NULL, not false
    EXPECT_FALSE(activity->needsReview);
    EXPECT_FALSE(activity->quantity || activity->assetId);

    const auto target = sql([](Executor& ex) { return ex.selectOne<WidgetTargetRecord>("WHERE id = 'w0'"); });
    ASSERT_TRUE(target);
    EXPECT_EQ(target->subjectKey, "");
    EXPECT_EQ(target->targetValue, Decimal());
    EXPECT_FALSE(target->currency);

    // Both children name the snapshot "other", which does not exist. They are stored under "snap"
    // because the id of the enclosing snapshot replaces whatever the child says; otherwise the
    // reference would break and the event be refused.
    ASSERT_EQ(apply({upsert("e5", SyncEntity::holdingsSnapshot, "snap",
                            R"({"id":"snap","accountId":"acc","positions":[{"id":"p1","snapshotId":"other",)"
                            R"("assetId":"ast","currency":"USD"}],"balances":[{"id":"b1","snapshotId":"other"}]})",
                            "1:0:a", 5)}),
              1);
    const auto position = sql([](Executor& ex) { return ex.selectOne<SnapshotPositionRecord>("WHERE id = 'p1'"); });
    ASSERT_TRUE(position);
    EXPECT_EQ(position->snapshotId, "snap");
    EXPECT_EQ(position->quantity, Decimal());
    const auto balance = sql([](Executor& ex) { return ex.selectOne<SnapshotBalanceRecord>("WHERE id = 'b1'"); });
    ASSERT_TRUE(balance);
    EXPECT_EQ(balance->snapshotId, "snap");
    EXPECT_EQ(balance->amount, Decimal());
    const auto header = sql([](Executor& ex) { return ex.selectOne<HoldingsSnapshotRecord>("WHERE id = 'snap'"); });
    ASSERT_TRUE(header);
    EXPECT_EQ(header->source, "manual");
    EXPECT_EQ(header->snapshotDate.toUtc(), epoch);
    EXPECT_TRUE(conflicts().empty());
}

TEST_F(SyncApplyFixture, ReadsValuesLeniently) {
    // Tokyo is nine hours ahead of UTC, so a time read as local gives a different result from one
    // read as UTC, wherever the test runs.
    qv::testing::ScopedTimeZone zone("Asia/Tokyo");
    // Values of the wrong type or shape fall back instead of failing the event. The text "4" is
    // read as 4, while 4.5, "4.5" and true give the fallback 0. For the flag, 0 is false and 2 is
    // true, while the text "false" takes the fallback true.
    struct Case {
        const char* payloadTail;
        std::int64_t sortOrder;
        bool isActive;
        // A time without an offset is local: 10:00 in Tokyo becomes 01:00 UTC, while 10:00Z stays
        // 10:00. A date that cannot be read becomes the start of 1970.
        DateTime createdAt;
        // An unreadable deletion time leaves the row live, since this column is nullable and falls
        // back to NULL.
        bool deleted;
    } cases[] = {
        {R"("sortOrder":"4","isActive":0,"createdAt":"2024-05-01T10:00:00Z")", 4, false, DateTime::utc(2024, 5, 1, 10), false},
        {R"("sortOrder":4.5,"isActive":2,"createdAt":"2024-05-01T10:00:00")", 0, true, DateTime::utc(2024, 5, 1, 1), false},
        {R"("sortOrder":"4.5","isActive":"false","createdAt":"yesterday","deletedAt":"nope")", 0, true, DateTime::utc(1970), false},
        {R"("sortOrder":true,"isActive":null,"deletedAt":"2024-01-01T00:00:00Z")", 0, true, DateTime::utc(1970), true},
        {R"("sortOrder":null,"isActive":false,"kind":"")", 0, false, DateTime::utc(1970), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "lp" + intText(n++);
        SCOPED_TRACE(id);
        const std::string payload = R"({"id":")" + id + R"(","name":"N",)" + c.payloadTail + "}";
        ASSERT_EQ(apply({upsert("ev-" + id, SyncEntity::platform, id, payload, "1:0:a", std::nullopt)}), 1);
        const auto row = platform(id);
        EXPECT_EQ(row->sortOrder, c.sortOrder);
        EXPECT_EQ(row->isActive, c.isActive);
        EXPECT_EQ(row->createdAt.toUtc(), c.createdAt);
        EXPECT_EQ(row->updatedAt.toUtc(), DateTime::utc(1970));
        EXPECT_EQ(row->deletedAt.has_value(), c.deleted);
        // The last case sends an empty kind and still gets "broker". Unlike a name, which may be
        // empty, this column takes its default for an empty text.
        EXPECT_EQ(row->kind, "broker");
        EXPECT_FALSE(row->website);
    }
}

// Flags: a JSON boolean, or a number that is true unless zero, whether it has a fraction or not; every text
// (even "0" or "false"), array or object takes the fallback. Counters: only an integer or its text.
TEST_F(SyncApplyFixture, ReadsFlagsAndCountersByTheirJsonType) {
    // Each value is sent in both flags of an account, whose fallbacks are opposite. A value that
    // was really read gives the same answer twice, as 2 gives true and true; an ignored one shows
    // up as true and false.
    struct Case {
        const char* value;
        bool isActive;      // fallback true
        bool isArchived;    // fallback false
        // The way the number is written decides, not just its value: 4.0 is whole but has a
        // fraction part, so it gives 0. A number too large for 64 bits also gives 0, although it
        // still counts as true for a flag.
        std::int64_t sortOrder;  // fallback 0
    } cases[] = {
        {"true", true, true, 0},
        {"false", false, false, 0},
        {"0", false, false, 0},
        {"2", true, true, 2},
        {"-1", true, true, -1},
        {"0.0", false, false, 0},
        {"-0.0", false, false, 0},
        {"0e5", false, false, 0},
        {"0.5", true, true, 0},
        {"1e-3", true, true, 0},
        {"4.0", true, true, 0},
        {"100000000000000000000", true, true, 0},
        {R"("0")", true, false, 0},
        {R"("true")", true, false, 0},
        {R"("false")", true, false, 0},
        {R"("7")", true, false, 7},
        {R"("4.5")", true, false, 0},
        {"null", true, false, 0},
        {"[]", true, false, 0},
        {"{}", true, false, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "flag" + intText(n++);
        SCOPED_TRACE(c.value);
        const std::string payload = R"({"id":")" + id + R"(","name":"N","type":"cash","currency":"USD","isActive":)" +
                                    c.value + R"(,"isArchived":)" + c.value + "}";
        ASSERT_EQ(apply({upsert("ev-" + id, SyncEntity::account, id, payload, "1:0:a", std::nullopt)}), 1);
        const auto row = sql([&](Executor& ex) { return ex.selectOne<AccountRecord>("WHERE id = ?", {id}); });
        ASSERT_TRUE(row);
        EXPECT_EQ(row->isActive, c.isActive);
        EXPECT_EQ(row->isArchived, c.isArchived);
        const std::string platformPayload = R"({"id":")" + id + R"(","name":"N","sortOrder":)" + c.value + "}";
        // Reuses the account's id for a platform, which works because meta rows are kept by entity
        // and id together. The event id has to differ, or the event would be skipped as already
        // applied.
        ASSERT_EQ(apply({upsert("evp-" + id, SyncEntity::platform, id, platformPayload, "1:0:a", std::nullopt)}), 1);
        EXPECT_EQ(platform(id)->sortOrder, c.sortOrder);
    }
}

// A payload that cannot be decoded is treated more strictly than a broken constraint: it fails the
// whole batch instead of being skipped and recorded.
TEST_F(SyncApplyFixture, ABadPayloadRollsBackTheWholeBatch) {
    auto bad = service.applyBatch({
        upsert("ok", SyncEntity::platform, "ok", platformPayload("ok", "Fine"), "1:0:a", 1),
        upsert("bad", SyncEntity::platform, "bad", "[1,2]", "2:0:a", 2),
    });
    try {
        // The failure is raised where the future is waited on, so the wait is what has to sit
        // inside the try block.
        bad.waitForFinished();
        FAIL() << "the batch succeeded";
    } catch (const std::exception& e) {
        // "[1,2]" is valid JSON but not an object, which gives this message. The text without
        // valid JSON, further down, fails at parsing.
        EXPECT_STREQ(e.what(), "sync payload must be a JSON object");
    }
    EXPECT_FALSE(platform("ok"));
    // The applied id must go together with the row. If it stayed behind, the next pull would skip
    // the event and the platform would be missing for good.
    EXPECT_FALSE(applied("ok"));
    EXPECT_THROW(service.applyBatch({upsert("m", SyncEntity::platform, "m", "{not json", "1:0:a", 1)}).waitForFinished(),
                 std::exception);
}

// A snapshot line's event must write the row its payload text writes when it arrives as an ordinary event, and
// carry a payload text that decodes to the same payload (the conflicts keep it).
TEST_F(SyncApplyFixture, ASnapshotLineWritesTheRowItsPayloadTextWrites) {
    // Each tail holds values that a detour through another representation could change: trailing
    // zeros, twenty decimals, a number beyond 64 bits, exponents, a negative zero, escapes, nested
    // unknown fields and numeric flags.
    const char* const tails[] = {
        R"("quantity":1.10,"unitPrice":"250.5","amount":0.12345678901234567891,"fee":100000000000000000000)",
        R"("quantity":"3","fee":1e-3,"tax":-0.0,"splitRatio":2.50E+1,"notes":"caf\u00e9 \"q\"\\n\u0001\t")",
        R"("unknownField":{"nested":[1,2.0,"x"]},"another":true,"quantity":7)",
        R"("isExternal":1,"needsReview":0.0,"deletedAt":"2024-05-01T00:00:00Z","notes":null)",
    };
    // The second database receives the same payloads as ordinary events, so that the two activity
    // tables can be compared afterwards.
    qv::testing::TempDir otherDir;
    auto other = db::testing::openDatabase(otherDir.file("text.sqlite"), std::nullopt, log);
    for (auto* target : {db.get(), other.get()})
        target->transaction([](Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("acc", "Main", "brokerage", "USD", DateTime::utc(2024),
                                                      DateTime::utc(2024)));
            ex.insert(AssetRecordsCompanion::insert("ast", "ABC", "ABC Inc", "USD", DateTime::utc(2024),
                                                    DateTime::utc(2024)));
        }).waitForFinished();
    std::string text;
    std::vector<SyncApplyEvent> asSent;
    for (std::size_t i = 0; i < std::size(tails); ++i) {
        const std::string id = "act" + intText(std::int64_t(i));
        const std::string payload = R"({"id":")" + id +
                                    R"(","accountId":"acc","assetId":"ast","type":"buy",)"
                                    R"("activityDate":"2024-03-01T10:00:00Z","currency":"USD",)" + tails[i] + "}";
        // The payload goes into the snapshot line exactly as it goes into the ordinary event, so a
        // difference in the rows can come only from the way it was read.
        text += R"({"entity":"activity","entityId":")" + id + R"(","payload":)" + payload + "}\n";
        asSent.push_back(upsert("ev-" + id, SyncEntity::activity, id, payload, "1:0:a", 1));
    }
    auto events = parseSyncSnapshotLines(text, "s1", 3, "dev", 1000);
    ASSERT_EQ(events.size(), std::size(tails));
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(decodeSyncPayload(events[i].payload), decodeSyncPayload(asSent[i].payload)) << events[i].payload;
    // Moves the parsed events away, so the comparison of their payloads has to come before this
    // line.
    ASSERT_EQ(apply(std::move(events)), int(std::size(tails)));
    ASSERT_EQ(SyncApplyService(other, clock).applyBatch(std::move(asSent)).result(), int(std::size(tails)));
    const auto rows = [](db::AppDatabase& from) {
        return from.run([](Executor& ex) { return ex.selectRows<ActivityRecord>("ORDER BY id"); }).result();
    };
    const auto read = rows(*db);
    ASSERT_EQ(read.size(), std::size(tails));
    // Compares whole records and not chosen columns, so a column that only one of the two paths
    // fills is noticed as well.
    EXPECT_EQ(read, rows(*other));
    // Decimals arrive as their source text, never through a binary float.
    EXPECT_EQ(read[0].amount->toString(), "0.12345678901234567891");
    EXPECT_EQ(read[0].fee->toString(), "100000000000000000000");
    // The payload's escaped backslash followed by an n stays two characters and does not turn into
    // a line break, while the escaped control character and the tab become single characters.
    EXPECT_EQ(read[1].notes, "caf\u00e9 \"q\"\\n\x01\t");
    EXPECT_TRUE(read[3].deletedAt.has_value());
}

TEST_F(SyncApplyFixture, RebuildsTheProjectionOnlyAfterABatchThatWrote) {
    // Recognises a full rebuild by its pending marker: one that covers everything and is dirty
    // from 1970 onwards. Only the request is checked here, not the rebuilding itself.
    auto rebuiltFromTheStart = [&] {
        const auto markers = sql([&](Executor& ex) { return ProjectionRepository(*db, clock).pendingMarkers(ex); });
        return std::any_of(markers.begin(), markers.end(),
                           [](const ProjectionMarker& m) { return m.isAll() && m.dirtyFrom.year() == 1970; });
    };
    seedMeta(SyncEntity::platform, "p", "9000:0:z", std::nullopt);
    // Removes markers left from opening or seeding the database, so that a marker found later must
    // come from the batch under test.
    exec([&](Executor& ex) { ProjectionRepository(*db, clock).clear(ex); });
    ASSERT_FALSE(rebuiltFromTheStart());
    // The event's clock 1 loses to the local 9000. Nothing is written, so the existing projection
    // is still right and no rebuild is requested.
    EXPECT_EQ(apply({upsert("s", SyncEntity::platform, "p", platformPayload("p", "x"), "1:0:a", 1)}), 0);
    EXPECT_FALSE(rebuiltFromTheStart());
    EXPECT_EQ(apply({}, true), 0);  // asked for even when empty
    EXPECT_TRUE(rebuiltFromTheStart());
    // Cleared again, because the marker requested by the empty batch would otherwise satisfy the
    // last check.
    exec([&](Executor& ex) { ProjectionRepository(*db, clock).clear(ex); });
    EXPECT_EQ(apply({upsert("w", SyncEntity::platform, "q", platformPayload("q", "x"), "1:0:a", 1)}), 1);
    EXPECT_TRUE(rebuiltFromTheStart());
}

TEST_F(SyncApplyFixture, ResolvesAConflictWithItsRemoteSide) {
    // A conflict whose remote payload is an empty text, which leaves nothing to apply.
    SyncConflictRecord empty{"cf_1", "e1", "platform", "p", std::nullopt, std::string(""), DateTime::utc(2024), std::nullopt};
    try {
        service.resolveConflictWithRemote(empty).waitForFinished();
        FAIL() << "an empty payload was applied";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), SyncApplyService::kUnusableConflict);
    }
    // The payload is usable this time but the entity name is not known, so the record still cannot
    // be turned into an event. Both cases end in the same kind of exception.
    SyncConflictRecord unknown = empty;
    unknown.entity = "nonsense";
    unknown.remotePayload = platformPayload("p", "x");
    EXPECT_THROW(service.resolveConflictWithRemote(unknown).waitForFinished(), std::logic_error);

    // The local row holds sequence 4. The resolution has to win against it although it brings no
    // sequence of its own.
    seedMeta(SyncEntity::platform, "p", "1000:0:local", 4);
    SyncConflictRecord usable = unknown;
    usable.entity = "platform";
    usable.remotePayload = platformPayload("p", "Remote wins");
    service.resolveConflictWithRemote(usable).waitForFinished();
    EXPECT_EQ(platform("p")->name, "Remote wins");
    const auto meta = sql([&](Executor& ex) { return db::SyncEntityMetaRepository(clock).get(ex, SyncEntity::platform, "p"); });
    // The resolved row counts as a local change again, without a place in the server's order. By
    // the rule for such rows, later remote events are compared with it by clock alone.
    EXPECT_FALSE(meta->lastSeq);
    // The new event id is built from the conflict's id plus a suffix, so it differs from the
    // original e1 and is not skipped as already applied.
    EXPECT_THAT(*meta->lastEventId, ::testing::StartsWith("conflict_cf_1_"));
    // The counter is zero and the node is the fixed word "conflict". The physical part is left
    // open here.
    EXPECT_THAT(*meta->lastHlc, ::testing::EndsWith(":000000:conflict"));
}

// The bookkeeping of a batch larger than the rows one statement writes: every written event has its meta
// and applied row, with its own values, on both sides of each statement's bound and where a meta row existed.
TEST_F(SyncApplyFixture, ALargeBatchRecordsEveryEventItWrote) {
    constexpr int kEvents = 600;
    // Pads to four digits, as 42 becomes "0042", so that sorting the ids as text gives the order
    // of the loop. It holds for numbers up to 9999; a longer text would make the unsigned
    // subtraction wrap around.
    const auto padded = [](int i) {
        std::string text = intText(std::int64_t(i));
        return std::string(4 - text.size(), '0') + text;
    };
    // Mixes events with and without a sequence: 3, 10, 17 and so on have none, the others have
    // their index plus one, as 4 has 5. If values slipped from one row to the next within a
    // statement, the expected list would no longer match.
    const auto seqOf = [](int i) { return i % 7 == 3 ? std::optional<std::int64_t>() : std::int64_t(i + 1); };
    // Gives one row in the middle an older meta row, so the bulk write has to update there while
    // it inserts around it. The event's clock of 100 beats the local 1.
    seedMeta(SyncEntity::platform, "p0256", "1:0:local", std::nullopt);
    std::vector<SyncApplyEvent> events;
    for (int i = 0; i < kEvents; ++i)
        events.push_back(upsert("e" + padded(i), SyncEntity::platform, "p" + padded(i),
                                platformPayload("p" + padded(i), "P" + padded(i)), "100:" + intText(std::int64_t(i)) + ":b",
                                seqOf(i)));
    ASSERT_EQ(apply(std::move(events)), kEvents);
    const auto rows = [&](const char* select) {
        return sql([&](Executor& ex) {
            std::vector<std::string> out;
            for (const auto& row : ex.select(select)) {
                std::string line;
                // Spells out NULL, so a missing sequence cannot be mistaken for an empty text in
                // the comparison.
                for (std::size_t i = 0; i < row.size(); ++i)
                    line += (i ? " " : "") + (row.at(i).isNull() ? std::string("NULL") : row.at(i).toText());
                out.push_back(std::move(line));
            }
            return out;
        });
    };
    // The expected rows are computed from the loop index alone. For i = 3 they are "platform p0003
    // e0003 100:3:b upsert NULL" and "e0003 NULL".
    std::vector<std::string> meta, appliedRows;
    for (int i = 0; i < kEvents; ++i) {
        const std::string seq = seqOf(i) ? intText(*seqOf(i)) : std::string("NULL");
        meta.push_back("platform p" + padded(i) + " e" + padded(i) + " 100:" + intText(std::int64_t(i)) + ":b upsert " + seq);
        appliedRows.push_back("e" + padded(i) + " " + seq);
    }
    EXPECT_EQ(rows("SELECT entity, entity_id, last_event_id, last_hlc, last_op, last_seq FROM "
                   "sync_entity_meta_records ORDER BY entity_id"),
              meta);
    EXPECT_EQ(rows("SELECT event_id, seq FROM sync_applied_event_records ORDER BY event_id"), appliedRows);
    EXPECT_EQ(platform("p0599")->name, "P0599");
    EXPECT_TRUE(conflicts().empty());
}

TEST_F(SyncApplyFixture, ConflictListIsNewestFirstAndDismissable) {
    SyncConflictRepository repository(db, clock);
    std::vector<SyncConflictRecord> seen;
    // The first emission carries an empty list, which looks just like `seen` before any emission.
    // Counting the calls tells the two apart.
    int emissions = 0;
    // The callback writes to `seen` and `emissions` by reference, so both are declared before the
    // handle and outlive it.
    auto handle = repository.watch([&](const std::vector<SyncConflictRecord>& rows) {
        seen = rows;
        ++emissions;
    });
    ASSERT_TRUE(db::testing::waitUntil([&] { return emissions >= 1; }));
    EXPECT_TRUE(seen.empty());
    exec([&](Executor& ex) {
        for (int i = 0; i < 105; ++i) {
            repository.recordSkipped(ex, SyncEntity::activity, "a" + intText(i), "e" + intText(i),
                                     std::nullopt);
            // Gives each conflict its own second, so that newest first is a definite order even
            // though all of them are written in one transaction.
            clock.advanceSeconds(1);
        }
    });
    // The watcher hears of the change after the commit, so the test waits for the list. Of the 105
    // conflicts, e104 down to e5 fit under the limit.
    ASSERT_TRUE(db::testing::waitUntil([&] { return seen.size() == 100; }));
    EXPECT_EQ(seen.front().eventId, "e104");  // newest first, at most 100
    exec([&](Executor& ex) { repository.dismiss(ex, "cf_e104"); });
    ASSERT_TRUE(db::testing::waitUntil([&] { return !seen.empty() && seen.front().eventId == "e103"; }));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The text a decoded payload is written back as: keys in order, escapes only where JSON needs them, numbers
// as their source text.
TEST(SyncPayloadText, WritesTheCompactTextOfADecodedPayload) {
    // Places forty characters without an escape on both sides of the escapes, so that long plain
    // runs and escapes have to join without a lost or doubled character.
    const std::string plain(40, 'p');
    const std::pair<std::string, std::string> cases[] = {
        {R"({"b":1, "a" : "x"})", R"({"a":"x","b":1})"},
        {R"({"t":"q\"s\\l\/n\n\r\t\b\f\u0001\u001f\u00e9 end"})",
         "{\"t\":\"q\\\"s\\\\l/n\\n\\r\\t\\b\\f\\u0001\\u001f\xc3\xa9 end\"}"},
        {R"({"n":[1.50,2E+3,-7,0,100000000000000000000,true,false,null,{"k":[]}]})",
         R"({"n":[1.50,2E+3,-7,0,100000000000000000000,true,false,null,{"k":[]}]})"},
        {R"({"\"k":"\")" + plain + R"(\n)" + plain + R"(\""})", R"({"\"k":"\")" + plain + R"(\n)" + plain + R"(\""})"},
        {R"({"e":""})", R"({"e":""})"},
        {R"({"i":[-9223372036854775808,9223372036854775807,18446744073709551615,-1,7,[true,null,-0]]})",
         R"({"i":[-9223372036854775808,9223372036854775807,18446744073709551615,-1,7,[true,null,0]]})"},
    };
    for (const auto& [payload, text] : cases) EXPECT_EQ(decodedSyncPayloadText(decodeSyncPayload(payload)), text) << payload;
}

// Every row of the tables a batch writes, as text, in key order.
std::vector<std::string> syncApplyTableDump(db::AppDatabase& database) {
    return database.run([](db::Executor& ex) {
        std::vector<std::string> out;
        // A fixed list of tables, so two dumps can be compared line by line. Assets, quotes and
        // the snapshot tables are not in it; a test about those has to read them itself.
        for (const char* table : {"platform_records", "account_records", "activity_records", "app_kv",
                                  "sync_entity_meta_records", "sync_tombstone_records", "sync_applied_event_records",
                                  "sync_conflict_records"}) {
            // Sorting by the first two columns is needed for the tables keyed by entity and id,
            // where the first column repeats. Without a fixed order, equal tables could give
            // different dumps.
            for (const auto& row : ex.select("SELECT * FROM " + std::string(table) + " ORDER BY 1, 2")) {
                std::string line = table;
                for (std::size_t i = 0; i < row.size(); ++i)
                    line += " | " + (row.at(i).isNull() ? std::string("NULL") : row.at(i).toText());
                out.push_back(std::move(line));
            }
        }
        return out;
    }).result();
}

// A page that touches one row several times, repeats an event, carries a stale one and one that a constraint
// refuses leaves exactly what its events leave when they arrive one batch each.
TEST(SyncApplyPage, APageLeavesWhatItsEventsLeaveOneByOne) {
    qv::testing::TempDir dir;
    // Both runs share this clock and nothing advances it, so locally stamped times are equal and
    // the dumps can be compared in full.
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
    const auto platform = [](const std::string& id, const std::string& name) {
        return R"({"id":")" + id + R"(","name":")" + name +
               R"(","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z"})";
    };
    const auto activity = [](const std::string& id, const std::string& account) {
        return R"({"id":")" + id + R"(","accountId":")" + account +
               R"(","type":"deposit","status":"posted","activityDate":"2024-03-01T10:00:00.000Z","amount":"5",)"
               R"("currency":"USD","createdAt":"2024-03-01T10:00:00.000Z","updatedAt":"2024-03-01T10:00:00.000Z"})";
    };
    const auto up = [](std::string id, SyncEntity entity, std::string entityId, std::string payload, std::string hlc,
                       std::optional<std::int64_t> seq) {
        return SyncApplyEvent{std::move(id), entity, std::move(entityId), SyncOperation::upsert, std::move(payload),
                              std::move(hlc), seq};
    };
    const auto del = [](std::string id, SyncEntity entity, std::string entityId, std::string hlc,
                        std::optional<std::int64_t> seq) {
        return SyncApplyEvent{std::move(id), entity, std::move(entityId), SyncOperation::remove, "{}", std::move(hlc),
                              seq};
    };
    // Stored before the page: an account with an activity, a deleted platform and a row with local changes.
    const std::vector<SyncApplyEvent> earlier = {
        up("a0", SyncEntity::account, "acc",
           R"({"id":"acc","name":"Main","type":"brokerage","currency":"USD","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"})",
           "5:0:b", 1),
        up("a1", SyncEntity::activity, "act-1", activity("act-1", "acc"), "6:0:b", 2),
        up("a2", SyncEntity::platform, "gone", platform("gone", "Gone"), "7:0:b", 3),
        del("a3", SyncEntity::platform, "gone", "8:0:b", 4),
    };
    // The events depend on each other within the page: e3 must see the tombstone of e2, the second
    // e1 must see the first, and e8 must reach act-3, which e7 has just written. Anything a batch
    // keeps in memory has to reflect its own earlier events.
    const std::vector<SyncApplyEvent> page = {
        up("e1", SyncEntity::platform, "p", platform("p", "One"), "10:0:b", 10),
        del("e2", SyncEntity::platform, "p", "11:0:b", 11),
        up("e3", SyncEntity::platform, "p", platform("p", "Three"), "12:0:b", 12),
        up("e1", SyncEntity::platform, "p", platform("p", "Again"), "13:0:b", 10),   // delivered twice
        up("e4", SyncEntity::platform, "p", platform("p", "Stale"), "11:5:b", 9),    // an older sequence
        up("e5", SyncEntity::activity, "act-2", activity("act-2", "nowhere"), "14:0:b", 13),  // refused
        up("e6", SyncEntity::platform, "gone", platform("gone", "Back"), "15:0:b", 14),     // revives
        up("e7", SyncEntity::activity, "act-3", activity("act-3", "acc"), "16:0:b", 15),
        del("e8", SyncEntity::account, "acc", "17:0:b", 16),  // cascades to its live activities
        up("e9", SyncEntity::appPreference, "theme", R"({"key":"theme","value":"dark"})", "18:0:b", 17),
        del("e10", SyncEntity::appPreference, "theme", "19:0:b", 18),
    };

    const auto run = [&](const std::string& file, bool onePage) {
        auto database = db::testing::openDatabase(dir.file(file));
        SyncApplyService service(database, clock);
        // The same starting state is built in each file first, and its four events are left out of
        // the compared count.
        EXPECT_EQ(service.applyBatch(earlier).result(), 4);
        int written = 0;
        if (onePage) {
            written = service.applyBatch(page).result();
        } else {
            // With one event to a batch, each event finds everything before it committed. That
            // makes this run the reference for the page.
            for (const auto& e : page) written += service.applyBatch({e}).result();
        }
        return std::pair{written, syncApplyTableDump(*database)};
    };
    const auto [pageWritten, pageRows] = run("page.sqlite", true);
    const auto [singleWritten, singleRows] = run("single.sqlite", false);
    // Of the eleven deliveries, the repeated e1, the stale e4 and the refused e5 are not counted,
    // which leaves eight.
    EXPECT_EQ(pageWritten, 8);
    EXPECT_EQ(pageWritten, singleWritten);
    EXPECT_EQ(pageRows, singleRows);
    // What the page left, in the places a faster path could get wrong.
    const auto has = [&](const std::string& prefix) {
        return std::any_of(pageRows.begin(), pageRows.end(), [&](const std::string& r) { return r.starts_with(prefix); });
    };
    EXPECT_TRUE(has("platform_records | p | Three"));
    // The meta row carries the event, clock and sequence of e3, the last event that won, and not
    // those of e4, which came later in the page.
    EXPECT_TRUE(has("sync_entity_meta_records | platform | p | e3 | 12:0:b | upsert | 12"));
    // The space after the id ends the match there, so an entity whose id merely begins with p
    // would not be found. e2 wrote this tombstone and e3 removed it again within the same batch.
    EXPECT_FALSE(has("sync_tombstone_records | platform | p "));
    EXPECT_FALSE(has("sync_tombstone_records | platform | gone "));
    EXPECT_TRUE(has("sync_tombstone_records | account | acc | "));
    EXPECT_TRUE(has("sync_conflict_records | cf_e4 "));
    EXPECT_TRUE(has("sync_conflict_records | cf_e5 "));
    EXPECT_FALSE(has("activity_records | act-2 "));
    // A refused event is remembered, because trying it again would fail in the same way. A stale
    // one is not, as the check below shows.
    EXPECT_TRUE(has("sync_applied_event_records | e5 "));
    EXPECT_FALSE(has("sync_applied_event_records | e4 "));  // a stale event is tested again when it comes again
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Batches of several windows have their payloads decoded ahead of the writes on other threads.
struct SyncApplyLargeBatch : ::testing::Test {
    // Derives the clock from the sequence, as 12 gives 12:0:b, so that server order and clock
    // order agree and one small number is enough to make an event stale.
    static SyncApplyEvent event(std::string id, SyncEntity entity, std::string entityId, SyncOperation op,
                                std::string payload, std::int64_t seq) {
        return {std::move(id), entity, std::move(entityId), op, std::move(payload), intText(seq) + ":0:b", seq};
    }
    static std::string accountPayload(const std::string& id) {
        return R"({"id":")" + id +
               R"(","name":"Main","type":"brokerage","currency":"USD","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"})";
    }
    // The notes tell which of several writes to one activity survived, since all other fields are
    // the same for each version.
    static std::string activityPayload(const std::string& id, const std::string& account, const std::string& notes) {
        return R"({"id":")" + id + R"(","accountId":")" + account +
               R"(","type":"deposit","status":"posted","activityDate":"2024-03-01T10:00:00.000Z","amount":"5.10",)"
               R"("currency":"USD","notes":")" + notes +
               R"(","createdAt":"2024-03-01T10:00:00.000Z","updatedAt":"2024-03-01T10:00:00.000Z"})";
    }
    // The page applied in batches of `batchSize` into a new file: the events written and the tables after.
    std::pair<int, std::vector<std::string>> applyInBatches(const std::vector<SyncApplyEvent>& page,
                                                            const std::string& file, std::size_t batchSize) {
        // Each call needs a file name of its own; with a name used before, the earlier events
        // would already be applied and nothing would be written.
        auto database = db::testing::openDatabase(dir.file(file));
        SyncApplyService service(database, clock);
        int written = 0;
        for (std::size_t at = 0; at < page.size(); at += batchSize) {
            // The last slice may be shorter. For 250 events in batches of 100 the ends are 100,
            // 200 and min(250, 300) = 250.
            const auto end = page.begin() + std::ptrdiff_t(std::min(page.size(), at + batchSize));
            // Copies the slice, so the same page can be applied again in other batch sizes.
            // Waiting for each result keeps the batches in page order.
            written += service.applyBatch({page.begin() + std::ptrdiff_t(at), end}).result();
        }
        return {written, syncApplyTableDump(*database)};
    }

    qv::testing::TempDir dir;
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
};

// Edits of one row in different windows, a window whose every event was applied before (nothing is
// written there), a stale event whose payload does not decode (skipped, never a failure), a refused row,
// a snapshot with positions, a preference and deletes: one batch leaves what batches too small for the
// prefetch leave.
TEST_F(SyncApplyLargeBatch, ABatchOfManyWindowsLeavesWhatSmallBatchesLeave) {
    std::vector<SyncApplyEvent> page;
    std::int64_t seq = 10;
    // The account comes first because the activities refer to it and references are checked as the
    // events are applied.
    page.push_back(event("acc", SyncEntity::account, "acc", SyncOperation::upsert, accountPayload("acc"), ++seq));
    // Event i and event i + 350 write the same activity, first as "pass 0" and then as "pass 1",
    // so the later one has to find the meta row its forerunner left.
    for (int i = 0; i < 700; ++i) {
        const std::string id = "act-" + intText(std::int64_t(i % 350));  // each row twice, a window apart
        page.push_back(event("e" + intText(std::int64_t(i)), SyncEntity::activity, id, SyncOperation::upsert,
                             activityPayload(id, "acc", "pass " + intText(std::int64_t(i / 350))), ++seq));
    }
    // Delivered again, over more than a whole window: nothing left to write there.
    for (int i = 0; i < 1100; ++i) page.push_back(page[std::size_t(i % 700)]);
    // Sequence 1 loses to what act-3 already has, so the event is dropped although its payload is
    // not an object. A payload decoded ahead may therefore report its error only once the event
    // turns out to be needed.
    page.push_back(event("stale", SyncEntity::activity, "act-3", SyncOperation::upsert, "[not an object]", 1));
    page.push_back(event("refused", SyncEntity::activity, "act-x", SyncOperation::upsert,
                         activityPayload("act-x", "nowhere", "x"), ++seq));
    page.push_back(event("hs", SyncEntity::holdingsSnapshot, "hs-1", SyncOperation::upsert,
                         R"({"id":"hs-1","accountId":"acc","snapshotDate":"2024-02-01T00:00:00.000Z",)"
                         R"("positions":[{"id":"pos-1","assetId":"ast","quantity":"2"}],"balances":[]})",
                         ++seq));
    page.push_back(event("pref", SyncEntity::appPreference, "theme", SyncOperation::upsert,
                         R"({"key":"theme","value":"dark"})", ++seq));
    // Marks act-7 deleted just before the last loop writes it again, so the delete and the revival
    // have to take effect in page order.
    page.push_back(event("del", SyncEntity::activity, "act-7", SyncOperation::remove, "{}", ++seq));
    // Rewrites act-0 to act-299 only. The activities from act-300 to act-349 keep "pass 1", which
    // is why both notes are looked for below.
    for (int i = 0; i < 300; ++i) {
        const std::string id = "act-" + intText(std::int64_t(i));
        page.push_back(event("late" + intText(std::int64_t(i)), SyncEntity::activity, id, SyncOperation::upsert,
                             activityPayload(id, "acc", "late"), ++seq));
    }
    ASSERT_GT(page.size(), 4 * 512u);  // five windows

    const auto [oneWritten, oneRows] = applyInBatches(page, "one.sqlite", page.size());
    // Batches of 100 stay well below one window of 512, so they take the path without decoding
    // ahead.
    const auto [smallWritten, smallRows] = applyInBatches(page, "small.sqlite", 100);
    // A lower bound of 1003: the account, 700 activity writes, the preference, the delete and the
    // 300 late writes.
    EXPECT_GE(oneWritten, 1 + 700 + 1 + 1 + 300);
    EXPECT_EQ(oneWritten, smallWritten);
    EXPECT_EQ(oneRows, smallRows);
    const auto has = [&](const std::string& text) {
        return std::any_of(oneRows.begin(), oneRows.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("activity_records | act-299 | "));
    EXPECT_TRUE(has("| late |"));
    EXPECT_TRUE(has("| pass 1 |"));
    EXPECT_TRUE(has("sync_conflict_records | cf_refused "));
    EXPECT_FALSE(has("activity_records | act-x "));
}

// Upserts that follow one another go several to a statement. Rows a constraint refuses inside such runs, a row
// written again right after itself, stale events between them and runs that reach into the next window leave
// what row-by-row batches leave, and only the refused events are skipped.
TEST_F(SyncApplyLargeBatch, RunsOfUpsertsLeaveWhatUpsertsOneByOneLeave) {
    std::vector<SyncApplyEvent> page;
    std::int64_t seq = 10;
    page.push_back(event("acc", SyncEntity::account, "acc", SyncOperation::upsert, accountPayload("acc"), ++seq));
    for (int i = 0; i < 1200; ++i) {
        // Three rounds over 400 activities, so each row is inserted once and then updated in later
        // windows.
        const std::string id = "act-" + intText(std::int64_t(i % 400));
        const std::string n = intText(std::int64_t(i));
        // Events 50, 147, 244 and so on name an account that does not exist. When several rows go
        // in one statement, such a row makes the whole statement fail, and its neighbours must
        // still be written.
        page.push_back(event("e" + n, SyncEntity::activity, id, SyncOperation::upsert,
                             activityPayload(id, i % 97 == 50 ? "nowhere" : "acc", "pass " + n), ++seq));
        // Writes the same row directly after itself. The two versions must not end up in the wrong
        // order, and the second must also succeed where the first was refused.
        if (i % 61 == 7)
            page.push_back(event("again" + n, SyncEntity::activity, id, SyncOperation::upsert,
                                 activityPayload(id, "acc", "again " + n), ++seq));
        // Sequence 1 is older than anything stored for the row, so this event drops out in the
        // middle of a run that has to carry on behind it.
        if (i % 89 == 3)
            page.push_back(event("stale" + n, SyncEntity::activity, id, SyncOperation::upsert,
                                 activityPayload(id, "acc", "stale " + n), 1));
    }
    ASSERT_GT(page.size(), 2 * 512u);

    const auto [oneWritten, oneRows] = applyInBatches(page, "one.sqlite", page.size());
    const auto [smallWritten, smallRows] = applyInBatches(page, "small.sqlite", 100);
    EXPECT_EQ(oneWritten, smallWritten);
    EXPECT_EQ(oneRows, smallRows);
    const auto count = [&](const std::string& prefix) {
        return std::count_if(oneRows.begin(), oneRows.end(), [&](const std::string& r) { return r.starts_with(prefix); });
    };
    // e50 and e147 are two of the refused events. One conflict each shows that the refusal is
    // recorded once, even if the rows of a failed statement are tried again.
    EXPECT_EQ(count("sync_conflict_records | cf_e50 "), 1);
    EXPECT_EQ(count("sync_conflict_records | cf_e147 "), 1);
    EXPECT_EQ(count("sync_applied_event_records | e147 "), 1);
    // All 400 activities exist at the end, including act-50 and act-147, whose first write was
    // refused and whose later rounds succeeded.
    EXPECT_EQ(count("activity_records | act-"), 400);
    EXPECT_FALSE(std::any_of(oneRows.begin(), oneRows.end(), [](const std::string& r) {
        return r.starts_with("activity_records | ") && r.find("nowhere") != std::string::npos;
    }));
}

// A payload that does not decode, far into a large batch, fails the whole batch: nothing of it is stored.
TEST_F(SyncApplyLargeBatch, ABadPayloadInALaterWindowRollsBackTheWholeBatch) {
    auto database = db::testing::openDatabase(dir.file("bad.sqlite"));
    std::vector<SyncApplyEvent> page;
    // The account takes sequence 1, so the activities start at i + 2 and each event keeps a
    // sequence of its own.
    page.push_back(event("acc", SyncEntity::account, "acc", SyncOperation::upsert, accountPayload("acc"), 1));
    // The cut-off payload sits at position 1301, in the third window of 512, behind two full
    // windows of good events.
    for (int i = 0; i < 1500; ++i) {
        const std::string id = "act-" + intText(std::int64_t(i));
        page.push_back(event("e" + intText(std::int64_t(i)), SyncEntity::activity, id, SyncOperation::upsert,
                             i == 1300 ? std::string("{\"id\":") : activityPayload(id, "acc", "n"), i + 2));
    }
    try {
        // The temporary service lives until the end of this statement and so until the wait is
        // over.
        SyncApplyService(database, clock).applyBatch(std::move(page)).waitForFinished();
        FAIL() << "the batch succeeded";
    } catch (const std::exception& e) {
        // Checks the start of the message only, because what the parser adds to it is not fixed
        // here.
        EXPECT_THAT(e.what(), ::testing::StartsWith("sync payload is not valid JSON"));
    }
    // Not even the account from the first position may remain: all windows share one transaction,
    // so a late failure takes the early ones with it.
    EXPECT_TRUE(syncApplyTableDump(*database).empty());
}

// A snapshot sets the activity table's date indexes aside while its rows go in: a failed one leaves the ledger
// and the indexes as they were, a good one leaves the same indexes, each holding every row.
TEST_F(SyncApplyLargeBatch, ASnapshotBuildsTheActivityIndexesAgainAndAFailedOneLeavesTheLedger) {
    auto database = db::testing::openDatabase(dir.file("snap.sqlite"));
    SyncApplyService service(database, clock);
    // Builds an account and `count` activities, with `prefix` both in the event ids and in the
    // notes. `bad` is the index of the activity whose payload is an array instead of an object,
    // and -1 matches none of them.
    const auto rows = [](const std::string& prefix, int count, int bad) {
        std::vector<SyncApplyEvent> out;
        out.push_back(event(prefix + "acc", SyncEntity::account, "acc", SyncOperation::upsert, accountPayload("acc"), 1));
        for (int i = 0; i < count; ++i) {
            const std::string id = "act-" + intText(std::int64_t(i));
            out.push_back(event(prefix + intText(std::int64_t(i)), SyncEntity::activity, id, SyncOperation::upsert,
                                i == bad ? std::string("[1]") : activityPayload(id, "acc", prefix), i + 2));
        }
        return out;
    };
    const auto indexes = [&] {
        return database->run([](Executor& ex) {
                   std::vector<std::string> out;
                   // Reads each index with its definition, so an index rebuilt under the same name
                   // but over other columns would be noticed. SQLite keeps no SQL text for the
                   // indexes it makes itself for unique constraints, hence the test for NULL.
                   for (const auto& row : ex.select("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND "
                                                    "tbl_name = 'activity_records' ORDER BY name"))
                       out.push_back(row.at(0).toText() + " | " + (row.at(1).isNull() ? "" : row.at(1).toText()));
                   return out;
               })
            .result();
    };
    const auto check = [&] {
        // SQLite compares each index with its table here and answers "ok" when the entries agree,
        // so a row missing from a rebuilt index shows up.
        return database->run([](Executor& ex) { return ex.selectValue("PRAGMA integrity_check")->toText(); }).result();
    };
    const auto counted = [&](const std::string& index) {
        return database
            ->run([&](Executor& ex) {
                // INDEXED BY makes SQLite use the named index or refuse the statement, so the
                // count comes from the index and not from a scan of the table. The dates lie in
                // 2024, so the condition holds for each row.
                return ex.selectValue("SELECT COUNT(*) FROM activity_records INDEXED BY " + index +
                                      " WHERE activity_date > 0")
                    ->toInt();
            })
            .result();
    };
    ASSERT_EQ(service.applyBatch(rows("old", 300, -1)).result(), 301);
    const auto before = indexes();
    // Makes sure the list contains an index that was created explicitly; comparing two empty lists
    // later would prove nothing.
    ASSERT_THAT(before, ::testing::Contains(::testing::StartsWith("activity_records_account_date | CREATE INDEX")));
    const auto stored = syncApplyTableDump(*database);

    // The failure comes at activity 850 of 900, after the old rows have been cleared inside the
    // transaction. The 300 old activities can therefore return only through the rollback.
    EXPECT_THROW(service.applySnapshot(rows("bad", 900, 850)).waitForFinished(), std::exception);
    // Dropping and creating an index is part of the transaction in SQLite, so the rollback has to
    // restore the indexes along with the rows.
    EXPECT_EQ(indexes(), before);
    EXPECT_EQ(syncApplyTableDump(*database), stored);
    EXPECT_EQ(check(), "ok");

    // As ordinary events, the first 301 would tie with the stored sequences and clocks and lose.
    // That all 901 are written shows the old bookkeeping no longer counts once the tables have
    // been emptied.
    ASSERT_EQ(service.applySnapshot(rows("new", 900, -1)).result(), 901);
    EXPECT_EQ(indexes(), before);
    EXPECT_EQ(check(), "ok");
    for (const char* index : {"activity_records_account_date", "activity_records_live_order"})
        EXPECT_EQ(counted(index), 900) << index;
    // The notes carry the prefix of the run, so this shows that the rows hold the snapshot's
    // contents, including act-0 to act-299, whose ids existed before.
    EXPECT_EQ(database->run([](Executor& ex) {
                          return ex.selectValue("SELECT COUNT(*) FROM activity_records WHERE notes = 'new'")->toInt();
                      }).result(),
              900);
}

}  // namespace
}  // namespace qv
