#include "portfolio/ledger/asset_providers.h"

#include "core/database/app_database.h"
#include "platform/database/database_providers.h"
#include "platform/fx/fx_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

namespace qv {
namespace {

// A manual asset with one stored price, written through the container's repository.
AssetRecord createPricedAsset(ProviderContainer& c) {
    AssetRequest r;
    r.name = "Apple";
    r.quoteCurrency = "USD";
    r.quoteMode = "manual";
    r.symbol = "AAPL";
    const auto repo = c.read(assetRepositoryProvider);
    const AssetRecord a = repo->findOrCreate(r).result();
    repo->savePrice(a.id, "USD", Decimal("190")).waitForFinished();
    return a;
}

TEST(AssetProviders, TheRepositoryLogsAsAssetsAndTheListsFollowTheTables) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("assets.sqlite"));
    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    std::vector<AssetRecord> assets;
    auto sub = c.listen(assetsProvider, [&](const auto&, const AsyncValue<std::vector<AssetRecord>>& v) {
        if (v.isData()) assets = v.requireValue();
    });
    QuoteRows quotes;
    auto quoteSub = c.listen(quotesProvider, [&](const auto&, const AsyncValue<QuoteRows>& v) {
        if (v.isData()) quotes = v.requireValue();
    });

    testing::LogCapture logs;
    const AssetRecord a = createPricedAsset(c);

    ASSERT_TRUE(testing::serveEventsUntil([&] { return assets.size() == 1 && quotes.size() == 1; }));
    EXPECT_EQ(assets[0].id, a.id);
    EXPECT_EQ(quotes[0].assetId(), a.id);
    bool tagged = false;
    for (const auto& record : logs.records())
        if (record.message.rfind("[资产] 已创建", 0) == 0) tagged = record.loggerName == "Quenval.资产";
    EXPECT_TRUE(tagged);
}

// quotesProvider and fxQuotesProvider serve the same rows: one read of the table per change serves both, and
// the fx service built on that change reads only its own pairs.
TEST(AssetProviders, OneQuoteWriteReadsTheQuoteListOnceForBothQuoteProviders) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("quotes.sqlite"));
    std::atomic<int> listReads = 0;
    database
        ->run([&](db::Executor& ex) {
            ex.observeStatements([&](std::string_view sql) {
                if (sql.starts_with("SELECT") && !sql.starts_with("SELECT 1 ") && !sql.starts_with("SELECT count(") &&
                    !sql.starts_with("SELECT max(rowid)") &&  // the size a list read looks up first
                    sql.find("FROM quote_records") != std::string_view::npos &&
                    sql.find("asset_id IN") == std::string_view::npos)  // the fx service's own pairs
                    ++listReads;
            });
        })
        .waitForFinished();
    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    QuoteRows quotes;
    QuoteRows fxQuotes;
    int fxServices = 0;
    auto quoteSub = c.listen(quotesProvider, [&](const auto&, const AsyncValue<QuoteRows>& v) {
        if (v.isData()) quotes = v.requireValue();
    });
    auto fxQuoteSub = c.listen(fxQuotesProvider, [&](const auto&, const AsyncValue<QuoteRows>& v) {
        if (v.isData()) fxQuotes = v.requireValue();
    });
    auto fxSub = c.listen(fxServiceProvider, [&](const auto&, const auto& v) { fxServices += v.isData() ? 1 : 0; });
    ASSERT_TRUE(testing::serveEventsUntil([&] { return fxServices == 1; }));
    EXPECT_EQ(listReads, 1);
    EXPECT_TRUE(quotes.sharesRowsWith(fxQuotes));

    createPricedAsset(c);
    listReads = 0;  // the write's own lookups; the watch runs again only once this thread serves events
    ASSERT_TRUE(
        testing::serveEventsUntil([&] { return quotes.size() == 1 && fxQuotes.size() == 1 && fxServices == 2; }));
    db::testing::settle();
    EXPECT_EQ(listReads, 1);
    EXPECT_TRUE(quotes.sharesRowsWith(fxQuotes));
    EXPECT_EQ(quotes.front().close(), Decimal("190"));
    // Both providers' futures hand out the very rows of their state.
    const QuoteRows viaFuture = c.read(quotesProvider.future()).result();
    EXPECT_TRUE(viaFuture.sharesRowsWith(quotes));
    database->run([](db::Executor& ex) { ex.observeStatements({}); }).waitForFinished();
}

}  // namespace
}  // namespace qv
