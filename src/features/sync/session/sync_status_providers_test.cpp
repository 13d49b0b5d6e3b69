/*
 * Checks the status providers against a real database file and a fake gateway, both placed in a
 * provider container by overrides. Local values are changed through the repositories and must
 * reach the providers by way of their watches. Because updates arrive asynchronously, the tests
 * poll with waitUntil() instead of reading once after a write.
 */
#include "features/sync/session/sync_status_providers.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/sync_state_records.h"
#include "core/text/number_text.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_wire_types.h"
#include "platform/database/database_providers.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/fake_sync_gateway.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

struct SyncStatusRig {
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("status.sqlite"));
    std::shared_ptr<testing::FakeSyncGateway> gateway = std::make_shared<testing::FakeSyncGateway>();
    // Declared last, so the container is destroyed before the database and gateway it was given.
    // The cast gives the override the interface's pointer type, while the rig keeps the fake's own
    // type for control.
    ProviderContainer c{{databaseStateProvider.overrideWithValue(database),
                         syncGatewayProvider.overrideWithValue(std::static_pointer_cast<SyncGateway>(gateway))}};

    // Waits for the transaction's result, so the events are committed on return. The ids come back
    // in the order of enqueueing.
    std::vector<std::string> enqueue(int n) {
        return database
            ->transaction([n, db = database.get()](db::Executor& ex) {
                db::SyncOutboxRepository outbox(*db);
                std::vector<std::string> ids;
                for (int i = 0; i < n; ++i)
                    ids.push_back(outbox.enqueue(ex, SyncEntity::account, "acc-" + intText(i),
                                                 "0001-0000-dev", SyncOperation::upsert, "{}"));
                return ids;
            })
            .result();
    }
    template <class P>
    int value(const P& provider) {
        const auto* v = c.read(provider).valueOrNull();
        // Stands for a provider without a value, so waiting for 0 really waits for the first
        // answer and is not met while it is loading.
        return v ? *v : -1;
    }
};

TEST(SyncStatusProviders, CountsFollowTheOutboxAndTheDeadCountStopsAt200) {
    SyncStatusRig rig;
    // The subscriptions are kept in variables to stay active for the whole test.
    auto deadSub = rig.c.listen(syncDeadCountProvider, [](const auto&, const auto&) {});
    auto pendingSub = rig.c.listen(syncPendingCountProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.value(syncDeadCountProvider) == 0; }));
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.value(syncPendingCountProvider) == 0; }));

    const auto ids = rig.enqueue(205);
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.value(syncPendingCountProvider) == 205; }));
    rig.database
        ->transaction([&](db::Executor& ex) {
            db::SyncOutboxRepository outbox(*rig.database);
            // Of 205 events 203 are marked dead, which leaves 2 pending. The dead count must show
            // 200, not 203, because its query is limited.
            for (int i = 0; i < 203; ++i) outbox.markDead(ex, ids[i], "gone");
        })
        .waitForFinished();
    EXPECT_TRUE(db::testing::waitUntil([&] { return rig.value(syncPendingCountProvider) == 2; }));
    EXPECT_TRUE(db::testing::waitUntil([&] { return rig.value(syncDeadCountProvider) == 200; }))
        << rig.value(syncDeadCountProvider);
}

TEST(SyncStatusProviders, TheStateRowIsFollowedFromItsAbsence) {
    SyncStatusRig rig;
    auto sub = rig.c.listen(syncStateProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(db::testing::waitUntil([&] {
        const auto* v = rig.c.read(syncStateProvider).valueOrNull();
        // Two levels are told apart: a null pointer means nothing has arrived yet, while an empty
        // optional is the answer that no row exists.
        return v && !v->has_value();
    }));
    rig.database
        ->run([&](db::Executor& ex) {
            db::SyncStateRepository state(*rig.database);
            state.setIdentity(ex, "dev_1", "ws_1");
            state.updateCursor(ex, 40, 42);
        })
        .waitForFinished();
    ASSERT_TRUE(db::testing::waitUntil([&] {
        const auto* v = rig.c.read(syncStateProvider).valueOrNull();
        // The second number passed to updateCursor() is the one expected as the cursor.
        return v && v->has_value() && (*v)->cursor == 42;
    }));
}

TEST(SyncStatusProviders, CloudNumbersAreAskedAgainForEachNewListener) {
    SyncStatusRig rig;
    SyncCursorSummary cursor;
    cursor.latestSeq = 12;
    rig.gateway->setCursor(cursor);
    {
        auto sub = rig.c.listen(syncCursorProvider, [](const auto&, const auto&) {});
        ASSERT_TRUE(db::testing::waitUntil([&] { return rig.c.read(syncCursorProvider).hasValue(); }));
        EXPECT_EQ(rig.c.read(syncCursorProvider).valueOrNull()->latestSeq, 12);
    }
    // The first listener went with its block; this pause leaves time for the provider to be
    // disposed before the next one arrives.
    db::testing::settle(50);
    cursor.latestSeq = 13;
    rig.gateway->setCursor(cursor);
    auto again = rig.c.listen(syncCursorProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(db::testing::waitUntil([&] {
        const auto* v = rig.c.read(syncCursorProvider).valueOrNull();
        return v && v->latestSeq == 13;
    }));
    // One request for each listener: the repeated reads inside waitUntil() add none.
    EXPECT_EQ(rig.gateway->cursorRequests, 2);

    rig.gateway->statusFails = true;
    auto status = rig.c.listen(syncStatusProvider, [](const auto&, const auto&) {});
    EXPECT_TRUE(db::testing::waitUntil([&] { return rig.c.read(syncStatusProvider).isError(); }));
}

}  // namespace
}  // namespace qv
