/*
 * Runs the asset repository against a database file in a temporary directory and checks two
 * effects of its writes: the listened asset and quote lists each receive the new row, and the
 * creation message is logged under the expected logger name.
 */
#include "features/assets/data/asset_providers.h"

#include "core/database/app_database.h"
#include "features/assets/data/asset_repository.h"
#include "platform/database/database_providers.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AssetProviders, TheRepositoryLogsAsAssetsAndTheListsFollowTheTables) {
    // Declared first and so destroyed last, after the container and the database handle.
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("assets.sqlite"));
    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    std::vector<AssetRecord> assets;
    auto sub = c.listen(assetsProvider, [&](const auto&, const AsyncValue<std::vector<AssetRecord>>& v) {
        // Loading and error states leave the last list in place.
        if (v.isData()) assets = v.requireValue();
    });
    std::vector<QuoteRecord> quotes;
    auto quoteSub = c.listen(quotesProvider, [&](const auto&, const AsyncValue<std::vector<QuoteRecord>>& v) {
        if (v.isData()) quotes = v.requireValue();
    });

    testing::LogCapture logs;
    AssetRequest r;
    r.name = "Apple";
    r.quoteCurrency = "USD";
    r.quoteMode = "manual";
    r.symbol = "AAPL";
    const auto repo = c.read(assetRepositoryProvider);
    const AssetRecord a = repo->findOrCreate(r).result();
    repo->savePrice(a.id, "USD", Decimal("190")).waitForFinished();

    // The listeners are called while events are served, so the lists are checked only after this
    // wait.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return assets.size() == 1 && quotes.size() == 1; }));
    EXPECT_EQ(assets[0].id, a.id);
    EXPECT_EQ(quotes[0].assetId, a.id);
    // Stays false when no creation message appears, so a missing message fails as well as a wrong
    // logger name.
    bool tagged = false;
    for (const auto& record : logs.records())
        if (record.message.rfind("[资产] 已创建", 0) == 0) tagged = record.loggerName == "Quenval.资产";
    EXPECT_TRUE(tagged);
}

}  // namespace
}  // namespace qv
