/*
 * Runs the service against a real database file, a fake clock and scripted market providers,
 * reaching it through its provider so that the override is exercised as well. One test checks
 * which assets count as market priced, the other follows a sync from the call to its completed
 * phase.
 */
#include "app/shell/startup_quote_sync_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"
#include "core/market_data/market_data_client.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/quote_sync_service_providers.h"
#include "features/quotes/data/sync_providers.h"
#include "platform/compute/kernel_executor_inline.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/application/projection_coordinator.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scripted_market_provider.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::waitUntil;

// Declaration order matters here: later fields use earlier ones in their initialisers, and
// destruction runs in reverse, so the container goes before the clock, client and database it was
// given.
class StartupQuoteSyncServiceTest : public ::testing::Test {
protected:
    // Blocks until the row is written, which is also why the lambda may capture the arguments by
    // reference. The id derives from the symbol, as in "id-AAPL", so each symbol can be added once
    // per test.
    void addAsset(const std::string& symbol, const std::string& quoteMode, bool deleted = false) {
        database
            ->run([&](db::Executor& ex) {
                auto c = AssetRecordsCompanion::insert("id-" + symbol, symbol, symbol, "USD", clock.now(), clock.now());
                c.quoteMode = quoteMode;
                // A deleted asset stays in the table and is only marked with a time.
                if (deleted) c.deletedAt = clock.now();
                ex.insert(c);
            })
            .waitForFinished();
    }
    bool marketPriced() {
        auto f = container.read(startupQuoteSyncProvider)->hasMarketPricedAssets();
        EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }));
        return f.result();
    }

    qv::testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("startup.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2026, 6, 15, 12)};
    qv::testing::ScriptedMarketProviders fakes;
    std::shared_ptr<MarketDataClient> client =
        std::make_shared<MarketDataClient>(fakes.all(), std::map<std::string, int>{}, std::nullopt, clock);
    std::shared_ptr<ProjectionCoordinator> coordinator =
        std::make_shared<ProjectionCoordinator>(std::make_unique<InlineKernelExecutor>(), [](const std::string&) {});
    // The clock is a fixture member, so its shared pointer gets an empty deleter and does not free
    // it.
    ProviderContainer container{{
        startupQuoteSyncOverride(),
        databaseStateProvider.overrideWithValue(database),
        clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](const Clock*) {})),
        projectionCoordinatorProvider.overrideWithValue(coordinator),
        marketDataClientProvider.overrideWithValue(client),
        quoteSyncServiceProvider.overrideWith(
            [this](Ref&) { return std::make_shared<QuoteSyncService>(database, client, std::nullopt, clock); }),
        quoteReconciliationServiceProvider.overrideWith(
            [this](Ref&) { return std::make_shared<QuoteReconciliationService>(database, clock); }),
    }};
};

// The answer stays false for an empty table, then for a cash placeholder, a manual asset and a
// deleted market asset together, and turns true only with AAPL. Each excluded row fails for one
// reason alone, so a lost condition shows up here.
TEST_F(StartupQuoteSyncServiceTest, OnlyLiveMarketPricedAssetsCount) {
    EXPECT_FALSE(marketPriced());
    addAsset("$cash-usd", "market");
    addAsset("MAN", "manual");
    addAsset("GONE", "market", true);
    EXPECT_FALSE(marketPriced());
    addAsset("AAPL", "market");
    EXPECT_TRUE(marketPriced());
}

TEST_F(StartupQuoteSyncServiceTest, SyncRunsTheQuoteSyncController) {
    auto service = container.read(startupQuoteSyncProvider);
    auto done = service->sync();
    // The progress flag must already be up when sync() returns, since the keeper relies on it to
    // avoid a second run.
    EXPECT_TRUE(service->syncInProgress());
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
    // Rethrows if the sync failed, which would fail the test.
    done.waitForFinished();
    EXPECT_FALSE(service->syncInProgress());
    // Asserted first because the next line dereferences the value.
    ASSERT_TRUE(container.read(syncProgressProvider));
    EXPECT_EQ(container.read(syncProgressProvider)->phase, SyncPhase::completed);
}

}  // namespace
}  // namespace qv
