/*
 * Checks currency conversion against real rows in a temporary SQLite database, from stored quote
 * to converted rate. Most tests use a fixture that writes "fx" assets with dated closes, builds a
 * service over them and asks it for rates; the service reads rates once, so quotes must be written
 * before it is built. Two other concerns follow: rates taken from rows already in memory must
 * match the service's own read, order included, and ensuring a pair must create or revive one
 * asset without queuing a sync event. The symbol parser and the long-list scan are tested without
 * a database.
 */
#include "core/fx/fx_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/ids/sync_ids.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

// Midnight of a May 2024 day in local time, so inside the fixture it is a Shanghai calendar day.
DateTime day(int d) {
    return DateTime::local(2024, 5, d);
}

// Members are destroyed in reverse order: the database handle is released before its directory
// goes, and the time zone, set before anything else, is put back last.
class FxServiceTest : public ::testing::Test {
protected:
    // An "fx" asset and its closes, one per (day, close).
    void fxAsset(const std::string& symbol, std::vector<std::pair<int, const char*>> closes,
                 const std::string& quote = "CNY") {
        // Ids are predictable on purpose: "USD/CNY" gives asset "fx-USD/CNY", and its close of day
        // 10 gets the quote id "fx-USD/CNY10". Later tests update and delete rows by these ids, so
        // changing the scheme would make their SQL match nothing.
        const std::string id = "fx-" + symbol;
        await(db->run([&](db::Executor& ex) {
            auto a = AssetRecordsCompanion::insert(id, symbol, symbol, quote, clock.nowUtc(), clock.nowUtc());
            a.instrumentType = std::string("fx");
            ex.insert(a);
            for (const auto& [d, close] : closes)
                ex.insert(QuoteRecordsCompanion::insert(id + intText(d), id, day(d), Decimal(close), quote,
                                                        clock.nowUtc()));
        }));
    }
    std::shared_ptr<FxService> load() { return await(FxService::load(*db)); }
    // Counts rows with no filter on deleted_at, so a soft-deleted asset still counts.
    int count(const std::string& table) {
        return static_cast<int>(
            await(db->run([&](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM " + table)->toInt(); })));
    }

    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("fx.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
};

// Blanks are trimmed only at the ends: those around the slash stay in the codes, and an empty base
// is accepted. A second slash is refused, and without a slash the symbol must have exactly six
// letters.
TEST(FxServiceParsePair, ReadsSlashedAndSixLetterSymbols) {
    struct Case {
        const char* symbol;
        std::optional<CurrencyPair> pair;
    };
    const Case cases[] = {
        {"  usd/cny ", CurrencyPair{"USD", "CNY"}},
        {"USDCNY", CurrencyPair{"USD", "CNY"}},
        {"USD / CNY", CurrencyPair{"USD ", " CNY"}},
        {"/CNY", CurrencyPair{"", "CNY"}},
        {"USD/CNY/HKD", std::nullopt},
        {"USDCN", std::nullopt},
        {"USDCNYX", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FxService::parsePair(c.symbol), c.pair) << c.symbol;
}

// With no rates at all, only conversions inside one currency have an answer. Letter case matters
// for minor units: "GBp" is a hundredth of "GBP", so upper-casing codes before looking for a minor
// unit would turn 0.01 into 1. KWF is a thousandth of KWD, and GBX and GBp are the same unit,
// hence 1.
TEST_F(FxServiceTest, SameCurrencyNeedsNoQuotesAndScalesMinorUnits) {
    FxService fx(*db, {});
    struct Case {
        const char* from;
        const char* to;
        const char* rate;
    };
    const Case cases[] = {
        {"usd", "USD", "1"}, {"GBp", "GBP", "0.01"},    {"GBP", "GBp", "100"},
        {"GBX", "GBp", "1"}, {" KWF ", "KWD", "0.001"}, {"ZAc", "ZAR", "0.01"},
    };
    for (const Case& c : cases) EXPECT_EQ(fx.rate(c.from, c.to, day(1)), Decimal(c.rate)) << c.from << "→" << c.to;
    EXPECT_EQ(fx.rate("USD", "CNY", day(1)), std::nullopt);
}

TEST_F(FxServiceTest, RatesFromStoredQuotes) {
    fxAsset("USD/CNY", {{10, "7.2"}, {20, "7.3"}, {30, "0"}});
    fxAsset("HKD/CNY", {{10, "0.9"}});
    fxAsset("GBP/USD", {{10, "1.25"}}, "USD");
    fxAsset("USD/USD", {{10, "2"}}, "USD");
    fxAsset("EURO", {{10, "2"}}, "USD");  // no pair in the symbol
    // Built after the inserts, because the service sees only the quotes stored when it loads.
    const auto fx = load();
    EXPECT_EQ(fx->rate("USD", "CNY", day(10)), Decimal("7.2"));
    EXPECT_EQ(fx->rate(" usd ", "cny", day(1)), Decimal("7.2"));            // only a later quote
    EXPECT_EQ(fx->rate("USD", "CNY", day(15)), Decimal("7.2"));             // five days either side: the earlier
    EXPECT_EQ(fx->rate("USD", "CNY", day(16)), Decimal("7.3"));             // nearer the later
    EXPECT_EQ(fx->rate("USD", "CNY", day(30)), Decimal("7.3"));             // a zero close is no rate
    EXPECT_EQ(fx->rate("CNY", "USD", day(10)), Decimal("0.138888888888"));  // inverse cut at 12 places
    // Through CNY, as the exact product 7.2 × (1 / 0.9 cut at 12 places).
    EXPECT_EQ(fx->rate("USD", "HKD", day(10)), Decimal("7.2") * Decimal("1.111111111111"));
    // Pence: the pound's rate over 100; a dollar in pence: the dollar's rate times 100.
    EXPECT_EQ(fx->rate("GBp", "USD", day(10)), Decimal("0.0125"));
    // The inverse of 1.25 is 0.8 pounds, which is 80 pence.
    EXPECT_EQ(fx->rate("USD", "GBp", day(10)), Decimal("80"));
    // Two stored pairs are chained through USD: 1.25 × 7.2 = 9 yuan to the pound, over 100 for a
    // penny.
    EXPECT_EQ(fx->rate("GBp", "CNY", day(10)), Decimal("0.09"));
    // No asset quotes JPY, and "EURO" names no pair, so its close of 2 must not turn up as a EUR
    // rate.
    EXPECT_EQ(fx->rate("USD", "JPY", day(10)), std::nullopt);
    EXPECT_EQ(fx->rate("EUR", "USD", day(10)), std::nullopt);
}

TEST_F(FxServiceTest, DirectQuoteBeatsTheInverseInEitherOrder) {
    // Asset ids order the read: "fx-CNY/USD" comes before "fx-USD/CNY".
    fxAsset("USD/CNY", {{10, "8"}, {11, "8"}});
    // Read first, this pair also yields an inverse for USD to CNY of about 7.69, which must give
    // way to the direct 8. In the other direction the later 1 / 8 = 0.125 must not replace the
    // direct 0.13.
    fxAsset("CNY/USD", {{10, "0.13"}}, "USD");
    const auto fx = load();
    EXPECT_EQ(fx->rate("CNY", "USD", day(10)), Decimal("0.13"));
    EXPECT_EQ(fx->rate("USD", "CNY", day(10)), Decimal("8"));
    // The day is chosen before directness: day 11 has only the inverse of 8, and it wins over the
    // direct 0.13 of the day before.
    EXPECT_EQ(fx->rate("CNY", "USD", day(11)), Decimal("0.125"));  // only the inverse that day
}

// Rates taken from rows already read must equal the service's own read, order included: the converter
// files a day's rates in list order, and the first pair met decides a path.
TEST_F(FxServiceTest, RatesFromReadRowsEqualTheStoredRead) {
    // Days are inserted out of order, so insertion order cannot pass for day order.
    fxAsset("USD/CNY", {{12, "7.3"}, {10, "7.2"}, {11, "7.25"}});
    fxAsset("CNY/USD", {{10, "0.13"}}, "USD");
    fxAsset("HKD/CNY", {{11, "0.9"}});
    fxAsset("EURO", {{10, "2"}}, "USD");  // no pair in the symbol
    fxAsset("GBP/USD", {{10, "1.25"}}, "USD");
    await(db->run([&](db::Executor& ex) {
        // A second source on one day, a deleted quote, a deleted pair and a stock's quotes.
        auto other =
            QuoteRecordsCompanion::insert("alt", "fx-USD/CNY", day(11), Decimal("7.26"), "CNY", clock.nowUtc());
        // Two quotes now share an asset and a day, so both reads must also order such a tie alike.
        other.source = std::string("aaa");
        ex.insert(other);
        ex.execute("UPDATE quote_records SET deleted_at = 1 WHERE id = 'fx-USD/CNY12'", {}, {});
        ex.execute("UPDATE asset_records SET deleted_at = 1 WHERE id = 'fx-GBP/USD'", {}, {});
        ex.insert(AssetRecordsCompanion::insert("stock", "AAPL", "Apple", "USD", clock.nowUtc(), clock.nowUtc()));
        ex.insert(QuoteRecordsCompanion::insert("s1", "stock", day(10), Decimal("190"), "USD", clock.nowUtc()));
    }));
    // The three reads share one task so that they see the same table state. The assets are asked
    // for without a filter, which leaves ratesFrom to pass over the stock and the deleted pair.
    const auto [stored, assets, rows] = await(db->run([&](db::Executor& ex) {
        return std::make_tuple(FxService::loadRates(*db, ex), ex.selectRows<AssetRecord>(), db->quoteDao().getAll(ex));
    }));
    // Turns the rates into text in list order, so that the comparison covers order as well as
    // values and a mismatch prints readably.
    auto text = [](const std::vector<ExchangeRate>& rates) {
        std::vector<std::string> out;
        for (const ExchangeRate& r : rates)
            out.push_back(r.from + "/" + r.to + " " + r.rate.toString() + " " + r.date.toIso8601String());
        return out;
    };
    // USD/CNY gives three (day 10 and two sources on day 11, day 12 being deleted), CNY/USD one
    // and HKD/CNY one.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(text(FxService::ratesFrom(assets, rows)), text(stored));
    // The opposite row order must give the same list, so ratesFrom cannot lean on the order it is
    // given.
    const std::vector<QuoteRecord> reversed(rows.rbegin(), rows.rend());
    EXPECT_EQ(text(FxService::ratesFrom(assets, reversed)), text(stored));
    EXPECT_TRUE(FxService::ratesFrom({}, rows).empty());
}

// A long list is scanned in parts: rows picked in every part, on either side of each cut, come out as a
// short list of the same rows gives them.
TEST(FxServiceRatesFrom, ALongListGivesWhatItsFxRowsGiveAlone) {
    std::vector<AssetRecord> assets(2);
    assets[0].id = "fx-b";
    assets[0].symbol = "USD/CNY";
    assets[1].id = "fx-a";
    assets[1].symbol = "HKD/CNY";
    for (AssetRecord& a : assets) a.instrumentType = "fx";
    std::vector<QuoteRecord> rows(240'000);
    std::vector<QuoteRecord> alone;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QuoteRecord& q = rows[i];
        q.assetId = "stock";
        // Days repeat every 900 rows, so rows of one asset from distant parts of the list fall
        // among each other once ordered by day.
        q.day = DateTime::fromUnixSeconds(static_cast<std::int64_t>(i % 900) * 86400, true);
        // A distinct close ties a rate to its row, and starting at 1 avoids the zero close, which
        // counts as no rate.
        q.close = Decimal(static_cast<std::int64_t>(i + 1));
        // Picks scattered rows (multiples of 997) plus the first and last row of each block of
        // 60,000, where a slip at a cut would lose or repeat one.
        if (i % 997 == 0 || i % 60'000 == 0 || i % 60'000 == 59'999) {
            q.assetId = i % 2 ? "fx-a" : "fx-b";
            q.source = i % 3 ? "yahoo" : "sina";
            if (i % 5 == 1) q.deletedAt = q.day;
            alone.push_back(q);
        }
    }
    const auto text = [](const std::vector<ExchangeRate>& rates) {
        std::vector<std::string> out;
        for (const ExchangeRate& r : rates)
            out.push_back(r.from + "/" + r.to + " " + r.rate.toString() + " " + r.date.toIso8601String());
        return out;
    };
    const auto expected = text(FxService::ratesFrom(assets, alone));
    // Guards against an empty comparison: 248 rows are picked and 48 of them are deleted, leaving
    // 200 live.
    EXPECT_GT(expected.size(), 150u);
    EXPECT_EQ(text(FxService::ratesFrom(assets, rows)), expected);
}

TEST_F(FxServiceTest, LaterQuotesNeedANewInstance) {
    fxAsset("USD/CNY", {{10, "7.2"}});
    const auto fx = load();
    // Swaps the stored 7.2 for 9 on the same day; the loaded service must keep answering from its
    // own copy.
    await(db->run([&](db::Executor& ex) {
        ex.execute("DELETE FROM quote_records WHERE id = 'fx-USD/CNY10'", {}, {});
        ex.insert(QuoteRecordsCompanion::insert("late", "fx-USD/CNY", day(10), Decimal("9"), "CNY", clock.nowUtc()));
    }));
    EXPECT_EQ(fx->rate("USD", "CNY", day(10)), Decimal("7.2"));
    EXPECT_EQ(load()->rate("USD", "CNY", day(10)), Decimal("9"));
}

TEST_F(FxServiceTest, EnsurePairCreatesTheDerivedAssetOncePerInstance) {
    FxService fx(*db, {}, clock);
    // The codes are compared after normalising, so "usd" against "USD" is one currency and writes
    // nothing.
    EXPECT_EQ(await(fx.ensurePair("usd", "USD")), std::nullopt);
    EXPECT_EQ(count("asset_records"), 0);

    const auto row = await(fx.ensurePair(" usd", "cny "));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, SyncIds::asset("USD/CNY", "CNY"));
    EXPECT_EQ(row->symbol, "USD/CNY");
    EXPECT_EQ(row->name, "USD/CNY");
    EXPECT_EQ(row->quoteCurrency, "CNY");
    EXPECT_EQ(row->instrumentType, "fx");
    EXPECT_EQ(row->kind, "fx");
    EXPECT_EQ(row->quoteMode, "market");
    EXPECT_EQ(row->preferredProvider, "SINA");
    EXPECT_TRUE(row->isActive);
    EXPECT_EQ(row->createdAt, clock.nowUtc().toLocal());

    EXPECT_EQ(await(fx.ensurePair("USD", "CNY")), std::nullopt);  // already ensured here
    // A new instance has an empty ensured set, so it goes to the database, finds the existing row
    // and returns it unchanged.
    FxService other(*db, {}, clock);
    EXPECT_EQ(await(other.ensurePair("USD", "CNY")), row);
    EXPECT_EQ(count("asset_records"), 1);
    EXPECT_EQ(count("sync_outbox_records"), 0);
}

TEST_F(FxServiceTest, EnsurePairsEnsuresEachBaseInTurn) {
    // The empty vector needs its type spelled out, since make_shared cannot deduce one from bare
    // braces.
    auto fx = std::make_shared<FxService>(*db, std::vector<ExchangeRate>{}, clock);
    await(fx->ensurePair("HKD", "CNY"));
    await(FxService::ensurePairs(fx, {"usd", "CNY", "HKD", "GBp", "USD"}, "cny"));
    const auto symbols = await(db->run([](db::Executor& ex) {
        std::vector<std::string> out;
        for (const AssetRecord& a : ex.selectRows<AssetRecord>("ORDER BY rowid")) out.push_back(a.symbol);
        return out;
    }));
    // Only two of the five bases add a row: CNY equals the quote currency, HKD was ensured before,
    // the second USD repeats the first, and GBp is stored as its major unit GBP.
    EXPECT_EQ(symbols, (std::vector<std::string>{"HKD/CNY", "USD/CNY", "GBP/CNY"}));
    EXPECT_EQ(await(fx->ensurePair("GBP", "CNY")), std::nullopt);  // recorded as ensured

    // A pair that cannot be written fails the call; the pairs before it stay.
    await(db->run([&](db::Executor& ex) {
        // RAISE(ABORT) undoes only the refused statement, so the CHF row written before it can
        // stay.
        ex.execute(
            "CREATE TRIGGER no_jpy BEFORE INSERT ON asset_records WHEN NEW.symbol = 'JPY/CNY' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END",
            {}, {});
    }));
    EXPECT_ANY_THROW(await(FxService::ensurePairs(fx, {"CHF", "JPY", "SGD"}, "CNY")));
    EXPECT_EQ(count("asset_records"), 4);  // and CHF, not SGD
}

// Pairs the instance ensured already, however their codes are written, need no trip to the database
// (on a closed one a trip fails); one more pair among them does.
TEST_F(FxServiceTest, EnsurePairsOfPairsEnsuredAlreadyNeedNoTrip) {
    auto fx = std::make_shared<FxService>(*db, std::vector<ExchangeRate>{}, clock);
    await(FxService::ensurePairs(fx, {"usd", "GBp"}, "cny"));
    EXPECT_EQ(count("asset_records"), 2);
    // Waits for the close to finish, so that the calls below really meet a closed database.
    db->close().waitForFinished();
    EXPECT_NO_THROW(await(FxService::ensurePairs(fx, {" USD", "gbp", "CNY"}, " CNY")));
    EXPECT_NO_THROW(await(FxService::ensurePairs(fx, {}, "CNY")));
    EXPECT_ANY_THROW(await(FxService::ensurePairs(fx, {"USD", "EUR"}, "CNY")));
}

TEST_F(FxServiceTest, EnsurePairRestoresDeletedAssetsUnderEitherId) {
    struct Case {
        const char* name;
        std::string id;
    };
    const Case cases[] = {{"derived id", SyncIds::asset("USD/CNY", "CNY")}, {"other id", "legacy"}};
    // The pair's asset must be found whether its id is the derived one or not. The service is made
    // inside the loop because one that had ensured the pair in the first case would return nothing
    // in the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(db->run([&](db::Executor& ex) {
            ex.execute("DELETE FROM asset_records", {}, {});
            auto a = AssetRecordsCompanion::insert(c.id, "USD/CNY", "USD/CNY", "CNY", DateTime::utc(2024, 1, 1),
                                                   DateTime::utc(2024, 1, 1));
            a.instrumentType = std::string("fx");
            a.quoteMode = std::string("manual");
            a.isActive = false;
            a.deletedAt = DateTime::utc(2024, 2, 1);
            ex.insert(a);
        }));
        FxService fx(*db, {}, clock);
        const auto row = await(fx.ensurePair("USD", "CNY"));
        ASSERT_TRUE(row);
        // The row keeps the id it had; a second row under the derived id would raise the count
        // below to 2.
        EXPECT_EQ(row->id, c.id);
        EXPECT_EQ(row->deletedAt, std::nullopt);
        EXPECT_TRUE(row->isActive);
        EXPECT_EQ(row->quoteMode, "market");
        EXPECT_EQ(row->updatedAt, clock.nowUtc().toLocal());
        EXPECT_EQ(count("asset_records"), 1);
    }
    EXPECT_EQ(count("sync_outbox_records"), 0);
}

}  // namespace
}  // namespace qv
