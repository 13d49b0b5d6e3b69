/*
 * Runs the FX service provider over a real temporary database and checks what it yields after each
 * write. A listener stores the latest service in fx, and the tests serve events until that pointer
 * changes. One test covers the rebuild and the snapshot nature of a service; the other compares
 * each rebuilt service with one made from all rows, so that reused rates cannot drift from the
 * stored ones.
 */
#include "platform/fx/fx_providers.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/asset_records.h"
#include "core/fx/fx_service.h"
#include "core/text/number_text.h"
#include "platform/database/database_providers.h"
#include "support/database_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(FxProviders, AQuoteWrittenRebuildsTheService) {
    // Set before the first local date is made, so that the days do not depend on the machine's
    // time zone.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("fx.sqlite"));
    const DateTime day = DateTime::local(2024, 5, 10);
    // Waiting for the write does two jobs: the row is there when the call returns, and the
    // arguments captured by reference outlive the work that uses them.
    const auto quote = [&](const char* id, const char* close, const DateTime& on) {
        database
            ->run([&](db::Executor& ex) {
                ex.insert(QuoteRecordsCompanion::insert(id, "fx", on, Decimal(close), "CNY", on));
            })
            .waitForFinished();
    };
    database
        ->run([&](db::Executor& ex) {
            auto a = AssetRecordsCompanion::insert("fx", "USD/CNY", "USD/CNY", "CNY", day, day);
            a.instrumentType = std::string("fx");
            ex.insert(a);
        })
        .waitForFinished();
    quote("q1", "7.2", day);

    // Only the database is replaced; the quote stream and the service provider above it are the
    // real ones.
    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    std::shared_ptr<FxService> fx;
    auto sub = c.listen(fxServiceProvider, [&](const auto&, const AsyncValue<std::shared_ptr<FxService>>& v) {
        // Loading and error states are skipped, so fx keeps the last complete service during a
        // rebuild.
        if (v.isData()) fx = v.requireValue();
    });
    ASSERT_TRUE(testing::serveEventsUntil([&] { return fx != nullptr; }));
    EXPECT_EQ(fx->rate("USD", "CNY", day), Decimal("7.2"));

    // Holding the old service keeps its address in use, so the pointer comparison below cannot
    // mistake a new service for it.
    const auto first = fx;
    quote("q2", "7.3", day.addCalendarDays(1));
    ASSERT_TRUE(testing::serveEventsUntil([&] { return fx != first; }));
    // The new service knows the second day's quote, 7.3. The old one has only the first day's and
    // carries 7.2 forward to the second day.
    EXPECT_EQ(fx->rate("USD", "CNY", day.addCalendarDays(1)), Decimal("7.3"));
    EXPECT_EQ(first->rate("USD", "CNY", day.addCalendarDays(1)), Decimal("7.2"));  // a snapshot

    const auto quotes = c.read(fxQuotesProvider);
    ASSERT_TRUE(quotes.isData());
    ASSERT_EQ(quotes.requireValue().size(), 2u);
    EXPECT_EQ(quotes.requireValue().front().id(), "q2");  // newest day first
}

