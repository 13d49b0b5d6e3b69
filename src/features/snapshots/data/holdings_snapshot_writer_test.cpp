/*
 * Exercises saveHoldingEntry against a database on disk: creating, editing, reviving after a
 * deletion, and failing halfway. Each save goes through the fixture's transaction, and the tests
 * then read the tables back to compare snapshots, rows, tracking mode and outbox events. One
 * account and one asset are enough, as the entries differ in kind, value and row id.
 */
#include "features/snapshots/data/holdings_snapshot_writer.h"

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/ids/sync_ids.h"
#include "portfolio/data/holdings_snapshot_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

// Berlin is ahead of UTC, so local midnight of 31 March 2024 is 23:00 UTC on 30 March. A mix-up of
// local and UTC days would therefore show in the snapshot's id or date. As db's initialiser uses
// dir, dir has to be declared first.
class HoldingsSnapshotWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        await(db->run([&](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("acc", "Broker", "securities", "USD", t0, t0));
            ex.insert(AssetRecordsCompanion::insert("aapl", "AAPL", "Apple", "USD", t0, t0));
        }));
    }
    void save(const SnapshotEntryInput& e) {
        // saveHoldingEntry opens a transaction of its own, so here it runs nested in this one, and
        // an exception from it leaves through await.
        await(db->transaction([&](db::Executor& ex) { saveHoldingEntry(ex, *db, clock, e); }));
    }
    // The base entry for these tests: other kinds are made by changing fields of the copy. Without
    // a snapshot id, saving resolves the snapshot from account and day.
    SnapshotEntryInput cash(const char* amount) {
        SnapshotEntryInput e;
        e.accountId = "acc";
        e.day = DateTime::local(2024, 3, 31);
        e.kind = "cash";
        e.value = Decimal(amount);
        e.currency = "USD";
        return e;
    }
    template <class Row>
    std::vector<Row> rows(const char* tail = "ORDER BY rowid") {
        return await(db->run([tail](db::Executor& ex) { return ex.selectRows<Row>(tail); }));
    }

    testing::ScopedTimeZone tz{"Europe/Berlin"};
    DateTime t0 = DateTime::utc(2024, 1, 1);
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("writer.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
};

TEST_F(HoldingsSnapshotWriterTest, ANewCashEntryCreatesTheDaysSnapshotAndQueuesItWithTheAccount) {
    save(cash("100"));
    const auto snapshots = rows<HoldingsSnapshotRecord>();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].id, SyncIds::holdingsSnapshot("acc", DateTime::local(2024, 3, 31)));
    EXPECT_EQ(snapshots[0].source, "manual");
    EXPECT_EQ(snapshots[0].snapshotDate, DateTime::local(2024, 3, 31));
    const auto balances = rows<SnapshotBalanceRecord>();
    ASSERT_EQ(balances.size(), 1u);
    EXPECT_EQ(balances[0].amount, Decimal(100));
    EXPECT_EQ(balances[0].label, std::nullopt);
    EXPECT_EQ(rows<AccountRecord>()[0].trackingMode, "holdings");
    const auto events = rows<SyncOutboxRecord>();
    // One save gives two events, the snapshot first and the account second, matching the order in
    // which the writer records them.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].entity, "holdings_snapshot");
    EXPECT_EQ(events[1].entity, "account");
    // Shows that the account was read after its mode had changed, not before.
    EXPECT_NE(events[1].payload.find("\"holdings\""), std::string::npos);

    // Editing the balance rewrites that row in place; the kind given is what is stored.
    auto edit = cash("250.5");
    edit.kind = "liability";
    // With the snapshot id set the day is no longer used, and the row id turns the save into an
    // update, so the table still holds one balance afterwards.
    edit.snapshotId = snapshots[0].id;
    edit.editedRowId = balances[0].id;
    edit.label = "Loan";
    save(edit);
    const auto edited = rows<SnapshotBalanceRecord>();
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0].amount, Decimal("250.5"));
    EXPECT_EQ(edited[0].label, std::optional<std::string>("Loan"));
    EXPECT_EQ(edited[0].kind, "liability");
}

TEST_F(HoldingsSnapshotWriterTest, AnEntryForADeletedSnapshotRevivesItEmptyUnderTheSameId) {
    save(cash("100"));
    // Reuses the cash entry, so the value 10 now means a quantity. Both entries name the same
    // account and day and land in one snapshot, which gives the revival a position and a balance
    // to clear.
    SnapshotEntryInput position = cash("10");
    position.kind = "position";
    position.assetId = "aapl";
    position.costBasis = Decimal(1500);
    save(position);
    const std::string id = rows<HoldingsSnapshotRecord>()[0].id;
    await(HoldingsSnapshotRepository(*db, clock).remove(id));

    // Moves the clock from 08:00 to 08:01, so the updatedAt check below can match only a stamp set
    // by the revival.
    clock.advanceSeconds(60);
    save(cash("7"));
    const auto snapshots = rows<HoldingsSnapshotRecord>();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].id, id);
    EXPECT_EQ(snapshots[0].deletedAt, std::nullopt);
    EXPECT_TRUE(snapshots[0].updatedAt && snapshots[0].updatedAt->isAtSameMomentAs(clock.now()));
    // What the deletion promised to remove stays removed.
    EXPECT_TRUE(rows<SnapshotPositionRecord>().empty());
    const auto balances = rows<SnapshotBalanceRecord>();
    // The balance of 100 from before the deletion is gone, and only the 7 saved afterwards is
    // left.
    ASSERT_EQ(balances.size(), 1u);
    EXPECT_EQ(balances[0].amount, Decimal(7));
}

// The snapshot is inserted before the position, so the refused foreign key strikes when there is
// already something to undo. The empty tables show that the rollback covers the snapshot as well
// as the row.
TEST_F(HoldingsSnapshotWriterTest, AFailedSaveLeavesNoSnapshotNoRowAndNoEvent) {
    auto bad = cash("1");
    bad.kind = "position";
    bad.assetId = "no-such-asset";  // the foreign key refuses it
    EXPECT_ANY_THROW(save(bad));
    EXPECT_TRUE(rows<HoldingsSnapshotRecord>().empty());
    EXPECT_TRUE(rows<SyncOutboxRecord>().empty());
    // The account keeps the mode it had at creation, since the switch to holdings belongs to the
    // same transaction.
    EXPECT_EQ(rows<AccountRecord>()[0].trackingMode, "transactions");
}

}  // namespace
}  // namespace qv
