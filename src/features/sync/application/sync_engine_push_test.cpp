/*
 * Runs the engine's push against a gateway that looks into the outbox during each push, to show
 * how rows move from pending through inflight to sent. The fixture writes platforms together with
 * their outbox rows, the engine sends them in batches, and one chosen push can be made to fail.
 * The gateway's lists keep growing over several runs, so a test can compare a failed batch with
 * its later repeat. Time moves when the test advances the fake clock, which is how a waiting retry
 * becomes due.
 */
#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/platform_records.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/domain/sync_cipher.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/plain_sync_cipher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace engine_push_test {

// Accepts every push but the one numbered failPushAt; records what each push carried and what the outbox held
// while it was under way.
class RecordingPushGateway final : public SyncGateway {
public:
    // Counted from 0 over the gateway's life, failed pushes included; -1 lets each push succeed.
    int failPushAt = -1;
    std::function<std::string()> outboxState;
    std::vector<std::vector<std::string>> pushed;  // event ids per push, accepted or not
    std::vector<std::string> statesDuringPush;

    SyncPullPage pull(const std::string&, bool, int) override { return SyncPullPage{{}, 0, false, std::nullopt}; }
    SyncPushResult push(const std::string&, const std::string&, const std::vector<SyncEventEnvelope>& events) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> ids;
        for (const auto& e : events) ids.push_back(e.id);
        pushed.push_back(ids);
        // The hook reads the database and waits for the answer, so push must not be called on the
        // database thread, where that wait would never end.
        statesDuringPush.push_back(outboxState ? outboxState() : std::string());
        // The push has already been added, so its index is the size less one. Recording comes
        // before the throw so that a failed batch can still be examined.
        if (static_cast<int>(pushed.size()) - 1 == failPushAt)
            throw SyncGatewayException("network_error", "Network connection failed.");
        SyncPushResult result;
        // Names each id it was sent as accepted, which lets the engine mark the whole batch as
        // sent.
        for (const auto& id : ids) result.accepted.push_back({id});
        return result;
    }
    std::int64_t ack(std::int64_t cursor) override { return cursor; }
    SyncCursorSummary cursor() override { return {}; }
    SyncStatusSummary status() override { return {}; }
    void registerKey(const std::string&) override {}

private:
    std::mutex mutex_;
};

struct SyncEnginePushFixture : ::testing::Test {
    SyncEnginePushFixture() {
        keys->setRootKey(sync_crypto::Bytes(32, 7));
        keys->markTrusted();
        db->run([&](db::Executor& ex) {
              const db::SyncStateRepository state(*db, clock);
              state.setIdentity(ex, "me", "ws");
              state.setEnabled(ex, true);
          }).waitForFinished();
        // Set here and not in the gateway, because the counts need the fixture's database.
        gateway->outboxState = [this] { return outboxCounts(); };
    }
    // "pending/inflight/sent".
    std::string outboxCounts() {
        return db->run([&](db::Executor& ex) {
                     const db::SyncOutboxRepository outbox(*db, clock);
                     return intText(outbox.countByStatus(ex, SyncOutboxStatus::pending)) + "/" +
                            intText(outbox.countByStatus(ex, SyncOutboxStatus::inflight)) + "/" +
                            intText(outbox.countByStatus(ex, SyncOutboxStatus::sent));
                 })
            .result();
    }
    // The outbox event ids of `count` platform writes, in the order written.
    std::vector<std::string> writePlatforms(int count) {
        // One transaction holds the platforms and their outbox rows, so both are stored or neither
        // is.
        return db->transaction([&](db::Executor& ex) {
                     const db::SyncOutboxService outbox(*db, clock);
                     for (int i = 0; i < count; ++i) {
                         const std::string id = "p" + intText(i);
                         ex.insert(PlatformRecordsCompanion::insert(id, "Platform " + intText(i),
                                                                    DateTime::utc(2024), DateTime::utc(2024)));
                         // Reads the row back within the same transaction, so what is recorded is
                         // the stored form; the dereference relies on the insert just above.
                         outbox.recordPlatform(ex, *ex.selectOne<PlatformRecord>("WHERE id = ?", {id}));
                     }
                     std::vector<std::string> ids;
                     // rowid settles the order of rows that share a created_at. The query returns
                     // the entire outbox, so the result matches count only if the outbox was empty
                     // before.
                     for (const auto& row : ex.select("SELECT id FROM sync_outbox_records ORDER BY created_at, rowid"))
                         ids.push_back(row.at(0).toText());
                     return ids;
                 })
            .result();
    }

    qv::testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("push.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
    std::shared_ptr<SecureSyncKeyStore> keys = std::make_shared<SecureSyncKeyStore>(
        std::make_shared<SecureStorageService>(std::make_shared<qv::testing::InMemorySecureStore>()));
    std::shared_ptr<RecordingPushGateway> gateway = std::make_shared<RecordingPushGateway>();
    std::shared_ptr<SyncEngine> engine =
        std::make_shared<SyncEngine>(gateway, std::make_shared<testing::PlainSyncCipher>(), keys, db, nullptr, clock);
};

// Only the batch being pushed is in flight; a failure of the second leaves the first sent, the second waiting for
// its retry and the third never taken; the next run sends the rest in the order written.
TEST_F(SyncEnginePushFixture, BatchesGoInOrderAndOnlyThePushedOneIsInFlight) {
    // At 200 events per push, 450 make batches of 200, 200 and 50: enough for one that succeeds,
    // one that fails and one that is not reached.
    const auto ids = writePlatforms(450);
    ASSERT_EQ(ids.size(), 450u);
    gateway->failPushAt = 1;
    const auto first = engine->run().result();
    EXPECT_EQ(first.pushed, 200);
    EXPECT_EQ(first.stopReason, SyncStopReason::retryScheduled);
    ASSERT_EQ(gateway->pushed.size(), 2u);
    // During the first push 200 rows are in flight and 250 still pending. By the second, the first
    // 200 are sent and 50 remain pending; had the engine claimed the rows up front, that pending
    // count would be 0.
    EXPECT_EQ(gateway->statesDuringPush, (std::vector<std::string>{"250/200/0", "50/200/200"}));
    // The failed 200 are back to pending beside the untouched 50, with none stuck in flight.
    EXPECT_EQ(outboxCounts(), "250/0/200");

    // An hour is the longest retry wait there is, so the failed batch is due whatever its attempt
    // count.
    clock.advanceSeconds(3600);
    const auto second = engine->run().result();
    EXPECT_EQ(second.pushed, 250);
    EXPECT_EQ(second.stopReason, SyncStopReason::completed);
    // Two pushes from each run. A hard assertion, because the lines below index up to 3.
    ASSERT_EQ(gateway->pushed.size(), 4u);
    EXPECT_EQ(gateway->statesDuringPush[2], "50/200/200");
    EXPECT_EQ(gateway->statesDuringPush[3], "0/50/400");
    EXPECT_EQ(outboxCounts(), "0/0/450");
    std::vector<std::string> order;  // the failed push, sent again, counts once
    for (std::size_t i : {0u, 2u, 3u}) order.insert(order.end(), gateway->pushed[i].begin(), gateway->pushed[i].end());
    EXPECT_EQ(order, ids);
    // The repeat carries the same ids in the same order: the batch is neither regrouped nor topped
    // up from the third.
    EXPECT_EQ(gateway->pushed[1], gateway->pushed[2]);
}

}  // namespace engine_push_test
}  // namespace qv
