/*
 * Checks the age arithmetic on its own, then the whole check against a real database file. The
 * fixture sets the zone to New York and the clock to 12 March 2024, 09:30, and its helpers each
 * insert one row and wait for it, so rows are in place before a check starts. Expected lists are
 * compared whole, which pins the order of the entries as well as their dates, ages and flags.
 */
#include "portfolio/data/freshness_service.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/quote_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

// New York: daylight saving starts on 10 March 2024, so the days before "today" below are not all 24 hours.
class FreshnessServiceTest : public ::testing::Test {
protected:
    // The id joins account and time, so valuations of one account on different dates get different
    // ids.
    static DailyAccountValuationRecordsCompanion valuation(const std::string& account, const DateTime& date) {
        const Decimal zero(0);
        return DailyAccountValuationRecordsCompanion::insert(account + "@" + intText(date.toUnixSeconds()),
                                                             account, date, "USD", "USD", Decimal(1), zero, zero, zero,
                                                             zero, zero, zero, zero, zero, zero, zero, zero, zero, zero,
                                                             "complete", "complete", zero, zero, "noFlow", date, date);
    }
    void addAccount(const char* id, bool active = true, bool archived = false, bool deleted = false) {
        await(db->run([&](db::Executor& ex) {
            auto c = AccountRecordsCompanion::insert(id, id, "securities", "USD", created, created);
            c.isActive = active;
            c.isArchived = archived;
            if (deleted) c.deletedAt = created;
            ex.insert(c);
            // Each account is created a second after the one before, which makes the order by
            // creation time in the report the order of the calls.
            created = created.addSeconds(1);
        }));
    }
    void addAsset(const char* id, const char* symbol, bool active = true, bool deleted = false) {
        await(db->run([&](db::Executor& ex) {
            auto c = AssetRecordsCompanion::insert(id, symbol, symbol, "USD", created, created);
            c.isActive = active;
            if (deleted) c.deletedAt = created;
            ex.insert(c);
        }));
    }
    void addValuation(const char* account, const DateTime& date) {
        await(db->run([&](db::Executor& ex) { ex.insert(valuation(account, date)); }));
    }
    void addQuote(const char* asset, const DateTime& day, bool deleted = false) {
        await(db->run([&](db::Executor& ex) {
            auto c = QuoteRecordsCompanion::insert(std::string(asset) + intText(day.toUnixSeconds()), asset, day,
                                                   Decimal(1), "USD", created);
            if (deleted) c.deletedAt = created;
            ex.insert(c);
        }));
    }
    // From n = 12 on, the day number is zero or negative and relies on DateTime::local carrying
    // into the month before: daysBack(20) asks for 8 days before 0 March, which is 21 February.
    static DateTime daysBack(int n, int hour = 0) { return DateTime::local(2024, 3, 12 - n, hour); }

    // Members are built in this order: the zone must be set before clock turns a local time into a
    // DateTime, and service needs db and clock. Destruction runs backwards, so db lets go of the
    // file before dir goes.
    testing::ScopedTimeZone tz{"America/New_York"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("freshness.sqlite"));
    testing::FakeClock clock{DateTime::local(2024, 3, 12, 9, 30)};
    DateTime created = DateTime::utc(2024, 1, 1);
    FreshnessService service{*db, clock};
};

TEST(DataAgeTest, CountsWholeCalendarDaysTowardZero) {
    testing::ScopedTimeZone tz{"America/New_York"};
    const DateTime today = DateTime::local(2024, 3, 12);
    struct Case {
        DateTime date;
        std::int64_t age;
    };
    // The 18:00 and 10:00 cases cover part days that must not be subtracted, as the date is today
    // or later. 8 March at 23:59 is 4 day numbers back, less the part day, so 3. The UTC case is
    // 05:00 on its own clock and gives 3 only because it is turned back to local midnight first.
    // The last case spans 29 February 2024, hence 366.
    const Case cases[] = {
        {DateTime::local(2024, 3, 12), 0},
        {DateTime::local(2024, 3, 12, 18), 0},
        {DateTime::local(2024, 3, 11), 1},
        {DateTime::local(2024, 3, 11, 15), 0},
        // Across the change to summer time: 71 hours, still three days.
        {DateTime::local(2024, 3, 9), 3},
        {DateTime::local(2024, 3, 8, 23, 59), 3},
        {DateTime::local(2024, 3, 8), 4},
        {DateTime::local(2024, 3, 9).toUtc(), 3},
        {DateTime::local(2024, 3, 14), -2},
        {DateTime::local(2024, 3, 14, 10), -2},
        {DateTime::local(2023, 3, 12), 366},
    };
    for (const Case& c : cases) EXPECT_EQ(dataAgeInDays(c.date, today), c.age) << c.date;
}

