/*
 * Checks the path from key-value rows to the market data client over a real temporary database.
 * The test writes rows, waits for the watch to deliver them, and then looks at the parsed
 * priorities, the order of providers and the identity of the client.
 */
#include "platform/market_data/market_data_providers.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/registry/provider_registry.h"
#include "platform/database/database_providers.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

class MarketDataProvidersTest : public ::testing::Test {
protected:
    // Returns only when the row is written, so a following wait covers just the delivery to the
    // providers.
    void write(const std::string& key, const std::string& value) {
        const db::AppKvDao dao(*database);
        database->run([&](db::Executor& ex) { dao.write(ex, key, value); }).waitForFinished();
    }

    // Declared before the database that lives in it, and therefore destroyed after it.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("kv.sqlite"));
};

TEST_F(MarketDataProvidersTest, PrioritiesComeFromKeyValueRowsAndEveryChangeBuildsANewClient) {
    write("provider.priority.SINA", "0");
    // A value that is no number: the row must be left out of the map, not read as 0.
    write("provider.priority.YAHOO", "x");
    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    std::vector<std::shared_ptr<MarketDataClient>> clients;
    // Records every client handed out, so that a rebuild shows as a longer list.
    auto sub = c.listen(marketDataClientProvider, [&](const auto&, const auto& next) { clients.push_back(next); });

    ASSERT_TRUE(db::testing::waitUntil([&] { return c.read(providerPrioritiesProvider).isData(); }));
    EXPECT_EQ(c.read(providerPrioritiesProvider).requireValue().byId, (std::map<std::string, int>{{"SINA", 0}}));
    auto client = c.read(marketDataClientProvider);
    ASSERT_TRUE(client);
    std::vector<std::string> ids;
    for (const auto& p : client->providers()) ids.push_back(p->id());
    // A priority does not reorder providers(): SINA has priority 0 and is still third here. It
    // does lead in orderedProviders() below.
    EXPECT_EQ(ids, (std::vector<std::string>{"YAHOO", "TENCENT", "SINA", "CURRENCY_API"}));

    QuoteContext equity;
    equity.instrument = InstrumentId{InstrumentKind::equity, "AAPL", "XNAS", "USD", "equity"};
    EXPECT_EQ(client->registry().orderedProviders(equity, true).front()->id(), "SINA");

    // Any key-value change, even one unrelated to priorities, gives a fresh client.
    client->registry().breaker().recordFailure("SINA");
    // Counted before the write, so the new client cannot be missed. The client variable still
    // holds the old one, whose address therefore cannot be reused.
    const size_t before = clients.size();
    write("quote.last_report", "{}");
    ASSERT_TRUE(db::testing::waitUntil([&] { return clients.size() > before; }));
    EXPECT_NE(c.read(marketDataClientProvider), client);

    write("provider.priority.SINA", "9");
    ASSERT_TRUE(db::testing::waitUntil([&] {
        const auto& v = c.read(providerPrioritiesProvider);
        // The old reading, with SINA at 0, is still current for a while, so the wait checks for
        // the new number and not just for data.
        return v.isData() && v.requireValue().byId.at("SINA") == 9;
    }));
    // At 9 instead of 0, SINA loses the first place to YAHOO: lower numbers come first.
    EXPECT_EQ(c.read(marketDataClientProvider)->registry().orderedProviders(equity, true).front()->id(), "YAHOO");
}

}  // namespace
}  // namespace qv
