// Two device databases kept in step through quenvale-cloud: the root key carried by pairing, changes pushed
// sealed from one device's outbox, pulled, opened and applied on the other.
#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_payloads.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/database/tables/sync_state_records.h"
#include "core/logging/app_logger.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "core/database/maintenance/database_maintenance_io.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/text/number_text.h"
#include "features/sync/application/local_data_reset_service.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_operation_lock.h"
#include "features/sync/data/dio_sync_gateway.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/sync_pairing_service.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/sync_cloud_device.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

using ConvergenceDevice = qv::testing::SyncCloudDevice;

// Calls push and pull directly instead of running the engine, so each step's event count can be
// checked on its own.
TEST(SyncConvergence, TwoDevicesPairAndKeepTheirLedgersInStep) {
    qv::testing::TempDir dir;
    cloud::testing::RunningCloud cloud;
    // The cloud's time is read once, so both devices start level with it; advancing this clock
    // later moves the devices' time and not the cloud's counter.
    qv::testing::FakeClock clock{DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true)};
    const std::string baseUrl = "http://127.0.0.1:" + intText(cloud.port);
    // Both devices sign in under one name with different device labels, which is what puts them in
    // the same workspace, as asserted below.
    ConvergenceDevice a(dir.file("a.sqlite"), baseUrl, cloud.signIn("ines", "laptop"), clock);
    ConvergenceDevice b(dir.file("b.sqlite"), baseUrl, cloud.signIn("ines", "desktop"), clock);
    ASSERT_EQ(a.workspaceId, b.workspaceId);

    // B gets A's root key by pairing through the service, the invite's key fingerprint checked by A.
    a.keys->rootKey();
    // The rootKey call above is made for its side effect: it creates A's key when there is none.
    // Only then is there something to mark as trusted.
    a.keys->markTrusted();
    SyncPairingService pairA(a.gateway, a.keys, a.db, clock), pairB(b.gateway, b.keys, b.db, clock);
    // The device that lacks the key issues the invite and the one that holds it approves. The
    // payload goes through parsePairingPayload, as scanned text would.
    const auto invite = pairB.createInvite();
    const auto scanned = parsePairingPayload(invite.payload());
    ASSERT_TRUE(scanned && scanned->keyFingerprint);
    // Approval has to come before completion, because complete needs the approver key returned
    // here together with B's own invite.
    const std::string approverKey = pairA.approve(scanned->code, scanned->pairId, *scanned->keyFingerprint);
    pairB.complete(invite, approverKey);
    EXPECT_EQ(syncKeyFingerprint(*b.keys), syncKeyFingerprint(*a.keys));

    // A writes an account and an activity with more than 4096 bytes of notes (sent compressed).
    const DateTime t = DateTime::utc(2027, 1, 10, 8);
    // Positional initialization: the values must follow the field order of AccountRecord, so a
    // field added in the middle of that type shifts everything after it.
    AccountRecord account{"acc-1", "Joint", "brokerage", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, "EUR", false, true, false, "fifo", "transactions",
                          std::nullopt, t, t, std::nullopt};
    ActivityRecord activity;
    activity.id = "act-1";
    activity.accountId = "acc-1";
    activity.type = "deposit";
    activity.status = "posted";
    activity.activityDate = t;
    activity.amount = *Decimal::parse("2500.75");
    activity.currency = "EUR";
    activity.notes = std::string(5000, 'n');
    activity.createdAt = t;
    activity.updatedAt = t;
    // Row and outbox entry are written in one callback, as push sends only what the outbox holds.
    // The account goes first because the activity refers to it by accountId.
    a.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
        ex.insertRow(account);
        outbox.recordAccount(ex, account);
        ex.insertRow(activity);
        outbox.recordActivity(ex, activity);
    });
    // One event for the account and one for the activity.
    EXPECT_EQ(a.push(), 2);
    EXPECT_EQ(a.push(), 0);  // nothing due once sent
    EXPECT_EQ(b.pull(), 2);
    const auto onB = b.db->run([](db::Executor& ex) {
        // Compares the serialized payload, the form that travels between devices, so a field lost
        // on the way shows up without listing the fields one by one.
        return SyncPayloads::activity(*ex.selectOne<ActivityRecord>("WHERE id = 'act-1'"));
    }).result();
    EXPECT_EQ(onB, SyncPayloads::activity(activity));

    // B deletes the activity; A gets the soft delete.
    clock.advanceSeconds(60);
    // The row is marked through deletedAt and not removed, and recordDelete queues the event
    // separately. Without that second call B would have nothing to push.
    b.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
        ActivityRecordsCompanion c;
        c.deletedAt = clock.nowUtc();
        c.updatedAt = clock.nowUtc();
        ex.update(c, "id = ?", {std::string("act-1")});
        outbox.recordDelete(ex, SyncEntity::activity, "act-1");
    });
    EXPECT_EQ(b.push(), 1);
    // The workspace now holds three events, but A counts one: the two it pushed itself are not
    // reported as pulled.
    EXPECT_EQ(a.pull(), 1);
    const auto onA = a.db->run([](db::Executor& ex) { return *ex.selectOne<ActivityRecord>("WHERE id = 'act-1'"); })
                         .result();
    ASSERT_TRUE(onA.deletedAt);
    EXPECT_EQ(onA.amount, activity.amount);  // a soft delete: the row stays
    // Pulled again: nothing new anywhere.
    EXPECT_EQ(b.pull(), 0);
    // Zero on both sides also shows that neither device gets its own events back: B's delete is
    // not returned to B.
    EXPECT_EQ(a.pull(), 0);
}