TEST_F(FreshnessServiceTest, AccountsAndAssetsAreStaleBeyondTheirThresholds) {
    // Accounts: 3 days (fresh), 4 days (stale), none, a future date; a later row of an older account wins.
    addAccount("fresh3");
    addAccount("stale4");
    addAccount("never");
    addAccount("future");
    addAccount("archived", true, true);
    addAccount("inactive", false);
    // Active and not archived, so only its deletion can keep it out of the report; the service
    // does not test for that itself and relies on getAll to leave it out.
    addAccount("deleted", true, false, true);
    // The newest of the three dates goes in second, so taking the first or the last row would give
    // the wrong age.
    addValuation("fresh3", daysBack(10));
    addValuation("fresh3", daysBack(3));
    addValuation("fresh3", daysBack(5));
    addValuation("stale4", daysBack(4));
    addValuation("future", DateTime::local(2024, 3, 14));
    addValuation("archived", daysBack(40));

    // The symbols run against the order of insertion: a8 has symbol A and must come before a7 with
    // B.
    addAsset("a7", "B");
    addAsset("a8", "A");
    addAsset("none", "C");
    addAsset("delq", "D");
    addAsset("off", "E", false);
    addAsset("gone", "F", false, true);
    addQuote("a7", daysBack(7));
    addQuote("a8", daysBack(8));
    addQuote("a8", daysBack(20));
    // If the deleted quote below counted, delq would be 1 day old and fresh instead of 9 and
    // stale.
    addQuote("delq", daysBack(9));
    addQuote("delq", daysBack(1), true);  // deleted quotes do not count
    addQuote("off", daysBack(1));

    const FreshnessReport report = await(service.check());
    const std::vector<FreshnessEntry> accounts{
        {"fresh3", daysBack(3), 3, false},
        {"stale4", daysBack(4), 4, true},
        {"never", std::nullopt, std::nullopt, true},
        {"future", DateTime::local(2024, 3, 14), -2, false},
    };
    EXPECT_EQ(report.accounts, accounts);
    const std::vector<FreshnessEntry> assets{
        {"a8", daysBack(8), 8, true},
        {"a7", daysBack(7), 7, false},
        {"none", std::nullopt, std::nullopt, true},
        {"delq", daysBack(9), 9, true},
    };
    EXPECT_EQ(report.assets, assets);
    // A null here must end the test, since the next line dereferences the pointer.
    ASSERT_NE(report.asset("a7"), nullptr);
    EXPECT_FALSE(report.asset("a7")->stale);
    EXPECT_EQ(report.account("archived"), nullptr);
    EXPECT_EQ(report.asset("off"), nullptr);

    // A day later every age grows by one and both thresholds are crossed.
    clock.set(DateTime::local(2024, 3, 13, 0, 0, 1));
    // The same service reads the clock again, and the second past midnight is cut off, so today is
    // 13 March at 00:00.
    const FreshnessReport later = await(service.check());
    EXPECT_EQ(later.account("fresh3")->ageDays, 4);
    EXPECT_TRUE(later.account("fresh3")->stale);
    EXPECT_EQ(later.asset("a7")->ageDays, 8);
    EXPECT_TRUE(later.asset("a7")->stale);
}

TEST_F(FreshnessServiceTest, ADatabaseErrorFailsTheCheck) {
    addAccount("acc");
    // With the table gone, the first query of the check fails, and the error must reach the caller
    // through the future rather than end in an empty report.
    await(db->run([](db::Executor& ex) { ex.execute("DROP TABLE daily_account_valuation_records"); }));
    EXPECT_ANY_THROW(await(service.check()));
}

}  // namespace
}  // namespace qv
