/*
 * Tests the quick edit of a holding against a database file in a temporary directory: reading the
 * typed texts, writing today's snapshot and choosing the figures the dialog starts from. The
 * fixture seeds one USD account with three assets, pins the time zone and the clock, and has
 * helpers that save an edit and read the tables back. The write tests arrange older or deleted
 * snapshots, save through the same parser the dialog uses, then compare rows and queued events.
 * The last test also runs the portfolio calculation, to show that saving unchanged figures leaves
 * the cost as it was.
 */
#include "features/portfolio/presentation/holding_quick_edit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/ids/sync_ids.h"
#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_request_builder.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::await;

class HoldingQuickEditTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, which matters because its clock and today
    // members are made from local times. tzset() makes the C library take up the new TZ value.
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

    // Goes through the parser, so tests pass texts as a user would type them. A failed ASSERT
    // leaves only this helper, and the calling test carries on.
    void save(const char* asset, const char* qty, const char* cost, const char* currency = "USD") {
        const auto edit = parseHoldingQuickEdit("acc", asset, currency, qty, cost);
        ASSERT_TRUE(edit);
        await(saveHoldingQuickEdit(*db, clock, *edit));
    }
    // An earlier snapshot with two positions and a cash balance.
    void earlierSnapshot(const DateTime& day, bool deleted = false) {
        await(db->run([&](db::Executor& ex) {
            // The id is derived from the account and the day, so a test can compute the id of any
            // snapshot without reading it first. The suffixes give the child rows known ids to
            // compare with later.
            const std::string id = SyncIds::holdingsSnapshot("acc", day);
            auto h = HoldingsSnapshotRecordsCompanion::insert(id, "acc", day, t0);
            if (deleted) h.deletedAt = t0;
            ex.insert(h);
            ex.insert(SnapshotPositionRecordsCompanion::insert(id + "-p1", id, "aapl", Decimal("10"), "USD"));
            ex.insert(SnapshotPositionRecordsCompanion::insert(id + "-p2", id, "msft", Decimal("4"), "USD"));
            ex.insert(SnapshotBalanceRecordsCompanion::insert(id + "-b1", id, "cash", "USD", Decimal("250")));
        }));
    }
    // Sorted by asset id so that tests can index the result: aapl comes before msft, and msft
    // before vti.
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
    // Sorted by rowid, so index 0 is the event queued first.
    std::vector<SyncOutboxRecord> events() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<SyncOutboxRecord>("ORDER BY rowid"); }));
    }

    DateTime t0 = DateTime::utc(2024, 1, 1);
    // 22:30 local on 5 June: the local day differs from the UTC day.
    testing::FakeClock clock{DateTime::local(2024, 6, 5, 22, 30)};
    // In June New York is four hours behind UTC, so the clock's 22:30 on 5 June is 02:30 UTC on 6
    // June. Code that took the UTC day would write to a different snapshot id than todayId.
    DateTime today = DateTime::local(2024, 6, 5);
    // Built from today, so it must be declared after it.
    std::string todayId = SyncIds::holdingsSnapshot("acc", today);
    testing::TempDir dir;
    // Declared after dir because it opens a file there; members are destroyed in reverse order, so
    // this reference goes before the directory does.
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("edit.sqlite"));
};

TEST_F(HoldingQuickEditTest, ParsesLooseTextsAndRejectsInvalidOnes) {
    const auto e = parseHoldingQuickEdit("acc", "aapl", "USD", " 1,000 ", "12.5");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->quantity, Decimal("1000"));
    // 1000 × 12.5 = 12500, the product that a save stores as the position's cost.
    EXPECT_EQ(e->quantity * e->averageCost, Decimal("12500"));
    EXPECT_TRUE(parseHoldingQuickEdit("acc", "aapl", "USD", "1", "-3"));  // a negative cost is accepted
    // In order: a quantity below zero, a missing quantity, a missing cost, and a text that is no
    // number in each field. The first pair names its type so that the others can be plain brace
    // lists.
    for (auto [q, c] : {std::pair{"-1", "5"}, {"", "5"}, {"1", ""}, {"abc", "5"}, {"1", "x"}})
        EXPECT_FALSE(parseHoldingQuickEdit("acc", "aapl", "USD", q, c)) << q << " / " << c;
}