// Two paired devices of one account on a fresh service.
class SyncEngineThroughCloud : public ::testing::Test {
protected:
    // The cloud is a member, so each test starts with an empty service and two new databases.
    SyncEngineThroughCloud()
        : clock{DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true)},
          baseUrl("http://127.0.0.1:" + intText(cloud.port)),
          a(dir.file("a.sqlite"), baseUrl, cloud.signIn("maren", "laptop"), clock),
          b(dir.file("b.sqlite"), baseUrl, cloud.signIn("maren", "desktop"), clock) {
        a.keys->rootKey();
        a.keys->markTrusted();
        // The key is copied directly, since pairing has its own test above. No markTrusted call
        // follows for b, yet its runs below are accepted.
        b.keys->setRootKey(a.keys->rootKey());
    }

    // The id also goes into the name, so "acc-1" becomes "Account acc-1", and t serves as both
    // creation and update time.
    static AccountRecord engineTestAccount(const std::string& id, const DateTime& t) {
        return AccountRecord{id, "Account " + id, "brokerage", std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, "EUR", false, true, false, "fifo",
                             "transactions", std::nullopt, t, t, std::nullopt};
    }

    // Writes the activity (new or changed) with the given amount, as the write path records it.
    void engineTestSetActivity(ConvergenceDevice& device, const std::string& id, const std::string& amount) {
        device.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
            // The first write on a device without this account queues two events, account and
            // activity; later writes queue one. The counts of 2 and 4 in the tests below rest on
            // this. A device that has already pulled the account does not create it again.
            if (!ex.selectOne<AccountRecord>("WHERE id = 'acc-shared'")) {
                const auto account = engineTestAccount("acc-shared", clock.nowUtc());
                ex.insertRow(account);
                outbox.recordAccount(ex, account);
            }
            auto row = ex.selectOne<ActivityRecord>("WHERE id = ?", {id});
            // Kept in a flag because row is filled in below, after which its own state no longer
            // tells a new activity from a changed one.
            const bool fresh = !row;
            if (fresh) {
                row = ActivityRecord{};
                row->id = id;
                row->accountId = "acc-shared";
                row->type = "deposit";
                row->status = "posted";
                row->activityDate = DateTime::utc(2027, 2, 1, 9);
                row->currency = "EUR";
                row->createdAt = clock.nowUtc();
            }
            row->amount = *Decimal::parse(amount);
            row->updatedAt = clock.nowUtc();
            if (fresh) {
                ex.insertRow(*row);
            } else {
                // Only the two changed columns are written for an existing row, while the outbox
                // below gets the whole row in both cases.
                ActivityRecordsCompanion c;
                c.amount = row->amount;
                c.updatedAt = row->updatedAt;
                ex.update(c, "id = ?", {id});
            }
            outbox.recordActivity(ex, *row);
        });
    }

    // Returns the payloads of all activities, without filtering out soft-deleted ones. The order
    // by id lets two devices' lists be compared element by element.
    static std::vector<std::string> engineTestLedger(ConvergenceDevice& device) {
        return device.db->run([](db::Executor& ex) {
            std::vector<std::string> out;
            for (const auto& row : ex.selectRows<ActivityRecord>("ORDER BY id")) out.push_back(SyncPayloads::activity(row));
            return out;
        }).result();
    }

    static std::vector<SyncOutboxRecord> engineTestOutbox(ConvergenceDevice& device) {
        return device.db->run([](db::Executor& ex) { return ex.selectRows<SyncOutboxRecord>("ORDER BY id"); }).result();
    }

    // Static like the other readers, so it cannot reach the fixture's clock and takes one as a
    // parameter.
    static SyncStateRecord engineTestState(ConvergenceDevice& device, const Clock& clock) {
        return device.db->run([&](db::Executor& ex) { return db::SyncStateRepository(*device.db, clock).ensure(ex); })
            .result();
    }

    // Members are built in this order whatever the initializer list says: clock and baseUrl read
    // from cloud, and the devices need dir, cloud, baseUrl and clock. Moving one up would use a
    // member before it exists.
    qv::testing::TempDir dir;
    cloud::testing::RunningCloud cloud;
    qv::testing::FakeClock clock;
    std::string baseUrl;
    ConvergenceDevice a, b;
};

