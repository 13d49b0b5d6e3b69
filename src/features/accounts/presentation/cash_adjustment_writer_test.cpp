/*
 * Runs cash adjustments against a database file in a temporary directory and reads the tables
 * back, for an account tracked by transactions and for one tracked by holdings snapshots. The
 * fixture seeds both accounts, and adjust() waits for the save to end, so the row checks after it
 * see the finished result. A fake clock standing just after local midnight fixes both the moment
 * and the day the saves use. The tests cover the size and direction of the difference, today's
 * snapshot being created, updated or revived, and a failed save leaving no trace.
 */
#include "features/accounts/presentation/cash_adjustment_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/ids/sync_ids.h"
#include "portfolio/data/holdings_snapshot_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::await;

class CashAdjustmentWriterTest : public ::testing::Test {
protected:
    // The zone has to be set before the first fixture is constructed, because the clock and today
    // members are built from local times. tzset makes the C library take up the new TZ value.
    static void SetUpTestSuite() {
        setenv("TZ", "Asia/Hong_Kong", 1);
        tzset();
    }
    void SetUp() override {
        await(db->run([&](db::Executor& ex) {
            auto hk = AccountRecordsCompanion::insert("hk", "HK broker", "securities", "HKD", t0, t0);
            ex.insert(hk);
            auto snap = AccountRecordsCompanion::insert("snap", "Snapshot broker", "securities", "HKD", t0, t0);
            // This mode alone sends the account's adjustments to the snapshot tables; "hk" keeps
            // the default and gets activities instead.
            snap.trackingMode = std::string("holdings");
            ex.insert(snap);
            ex.insert(AssetRecordsCompanion::insert("tencent", "00700", "Tencent", "HKD", t0, t0));
        }));
    }
    // The result is dereferenced unchecked, so the id must be one that SetUp inserted.
    AccountRecord account(const std::string& id) {
        return *await(db->run([id](db::Executor& ex) { return ex.selectOne<AccountRecord>("WHERE id = ?", {id}); }));
    }
    // Amounts come in as text so that values such as 1700.25 reach Decimal without passing through
    // a double. A failed save comes out of await as an exception.
    void adjust(const std::string& id, const char* current, const char* target) {
        await(saveCashAdjustment(writers, account(id), Decimal(current), Decimal(target), "Manual cash adjustment"));
    }
    // The tail is appended to the query as SQL. The default rowid order lists rows in the order
    // they were inserted, so back() is the newest one.
    template <class Row>
    std::vector<Row> rows(std::string tail = "ORDER BY rowid") {
        return await(db->run([tail](db::Executor& ex) { return ex.selectRows<Row>(tail); }));
    }

    DateTime t0 = DateTime::utc(2024, 1, 1);
    // 00:30 local on 6 June is still 5 June in UTC: the snapshot belongs to the local day.
    std::shared_ptr<testing::FakeClock> clock =
        std::make_shared<testing::FakeClock>(DateTime::local(2024, 6, 6, 0, 30));
    // Local midnight of the clock's day: both the snapshotDate the tests expect and an input to
    // the snapshot id.
    DateTime today = DateTime::local(2024, 6, 6);
    // Members are destroyed in reverse order, so the directory must stay above the database and
    // the writers for the file to be closed before it is removed.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("cash.sqlite"));
    // Built from db and clock, so it must stay below both. The repositories and the save share one
    // clock and agree on the time.
    CashAdjustmentWriters writers{db, std::make_shared<ActivityRepository>(*db, *clock),
                                  std::make_shared<HoldingsSnapshotRepository>(*db, *clock), clock};
};

