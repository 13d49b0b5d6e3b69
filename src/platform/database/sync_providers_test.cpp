/*
 * Checks that the sync objects follow a database swap. Two helpers fetch their objects from the
 * container on each call, so the same code works on the first file and, after the swap, on the
 * second. The outbox counts show which file was used.
 */
#include "platform/database/sync_providers.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "platform/database/database_providers.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::Executor;

std::int64_t pending(ProviderContainer& c) {
    auto repo = c.read(syncOutboxRepositoryProvider);
    return c.read(appDatabaseProvider)
        ->run([repo](Executor& ex) { return repo->countByStatus(ex, SyncOutboxStatus::pending); })
        .result();
}

void recordDelete(ProviderContainer& c, const std::string& id) {
    auto service = c.read(syncOutboxServiceProvider);
    // Runs in a transaction of the service, and the lambda holds the service until the work is
    // done.
    service->transaction([service, id](Executor& ex) { service->recordDelete(ex, SyncEntity::account, id); })
        .waitForFinished();
}

TEST(SyncProvidersTest, TheyFollowTheLiveDatabase) {
    qv::testing::TempDir dir;
    auto first = db::testing::openDatabase(dir.file("first.sqlite"));
    ProviderContainer c({databaseStateProvider.overrideWithValue(first)});
    recordDelete(c, "acc-1");
    EXPECT_EQ(pending(c), 1);
    // Held on purpose: while the old object lives, the new one cannot get the same address, so the
    // comparison below is meaningful.
    const auto oldService = c.read(syncOutboxServiceProvider);

    first->close().waitForFinished();
    auto second = db::testing::openDatabase(dir.file("second.sqlite"));
    c.read(databaseStateProvider.notifier())->set(second);
    EXPECT_NE(c.read(syncOutboxServiceProvider), oldService);
    // The entry for acc-1 stayed in the first file.
    EXPECT_EQ(pending(c), 0);
    recordDelete(c, "acc-2");
    EXPECT_EQ(pending(c), 1);
    auto state = c.read(syncStateRepositoryProvider);
    const auto row = second->run([state](Executor& ex) { return state->get(ex); }).result();
    ASSERT_TRUE(row);  // the record call made the row and the device id in the new file
    EXPECT_TRUE(row->deviceId.has_value());
}

}  // namespace
}  // namespace qv