TEST_F(SyncEngineThroughCloud, ManyRunsWithConcurrentEditsConverge) {
    // Seeds the shared account on a and carries it to b before b's first edit; otherwise b would
    // create an acc-shared of its own.
    engineTestSetActivity(a, "act-0", "0");
    a.sync();
    b.sync();
    // In round 4, a writes act-4, act-0 and act-1 with amounts 400, 401 and 402. Then b writes
    // act-4 with 450 and act-b1 with 4, so act-4 is contested.
    for (int round = 0; round < 12; ++round) {
        // Both sides change rows between runs, often the same row, so runs cross each other's edits.
        for (int i = 0; i < 3; ++i)
            engineTestSetActivity(a, "act-" + intText((round + i) % 5), intText(round * 100 + i));
        // Gives b's edit a later updatedAt than a's edit of the same row. The step at the end of
        // the round does the same for a's next edits.
        clock.advanceSeconds(1);
        engineTestSetActivity(b, "act-" + intText(round % 5), intText(round * 100 + 50));
        engineTestSetActivity(b, "act-b" + intText(round % 3), intText(round));
        // Even rounds let a run first and odd rounds b, so neither device's changes are regularly
        // the first to reach the cloud.
        if (round % 2 == 0) {
            EXPECT_EQ(a.sync().stopReason, SyncStopReason::completed);
            EXPECT_EQ(b.sync().stopReason, SyncStopReason::completed);
        } else {
            // Two runs asked for at once on one device: both complete, one after the other.
            auto first = b.engine->run();
            auto second = b.engine->run();
            EXPECT_EQ(first.result().stopReason, SyncStopReason::completed);
            // The first run has already sent what was queued, so the second finds nothing left to
            // push.
            EXPECT_EQ(second.result().pushed, 0);
            a.sync();
        }
        clock.advanceSeconds(1);
    }
    // Round 11 ends with a's run, so b still lacks what a pushed there. This last pair of runs
    // brings b level before the ledgers are compared.
    a.sync();
    b.sync();
    const auto onA = engineTestLedger(a);
    // Five contested ids, act-0 to act-4, plus act-b0 to act-b2, which only b writes.
    EXPECT_EQ(onA.size(), 8u);
    EXPECT_EQ(onA, engineTestLedger(b));
    for (auto* device : {&a, &b})
        for (const auto& event : engineTestOutbox(*device)) EXPECT_EQ(event.status, "sent") << event.id;
    // Caught up: a further run moves nothing.
    const auto idle = a.sync();
    EXPECT_EQ(idle.pushed + idle.pulled, 0);
}