TEST_F(HoldingQuickEditTest, FirstSaveWithoutHistoryCreatesTodaysSnapshotAndQueuesIt) {
    save("aapl", "1,000", "12.5");
    // The second save of the day must find the snapshot that the first one created, so one
    // snapshot ends up with two positions.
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
    // The edit carries no price, so a new position row has none.
    EXPECT_FALSE(p[0].price);
    const auto log = events();
    // Only a lower bound, as two saves may queue more than one pair. The checks below pin the
    // order within the first pair, snapshot then account, and that the last event is for the
    // account.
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
    // 12 × 150 = 1800. The edited figures replace the carried quantity of 10 rather than adding to
    // it.
    EXPECT_EQ(p[0].costBasis, Decimal("1800"));
    EXPECT_EQ(p[1].assetId, "msft");
    EXPECT_EQ(p[1].quantity, Decimal("4"));
    const auto b = balances(todayId);
    // The edit names no balance, so this cash row can only have come from the earlier snapshot.
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].amount, Decimal("250"));
    // Fresh ids: the earlier snapshot keeps its own rows.
    const std::string earlier = SyncIds::holdingsSnapshot("acc", DateTime::local(2024, 5, 1));
    EXPECT_NE(p[1].id, earlier + "-p2");
    EXPECT_EQ(positions(earlier).size(), 2u);
    EXPECT_EQ(balances(earlier).size(), 1u);
    // The queued snapshot holds the carried rows too.
    const auto payload = nlohmann::json::parse(events()[0].payload);
    // Two positions and one balance show that the payload was built after the carried rows were in
    // place. One built earlier would queue an incomplete snapshot.
    EXPECT_EQ(payload["positions"].size(), 2u);
    EXPECT_EQ(payload["balances"].size(), 1u);
}

TEST_F(HoldingQuickEditTest, ReviveWithoutRowsCarriesForwardAndZeroDeletes) {
    earlierSnapshot(DateTime::local(2024, 5, 1));
    // Today's snapshot already exists under its derived id, but it is deleted and has no rows. The
    // save has to revive this row instead of inserting a second one.
    await(db->run([&](db::Executor& ex) {
        auto h = HoldingsSnapshotRecordsCompanion::insert(todayId, "acc", today, t0);
        h.deletedAt = t0;
        ex.insert(h);
    }));
    save("vti", "0", "1");  // zero for an asset without a position writes no position
    auto s = snapshots();
    // Still two snapshots: 1 May at index 0 and the revived one of today at index 1, in the order
    // they were inserted.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FALSE(s[1].deletedAt);
    EXPECT_TRUE(s[1].updatedAt);
    // Both positions were carried from 1 May; the zero edit of vti added none.
    ASSERT_EQ(positions(todayId).size(), 2u);
    // The snapshot is live and has rows by now, so nothing is carried again. Otherwise the deleted
    // msft position would come back.
    save("msft", "0", "1");
    auto p = positions(todayId);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].assetId, "aapl");
    // Editing an existing position keeps its stored currency and price.
    save("aapl", "2", "5", "EUR");
    p = positions(todayId);
    EXPECT_EQ(p[0].currency, "USD");
    // 2 × 5 = 10, with no conversion between the EUR passed in and the stored USD.
    EXPECT_EQ(p[0].costBasis, Decimal("10"));
}

TEST_F(HoldingQuickEditTest, ReviveWithRowsKeepsThemAndCarriesNothing) {
    earlierSnapshot(DateTime::local(2024, 5, 1));
    await(db->run([&](db::Executor& ex) {
        auto h = HoldingsSnapshotRecordsCompanion::insert(todayId, "acc", today, t0);
        h.deletedAt = t0;
        ex.insert(h);
        // This row stays attached to the deleted snapshot, so reviving it finds rows and must not
        // carry anything from 1 May.
        ex.insert(SnapshotPositionRecordsCompanion::insert("own", todayId, "vti", Decimal("7"), "USD"));
    }));
    save("aapl", "1", "1");
    const auto p = positions(todayId);
    // The new aapl and the snapshot's own vti. Carrying forward would have added msft as a third.
    // The id "own" checked below shows that the old row was kept and not written anew.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].assetId, "aapl");
    EXPECT_EQ(p[1].id, "own");
}

