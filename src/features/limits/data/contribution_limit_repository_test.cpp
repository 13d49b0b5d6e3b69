/*
 * Exercises the repository against a real database file, with a fake clock and a fixed time zone
 * so that local-day boundaries are the same on any machine. One test feeds a table of activities
 * through the usage sum, one checks the progress ratio without a database, and one follows limits
 * through saving, deleting and reviving while comparing the list with the logged events.
 */
#include "features/limits/data/contribution_limit_repository.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using Strings = std::vector<std::string>;

// One activity row for the usage test. The defaults describe a posted, live, unlinked USD activity
// on the tested account, so a case spells out just the fields up to the one it varies; field order
// matters because cases are filled by position.
struct Inflow {
    std::string type;
    DateTime date;
    // An empty optional stores an activity without an amount, which differs from the amount "0".
    std::optional<const char*> amount;
    std::string currency = "USD";
    std::optional<bool> isExternal = std::nullopt;
    std::optional<std::string> groupId = std::nullopt;
    std::string status = "posted";
    std::string account = "acc";
    bool deleted = false;
};

class ContributionLimitRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        await(db->run([&](db::Executor& ex) {
            // The second account lets a case show that another account's deposits stay out of the
            // sum.
            for (const char* id : {"acc", "other"})
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", clock.nowUtc(), clock.nowUtc()));
        }));
    }
    void addActivity(const std::string& id, const Inflow& f) {
        await(db->run([&](db::Executor& ex) {
            auto c = ActivityRecordsCompanion::insert(id, f.account, f.type, f.date, f.currency, clock.nowUtc(),
                                                      clock.nowUtc());
            c.amount = f.amount ? std::optional<Decimal>(Decimal(*f.amount)) : std::nullopt;
            c.isExternal = f.isExternal;
            c.sourceGroupId = f.groupId;
            c.status = f.status;
            if (f.deleted) c.deletedAt = clock.nowUtc();
            ex.insert(c);
        }));
    }
    // Makes a rate available by storing an asset of type fx and one closing quote for it. The ids
    // are fixed, so a test can call this once per database.
    void eurUsd(const DateTime& day, const char* close) {
        await(db->run([&](db::Executor& ex) {
            auto a =
                AssetRecordsCompanion::insert("fx-eur", "EUR/USD", "EUR/USD", "USD", clock.nowUtc(), clock.nowUtc());
            a.instrumentType = std::string("fx");
            ex.insert(a);
            ex.insert(QuoteRecordsCompanion::insert("q1", "fx-eur", day, Decimal(close), "USD", clock.nowUtc()));
        }));
    }
    ContributionLimitRecord limit(const char* amount, const std::string& currency = "USD") {
        ContributionLimitRecord l;
        l.id = "l";
        l.accountId = "acc";
        l.name = "Annual";
        // As the limits dialog makes a calendar year: local midnights of 1 January and 31 December.
        l.periodStart = DateTime::local(2024, 1, 1).toUtc();
        l.periodEnd = DateTime::local(2024, 12, 31).toUtc();
        l.limitAmount = Decimal(amount);
        l.currency = currency;
        return l;
    }
    // Reads the outbox in insertion order as "entity/id/op" texts, so a test can compare order and
    // content together.
    Strings events() {
        return await(db->run([](db::Executor& ex) {
            Strings out;
            for (const auto& r : ex.selectRows<SyncOutboxRecord>("ORDER BY rowid"))
                out.push_back(r.entity + "/" + r.entityId + "/" + r.op);
            return out;
        }));
    }

    // Members are built from top to bottom and destroyed in reverse. The zone is therefore set
    // before the other members exist, and the repository, which keeps references to the database
    // and the clock, goes away before both.
    testing::ScopedTimeZone tz{"America/New_York"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("limits.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    ContributionLimitRepository repo{*db, clock};
};

TEST_F(ContributionLimitRepositoryTest, UsageCountsExternalInflowsOfThePeriodsLocalDays) {
    // The rate is quoted on 1 May while the EUR deposit is dated 2 May, so the conversion must
    // accept a quote from an earlier day.
    eurUsd(DateTime::local(2024, 5, 1), "1.1");
    const auto at = [](int month, int day, int hour = 12, int minute = 0, int second = 0) {
        return DateTime::local(2024, month, day, hour, minute, second);
    };
    struct Case {
        Inflow inflow;
        const char* counted;  // its share of used, or null
    };
    // The first six cases probe the edges of the year, down to one second before it begins and the
    // last second within it. The following ones vary status, deletion and account, then the
    // transfer and credit rules, the amount and the currency.
    const std::vector<Case> cases{
        {{"deposit", at(3, 1), "1000"}, "1000"},
        {{"deposit", at(12, 31, 15, 30), "200"}, "200"},
        {{"deposit", at(12, 31, 23, 59, 59), "1"}, "1"},
        {{"deposit", DateTime::local(2025, 1, 1), "50"}, nullptr},
        {{"deposit", DateTime::local(2024, 1, 1), "10"}, "10"},
        {{"deposit", DateTime::local(2023, 12, 31, 23, 59, 59), "70"}, nullptr},
        {{"deposit", at(4, 1), "999", "USD", std::nullopt, std::nullopt, "pending"}, nullptr},
        {{"deposit", at(4, 1), "999", "USD", std::nullopt, std::nullopt, "posted", "acc", true}, nullptr},
        {{"deposit", at(4, 1), "999", "USD", std::nullopt, std::nullopt, "posted", "other"}, nullptr},
        {{"transfer_in", at(4, 2), "300", "USD", false, "link:a:b"}, nullptr},
        {{"transfer_in", at(4, 2), "40", "USD", true, "link:c:d"}, "40"},
        {{"transfer_in", at(4, 2), "25"}, "25"},
        {{"transfer_in", at(4, 2), "15", "USD", false, "  "}, "15"},
        {{"credit", at(4, 3), "500", "USD", false}, nullptr},
        {{"credit", at(4, 3), "5", "USD", true}, "5"},
        {{"withdrawal", at(4, 4), "100"}, nullptr},
        {{"dividend", at(4, 4), "100"}, nullptr},
        {{"deposit", at(4, 5), std::nullopt}, nullptr},
        {{"deposit", at(4, 5), "-20"}, nullptr},
        {{"deposit", at(4, 5), "0"}, nullptr},
        {{"deposit", at(5, 2), "100", "eur"}, "110"},
        {{"deposit", at(5, 3), "3", "usd"}, "3"},
        {{"deposit", at(5, 4), "7", "jpy"}, nullptr},
        {{"deposit", at(5, 5), "8", "CHF"}, nullptr},
        {{"deposit", at(5, 6), "9", "JPY"}, nullptr},
    };
    Decimal expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        addActivity("act" + intText(i), cases[i].inflow);
        // Cases with null add nothing here, so an activity that is counted by mistake makes the
        // totals differ.
        if (cases[i].counted) expected += Decimal(cases[i].counted);
    }
    const auto usage = await(repo.usage(limit("5000")));
    EXPECT_EQ(usage.used, expected);
    // The literal guards the table itself: 1000 + 200 + 1 + 10 + 40 + 25 + 15 + 5 + 110 + 3 =
    // 1409, which leaves 3591 of 5000.
    EXPECT_EQ(usage.used, Decimal("1409"));
    EXPECT_EQ(usage.remaining, Decimal("3591"));
    // "jpy" and "JPY" merge into one entry, and JPY precedes CHF because its first activity was
    // inserted earlier.
    EXPECT_EQ(usage.unconvertedCurrencies, (Strings{"JPY", "CHF"}));
    EXPECT_DOUBLE_EQ(usage.progress(), 0.2818);

    // Codes compare upper-cased on both sides.
    EXPECT_EQ(await(repo.usage(limit("5000", "usd"))).used, Decimal("1409"));
}

