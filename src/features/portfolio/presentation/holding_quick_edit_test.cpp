#include "features/portfolio/presentation/holding_quick_edit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/ids/sync_ids.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::await;

class HoldingQuickEditTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "America/New_York", 1);
        tzset();
    }
    void SetUp() override {
        await(db->run([&](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("acc", "Broker", "securities", "USD", t0, t0));
            for (const char* id : {"aapl", "msft", "vti"})
                ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", t0, t0));
        }));
    }

    void save(const char* asset, const char* qty, const char* cost, const char* currency = "USD") {
        const auto edit = parseHoldingQuickEdit("acc", asset, currency, qty, cost);
        ASSERT_TRUE(edit);
        await(saveHoldingQuickEdit(*db, clock, *edit));
    }
    // An earlier snapshot with two positions and a cash balance.
    void earlierSnapshot(const DateTime& day, bool deleted = false) {
        await(db->run([&](db::Executor& ex) {
            const std::string id = SyncIds::holdingsSnapshot("acc", day);
            auto h = HoldingsSnapshotRecordsCompanion::insert(id, "acc", day, t0);
            if (deleted) h.deletedAt = t0;
            ex.insert(h);
            ex.insert(SnapshotPositionRecordsCompanion::insert(id + "-p1", id, "aapl", Decimal("10"), "USD"));
            ex.insert(SnapshotPositionRecordsCompanion::insert(id + "-p2", id, "msft", Decimal("4"), "USD"));
            ex.insert(SnapshotBalanceRecordsCompanion::insert(id + "-b1", id, "cash", "USD", Decimal("250")));
        }));
    }
    std::vector<SnapshotPositionRecord> positions(const std::string& snapshotId) {
        return await(db->run([=](db::Executor& ex) {
            return ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = ? ORDER BY asset_id", {snapshotId});
        }));
    }
    std::vector<SnapshotBalanceRecord> balances(const std::string& snapshotId) {
        return await(db->run(
            [=](db::Executor& ex) { return ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = ?", {snapshotId}); }));
    }
    std::vector<HoldingsSnapshotRecord> snapshots() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<HoldingsSnapshotRecord>("ORDER BY rowid"); }));
    }
    std::vector<SyncOutboxRecord> events() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<SyncOutboxRecord>("ORDER BY rowid"); }));
    }

    DateTime t0 = DateTime::utc(2024, 1, 1);
    // 22:30 local on 5 June: the local day differs from the UTC day.
    testing::FakeClock clock{DateTime::local(2024, 6, 5, 22, 30)};
    DateTime today = DateTime::local(2024, 6, 5);
    std::string todayId = SyncIds::holdingsSnapshot("acc", today);
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("edit.sqlite"));
};

TEST_F(HoldingQuickEditTest, ParsesLooseTextsAndRejectsInvalidOnes) {
    const auto e = parseHoldingQuickEdit("acc", "aapl", "USD", " 1,000 ", "12.5");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->quantity, Decimal("1000"));
    EXPECT_EQ(e->quantity * e->averageCost, Decimal("12500"));
    EXPECT_TRUE(parseHoldingQuickEdit("acc", "aapl", "USD", "1", "-3"));  // a negative cost is accepted
    for (auto [q, c] : {std::pair{"-1", "5"}, {"", "5"}, {"1", ""}, {"abc", "5"}, {"1", "x"}})
        EXPECT_FALSE(parseHoldingQuickEdit("acc", "aapl", "USD", q, c)) << q << " / " << c;
}

TEST_F(HoldingQuickEditTest, FirstSaveWithoutHistoryCreatesTodaysSnapshotAndQueuesIt) {
    save("aapl", "1,000", "12.5");
    save("msft", "3", "100");
    const auto s = snapshots();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, todayId);
    EXPECT_EQ(s[0].source, "manual");
    EXPECT_EQ(s[0].snapshotDate, today);
    const auto p = positions(todayId);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].quantity, Decimal("1000"));
    EXPECT_EQ(p[0].costBasis, Decimal("12500"));
    EXPECT_FALSE(p[0].price);
    const auto log = events();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].entity, "holdings_snapshot");
    EXPECT_EQ(log[1].entity, "account");
    EXPECT_EQ(nlohmann::json::parse(log.back().payload).value("id", ""), "acc");
}

TEST_F(HoldingQuickEditTest, NewSnapshotCarriesTheLatestEarlierSnapshotForward) {
    earlierSnapshot(DateTime::local(2024, 5, 1));
    earlierSnapshot(DateTime::local(2024, 5, 20), /*deleted=*/true);  // not live: ignored
    save("aapl", "12", "150");
    const auto p = positions(todayId);
    ASSERT_EQ(p.size(), 2u);  // msft kept, aapl edited
    EXPECT_EQ(p[0].assetId, "aapl");
    EXPECT_EQ(p[0].quantity, Decimal("12"));
    EXPECT_EQ(p[0].costBasis, Decimal("1800"));
    EXPECT_EQ(p[1].assetId, "msft");
    EXPECT_EQ(p[1].quantity, Decimal("4"));
    const auto b = balances(todayId);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].amount, Decimal("250"));
    // Fresh ids: the earlier snapshot keeps its own rows.
    const std::string earlier = SyncIds::holdingsSnapshot("acc", DateTime::local(2024, 5, 1));
    EXPECT_NE(p[1].id, earlier + "-p2");
    EXPECT_EQ(positions(earlier).size(), 2u);
    EXPECT_EQ(balances(earlier).size(), 1u);
    // The queued snapshot holds the carried rows too.
    const auto payload = nlohmann::json::parse(events()[0].payload);
    EXPECT_EQ(payload["positions"].size(), 2u);
    EXPECT_EQ(payload["balances"].size(), 1u);
}

TEST_F(HoldingQuickEditTest, ReviveWithoutRowsCarriesForwardAndZeroDeletes) {
    earlierSnapshot(DateTime::local(2024, 5, 1));
    await(db->run([&](db::Executor& ex) {
        auto h = HoldingsSnapshotRecordsCompanion::insert(todayId, "acc", today, t0);
        h.deletedAt = t0;
        ex.insert(h);
    }));
    save("vti", "0", "1");  // zero for an asset without a position writes no position
    auto s = snapshots();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FALSE(s[1].deletedAt);
    EXPECT_TRUE(s[1].updatedAt);
    ASSERT_EQ(positions(todayId).size(), 2u);
    save("msft", "0", "1");
    auto p = positions(todayId);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].assetId, "aapl");
    // Editing an existing position keeps its stored currency and price.
    save("aapl", "2", "5", "EUR");
    p = positions(todayId);
    EXPECT_EQ(p[0].currency, "USD");
    EXPECT_EQ(p[0].costBasis, Decimal("10"));
}

TEST_F(HoldingQuickEditTest, ReviveWithRowsKeepsThemAndCarriesNothing) {
    earlierSnapshot(DateTime::local(2024, 5, 1));
    await(db->run([&](db::Executor& ex) {
        auto h = HoldingsSnapshotRecordsCompanion::insert(todayId, "acc", today, t0);
        h.deletedAt = t0;
        ex.insert(h);
        ex.insert(SnapshotPositionRecordsCompanion::insert("own", todayId, "vti", Decimal("7"), "USD"));
    }));
    save("aapl", "1", "1");
    const auto p = positions(todayId);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].assetId, "aapl");
    EXPECT_EQ(p[1].id, "own");
}

}  // namespace
}  // namespace qv
