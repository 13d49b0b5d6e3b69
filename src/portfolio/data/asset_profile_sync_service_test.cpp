/*
 * Runs the profile sync over a temporary database and scripted providers, with a fixed clock. A
 * test stores rows, scripts the profile answers, runs a pass, and then compares the summary, the
 * stored rows, the enrichment marks and, in the first test, the provider calls and log lines. The
 * table at the end checks the mapping from instrument type to asset class on its own.
 */
#include "portfolio/data/asset_profile_sync_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_market_provider.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

using Opt = std::optional<std::string>;

// The defaults describe an active, market-priced equity with nothing filled in, so a test row
// lists just what differs. The fields are set by position, so their order matters to the tables
// below.
struct Stored {
    std::string symbol;
    std::string name;
    std::string type = "equity";
    Opt sector{}, country{}, assetClass{};
    std::string quoteMode = "market";
    bool active = true;
    std::string currency = "USD";
};

class AssetProfileSyncServiceTest : public ::testing::Test {
protected:
    // The rows go in as one transaction. Their ids are "id-" plus the symbol, which row() and
    // enriched() rely on to find them again.
    void store(const std::vector<Stored>& rows) {
        const db::AssetDao dao(*database, clock);
        database
            ->transaction([&](db::Executor& ex) {
                for (const auto& s : rows) {
                    auto c = AssetRecordsCompanion::insert("id-" + s.symbol, s.symbol, s.name, s.currency,
                                                           clock.nowUtc(), clock.nowUtc());
                    c.instrumentType = s.type;
                    c.sector = s.sector;
                    c.country = s.country;
                    c.assetClass = s.assetClass;
                    c.quoteMode = s.quoteMode;
                    c.isActive = s.active;
                    dao.upsert(ex, c);
                }
            })
            .waitForFinished();
    }
    // The result is dereferenced unchecked, so the symbol must have been stored before.
    AssetRecord row(const std::string& symbol) {
        const db::AssetDao dao(*database, clock);
        return *database->run([&](db::Executor& ex) { return dao.getById(ex, "id-" + symbol); }).result();
    }
    // An asset without a sync state counts as not enriched, just like one whose state has no
    // enrichment time.
    bool enriched(const std::string& symbol) {
        const db::QuoteSyncStateDao dao(*database, clock);
        auto state = database->run([&](db::Executor& ex) { return dao.getByAssetId(ex, "id-" + symbol); }).result();
        return state && state->profileEnrichedAt;
    }
    AssetProfileSyncSummary runSync() {
        // A new client and service are built for each pass, so a second pass can depend only on
        // what the database and the fakes hold.
        auto client =
            std::make_shared<MarketDataClient>(fakes.all(), std::map<std::string, int>{}, std::nullopt, clock);
        return AssetProfileSyncService(database, client, AppLogger("Quenval.资产资料"), clock).sync();
    }

