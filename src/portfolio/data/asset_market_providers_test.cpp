/*
 * Checks that the profile sync runs against an empty database, and that a changed provider
 * priority in the key-value table leads to new asset services.
 */
#include "portfolio/data/asset_market_providers.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/asset_profile_sync_service.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AssetMarketProviders, ServicesFollowTheMarketDataClient) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("assets.sqlite"));
    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    int searchBuilds = 0;
    // The subscription counts the notifications, so the rebuild can be awaited below.
    auto sub = c.listen(assetSearchServiceProvider, [&](const auto&, const auto&) { ++searchBuilds; });
    auto profileSync = c.read(assetProfileSyncServiceProvider);
    ASSERT_TRUE(profileSync);
    // No assets: nothing is asked of any provider.
    const auto summary = profileSync->sync();
    EXPECT_EQ(summary.scanned, 0);
    EXPECT_EQ(summary.updated, 0);
    EXPECT_EQ(summary.failed, 0);

    // The count is taken just before the write, so earlier notifications cannot satisfy the wait.
    const auto before = searchBuilds;
    const db::AppKvDao kv(*database);
    database->run([&](db::Executor& ex) { kv.write(ex, "provider.priority.YAHOO", "3"); }).waitForFinished();
    ASSERT_TRUE(db::testing::waitUntil([&] { return searchBuilds > before; }));
    // The old service is still held here, so a new one cannot reuse its address and the pointers
    // must differ.
    EXPECT_NE(c.read(assetProfileSyncServiceProvider), profileSync);
}

}  // namespace
}  // namespace qv