TEST_F(SyncEngineThroughCloud, AnUnreadableOutboxEventIsGivenUpWithoutBlockingLaterRuns) {
    const auto t = clock.nowUtc();
    a.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
        // Inserted straight into the table to get contents the outbox service would not write.
        // "spaceship" names no entity. The second row has a valid entity but carries 2 where the
        // first has 1, and ends with key_version_mismatch.
        ex.insertRow(SyncOutboxRecord{"evt-bogus", "spaceship", "x", "upsert", "{}", "hlc-1", 1, "pending", 0,
                                      std::nullopt, std::nullopt, t});
        ex.insertRow(SyncOutboxRecord{"evt-key2", "activity", "x", "upsert", "{}", "hlc-2", 2, "pending", 0,
                                      std::nullopt, std::nullopt, t});
        const auto account = engineTestAccount("acc-1", t);
        ex.insertRow(account);
        outbox.recordAccount(ex, account);
    });
    const auto first = a.sync();
    EXPECT_EQ(first.stopReason, SyncStopReason::completed);
    // Only the account counts as pushed. The run still reports completed, so a dead event is not a
    // reason to stop.
    EXPECT_EQ(first.pushed, 1);
    std::map<std::string, std::pair<std::string, std::string>> states;
    // A missing lastError becomes an empty string, so status and error can be compared as one
    // pair.
    for (const auto& e : engineTestOutbox(a)) states[e.id] = {e.status, e.lastError.value_or("")};
    EXPECT_EQ(states["evt-bogus"], std::make_pair(std::string("dead"), std::string("invalid_outbox")));
    EXPECT_EQ(states["evt-key2"], std::make_pair(std::string("dead"), std::string("key_version_mismatch")));

    // A new change after the failures: if the dead events were retried or held up the queue, the
    // next run would not push exactly one.
    a.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
        const auto account = engineTestAccount("acc-2", t);
        ex.insertRow(account);
        outbox.recordAccount(ex, account);
    });
    EXPECT_EQ(a.sync().pushed, 1);
    // Both accounts arrive and nothing else, so neither dead event reached the cloud.
    EXPECT_EQ(b.sync().applied, 2);
}

TEST_F(SyncEngineThroughCloud, ADeviceWithoutATrustedKeyRefusesToRun) {
    ConvergenceDevice c(dir.file("c.sqlite"), baseUrl, cloud.signIn("maren", "tablet"), clock);
    // Recording a change needs no key. It waits in the outbox, and hasKey is still false after the
    // refused run.
    engineTestSetActivity(c, "act-c", "5");
    // Turns the outcome into text: the refusal's message, or "ran" if sync went through, so a
    // missing refusal fails the comparison with a readable value. Exceptions of other types pass
    // through and fail the test.
    const auto refused = [&] {
        try {
            c.sync();
        } catch (const SyncNotConfiguredException& e) {
            return e.message();
        }
        return std::string("ran");
    };
    EXPECT_EQ(refused(), SyncNotConfiguredException::kKeyNotTrusted);
    EXPECT_FALSE(c.keys->hasKey());  // no key made up on the way
    c.keys->rootKey();               // a key of its own, never confirmed
    EXPECT_EQ(refused(), SyncNotConfiguredException::kKeyNotTrusted);
    // Refusal comes before any sending: the event is still pending and the workspace is empty, as
    // neither a nor b has run in this test.
    EXPECT_EQ(engineTestOutbox(c).front().status, "pending");
    EXPECT_EQ(cloud.store->eventCount(c.workspaceId), 0);
}

