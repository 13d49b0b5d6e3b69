#include "core/database/database_error.h"
#include "core/database/executor.h"
#include "core/database/tables/activity_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::db {
namespace {

// Writes several rows to a statement against the same writes row by row, on two files built alike.
class ExecutorRowsTest : public ::testing::Test {
protected:
    // Two new files, alike, for one case.
    void openBoth() {
        ++opened;
        for (auto* db : {&byRow, &severalToOne}) {
            *db = testing::openDatabase(dir.file((db == &byRow ? "by-row-" : "several-") + intText(opened) + ".sqlite"));
            testing::await((*db)->run([](Executor& ex) {
                ex.execute("INSERT INTO account_records (id, name, type, currency, created_at, updated_at) "
                           "VALUES ('acc', 'A', 'brokerage', 'USD', 1, 1)");
                // What each write's triggers see: the row, the operation and how many rows were stored then.
                ex.execute("CREATE TABLE seen_writes (n INTEGER PRIMARY KEY, id TEXT, op TEXT, stored INTEGER)");
                ex.execute("CREATE TRIGGER seen_insert AFTER INSERT ON activity_records BEGIN INSERT INTO "
                           "seen_writes (id, op, stored) VALUES (NEW.id, 'i', (SELECT count(*) FROM "
                           "activity_records)); END");
                ex.execute("CREATE TRIGGER seen_update AFTER UPDATE ON activity_records BEGIN INSERT INTO "
                           "seen_writes (id, op, stored) VALUES (NEW.id || ':' || coalesce(NEW.notes, '-'), 'u', "
                           "(SELECT count(*) FROM activity_records)); END");
            }));
        }
    }

    // Every stored row of the written tables with its rowid, and what the triggers saw, in order.
    static std::vector<std::string> contents(AppDatabase& db) {
        return testing::await(db.run([](Executor& ex) {
            std::vector<std::string> out;
            for (const char* sql :
                 {"SELECT rowid, * FROM activity_records ORDER BY rowid", "SELECT * FROM seen_writes ORDER BY n",
                  "SELECT scope, dirty_from, version FROM projection_state_records ORDER BY scope"}) {
                for (const auto& r : ex.select(sql)) {
                    std::string line;
                    for (std::size_t i = 0; i < r.size(); ++i) {
                        const SqlValue& v = r.at(i);
                        line += v.isNull() ? "NULL" : v.isInt() ? intText(v.toInt()) : v.isText() ? v.text() : "?";
                        line += '|';
                    }
                    out.push_back(std::move(line));
                }
                out.push_back("--");
            }
            return out;
        }));
    }

    // Row i of a batch: every third row without notes and every fifth with an amount, so that runs of rows
    // with the same columns end anywhere; `tag` tells one batch's values from another's.
    static ActivityRecordsCompanion row(int i, const std::string& tag, const std::string& idPrefix = "a") {
        auto a = ActivityRecordsCompanion::insert(idPrefix + intText(i), "acc", "deposit",
                                                  DateTime::fromUnixSeconds(1'700'000'000 + 86'400 * (i % 7)), "USD",
                                                  DateTime::fromUnixSeconds(1), DateTime::fromUnixSeconds(1));
        if (i % 3 != 0) a.notes = tag + intText(i);
        if (i % 5 == 0) a.amount = Decimal(i);
        return a;
    }

    // Runs fn on both files, the first written row by row and the second several rows to a statement.
    template <class Fn>
    void onBoth(std::size_t perStatement, const Fn& fn) {
        testing::await(byRow->run([&](Executor& ex) {
            ex.setRowsPerStatement(1);
            fn(ex);
        }));
        testing::await(severalToOne->run([&](Executor& ex) {
            ex.setRowsPerStatement(perStatement);
            fn(ex);
        }));
    }

