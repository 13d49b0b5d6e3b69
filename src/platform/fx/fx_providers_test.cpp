#include "platform/fx/fx_providers.h"

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"
#include "core/fx/fx_service.h"
#include "platform/database/database_providers.h"
#include "support/database_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(FxProviders, AQuoteWrittenRebuildsTheService) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("fx.sqlite"));
    const DateTime day = DateTime::local(2024, 5, 10);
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

    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    std::shared_ptr<FxService> fx;
    auto sub = c.listen(fxServiceProvider, [&](const auto&, const AsyncValue<std::shared_ptr<FxService>>& v) {
        if (v.isData()) fx = v.requireValue();
    });
    ASSERT_TRUE(testing::serveEventsUntil([&] { return fx != nullptr; }));
    EXPECT_EQ(fx->rate("USD", "CNY", day), Decimal("7.2"));

    const auto first = fx;
    quote("q2", "7.3", day.addCalendarDays(1));
    ASSERT_TRUE(testing::serveEventsUntil([&] { return fx != first; }));
    EXPECT_EQ(fx->rate("USD", "CNY", day.addCalendarDays(1)), Decimal("7.3"));
    EXPECT_EQ(first->rate("USD", "CNY", day.addCalendarDays(1)), Decimal("7.2"));  // a snapshot

    const auto quotes = c.read(fxQuotesProvider);
    ASSERT_TRUE(quotes.isData());
    ASSERT_EQ(quotes.requireValue().size(), 2u);
    EXPECT_EQ(quotes.requireValue().front().id(), "q2");  // newest day first
}

}  // namespace
}  // namespace qv