TEST_F(SyncEngineThroughCloud, ATransientPushFailureSchedulesTheRetryAndTheEventGoesLater) {
    engineTestSetActivity(a, "act-1", "1");
    // The "30" in the fault is the delay that the event and the sync state are both expected to
    // follow below.
    cloud.server->injectFault({"POST", "/v1/sync/push", 503, "unavailable", "Try later.", "30", 0, -1});
    const auto failed = a.sync();
    EXPECT_EQ(failed.stopReason, SyncStopReason::retryScheduled);
    // The outbox holds the account and the activity. Whichever sorts first, it must show one
    // attempt and the same retry time.
    const auto event = engineTestOutbox(a).front();
    EXPECT_EQ(event.status, "pending");
    EXPECT_EQ(event.attempts, 1);
    ASSERT_TRUE(event.nextAttemptAt);
    EXPECT_EQ(event.nextAttemptAt->toUtc(), clock.nowUtc().addSeconds(30));
    const auto state = engineTestState(a, clock);
    EXPECT_EQ(state.consecutiveFailures, 1);
    ASSERT_TRUE(state.nextRetryAt);
    EXPECT_EQ(state.nextRetryAt->toUtc(), clock.nowUtc().addSeconds(30));

    cloud.server->clearFaults();
    // The cloud would accept the push now, but the device's clock has not moved, so the wait is
    // kept on the device's side.
    EXPECT_EQ(a.sync().pushed, 0);  // not due yet
    clock.advanceSeconds(30);
    // Exactly 30 seconds is enough: an event is due once the clock reaches nextAttemptAt, not only
    // after it.
    EXPECT_EQ(a.sync().pushed, 2);  // the activity and its account
    EXPECT_EQ(engineTestState(a, clock).consecutiveFailures, 0);
}

TEST_F(SyncEngineThroughCloud, ADeviceBehindTheRetentionFloorIsToldToRestoreASnapshot) {
    for (int i = 0; i < 3; ++i) engineTestSetActivity(a, "act-" + intText(i), "1");
    EXPECT_EQ(a.sync().pushed, 4);  // the account too
    // The time passed lies 1000 ms past the cloud's present reading, so the events just pushed are
    // older than it. b has never pulled and still stands at cursor 0, behind what was pruned.
    cloud.store->pruneEvents(a.workspaceId, 2, cloud.clockMs->load() + 1000);
    try {
        b.sync();
        // Without this line a run that throws nothing would skip the handler and its checks
        // unnoticed.
        ADD_FAILURE() << "the run went through";
    } catch (const SyncStoppedException& e) {
        EXPECT_EQ(e.code(), "snapshot_required");
        ASSERT_TRUE(e.cause());
    }
    // The failure is kept in the state as well as thrown, and the cursor stays at 0, so the device
    // does not pass over events it never received.
    EXPECT_TRUE(engineTestState(b, clock).lastError.has_value());
    EXPECT_EQ(engineTestState(b, clock).cursor, 0);
}


