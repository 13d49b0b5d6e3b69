/*
 * Runs the account page's two loaders, loadAccountActivities and loadAccountSnapshots, against a
 * temporary database file. The fixture seeds two accounts and one asset, and the tests add their
 * own rows. Among those are rows that must not come back, either soft-deleted or belonging to the
 * other account, so a loader that drops a filter or sorts differently yields another list of ids.
 */
#include "features/accounts/data/account_detail_providers.h"

#include "core/database/tables/asset_records.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

class AccountDetailReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        await(db->run([&](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("acc", "Broker", "securities", "USD", t0, t0));
            ex.insert(AccountRecordsCompanion::insert("other", "Other", "securities", "USD", t0, t0));
            ex.insert(AssetRecordsCompanion::insert("aapl", "AAPL", "Apple", "USD", t0, t0));
        }));
    }
    // `created` fills both trailing timestamps of the record and, for a deleted row, the deletion
    // time too. Activities that share a `date` can therefore still differ in `created`.
    void activity(const char* id, const char* account, const DateTime& date, const DateTime& created,
                  const char* status = "posted", bool deleted = false) {
        await(db->run([&](db::Executor& ex) {
            auto c = ActivityRecordsCompanion::insert(id, account, "deposit", date, "USD", created, created);
            c.status = std::string(status);
            if (deleted) c.deletedAt = created;
            ex.insert(c);
        }));
    }

    DateTime t0 = DateTime::utc(2024, 1, 1);
    testing::TempDir dir;
    // Declared after `dir` because its initializer asks `dir` for the path. Members are destroyed
    // in reverse, so this handle is released before the directory.
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("reads.sqlite"));
};

TEST_F(AccountDetailReadsTest, ActivitiesNewestFirstWithDraftsAndWithoutDeleted) {
    const DateTime day = DateTime::utc(2024, 5, 1, 9);
    activity("old", "acc", DateTime::utc(2024, 2, 1), t0);
    activity("same-day-first", "acc", day, DateTime::utc(2024, 5, 1, 10));
    // Same 09:00 date as the row above, so creation time breaks the tie: 11:00 comes before 10:00.
    activity("same-day-later", "acc", day, DateTime::utc(2024, 5, 1, 11));
    activity("draft", "acc", DateTime::utc(2024, 3, 1), t0, "draft");
    // This row and the next carry the latest dates, June and July, so either would head the list
    // if its filter failed.
    activity("deleted", "acc", DateTime::utc(2024, 6, 1), t0, "posted", true);
    activity("elsewhere", "other", DateTime::utc(2024, 7, 1), t0);
    const auto rows = await(db->run([this](db::Executor& ex) { return loadAccountActivities(*db, ex, "acc"); }));
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"same-day-later", "same-day-first", "draft", "old"}));
}

TEST_F(AccountDetailReadsTest, SnapshotsNewestFirstEachWithItsOwnRows) {
    await(db->run([&](db::Executor& ex) {
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("s-jan", "acc", DateTime::utc(2024, 1, 31), t0));
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("s-mar", "acc", DateTime::utc(2024, 3, 31), t0));
        // The deleted snapshot falls between the two live ones and has a position of its own, p2,
        // which must not turn up under a neighbour.
        auto gone = HoldingsSnapshotRecordsCompanion::insert("s-feb", "acc", DateTime::utc(2024, 2, 29), t0);
        gone.deletedAt = t0;
        ex.insert(gone);
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("s-other", "other", DateTime::utc(2024, 4, 30), t0));
        ex.insert(SnapshotPositionRecordsCompanion::insert("p1", "s-jan", "aapl", Decimal("10"), "USD"));
        ex.insert(SnapshotPositionRecordsCompanion::insert("p2", "s-feb", "aapl", Decimal("11"), "USD"));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("b1", "s-jan", "cash", "USD", Decimal("5")));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("b2", "s-jan", "cash", "EUR", Decimal("6")));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("b3", "s-other", "cash", "USD", Decimal("7")));
    }));
    const auto views = await(db->run([](db::Executor& ex) { return loadAccountSnapshots(ex, "acc"); }));
    // Asserted rather than expected, since the lines below index into the list.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].snapshot.id, "s-mar");
    // A snapshot without positions or balances still gets its view, with both lists empty.
    EXPECT_TRUE(views[0].positions.empty());
    EXPECT_TRUE(views[0].balances.empty());
    EXPECT_EQ(views[1].snapshot.id, "s-jan");
    ASSERT_EQ(views[1].positions.size(), 1u);
    EXPECT_EQ(views[1].positions[0].id, "p1");
    ASSERT_EQ(views[1].balances.size(), 2u);
    EXPECT_EQ(views[1].balances[0].id, "b1");
    EXPECT_EQ(views[1].balances[1].id, "b2");
    // An unknown account id gives an empty list, not a failure.
    EXPECT_TRUE(await(db->run([](db::Executor& ex) { return loadAccountSnapshots(ex, "nobody"); })).empty());
}

}  // namespace
}  // namespace qv