// A holdings-tracked account in USD holding a stock quoted in EUR: the summary shows its cost in
// USD, while the snapshot row states it in EUR. The dialog starts from the EUR figure, so saving
// it unchanged leaves the stored cost as it was.
TEST_F(HoldingQuickEditTest, ForeignCurrencyHoldingRoundTripsItsAverageCost) {
    await(db->run([&](db::Executor& ex) {
        // The account was seeded without a tracking mode, so it is switched to holdings tracking
        // here, the mode this scenario is about.
        AccountRecordsCompanion mode;
        mode.trackingMode = std::string("holdings");
        ex.update(mode, "id = ?", {std::string("acc")});
        ex.insert(AssetRecordsCompanion::insert("sap", "SAP", "SAP SE", "EUR", t0, t0));
        auto fx = AssetRecordsCompanion::insert("fx-eur", "EUR/USD", "EUR/USD", "USD", t0, t0);
        fx.kind = std::string("fx");
        fx.instrumentType = std::string("fx");
        ex.insert(fx);
        // One quote a day from 1 June, the day of the snapshot, to 5 June, the clock's local day.
        // The values stay constant, so the expected figures do not depend on which of these days
        // is read.
        for (int d = 1; d <= 5; ++d) {
            const DateTime day = DateTime::local(2024, 6, d);
            ex.insert(QuoteRecordsCompanion::insert("fx" + intText(d), "fx-eur", day, Decimal("1.1"), "USD", t0));
            ex.insert(QuoteRecordsCompanion::insert("sap" + intText(d), "sap", day, Decimal("120"), "EUR", t0));
        }
        const DateTime earlier = DateTime::local(2024, 6, 1);
        const std::string id = SyncIds::holdingsSnapshot("acc", earlier);
        ex.insert(HoldingsSnapshotRecordsCompanion::insert(id, "acc", earlier, t0));
        auto row = SnapshotPositionRecordsCompanion::insert("p-sap", id, "sap", Decimal("10"), "EUR");
        // 1000 EUR for 10 shares, an average of 100 EUR.
        row.costBasis = Decimal("1000");
        ex.insert(row);
    }));
    // Reads the tables afresh on each call, computes the portfolio, lets HoldingsService add the
    // snapshot data and picks the sap holding from the summary. It also hands the full result back
    // through its parameter, because holdingQuickEditStart needs that next to the holding.
    const auto holdingOf = [&](std::shared_ptr<const KernelResult>& result) {
        const auto accounts =
            await(db->run([](db::Executor& ex) { return ex.selectRows<AccountRecord>(); }));
        const auto assets = await(db->run([](db::Executor& ex) { return ex.selectRows<AssetRecord>(); }));
        const auto quotes = await(db->run([](db::Executor& ex) { return ex.selectRows<QuoteRecord>(); }));
        const auto data = await(db->run([](db::Executor& ex) { return HoldingsService::load(ex); }));
        const DateTime now = clock.now();
        auto run = std::make_shared<const KernelResult>(PortfolioKernel::compute(
            buildKernelRequest(accounts, {}, now, assets, "USD", quotes, "America/New_York"), nullptr, nullptr));
        result = HoldingsService::augment(accounts, now, assets, "USD", *data, quotes, run, "America/New_York");
        for (const HoldingResult& h : buildPortfolioSummary(*result).holdings)
            if (h.assetId == "sap") return h;
        // ADD_FAILURE does not stop the test, so an empty holding is returned and the later checks
        // fail as well.
        ADD_FAILURE() << "no holding";
        return HoldingResult{};
    };

    std::shared_ptr<const KernelResult> result;
    const HoldingResult before = holdingOf(result);
    EXPECT_EQ(before.currency, "USD");
    EXPECT_EQ(before.costBasis, Decimal("1100"));  // 1000 EUR at 1.1
    // 1100 USD / 10 shares. Saving this 110 as if it were EUR would raise the stored cost from
    // 1000 to 1100, which is why the dialog must start from the EUR figure.
    EXPECT_EQ(before.averageCost(), Decimal("110"));
    EXPECT_EQ(before.unrealized, Decimal("220"));  // 10 × 120 EUR = 1320 USD

    const HoldingQuickEditStart start = holdingQuickEditStart(before, result.get(), "EUR");
    EXPECT_EQ(start.currency, "EUR");
    EXPECT_EQ(start.averageCost, Decimal("100"));
    EXPECT_EQ(start.quantity, Decimal("10"));
    // Without the account's position: the base figure at the result's rate.
    HoldingResult elsewhere = before;
    // No position in the result belongs to this account, which forces the fallback: 110 USD / 1.1
    // = 100 EUR.
    elsewhere.accountId = "nobody";
    const HoldingQuickEditStart converted = holdingQuickEditStart(elsewhere, result.get(), "EUR");
    EXPECT_EQ(converted.currency, "EUR");
    EXPECT_EQ(plainDecimal(converted.averageCost), "100");
    // Without a result: the base figure, labelled with the base currency.
    const HoldingQuickEditStart bare = holdingQuickEditStart(before, nullptr, "EUR");
    EXPECT_EQ(bare.currency, "USD");
    EXPECT_EQ(bare.averageCost, Decimal("110"));

    // Sends the start figures through text and parser, as an untouched dialog would.
    save("sap", plainDecimal(start.quantity).c_str(), plainDecimal(start.averageCost).c_str(), start.currency.c_str());
    const auto p = positions(todayId);
    // The sap row carried from 1 June was edited in place; a second sap row would make this two.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].currency, "EUR");
    EXPECT_EQ(p[0].costBasis, Decimal("1000"));
    const HoldingResult after = holdingOf(result);
    // The shown average is now computed from today's snapshot and is still 110 USD.
    EXPECT_EQ(after.averageCost(), before.averageCost());
}

}  // namespace
}  // namespace qv