// The difference goes in as one deposit or withdrawal in the account's own currency, dated now.
TEST_F(CashAdjustmentWriterTest, TransactionsAccountGetsTheDifferenceInItsOwnCurrency) {
    // The cases run one after another on the same database. Each passes its own current balance,
    // so the activities left by earlier cases don't matter: -20 to 0 is a deposit of 20 whatever
    // was saved before. The last pair differs as text but is equal in value.
    const struct {
        const char* current;
        const char* target;
        const char* type;    // nullptr: nothing written
        const char* amount;
    } cases[] = {
        {"100", "150", "deposit", "50"},
        {"100", "60", "withdrawal", "40"},
        {"98300", "100000.25", "deposit", "1700.25"},
        {"-20", "0", "deposit", "20"},
        {"100", "100.00", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::size_t before = rows<ActivityRecord>().size();
        adjust("hk", c.current, c.target);
        const auto all = rows<ActivityRecord>();
        if (!c.type) {
            EXPECT_EQ(all.size(), before) << c.target;
            // Without a new row, back() would be the activity of the preceding case, so the field
            // checks must be skipped.
            continue;
        }
        ASSERT_EQ(all.size(), before + 1) << c.target;
        const ActivityRecord& a = all.back();
        EXPECT_EQ(a.accountId, "hk");
        EXPECT_EQ(a.type, c.type) << c.target;
        EXPECT_EQ(a.amount, std::optional<Decimal>(Decimal(c.amount))) << c.target;
        EXPECT_EQ(a.currency, "HKD");
        EXPECT_EQ(a.notes, std::optional<std::string>("Manual cash adjustment"));
        EXPECT_EQ(a.activityDate, clock->now()) << "dated the moment of the save, not a midnight";
        EXPECT_EQ(a.status, "posted");
        EXPECT_TRUE(a.isUserModified);
        EXPECT_FALSE(a.assetId);
    }
    // Without a difference nothing at all reaches the change log either.
    const auto outbox = rows<SyncOutboxRecord>();
    // Four of the five cases have a difference and queue one entry each; the rows inserted by
    // SetUp queue none.
    EXPECT_EQ(outbox.size(), 4u);
}

TEST_F(CashAdjustmentWriterTest, HoldingsAccountSetsTheCashOfTodaysSnapshot) {
    // The id is derived from the account and the day, so the test can work it out in advance, and
    // a second save on the same day lands on the same header.
    const std::string id = SyncIds::holdingsSnapshot("snap", today);
    adjust("snap", "999", "1250.5");  // the current balance plays no part here
    auto headers = rows<HoldingsSnapshotRecord>();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].id, id);
    EXPECT_EQ(headers[0].snapshotDate, today);
    EXPECT_EQ(headers[0].source, "manual");
    // A newly created header has no update time; the revived one in the next test does.
    EXPECT_FALSE(headers[0].updatedAt);
    auto cash = rows<SnapshotBalanceRecord>();
    ASSERT_EQ(cash.size(), 1u);
    EXPECT_EQ(cash[0].kind, "cash");
    EXPECT_EQ(cash[0].currency, "HKD");
    EXPECT_EQ(cash[0].amount, Decimal("1250.5"));
    EXPECT_EQ(cash[0].label, std::optional<std::string>("Manual cash adjustment"));
    EXPECT_TRUE(rows<ActivityRecord>().empty());

    // A second adjustment the same day updates that balance instead of adding one.
    adjust("snap", "0", "0");
    cash = rows<SnapshotBalanceRecord>();
    ASSERT_EQ(cash.size(), 1u);
    // Equal current and target end the save early only for a transactions account. Here 0 and 0
    // still write, and the 1250.5 becomes 0.
    EXPECT_EQ(cash[0].amount, Decimal("0"));
    EXPECT_EQ(rows<HoldingsSnapshotRecord>().size(), 1u);

    // Each adjustment queues the snapshot with its rows and the account.
    int snapshotEvents = 0, accountEvents = 0;
    for (const auto& e : rows<SyncOutboxRecord>()) {
        if (e.entityId == id) ++snapshotEvents;
        if (e.entityId == "snap") ++accountEvents;
    }
    EXPECT_EQ(snapshotEvents, 2);
    EXPECT_EQ(accountEvents, 2);
}

TEST_F(CashAdjustmentWriterTest, DeletedSnapshotOfTodayIsRevivedWithItsRowsAndOtherCurrenciesStay) {
    const std::string id = SyncIds::holdingsSnapshot("snap", today);
    await(db->run([&](db::Executor& ex) {
        auto h = HoldingsSnapshotRecordsCompanion::insert(id, "snap", today, t0);
        // The header is marked deleted while its position and USD balance remain, under the very
        // id the save derives. The save therefore has to bring this header back rather than add
        // another.
        h.deletedAt = t0;
        ex.insert(h);
        ex.insert(SnapshotPositionRecordsCompanion::insert("p1", id, "tencent", Decimal("200"), "HKD"));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("usd-cash", id, "cash", "USD", Decimal("75")));
    }));
    adjust("snap", "0", "500");
    const auto headers = rows<HoldingsSnapshotRecord>();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_FALSE(headers[0].deletedAt);
    ASSERT_TRUE(headers[0].updatedAt);
    // Comparing microseconds since the epoch checks the instant itself, whether the stored time
    // reads back as local or UTC.
    EXPECT_EQ(headers[0].updatedAt->microsecondsSinceEpoch(), clock->now().microsecondsSinceEpoch());
    EXPECT_EQ(rows<SnapshotPositionRecord>().size(), 1u);
    const auto cash = rows<SnapshotBalanceRecord>("ORDER BY currency");
    // No HKD cash existed, so the save adds a row for it and leaves the 75 USD alone.
    ASSERT_EQ(cash.size(), 2u);
    EXPECT_EQ(cash[0].currency, "HKD");
    EXPECT_EQ(cash[0].amount, Decimal("500"));
    EXPECT_EQ(cash[1].currency, "USD");
    EXPECT_EQ(cash[1].amount, Decimal("75"));
}