    // The directory is declared before the database that opens a file in it. Members are destroyed
    // in reverse order, so the fixture lets go of the database first.
    qv::testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("profiles.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    qv::testing::ScriptedMarketProviders fakes;
};

TEST_F(AssetProfileSyncServiceTest, FillsOnlyEmptyFieldsAndCountsThePass) {
    store({
        {"AAPL", "AAPL"},                                                       // name repeats the symbol: replaced
        {"MSFT", "Microsoft", "equity", std::nullopt, "", "tech"},              // empty country counts as set
        {"SAP", "SAP AG", "equity", "Software"},                                // name and sector kept
        {"BLNK", "Blank sector", "etf", std::nullopt, std::nullopt, "equity"},  // a blank sector hides the industry
        {"EUR/USD", "Euro", "fx"},            // profile brings nothing; class from type
        {"OTH", "Other", "other", "s", "c"},  // nothing to change: marked only
        {"FAIL", "Fails", "equity"},          // lookup fails
        {"MANU", "MANU", "equity", std::nullopt, std::nullopt, std::nullopt, "manual"},
        {"GONE", "GONE", "equity", std::nullopt, std::nullopt, std::nullopt, "market", false},
    });
    // The values are name, sector, industry and country, in that order. The first entry has no
    // sector, so its trimmed industry ends up as the sector; the blanks around its name are
    // dropped too.
    const std::map<std::string, AssetProfile> profiles = {
        {"AAPL", {"  Apple Inc. ", std::nullopt, " Consumer Electronics ", "United States"}},
        {"MSFT", {"Microsoft Corporation", "Technology", std::nullopt, "United States"}},
        {"SAP", {"SAP SE", "Technology", std::nullopt, " "}},
        {"BLNK", {"", "  ", "Industry", std::nullopt}},
        {"EURUSD=X", {}},
        {"OTH", {"Other Corp", "x", std::nullopt, "y"}},
    };
    // The currency pair is asked for under its provider symbol, hence the EURUSD=X key above. A
    // symbol missing from the map would make at() throw and so be counted as a failure.
    fakes.yahoo->onProfile = [&](const std::string& symbol) {
        if (symbol == "FAIL") throw MarketDataException(MarketDataErrorType::symbolNotFound, "YAHOO");
        return profiles.at(symbol);
    };
    // The capture has to exist before the pass runs in order to see its log lines.
    testing::LogCapture logs;
    const auto summary = runSync();

    // Nine rows are stored; the manual and the inactive one drop out before the lookups, which
    // leaves seven.
    EXPECT_EQ(summary.scanned, 7);
    // AAPL gains all four fields, MSFT a sector, SAP and EUR/USD a class. BLNK already has a class
    // and its profile holds nothing but blanks in the fields that count, so it is marked without
    // being updated.
    EXPECT_EQ(summary.updated, 4);  // AAPL, MSFT, SAP, EUR/USD
    EXPECT_EQ(summary.failed, 1);

    struct Expect {
        std::string symbol, name;
        Opt sector{}, country{}, assetClass{};
        bool marked;
    };
    // FAIL keeps an empty class although its type would give one, because the failed lookup ends
    // its turn before the class is set.
    const Expect expected[] = {
        {"AAPL", "Apple Inc.", "Consumer Electronics", "United States", "equity", true},
        {"MSFT", "Microsoft", "Technology", "", "tech", true},
        {"SAP", "SAP AG", "Software", std::nullopt, "equity", true},
        {"BLNK", "Blank sector", std::nullopt, std::nullopt, "equity", true},
        {"EUR/USD", "Euro", std::nullopt, std::nullopt, "cash", true},
        {"OTH", "Other", "s", "c", std::nullopt, true},
        {"FAIL", "Fails", std::nullopt, std::nullopt, std::nullopt, false},
        {"MANU", "MANU", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.symbol);
        const auto r = row(e.symbol);
        EXPECT_EQ(r.name, e.name);
        EXPECT_EQ(r.sector, e.sector);
        EXPECT_EQ(r.country, e.country);
        EXPECT_EQ(r.assetClass, e.assetClass);
        EXPECT_EQ(enriched(e.symbol), e.marked);
    }
    const std::vector<std::string> calls = fakes.yahoo->calls();
    EXPECT_EQ(calls.size(), 7u);  // neither the manual nor the inactive asset is asked for
    // The failure is logged during the loop, so its line comes before the closing summary.
    EXPECT_EQ(logs.startingWith("[资产资料] "),
              (std::vector<std::string>{
                  "[资产资料] 同步失败 | FAIL | MarketDataException(symbolNotFound: YAHOO)",
                  "[资产资料] 同步完成 | 扫描=7 | 更新=4 | 失败=1",
              }));

    // A second pass asks again for every asset; what it filled stays.
    fakes.yahoo->clearCalls();
    const auto again = runSync();
    EXPECT_EQ(fakes.yahoo->calls().size(), 7u);
    // The filled fields are no longer empty and the replaced name no longer equals the symbol, so
    // the same profiles change nothing.
    EXPECT_EQ(again.updated, 0);
    EXPECT_EQ(row("AAPL").name, "Apple Inc.");
}

// Both names repeat their symbols, so both rows are due a new name. The failed write for LONG must
// leave its name and its missing mark alone and must not keep OK from being updated.
TEST_F(AssetProfileSyncServiceTest, AWriteThatFailsIsCountedAndLeavesTheRowAsItWas) {
    store({{"LONG", "LONG"}, {"OK", "OK"}});
    fakes.yahoo->onProfile = [](const std::string& symbol) {
        // A name past the column's 128 characters cannot be stored.
        return AssetProfile{symbol == "LONG" ? std::string(300, 'x') : std::string("Okay Ltd"), std::nullopt,
                            std::nullopt, std::nullopt};
    };
    const auto summary = runSync();
    EXPECT_EQ(summary.scanned, 2);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.updated, 1);
    EXPECT_EQ(row("LONG").name, "LONG");
    EXPECT_FALSE(enriched("LONG"));
    EXPECT_EQ(row("OK").name, "Okay Ltd");
    EXPECT_TRUE(enriched("OK"));
}

// "ETF" and " fund " check that case and outer blanks are ignored; "other" and the empty type
// check that no class is made up.
TEST(AssetProfileSyncDefaults, AssetClassByInstrumentType) {
    const std::pair<const char*, Opt> cases[] = {
        {"equity", "equity"},
        {"ETF", "equity"},
        {" fund ", "equity"},
        {"private_equity", "equity"},
        {"bond", "fixed_income"},
        {"crypto", "crypto"},
        {"fx", "cash"},
        {"property", "alternative"},
        {"vehicle", "alternative"},
        {"collectible", "alternative"},
        {"precious_metal", "alternative"},
        {"liability", "liability"},
        {"other", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [type, expected] : cases)
        EXPECT_EQ(AssetProfileSyncService::defaultAssetClass(type), expected) << type;
}

}  // namespace
}  // namespace qv