// Covers a normal share, nothing used, an exceeded limit capped at 1, and zero or negative limits,
// which give 0 instead of a division by zero or a negative share.
TEST(ContributionLimitUsageTest, ProgressIsTheClampedShareOfAPositiveLimit) {
    struct Case {
        const char* limit;
        const char* used;
        double progress;
    };
    const Case cases[] = {
        {"5000", "1000", 0.2}, {"5000", "0", 0.0}, {"100", "250", 1.0},
        {"0", "10", 0.0},      {"-5", "10", 0.0},  {"3", "1", 1.0 / 3.0},
    };
    for (const Case& c : cases) {
        ContributionLimitUsage u;
        u.limit.limitAmount = Decimal(c.limit);
        u.used = Decimal(c.used);
        EXPECT_DOUBLE_EQ(u.progress(), c.progress) << c.limit << " " << c.used;
    }
}

// Saves, deletes and saves "l1" again with other values, then adds two more limits and deletes an
// id that has no row.
TEST_F(ContributionLimitRepositoryTest, SaveRevivesDeleteAlwaysRecordsAndListIsOrdered) {
    const auto start = DateTime::local(2024, 1, 1).toUtc();
    const auto end = DateTime::local(2024, 12, 31).toUtc();
    await(repo.save("acc", "usd", std::string("l1"), Decimal("5000"), "  Annual ", end, start));
    // The fake clock has not moved since the first save, so this equals the creation time that the
    // revived row must keep.
    const DateTime created = clock.nowUtc();
    // save takes no notes, so they are written directly to show that the next save clears them.
    await(db->run([](db::Executor& ex) { ex.execute("UPDATE contribution_limit_records SET notes = 'n'"); }));
    await(repo.remove("l1"));
    // Moves the clock so that the kept creation time and the new update time can be told apart.
    clock.advanceDays(3);
    await(repo.save("acc", "cad", std::string("l1"), Decimal("6000"), "Annual", end, start));
    await(repo.save("acc", "USD", std::nullopt, Decimal("1"), "B", end, DateTime::local(2025, 1, 1).toUtc()));
    // Saved after "B" with the same start, so insertion order would fail where the name order
    // passes.
    await(repo.save("acc", "USD", std::string("a"), Decimal("1"), "A", end, DateTime::local(2025, 1, 1).toUtc()));
    await(repo.remove("missing"));

    const auto all = await(repo.getAll());
    ASSERT_EQ(all.size(), 3u);
    // The two limits starting in 2025 come before the 2024 one, then "A" before "B".
    EXPECT_EQ(all[0].name, "A");
    EXPECT_EQ(all[1].name, "B");
    EXPECT_EQ(all[2].id, "l1");
    EXPECT_EQ(all[2].name, "Annual");
    EXPECT_EQ(all[2].currency, "CAD");
    EXPECT_EQ(all[2].notes, std::nullopt);
    EXPECT_EQ(all[2].limitAmount, Decimal("6000"));
    EXPECT_TRUE(all[2].createdAt.isAtSameMomentAs(created));
    EXPECT_TRUE(all[2].updatedAt.isAtSameMomentAs(clock.nowUtc()));
    const auto log = events();
    // Four saves and two deletes give six events, including the delete of the missing id.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(
        Strings(log.begin(), log.begin() + 3),
        (Strings{"contribution_limit/l1/upsert", "contribution_limit/l1/delete", "contribution_limit/l1/upsert"}));
    EXPECT_EQ(log.back(), "contribution_limit/missing/delete");
    // Counts soft-deleted rows too: "l1" was overwritten in place, and deleting "missing" created
    // no row.
    EXPECT_EQ(await(db->run([](db::Executor& ex) {
                  return ex.selectValue("SELECT count(*) FROM contribution_limit_records")->toInt();
              })),
              3);
}

}  // namespace
}  // namespace qv
