/*
 * Runs the repository against a real database file in a temporary directory with a fixed clock.
 * The fixture stores two accounts, one activity and one run with two rows, of which row 2 names
 * the activity's idempotency key as its duplicate and row 1 names nothing. The tests then force
 * rows in, with the source present and deleted, and check the queries, the draft update and the
 * account lookup. Helpers count forced copies and activity events, so a test can show that a call
 * wrote nothing.
 */
#include "features/import/data/import_run_repository.h"

#include "core/database/app_database.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using db::testing::await;

class ImportRunRepositoryTest : public ::testing::Test {
protected:
    ImportRunRepositoryTest() {
        await(db->run([&](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("A", "Main", "securities", "USD", stamp, stamp));
            // Account Z has no activities; the last test marks it deleted to check that the lookup
            // hides it.
            ex.insert(AccountRecordsCompanion::insert("Z", "Old", "securities", "USD", stamp, stamp));
            auto a =
                ActivityRecordsCompanion::insert("act-1", "A", "BUY", DateTime::utc(2024, 3, 1), "USD", stamp, stamp);
            a.quantity = Decimal(2);
            a.unitPrice = Decimal(10);
            a.amount = Decimal(20);
            a.fxRate = Decimal::fromText("7.1");
            a.settlementDate = DateTime::utc(2024, 3, 3);
            // The override differs from the type "BUY", so a copy that mixed up the two fields
            // would show.
            a.activityTypeOverride = std::string("DEPOSIT");
            a.idempotencyKey = std::string("content:A|BUY");
            a.notes = std::string("kept");
            ex.insert(a);
            ex.insert(ImportRunRecordsCompanion::insert("run-1", stamp));
            // Row 2 goes in before row 1, so a query without an order by row number could return
            // them the wrong way round.
            auto row = ImportRunRowRecordsCompanion::insert("run-1:2", "run-1", 2);
            // This has to equal the activity's idempotencyKey above, because forceImport finds its
            // source by that key.
            row.duplicateOf = std::string("content:A|BUY");
            row.sourceValuesJson = std::string(R"(["2024-03-01","BUY"])");
            ex.insert(row);
            // With no duplicateOf, this row takes the early sourceMissing path of forceImport.
            ex.insert(ImportRunRowRecordsCompanion::insert("run-1:1", "run-1", 1));
        }));
    }

    // Reads the row through the repository, so forceImport gets the stored columns; an unknown id
    // throws and fails the test.
    ImportRunRowRecord rowRecord(const std::string& id) {
        for (const auto& r : await(repo.rows("run-1")))
            if (r.id == id) return r;
        throw std::runtime_error("no row " + id);
    }
    std::vector<ActivityRecord> forcedCopies() {
        return await(db->run(
            [](db::Executor& ex) { return ex.selectRows<ActivityRecord>("WHERE source_system = 'CSV_FORCE'"); }));
    }
    // Counts outbox rows for activities; tests compare it before and after a call instead of
    // relying on an absolute number.
    int activityEvents() {
        return int(await(db->run([](db::Executor& ex) {
                       return ex.selectRows<SyncOutboxRecord>("WHERE entity = 'activity'");
                   })).size());
    }

    // Members are built in this order and destroyed in reverse: the database needs the directory,
    // and the repository needs the database and the clock. stamp is ready before the constructor
    // body uses it.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("runs.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    const DateTime stamp = DateTime::utc(2024, 1, 1);
    ImportRunRepository repo{db, clock};
};

