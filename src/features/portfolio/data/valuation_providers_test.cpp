/*
 * Tests the range start as a plain function and the providers against a real database file. The
 * fixture stores two portfolios and five accounts, then opens a provider container on that
 * database. Provider values arrive through streams on the test's own thread, so the tests change a
 * selection or a setting and then wait until the expected value shows, instead of reading it at
 * once.
 */
#include "features/portfolio/data/valuation_providers.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/portfolio_records.h"
#include "features/accounts/data/account_providers.h"
#include "features/portfolio/domain/kernel/performance_result.h"
#include "platform/database/database_providers.h"
#include "support/database_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;
using Ids = std::optional<std::vector<std::string>>;

TEST(ValuationRangeTest, StartsCountCalendarDaysBackFromToday) {
    // Summer time begins on 10 March: a range back across it still starts at a midnight.
    testing::ScopedTimeZone tz{"America/New_York"};
    // A time in the middle of the morning, so that a start which kept the clock time would differ
    // from the expected midnights.
    const DateTime now = DateTime::local(2024, 3, 12, 10, 30);
    struct Case {
        ValuationRange range;
        std::optional<DateTime> seriesStart;
        DateTime start;
    };
    // Counting 30 days back from 12 March 2024 passes 29 February and ends on 11 February. A fixed
    // range ignores the series start. The last cases cover the whole range: the day before the
    // series, today as the upper limit, and a start given in UTC, which is turned into local time
    // before its day is taken.
    const Case cases[] = {
        {ValuationRange::oneMonth, std::nullopt, DateTime::local(2024, 2, 11)},
        {ValuationRange::threeMonths, std::nullopt, DateTime::local(2023, 12, 13)},
        {ValuationRange::sixMonths, std::nullopt, DateTime::local(2023, 9, 14)},
        {ValuationRange::oneYear, std::nullopt, DateTime::local(2023, 3, 13)},
        {ValuationRange::oneYear, DateTime::local(2024, 1, 1), DateTime::local(2023, 3, 13)},
        {ValuationRange::all, std::nullopt, DateTime::local(2023, 3, 13)},
        {ValuationRange::all, DateTime::local(2024, 1, 10, 15), DateTime::local(2024, 1, 9)},
        {ValuationRange::all, DateTime::local(2024, 3, 11), DateTime::local(2024, 3, 10)},
        {ValuationRange::all, DateTime::local(2024, 3, 13), DateTime::local(2024, 3, 12)},
        {ValuationRange::all, DateTime::local(2024, 4, 1), DateTime::local(2024, 3, 12)},
        {ValuationRange::all, DateTime::local(2024, 3, 11, 2).toUtc(), DateTime::local(2024, 3, 10)},
    };
    for (const Case& c : cases) {
        const DateTime start = valuationRangeStart(c.range, now, c.seriesStart);
        // The range and series start are printed on failure, since all cases share this one line;
        // a missing series start prints as a default date.
        EXPECT_EQ(start, c.start) << toString(c.range) << " " << c.seriesStart.value_or(DateTime());
    }
    EXPECT_EQ(toString(ValuationRange::oneMonth), "ValuationRange.oneMonth");
    EXPECT_EQ(toString(ValuationRange::all), "ValuationRange.all");
}

class ValuationProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        const DateTime t = DateTime::utc(2024, 1, 1);
        // Waits for the write to finish, so each test begins with all rows stored.
        await(database->run([&](db::Executor& ex) {
            auto main = PortfolioRecordsCompanion::insert("p-main", "Main", t, t);
            main.isDefault = true;
            ex.insert(main);
            ex.insert(PortfolioRecordsCompanion::insert("p-side", "Side", t, t));
            // Covers each kind of membership: a1 names the default portfolio, a2 names none, a3
            // and a5 name the other one, and a4 is archived.
            const struct {
                const char* id;
                std::optional<std::string> portfolio;
                bool archived;
            } accounts[] = {
                {"a1", "p-main", false}, {"a2", std::nullopt, false}, {"a3", "p-side", false},
                {"a4", "p-main", true},  {"a5", "p-side", false},
            };
            int n = 0;
            for (const auto& a : accounts) {
                // Every account is created one second after the one before, so ordering by
                // creation time gives the order of the table above.
                auto c = AccountRecordsCompanion::insert(a.id, a.id, "securities", "USD", t.addSeconds(++n), t);
                c.portfolioId = a.portfolio;
                c.isArchived = a.archived;
                ex.insert(c);
            }
        }));
    }
    // Waits (running the event loop: the streams deliver on this thread) until the filter shows `expected`.
    bool showsAccountIds(const Ids& expected) {
        // The subscription lives until the function returns, so the provider stays active while
        // the event loop runs.
        auto sub = c.listen(portfolioAccountIdsProvider, [](const auto&, const auto&) {});
        return waitUntil([&] {
            // The pointer is null while there is no value yet. That is kept apart from a value
            // that is present but empty, which means no filter.
            const auto* v = c.read(portfolioAccountIdsProvider).valueOrNull();
            return v && *v == expected;
        });
    }
    void select(std::optional<std::string> portfolio) { c.read(selectedPortfolioProvider.notifier())->set(portfolio); }
    void putSetting(const std::string& key, const std::string& value) {
        // An upsert, so a test can write the same key again to replace its value.
        await(database->run([=](db::Executor& ex) { ex.upsert(AppKvCompanion::insert(key, value)); }));
    }

    // The order of these members matters: they are destroyed in reverse, so the container goes
    // before the database it uses, and the directory with the file goes last.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("valuation.sqlite"));
    ProviderContainer c{{databaseStateProvider.overrideWithValue(database)}};
};

TEST_F(ValuationProvidersTest, StateHoldersStartWithTheWholePortfolioOverOneYear) {
    EXPECT_EQ(c.read(valuationRangeProvider), ValuationRange::oneYear);
    EXPECT_EQ(c.read(selectedPortfolioAccountProvider), std::nullopt);
    EXPECT_EQ(c.read(customRangeStartProvider), std::nullopt);
    EXPECT_EQ(c.read(customRangeEndProvider), std::nullopt);
    EXPECT_EQ(c.read(performanceProfileProvider), MeasureProfile::full);
}

// The default portfolio owns the accounts without one; archived accounts are never in the filter.
TEST_F(ValuationProvidersTest, TheAccountFilterFollowsTheSelectedPortfolio) {
    // Held for the whole test, so the provider remains subscribed between the separate checks
    // below.
    auto sub = c.listen(portfolioAccountIdsProvider, [](const auto&, const auto&) {});
    EXPECT_TRUE(showsAccountIds(std::nullopt));
    select("p-main");
    // a1 matches by its own portfolio and a2 through the default one; a4 names the same portfolio
    // but is archived.
    EXPECT_TRUE(showsAccountIds(Ids{{"a1", "a2"}}));
    select("p-side");
    EXPECT_TRUE(showsAccountIds(Ids{{"a3", "a5"}}));
    select("p-unknown");
    // An id that matches no portfolio gives an empty list, not the missing value that would let
    // all accounts through.
    EXPECT_TRUE(showsAccountIds(Ids{std::vector<std::string>{}}));
    select(std::nullopt);
    EXPECT_TRUE(showsAccountIds(std::nullopt));
}

TEST_F(ValuationProvidersTest, TheBenchmarkIsTheTrimmedSettingAndBlankMeansNone) {
    // The outer optional tells whether the stream has delivered anything, the inner one whether a
    // benchmark is set.
    std::optional<std::optional<std::string>> latest;
    auto sub = c.listen(benchmarkAssetIdProvider, [&](const auto&, const AsyncValue<std::optional<std::string>>& v) {
        if (const auto* value = v.valueOrNull()) latest = *value;
    });
    // The stream delivers even when the key was never stored, so this wait ends with an empty
    // inner value.
    ASSERT_TRUE(waitUntil([&] { return latest.has_value(); }));
    EXPECT_EQ(*latest, std::nullopt);
    putSetting("performance.benchmark_asset_id", "  spy-id ");
    EXPECT_TRUE(waitUntil([&] { return latest && *latest == std::optional<std::string>("spy-id"); }));
    // Overwrites the earlier id, so the wait below can only succeed once the blank text has been
    // read as no benchmark.
    putSetting("performance.benchmark_asset_id", "   ");
    EXPECT_TRUE(waitUntil([&] { return latest && !latest->has_value(); }));
}

}  // namespace
}  // namespace qv