// A service built on a quote change that leaves the FX rows alone keeps the rates it had; whatever
// changed, its rates are those a service built from every row gives.
TEST(FxProviders, EveryChangeGivesTheRatesOfAWholeBuild) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("fx.sqlite"));
    const DateTime day = DateTime::local(2024, 5, 10);
    // Blocks until the write is done, so the steps below reach the database in the order they are
    // listed.
    auto write = [&](const std::function<void(db::Executor&)>& fn) { database->run(fn).waitForFinished(); };
    auto asset = [&](const char* id, const char* symbol, const char* type) {
        write([&](db::Executor& ex) {
            auto a = AssetRecordsCompanion::insert(id, symbol, symbol, "CNY", day, day);
            a.instrumentType = std::string(type);
            ex.insert(a);
        });
    };
    // The day is given as an offset: 0 is 10 May 2024 and 3 is 13 May.
    auto quote = [&](const char* id, const char* assetId, const char* close, int daysLater) {
        write([&](db::Executor& ex) {
            const DateTime on = day.addCalendarDays(daysLater);
            ex.insert(QuoteRecordsCompanion::insert(id, assetId, on, Decimal(close), "CNY", on));
        });
    };
    asset("usd", "USD/CNY", "fx");
    // Its quote exists from the start, but the pair takes no part in the rates while the asset is
    // an equity.
    asset("eur", "EUR/CNY", "equity");  // becomes an FX pair later
    asset("stock", "STK", "equity");
    quote("u0", "usd", "7.2", 0);
    quote("e0", "eur", "7.8", 0);
    quote("s0", "stock", "10", 0);

    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    std::shared_ptr<FxService> fx;
    auto sub = c.listen(fxServiceProvider, [&](const auto&, const AsyncValue<std::shared_ptr<FxService>>& v) {
        if (v.isData()) fx = v.requireValue();
    });
    ASSERT_TRUE(testing::serveEventsUntil([&] { return fx != nullptr; }));

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The order matters, as each step builds on the rows and the rates left by the one before.
    // Stock quotes should let the provider reuse its rates, both after the initial build and after
    // an FX change, while the FX insert and the FX deletion must make it compute them again.
    const std::vector<Step> steps = {
        {"another asset's quote", [&] { quote("s1", "stock", "11", 1); }},
        {"an FX quote", [&] { quote("u1", "usd", "7.3", 1); }},
        {"another asset's quote again", [&] { quote("s2", "stock", "12", 2); }},
        {"an FX quote deleted",
         [&] {
             write([&](db::Executor& ex) {
                 ex.execute("UPDATE quote_records SET deleted_at = created_at WHERE id = 'u1'", {},
                            {{"quote_records", db::UpdateKind::Update}});
             });
         }},
        // The asset change alone runs nothing: the next quote change finds another list of pairs.
        {"an asset made an FX pair, then another asset's quote",
         [&] {
             write([&](db::Executor& ex) {
                 ex.execute("UPDATE asset_records SET instrument_type = 'fx' WHERE id = 'eur'", {},
                            {{"asset_records", db::UpdateKind::Update}});
             });
             // This quote triggers the rebuild. The only quote row written is a stock's, so reuse
             // has to be refused because the list of FX assets differs, not because an FX row
             // changed.
             quote("s3", "stock", "13", 3);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Keeps the previous service alive during the step, so a different pointer really means a
        // new service.
        const auto before = fx;
        step.run();
        ASSERT_TRUE(testing::serveEventsUntil([&] { return fx != before; }));
        // The reference result reads all rows straight from the database and starts from nothing,
        // so it shares no remembered rates with the provider.
        const auto whole = database
                               ->run([&](db::Executor& ex) {
                                   return FxService::ratesFrom(db::AssetDao(*database).getByInstrumentType(ex, "fx"),
                                                               db::QuoteDao(*database).getAllRows(ex));
                               })
                               .result();
        const FxService built(*database, whole);
        // EUR is compared in the early steps too, where both services must agree on a pair that is
        // not yet an FX asset.
        for (const char* from : {"USD", "EUR"}) {
            // Days 2 and 3 never get an FX quote, so they check that the carried-forward rates
            // agree as well.
            for (int d = 0; d <= 3; ++d) {
                SCOPED_TRACE(std::string(from) + " day " + intText(d));
                EXPECT_EQ(fx->rate(from, "CNY", day.addCalendarDays(d)), built.rate(from, "CNY", day.addCalendarDays(d)));
            }
        }
    }
    EXPECT_EQ(fx->rate("USD", "CNY", day.addCalendarDays(1)), Decimal("7.2"));  // the deleted row is gone
    // Shows that the last step took effect: EUR's old quote of 7.8 counts once its asset is an FX
    // pair.
    EXPECT_EQ(fx->rate("EUR", "CNY", day), Decimal("7.8"));
}

}  // namespace
}  // namespace qv
