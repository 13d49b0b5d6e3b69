/*
 * Checks the valuation DAO's read order, its three kinds of replacement and their rollback on a
 * temporary database file. Rows are compared as short "account@day:total" strings, so a case shows
 * at once which rows survived and which were rewritten. The replacement cases form a table, and
 * each starts from the same five rows.
 */
#include "core/database/daos/daily_account_valuation_dao.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

constexpr std::int64_t kDay = 86400;

// Midnights counted from the Unix epoch: day(2) is 172800 seconds after it.
DateTime day(std::int64_t n) {
    return DateTime::fromUnixSeconds(n * kDay, true);
}

// The id is built from account and day, so a second valuation of the same pair upserts over the
// first. valuation("a", 2, 7) has the id "a@2" and is listed as "a@2:7".
DailyAccountValuationRecordsCompanion valuation(const std::string& account, std::int64_t d, int total = 1) {
    const Decimal v(total);
    const Decimal zero(0);
    return DailyAccountValuationRecordsCompanion::insert(
        account + "@" + intText(d), account, day(d), "USD", "USD", Decimal(1), v, zero, v, zero, zero, zero, v,
        zero, v, zero, zero, zero, v, "ok", "ok", zero, zero, "ledger", day(0), day(0));
}

struct DailyAccountValuationDaoTest : ::testing::Test {
    DailyAccountValuationDaoTest() {
        exec([&](Executor& ex) {
            // Seeded out of order, so the sorted result must come from the query.
            dao.replaceAll(
                ex, {valuation("b", 1), valuation("a", 2), valuation("a", 1), valuation("a", 3), valuation("b", 3)});
        });
    }
    // Waits for the commit and throws if the work failed, so a broken seed or write cannot pass
    // unnoticed.
    void exec(std::function<void(Executor&)> fn) { db->transaction(fn).waitForFinished(); }
    // "account@day:total" in the read order.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const auto& r : db->run([&](Executor& ex) { return dao.getAll(ex); }).result())
            out.push_back(r.id + ":" + r.totalValue.toString());
        return out;
    }

    qv::testing::TempDir dir;
    std::shared_ptr<AppDatabase> db = testing::openDatabase(dir.file("valuations.sqlite"));
    // Declared after the database it is built from.
    DailyAccountValuationDao dao{*db};
};

TEST_F(DailyAccountValuationDaoTest, ReadsByDateThenAccount) {
    EXPECT_EQ(rows(), (std::vector<std::string>{"a@1:1", "b@1:1", "a@2:1", "a@3:1", "b@3:1"}));
}

TEST_F(DailyAccountValuationDaoTest, Replacements) {
    struct Case {
        const char* name;
        std::function<void(DailyAccountValuationDao&, Executor&)> write;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"range keeps earlier days and other accounts",
         [](auto& dao, Executor& ex) {
             // Account "a" loses days 2 and 3 and gets day 2 back with total 7. Day 1 lies before
             // the start, "b" is not listed, and naming "a" twice makes no difference.
             dao.replaceRange(ex, {"a", "a"}, day(2), {valuation("a", 2, 7)});
         },
         {"a@1:1", "b@1:1", "a@2:7", "b@3:1"}},
        {"range with no account writes nothing",
         [](auto& dao, Executor& ex) { dao.replaceRange(ex, {}, day(0), {valuation("c", 2, 7)}); },
         {"a@1:1", "b@1:1", "a@2:1", "a@3:1", "b@3:1"}},
        {"accounts drop every day of those accounts",
         [](auto& dao, Executor& ex) { dao.replaceAccounts(ex, {"b"}, {valuation("b", 2, 5)}); },
         {"a@1:1", "a@2:1", "b@2:5", "a@3:1"}},
        {"accounts with no account still upsert",
         [](auto& dao, Executor& ex) {
             // Nothing is deleted: "c@2" is added, and "a@1" exists already, so its total goes
             // from 1 to 9.
             dao.replaceAccounts(ex, {}, {valuation("c", 2, 7), valuation("a", 1, 9)});
         },
         {"a@1:9", "b@1:1", "a@2:1", "c@2:7", "a@3:1", "b@3:1"}},
        {"all with no rows empties the table", [](auto& dao, Executor& ex) { dao.replaceAll(ex, {}); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec([&](Executor& ex) {
            // Seeded again in the same transaction as the write, so no case depends on what the
            // one before it left.
            dao.replaceAll(
                ex, {valuation("b", 1), valuation("a", 2), valuation("a", 1), valuation("a", 3), valuation("b", 3)});
            c.write(dao, ex);
        });
        EXPECT_EQ(rows(), c.expected);
    }
}

TEST_F(DailyAccountValuationDaoTest, AFailedReplacementKeepsTheOldRows) {
    // The new rows repeat (account, day) under another id: the unique index refuses, the delete rolls back.
    DailyAccountValuationRecordsCompanion clash = valuation("b", 1, 4);
    // Account "b" is not among the replaced accounts, so its stored day 1 is still there to clash
    // with.
    clash.id = std::string("other-id");
    auto failed = db->transaction([&](Executor& ex) { dao.replaceRange(ex, {"a"}, day(0), {clash}); });
    EXPECT_THROW(failed.waitForFinished(), SqliteException);
    // Three rows of "a" and two of "b": those deleted for "a" are back.
    EXPECT_EQ(rows().size(), 5u);
    // The return value is the number of rows removed.
    EXPECT_EQ(db->run([&](Executor& ex) { return dao.deleteAll(ex); }).result(), 5);
    EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace qv::db