// SQL cannot bind a table name as a parameter, so it is joined into the text; the callers here
// pass fixed names.
std::int64_t engineTestCount(ConvergenceDevice& device, const std::string& table) {
    return device.db->run([&](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM " + table)->toInt(); })
        .result();
}

TEST_F(SyncEngineThroughCloud, AResetDeviceSignedInAgainGetsEveryRowBack) {
    for (int i = 0; i < 3; ++i) engineTestSetActivity(a, "act-" + intText(i), "7");
    a.sync();
    EXPECT_EQ(b.sync().applied, 4);
    // Plain syncing leaves no conflict here, so one is added by hand; otherwise the zero count
    // after the reset would prove nothing for that table.
    b.db->run([](db::Executor& ex) {
         ex.insertRow(SyncConflictRecord{"conflict-1", "evt-x", "activity", "act-0", std::nullopt, std::nullopt,
                                         DateTime::utc(2027, 1, 1), std::nullopt});
     }).waitForFinished();
    // Makes sure there are applied ids to clear. The same four events must be applied again later,
    // so none of these ids may survive the reset.
    ASSERT_GT(engineTestCount(b, "sync_applied_event_records"), 0);

    LocalDataResetService reset(b.db);
    reset.clear().waitForFinished();
    // app_kv is in the list: this reset drops the settings too, unlike the account switch in the
    // next test, which keeps base_currency.
    for (const std::string table : {"sync_applied_event_records", "sync_conflict_records", "activity_records",
                                    "account_records", "sync_outbox_records", "sync_state_records", "app_kv"})
        EXPECT_EQ(engineTestCount(b, table), 0) << table;
    EXPECT_FALSE(reset.hasBusinessData().result());

    // Signed in again: the identity comes back and the pull from cursor 0 restores every row.
    b.db->run([&](db::Executor& ex) {
         // The reset emptied sync_state_records, so identity and the enabled flag must be set
         // before the next run. The key is not set again, as the reset was given only the
         // database.
         const db::SyncStateRepository state(*b.db, clock);
         state.setIdentity(ex, b.deviceId, b.workspaceId);
         state.setEnabled(ex, true);
     }).waitForFinished();
    // Four once more, the same number as before the reset: three activities and their account.
    EXPECT_EQ(b.sync().applied, 4);
    EXPECT_EQ(engineTestLedger(b), engineTestLedger(a));
}

TEST_F(SyncEngineThroughCloud, AnAccountSwitchWaitsForUnsentChangesAndKeepsASafetyImage) {
    engineTestSetActivity(a, "act-1", "12.5");
    a.db->run([](db::Executor& ex) { ex.execute("INSERT INTO app_kv (key, value) VALUES ('base_currency', 'EUR')"); })
        .waitForFinished();
    auto reset = std::make_shared<LocalDataResetService>(a.db);
    auto database = a.db;
    // The switcher takes the image through this callback. The continuation drops the resulting
    // path, as only completion matters to it.
    const AccountSwitchService switcher(reset, a.db, [database, this] {
        return keepDatabaseSafetyImage(database, clock).then([](const std::string&) {});
    });

    // Nothing has been synced yet, so the account and the activity are both unsent. The checks
    // after the catch show that the refusal comes before rows are cleared or an image is made.
    try {
        switcher.prepareSwitch();
        ADD_FAILURE() << "switched with unsent changes";
    } catch (const AccountSwitchException& e) {
        EXPECT_EQ(e.message(), AccountSwitchException::kPending);
    }
    EXPECT_EQ(engineTestCount(a, "activity_records"), 1);
    EXPECT_TRUE(db::listLocalBackups("a", dir.path().string()).empty());

    // Now a way to sync is supplied: the run sends the two pending events, after which the switch
    // may clear the rows.
    switcher.prepareSwitch(false, [this] { return a.engine->run().then([](const SyncRunSummary&) {}); });
    EXPECT_EQ(engineTestCount(a, "activity_records"), 0);
    EXPECT_EQ(a.db->run([](db::Executor& ex) {  // the settings stay
                      return ex.selectValue("SELECT value FROM app_kv WHERE key = 'base_currency'")->toText();
                  }).result(),
              "EUR");
    const auto images = db::listLocalBackups("a", dir.path().string());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.front().kind, "pre-restore");
    const auto image = db::testing::openDatabase(images.front().path);
    // One activity in the image against none in the live database shows that the image was taken
    // before the clearing.
    EXPECT_EQ(image->run([](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM activity_records")->toInt(); })
                  .result(),
              1);
    // The account and the activity.
    EXPECT_EQ(b.sync().applied, 2);  // what was sent before the switch is in the cloud
}

}  // namespace
}  // namespace qv