TEST_F(ImportRunRepositoryTest, ForcingADuplicateWritesOneFullCopyWithItsEvent) {
    const auto row = rowRecord("run-1:2");
    const int eventsBefore = activityEvents();
    EXPECT_EQ(await(repo.forceImport(row)), ForceImportOutcome::imported);
    auto copies = forcedCopies();
    ASSERT_EQ(copies.size(), 1u);
    const ActivityRecord& copy = copies[0];
    EXPECT_NE(copy.id, "act-1");
    EXPECT_EQ(copy.idempotencyKey, std::optional<std::string>("force:run-1:2"));
    EXPECT_EQ(copy.sourceRecordId, std::optional<std::string>("run-1:2"));
    // The copy's metadata is the row's source values; the fixture's activity was given no metadata
    // of its own.
    EXPECT_EQ(copy.metadataJson, row.sourceValuesJson);
    EXPECT_EQ(copy.fxRate, std::optional<Decimal>(Decimal::fromText("7.1")));
    ASSERT_TRUE(copy.settlementDate.has_value());
    EXPECT_EQ(copy.settlementDate->microsecondsSinceEpoch(), DateTime::utc(2024, 3, 3).microsecondsSinceEpoch());
    EXPECT_EQ(copy.activityTypeOverride, std::optional<std::string>("DEPOSIT"));
    EXPECT_EQ(copy.notes, std::optional<std::string>("kept"));
    EXPECT_EQ(copy.amount, std::optional<Decimal>(Decimal(20)));
    // The clock is not advanced in this test, so the creation time can be compared exactly.
    EXPECT_EQ(copy.createdAt.microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    EXPECT_EQ(activityEvents(), eventsBefore + 1);

    // Another tap finds the live copy and writes nothing.
    EXPECT_EQ(await(repo.forceImport(row)), ForceImportOutcome::alreadyForced);
    EXPECT_EQ(forcedCopies().size(), 1u);
    EXPECT_EQ(activityEvents(), eventsBefore + 1);
}

TEST_F(ImportRunRepositoryTest, ForcingWhenTheOriginalIsGoneWritesNothing) {
    // The soft delete leaves the row's duplicateOf in place, so the lookup by key is what fails
    // here.
    await(db->run([&](db::Executor& ex) { db::ActivityDao(*db).softDeleteById(ex, "act-1", clock.nowUtc()); }));
    EXPECT_EQ(await(repo.forceImport(rowRecord("run-1:2"))), ForceImportOutcome::sourceMissing);
    EXPECT_TRUE(forcedCopies().empty());
    // Row 1 gives the same outcome for another reason: it never named an activity.
    EXPECT_EQ(await(repo.forceImport(rowRecord("run-1:1"))), ForceImportOutcome::sourceMissing);
}

TEST_F(ImportRunRepositoryTest, RunsRowsDraftsAndAccounts) {
    await(db->run([&](db::Executor& ex) {
        // The bulk runs start 1 to 105 seconds after run-1. The latest 100 are bulk-104 down to
        // bulk-5, which leaves out bulk-4 to bulk-0 and run-1.
        for (int i = 0; i < 105; ++i)
            ex.insert(ImportRunRecordsCompanion::insert("bulk-" + intText(i), stamp.addSeconds(i + 1)));
    }));
    const auto runs = await(repo.latestRuns());
    ASSERT_EQ(runs.size(), 100u);
    EXPECT_EQ(runs.front().id, "bulk-104");
    EXPECT_EQ(runs.back().id, "bulk-5");

    const auto rows = await(repo.rows("run-1"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rowNumber, 1);
    EXPECT_EQ(await(repo.run("run-1"))->id, "run-1");
    EXPECT_FALSE(await(repo.run("nope")).has_value());

    await(repo.storeDraft("run-1:2", R"({"date":"2024-03-01"})"));
    const auto stored = rowRecord("run-1:2");
    EXPECT_EQ(stored.draftJson, std::optional<std::string>(R"({"date":"2024-03-01"})"));
    // The duplicate key must survive the draft update, since a later forceImport depends on it.
    EXPECT_EQ(stored.duplicateOf, std::optional<std::string>("content:A|BUY"));

    EXPECT_TRUE(await(repo.account("A")).has_value());
    await(db->run([&](db::Executor& ex) {
        // Setting deleted_at is enough to hide the account: Z then reads the same as an id that
        // was never stored.
        ex.execute("UPDATE account_records SET deleted_at = created_at WHERE id = 'Z'", {}, {});
    }));
    EXPECT_FALSE(await(repo.account("Z")).has_value());
    EXPECT_FALSE(await(repo.account("missing")).has_value());
}

}  // namespace
}  // namespace qv