// The holdings of a day are exactly its latest snapshot: the day's new snapshot starts from the last one, so
// the positions and the other currency's cash are still held after the adjustment.
TEST_F(CashAdjustmentWriterTest, NewSnapshotOfTodayCarriesTheEarlierRowsForward) {
    const DateTime earlier = DateTime::local(2024, 6, 3);
    const DateTime older = DateTime::local(2024, 6, 1);
    await(db->run([&](db::Executor& ex) {
        ex.insert(AssetRecordsCompanion::insert("hsbc", "00005", "HSBC", "HKD", t0, t0));
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("old", "snap", older, t0));
        // One share here against 200 in the later snapshot shows which of the two was copied.
        ex.insert(SnapshotPositionRecordsCompanion::insert("o1", "old", "tencent", Decimal("1"), "HKD"));
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("prev", "snap", earlier, t0));
        auto p1 = SnapshotPositionRecordsCompanion::insert("p1", "prev", "tencent", Decimal("200"), "HKD");
        // An optional column, set so that a copy carrying only the required fields would be
        // noticed.
        p1.costBasis = Decimal("64000");
        ex.insert(p1);
        ex.insert(SnapshotPositionRecordsCompanion::insert("p2", "prev", "hsbc", Decimal("400"), "HKD"));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("b1", "prev", "cash", "HKD", Decimal("1000")));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("b2", "prev", "cash", "USD", Decimal("75")));
        // Another account's snapshot is none of this account's business.
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("other", "hk", earlier, t0));
        ex.insert(SnapshotPositionRecordsCompanion::insert("x1", "other", "hsbc", Decimal("9"), "HKD"));
    }));
    adjust("snap", "0", "1500");

    const std::string id = SyncIds::holdingsSnapshot("snap", today);
    const auto positions = await(db->run([id](db::Executor& ex) {
        return ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = ? ORDER BY asset_id", {id});
    }));
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].assetId, "hsbc");
    EXPECT_EQ(positions[0].quantity, Decimal("400"));
    EXPECT_EQ(positions[1].assetId, "tencent");
    EXPECT_EQ(positions[1].quantity, Decimal("200"));
    EXPECT_EQ(positions[1].costBasis, std::optional<Decimal>(Decimal("64000")));
    const auto cash = await(db->run([id](db::Executor& ex) {
        return ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = ? ORDER BY currency", {id});
    }));
    ASSERT_EQ(cash.size(), 2u);
    EXPECT_EQ(cash[0].currency, "HKD");
    // The carried-over 1000 HKD is replaced by 1500 in the new snapshot only, while the 75 USD
    // comes across unchanged.
    EXPECT_EQ(cash[0].amount, Decimal("1500"));
    EXPECT_EQ(cash[0].label, std::optional<std::string>("Manual cash adjustment"));
    EXPECT_EQ(cash[1].currency, "USD");
    EXPECT_EQ(cash[1].amount, Decimal("75"));

    // The earlier snapshot is copied, not changed.
    const auto earlierCash = await(db->run([](db::Executor& ex) {
        return ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = 'prev' ORDER BY currency");
    }));
    ASSERT_EQ(earlierCash.size(), 2u);
    EXPECT_EQ(earlierCash[0].amount, Decimal("1000"));
    // Three seeded rows of this account (o1, p1, p2), two copies of p1 and p2 under today's id,
    // and x1 of the other account.
    EXPECT_EQ(rows<SnapshotPositionRecord>().size(), 3u + 2u + 1u);
}

// Two cash balances of the account's currency leave no one row to set: the save fails and writes nothing.
TEST_F(CashAdjustmentWriterTest, AmbiguousCashBalanceFailsAsAWhole) {
    const std::string id = SyncIds::holdingsSnapshot("snap", today);
    await(db->run([&](db::Executor& ex) {
        ex.insert(HoldingsSnapshotRecordsCompanion::insert(id, "snap", today, t0));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("b1", id, "cash", "HKD", Decimal("1")));
        ex.insert(SnapshotBalanceRecordsCompanion::insert("b2", id, "cash", "HKD", Decimal("2")));
    }));
    // Counted after seeding and before the failing save, so an equal count afterwards shows that
    // nothing was queued.
    const std::size_t events = rows<SyncOutboxRecord>().size();
    EXPECT_ANY_THROW(adjust("snap", "0", "500"));
    const auto cash = rows<SnapshotBalanceRecord>("ORDER BY id");
    ASSERT_EQ(cash.size(), 2u);
    EXPECT_EQ(cash[0].amount, Decimal("1"));
    EXPECT_EQ(cash[1].amount, Decimal("2"));
    EXPECT_EQ(rows<SyncOutboxRecord>().size(), events);
}

}  // namespace
}  // namespace qv