    qv::testing::TempDir dir;
    std::shared_ptr<AppDatabase> byRow, severalToOne;
    int opened = 0;
};

TEST_F(ExecutorRowsTest, InsertsUpsertsAndReplacementsStoreWhatRowByRowWritesStore) {
    struct Case {
        int rows;
        std::size_t perStatement;
    } cases[] = {
        {0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 4}, {13, 4}, {40, 7},
        // More rows than SQLite binds in one statement: its limit decides.
        {3'000, 1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rows " + intText(c.rows) + ", at most " + intText(c.perStatement) + " a statement");
        openBoth();
        std::vector<ActivityRecordsCompanion> fresh, again, replaced;
        for (int i = 0; i < c.rows; ++i) fresh.push_back(row(i, "n"));
        // Half of them again (with a row twice in one statement) and as many new ones.
        for (int i = c.rows / 2; i < c.rows + c.rows / 2; ++i) again.push_back(row(i, i % 2 ? "up" : "up2"));
        if (c.rows > 2) again.insert(again.begin() + 2, row(c.rows / 2 + 1, "twice"));
        for (int i = 0; i < c.rows; i += 2) replaced.push_back(row(i, "r"));
        onBoth(c.perStatement, [&](Executor& ex) {
            ex.insertEach(fresh);
            ex.upsertEach(again);
            ex.replaceEachByKey(replaced);
        });
        const auto expected = contents(*byRow);
        EXPECT_EQ(contents(*severalToOne), expected);
        EXPECT_GE(expected.size(), static_cast<std::size_t>(c.rows)) << "the rows are stored";
    }
}

TEST_F(ExecutorRowsTest, AFailingRowLeavesNothingOfItsBatch) {
    // A stored id again in the middle of a statement of several or in the tail written row by row, or a row
    // of an account that does not exist.
    struct Case {
        const char* what;
        int failingAt;
        bool duplicate;
    } cases[] = {{"a stored id inside a statement", 6, true},
                 {"a stored id in the tail", 11, true},
                 {"an unknown account inside a statement", 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openBoth();
        const std::vector<ActivityRecordsCompanion> stored{row(100, "s")};
        std::vector<ActivityRecordsCompanion> batch;
        for (int i = 0; i < 12; ++i) batch.push_back(row(i, "n"));
        if (c.duplicate)
            batch[static_cast<std::size_t>(c.failingAt)].id = std::string("a100");
        else
            batch[static_cast<std::size_t>(c.failingAt)].accountId = std::string("nobody");
        for (auto* db : {&byRow, &severalToOne}) {
            testing::await((*db)->run([&](Executor& ex) { ex.insertEach(stored); }));
            const auto before = contents(**db);
            EXPECT_THROW(testing::await((*db)->run([&](Executor& ex) {
                             ex.setRowsPerStatement(db == &byRow ? 1 : 4);
                             ex.insertEach(batch);
                         })),
                         DatabaseException);
            EXPECT_EQ(contents(**db), before);
        }
    }
}

// Rows as received, every one with the same columns: one statement of several stores what the same upserts
// one by one store, and a row a constraint refuses leaves nothing of its statement.
TEST_F(ExecutorRowsTest, UpsertsWithoutChecksSeveralToAStatementStoreWhatOneByOneStore) {
    const auto received = [](int i, const std::string& tag, const char* account = "acc") {
        auto a = row(i, tag);
        a.notes = tag + intText(i);
        a.amount = Decimal(i);
        a.accountId = std::string(account);
        return a.toColumns();
    };
    const auto upsert = [](Executor& ex, const std::vector<ColumnValues>& rows, bool together) {
        const TableInfo& t = ActivityRecordsTable::info();
        std::vector<const ColumnValues*> all;
        for (const auto& r : rows) all.push_back(&r);
        if (together)
            ex.upsertRowsWithoutChecks(t, all);
        else
            for (const auto* r : all) ex.upsertWithoutChecks(t, *r);
    };
    for (const int count : {2, 9, 40}) {
        SCOPED_TRACE(count);
        openBoth();
        std::vector<ColumnValues> fresh, again;
        for (int i = 0; i < count; ++i) fresh.push_back(received(i, "n"));
        for (int i = count / 2; i < count + count / 2; ++i) again.push_back(received(i, "up"));
        again.insert(again.begin() + 1, received(count / 2, "twice"));  // one row twice in one statement
        for (auto* db : {&byRow, &severalToOne})
            testing::await((*db)->run([&](Executor& ex) {
                upsert(ex, fresh, db == &severalToOne);
                upsert(ex, again, db == &severalToOne);
            }));
        EXPECT_EQ(contents(*severalToOne), contents(*byRow));
    }
    openBoth();
    std::vector<ColumnValues> batch;
    for (int i = 0; i < 8; ++i) batch.push_back(received(i, "n", i == 5 ? "nobody" : "acc"));
    const auto before = contents(*severalToOne);
    EXPECT_THROW(testing::await(severalToOne->run([&](Executor& ex) { upsert(ex, batch, true); })), SqliteException);
    EXPECT_EQ(contents(*severalToOne), before);
}

}  // namespace
}  // namespace qv::db
