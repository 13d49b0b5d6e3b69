/*
 * Tests the idle signal, the stored report and the pending count through provider containers. The
 * idle tests use a bare container, set the sync flag by hand and pump the event loop. The fixture
 * tests open a database in a temporary directory, put it and a fake clock in place of the real
 * providers, and wait on conditions because database work finishes asynchronously.
 */
#include "features/quotes/data/sync_providers.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_sync_state_records.h"
#include "features/quotes/data/quote_sync_pending_provider.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace qv {
namespace {

// Runs a fixed five passes, so callbacks queued by earlier callbacks get their turn too. The bound
// also lets a test assert that something has not happened.
void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(SyncIdle, CompletesAtOnceWhenNoSyncRuns) {
    ProviderContainer c;
    auto sub = c.listen(syncIdleProvider, [](const auto&, const auto&) {});
    auto idle = c.read(syncIdleProvider.future());
    drain();
    EXPECT_TRUE(idle.isFinished());
}

TEST(SyncIdle, WaitsForTheFlagToClear) {
    ProviderContainer c;
    // Set before the idle provider is first read, so that it starts out waiting.
    c.read(syncInProgressProvider.notifier())->set(true);
    auto sub = c.listen(syncIdleProvider, [](const auto&, const auto&) {});
    auto idle = c.read(syncIdleProvider.future());
    drain();
    EXPECT_FALSE(idle.isFinished());
    c.read(syncInProgressProvider.notifier())->set(true);  // unchanged: still waiting
    drain();
    EXPECT_FALSE(idle.isFinished());
    c.read(syncInProgressProvider.notifier())->set(false);
    drain();
    ASSERT_TRUE(idle.isFinished());
    // A cancelled QFuture also counts as finished, so this check is needed before taking the
    // result.
    EXPECT_FALSE(idle.isCanceled());
    EXPECT_TRUE(idle.result());
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

class QuoteSyncStateProvidersTest : public ::testing::Test {
protected:
    void storeReport(const std::string& text) {
        // Blocks until the write is done: the lambda refers to the caller's text, and the next
        // read must find the new row.
        database->run([&](db::Executor& ex) { db::AppKvDao(*database).write(ex, "quote.last_report", text); })
            .waitForFinished();
    }
    // Invalidates first, since the provider would otherwise keep its earlier value, then waits for
    // the new future before reading the settled state.
    AsyncValue<std::optional<SyncReport>> report() {
        container.invalidate(lastSyncReportProvider);
        auto f = container.read(lastSyncReportProvider.future());
        EXPECT_TRUE(db::testing::waitUntil([&] { return f.isFinished(); }));
        return container.read(lastSyncReportProvider);
    }
    // The id is "id-" plus the symbol; the pending test relies on that form to attach a sync state
    // to AAA.
    void addAsset(const std::string& symbol) {
        database
            ->run([&](db::Executor& ex) {
                auto c = AssetRecordsCompanion::insert("id-" + symbol, symbol, symbol, "USD", clock.now(), clock.now());
                c.quoteMode = "market";
                ex.insert(c);
            })
            .waitForFinished();
    }

    // Member order matters: destruction runs backwards, so the container goes before the clock and
    // database it uses, and the database before its directory.
    qv::testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("providers.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2026, 6, 15, 12)};
    // The empty deleter is needed because the clock is a member of the fixture and must not be
    // deleted through the shared pointer.
    ProviderContainer container{{
        databaseStateProvider.overrideWithValue(database),
        clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](const Clock*) {})),
    }};
};

TEST_F(QuoteSyncStateProvidersTest, StoredReportReadsAsNoneWhenMissingOrDamaged) {
    auto missing = report();
    ASSERT_TRUE(missing.isData());
    EXPECT_FALSE(*missing.valueOrNull());

    // A count stored as text refuses the whole report, yet the provider still yields data holding
    // none, not an error.
    storeReport(R"({"synced":"3"})");
    auto damaged = report();
    ASSERT_TRUE(damaged.isData());
    EXPECT_FALSE(*damaged.valueOrNull());

    storeReport(R"({"finishedAt":"2026-06-15T08:00:00.000","synced":3,"items":[{"symbol":"AAA"}]})");
    auto stored = report();
    ASSERT_TRUE(stored.isData() && *stored.valueOrNull());
    EXPECT_EQ((*stored.valueOrNull())->synced, 3);
    EXPECT_EQ((*stored.valueOrNull())->items.size(), 1u);
}

TEST_F(QuoteSyncStateProvidersTest, PendingCountFollowsAssetsAndSyncStates) {
    auto sub = container.listen(marketQuoteSyncPendingProvider, [](const auto&, const auto&) {});
    addAsset("AAA");
    addAsset("BBB");
    ASSERT_TRUE(db::testing::waitUntil([&] { return container.read(marketQuoteSyncPendingProvider).count == 2; }));
    // With AAA synced at the current time only BBB is left, so the count falls from 2 to 1 without
    // a new read being forced.
    database
        ->run([&](db::Executor& ex) {
            auto c = QuoteSyncStateRecordsCompanion::insert("id-AAA", clock.now(), clock.now());
            c.lastSyncedAt = clock.now();
            ex.upsert(c);
        })
        .waitForFinished();
    EXPECT_TRUE(db::testing::waitUntil([&] { return container.read(marketQuoteSyncPendingProvider).count == 1; }));
}

}  // namespace
}  // namespace qv
