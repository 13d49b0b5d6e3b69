/*
 * Runs CSV text through importHoldingsCsv against a database on disk, then checks the returned
 * result together with the snapshot, position, balance and outbox rows left behind. SetUp stores
 * two accounts and three assets and reads them back, because the importer matches names and
 * symbols against the lists handed to it. The fixture's import() wraps one call in a transaction,
 * while the failure and speed tests also call the importer directly. The time zone is fixed to New
 * York and the clock is fake, so day boundaries and timestamps do not depend on the machine.
 */
#include "features/snapshots/data/holdings_csv_import.h"

#include "core/database/app_database.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/database/value_codec.h"
#include "core/ids/sync_ids.h"
#include "core/text/number_text.h"
#include "features/snapshots/data/holdings_snapshot_writer.h"
#include "portfolio/data/holdings_snapshot_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace qv {
namespace {

using db::testing::await;
using P = HoldingsImportProblem;

// Member order matters here. The zone is set before the other members are built, and dir comes
// before db because db's initialiser asks dir for its file path. Destruction runs in reverse, so
// the fixture lets go of the database before the directory.
class HoldingsCsvImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        await(db->run([&](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("acc-1", "Brokerage", "securities", "EUR", t0, t0));
            ex.insert(AccountRecordsCompanion::insert("acc-2", "Savings", "securities", "USD", t0, t0));
            auto apple = AssetRecordsCompanion::insert("asset-aapl", "AAPL", "Apple", "USD", t0, t0);
            ex.insert(apple);
            auto hk = AssetRecordsCompanion::insert("asset-700", "0700", "Tencent", "HKD", t0, t0);
            // The three assets differ in how a symbol can match: AAPL has no provider symbol set,
            // 0700 differs from its provider symbol 0700.HK, and MSFT.US can be reached as MSFT
            // only through its provider symbol.
            hk.providerSymbol = std::string("0700.HK");
            ex.insert(hk);
            auto msft = AssetRecordsCompanion::insert("asset-msft", "MSFT.US", "Microsoft", "USD", t0, t0);
            msft.providerSymbol = std::string("msft");
            ex.insert(msft);
        }));
        // Loaded after the inserts have finished, since these lists are what the importer
        // searches; an account or asset missing from them would turn its lines into issues.
        accounts = await(db->run([](db::Executor& ex) { return ex.selectRows<AccountRecord>("ORDER BY rowid"); }));
        assets = await(db->run([](db::Executor& ex) { return ex.selectRows<AssetRecord>("ORDER BY rowid"); }));
    }

    // The lambda borrows text and the fixture by reference, which works because await returns the
    // result only once the transaction is over.
    HoldingsImportResult import(const std::string& text) {
        return await(db->transaction([&](db::Executor& ex) {
            return importHoldingsCsv(ex, *db, clock, text, accounts, assets);
        }));
    }
    // The tail is put after the row type's select as raw SQL, so it can hold a WHERE as well as an
    // ORDER BY. Rowid order gives rows in the order they were inserted, which the index-based
    // checks rely on.
    template <class Row>
    std::vector<Row> rows(const char* tail = "ORDER BY rowid") {
        return await(db->run([tail](db::Executor& ex) { return ex.selectRows<Row>(tail); }));
    }
    // Filtered by entity, so outbox entries of other kinds cannot disturb the counts.
    std::vector<SyncOutboxRecord> snapshotEvents() {
        return rows<SyncOutboxRecord>("WHERE entity = 'holdings_snapshot' ORDER BY rowid");
    }

    testing::ScopedTimeZone tz{"America/New_York"};
    DateTime t0 = DateTime::utc(2024, 1, 1);
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("holdings.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    std::vector<AccountRecord> accounts;
    std::vector<AssetRecord> assets;
};

TEST_F(HoldingsCsvImportTest, TheBrokerStatementExampleWritesOneSnapshotWithThreeRows) {
    const auto result = import(
        "account,date,kind,symbol,quantity,cost_basis,currency,amount,label\n"
        "# broker statement of March\n"
        "Brokerage,2024-03-31,position,AAPL,10,1500,USD\n"
        "Brokerage,2024-03-31,cash,,,,USD,250.5,Settlement\n"
        "Brokerage,2024-03-31,liability,,,,,1000,Margin loan\n");
    // Five lines go in, but the header and the # line count neither as imported nor as issues,
    // which leaves three.
    EXPECT_EQ(result.imported, 3);
    EXPECT_TRUE(result.issues.empty());

    const auto snapshots = rows<HoldingsSnapshotRecord>();
    ASSERT_EQ(snapshots.size(), 1u);
    // The id follows from account and local day alone, so the test can compute it independently of
    // the import.
    EXPECT_EQ(snapshots[0].id, SyncIds::holdingsSnapshot("acc-1", DateTime::local(2024, 3, 31)));
    EXPECT_EQ(snapshots[0].accountId, "acc-1");
    EXPECT_EQ(snapshots[0].snapshotDate, DateTime::local(2024, 3, 31));
    EXPECT_EQ(snapshots[0].source, "csv");
    EXPECT_EQ(result.snapshotIds, std::vector<std::string>{snapshots[0].id});

    const auto positions = rows<SnapshotPositionRecord>();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].assetId, "asset-aapl");
    EXPECT_EQ(positions[0].quantity, Decimal(10));
    EXPECT_EQ(positions[0].costBasis, std::optional(Decimal(1500)));
    EXPECT_EQ(positions[0].currency, "USD");
    const auto balances = rows<SnapshotBalanceRecord>();
    ASSERT_EQ(balances.size(), 2u);
    EXPECT_EQ(balances[0].kind, "cash");
    EXPECT_EQ(balances[0].amount, Decimal("250.5"));
    EXPECT_EQ(balances[0].label, std::optional<std::string>("Settlement"));
    EXPECT_EQ(balances[1].kind, "liability");
    EXPECT_EQ(balances[1].currency, "EUR");  // the account's currency

    // Queued once, with every row nested.
    const auto events = snapshotEvents();
    ASSERT_EQ(events.size(), 1u);
    const auto payload = nlohmann::json::parse(events[0].payload);
    // The label belongs to a balance row, not to the snapshot, so finding it in the payload shows
    // that the rows travel inside the snapshot's event.
    EXPECT_EQ(payload.dump().find("Margin loan") != std::string::npos, true);
}

// Each case pairs one line with its expected outcome. The table pins down several matching rules:
// account names are trimmed but case-sensitive, an account id works in place of a name, and kinds
// and symbols ignore case. An empty kind or "stock" is read as a position. A position may be
// negative or zero, while a cash amount may be zero but not negative.
TEST_F(HoldingsCsvImportTest, LinesThatCannotBeReadAreIssuesAndWriteNothingOfTheirOwn) {
    struct Case {
        const char* line;
        std::optional<P> problem;  // none: imported
    } cases[] = {
        {"Brokerage,2024-03-31", P::tooFewColumns},
        {"Brokerage,2024-03-31,position", P::assetOrQuantity},  // three to five fields: never read beyond
        {"Brokerage,2024-03-31,position,AAPL", P::assetOrQuantity},
        {"Brokerage,2024-03-31,position,AAPL,", P::assetOrQuantity},
        {"Brokerage,2024-03-31,position,AAPL,10", std::nullopt},
        {"Brokerage,2024-03-31,position,NOPE,10,1", P::assetOrQuantity},
        {"Brokerage,2024-03-31,position,AAPL,\"1,5\",1", P::assetOrQuantity},
        {"Brokerage,2024-03-31,stock,aapl,-5,x", std::nullopt},
        {"Brokerage,2024-03-31,,0700.hk,0", std::nullopt},
        {"Brokerage,2024-03-31,position,MSFT,1", std::nullopt},  // by provider symbol
        {"Brokerage,2024-03-31,cash,,,,USD", P::invalidAmount},
        {"Brokerage,2024-03-31,CASH,,,,USD,-5", P::invalidAmount},
        {"Brokerage,2024-03-31,CASH,,,,usd,0", std::nullopt},
        {"brokerage,2024-03-31,cash,,,,USD,1", P::accountOrDate},
        {"  Brokerage  ,2024-03-31,cash,,,,USD,1", std::nullopt},
        {"acc-2,2024-03-31,cash,,,,,1", std::nullopt},
        {"Brokerage,31/03/2024,cash,,,,USD,1", P::accountOrDate},
        {"Brokerage,2024-02-30,cash,,,,USD,1", P::accountOrDate},
        {"Brokerage # x,2024-03-31,cash,,,,USD,1", P::accountOrDate},
    };
    std::string text;
    std::vector<HoldingsImportIssue> expected;
    int imported = 0;
    int line = 0;
    for (const auto& c : cases) {
        text += std::string(c.line) + "\n";
        ++line;
        if (c.problem)
            expected.push_back({line, *c.problem});
        else
            ++imported;
    }
    const auto result = import(text);
    EXPECT_EQ(result.issues, expected);
    EXPECT_EQ(result.imported, imported);
    // Positions and balances are added together because the imported lines are spread over both
    // tables: four positions and three balances make seven.
    EXPECT_EQ(rows<SnapshotPositionRecord>().size() + rows<SnapshotBalanceRecord>().size(), std::size_t(imported));
    const auto positions = rows<SnapshotPositionRecord>();
    // Only imported lines have rows, so the indexes skip the rejected ones: 0 is AAPL with 10, 1
    // is aapl with -5, 2 is 0700.hk with 0 and 3 is MSFT with 1.
    EXPECT_EQ(positions[1].quantity, Decimal(-5));
    // The cost basis "x" cannot be read as a number, yet the line still imports and is stored
    // without one.
    EXPECT_EQ(positions[1].costBasis, std::nullopt);
    // This line ends after the quantity, so the currency comes from the asset's quote currency.
    EXPECT_EQ(positions[2].currency, "HKD");
}

TEST_F(HoldingsCsvImportTest, HeaderCommentsLineEndsAndDaysOfOneAccountShareASnapshot) {
    // A byte-order mark before the header; CR, CRLF and LF line ends; a header below line 1 is data.
    const auto result = import(
        "\xEF\xBB\xBF"
        "Account,Date,Kind\r\n"
        "  # a comment\r"
        "Brokerage,2024-03-31,cash,,,,USD,1\n"
        "Brokerage,2024-03-31T18:00:00,cash,,,,USD,2\n"
        "Brokerage,2024-04-01T02:00:00Z,cash,,,,USD,3\n"
        "\n"
        "account,date,kind\n");
    EXPECT_EQ(result.issues, (std::vector<HoldingsImportIssue>{{7, P::accountOrDate}}));
    EXPECT_EQ(result.imported, 3);
    // 2024-04-01T02:00Z is read by its UTC date; New York's evening of 31 March does not count.
    const auto snapshots = rows<HoldingsSnapshotRecord>("ORDER BY snapshot_date");
    // The plain date and the 18:00 time without a zone share 31 March, and the UTC time falls on 1
    // April, so three rows make two snapshots and one event for each.
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].snapshotDate, DateTime::local(2024, 3, 31));
    EXPECT_EQ(snapshots[1].snapshotDate, DateTime::local(2024, 4, 1));
    EXPECT_EQ(snapshotEvents().size(), 2u);

    const auto firstLineComment = import("# first\naccount,date,kind\n");
    EXPECT_EQ(firstLineComment.issues, (std::vector<HoldingsImportIssue>{{2, P::accountOrDate}}));
}

TEST_F(HoldingsCsvImportTest, RevivingADeletedSnapshotDropsItsOldRowsAndQueuesIssueOnlyFiles) {
    const auto first = import("Brokerage,2024-03-31,position,AAPL,10,1500\nBrokerage,2024-03-31,cash,,,,USD,5\n");
    ASSERT_EQ(first.imported, 2);
    const std::string id = first.snapshotIds.at(0);
    // Deleting queues an event of its own, which is why the event count is taken after this step
    // and not before it.
    await(HoldingsSnapshotRepository(*db, clock).remove(id));

    // Only an issue line, but its account and day are valid: the snapshot comes back empty and is queued.
    const auto before = snapshotEvents().size();
    const auto second = import("Brokerage,2024-03-31,cash,,,,USD,-1\n");
    EXPECT_EQ(second.imported, 0);
    EXPECT_EQ(second.issues.size(), 1u);
    // The issue line still names its snapshot in the result, under the same id as before the
    // deletion.
    EXPECT_EQ(second.snapshotIds, std::vector<std::string>{id});
    const auto snapshots = rows<HoldingsSnapshotRecord>();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].deletedAt, std::nullopt);
    EXPECT_TRUE(snapshots[0].updatedAt && snapshots[0].updatedAt->isAtSameMomentAs(clock.now()));
    // The old position and cash row must not return with the snapshot, and the line with amount -1
    // adds none.
    EXPECT_TRUE(rows<SnapshotPositionRecord>().empty());
    EXPECT_TRUE(rows<SnapshotBalanceRecord>().empty());
    const auto events = snapshotEvents();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().op, "upsert");

    // A live snapshot keeps its rows and its source; importing again adds the rows again.
    import("Brokerage,2024-03-31,cash,,,,USD,7\n");
    import("Brokerage,2024-03-31,cash,,,,USD,7\n");
    // Two imports of the same line give two rows: rows are not matched against those already
    // stored, so importing a file twice doubles its balances.
    EXPECT_EQ(rows<SnapshotBalanceRecord>().size(), 2u);
}

TEST_F(HoldingsCsvImportTest, ASnapshotStoredAtAnotherInstantIsFoundByItsId) {
    // Written by a device in another zone: the same id, another stored instant.
    const std::string id = SyncIds::holdingsSnapshot("acc-1", DateTime::local(2024, 3, 31));
    // Midnight UTC on 31 March is not New York's midnight, which is 04:00 UTC on that day. A
    // lookup by the stored date would miss this row, and an insert would then collide with its id.
    await(db->run([&](db::Executor& ex) {
        auto row = HoldingsSnapshotRecordsCompanion::insert(id, "acc-1", DateTime::utc(2024, 3, 31), t0);
        ex.insert(row);
    }));
    const auto result = import("Brokerage,2024-03-31,cash,,,,USD,1\n");
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(result.snapshotIds, std::vector<std::string>{id});
    // Still one snapshot, with the new balance attached to the existing row.
    EXPECT_EQ(rows<HoldingsSnapshotRecord>().size(), 1u);
    EXPECT_EQ(rows<SnapshotBalanceRecord>().size(), 1u);
}

TEST_F(HoldingsCsvImportTest, AFailureLeavesNothingOfTheFileAndTheEarlierDataIntact) {
    import("Savings,2024-01-31,cash,,,,USD,9\n");
    // Counted over the whole outbox, so a leftover event of any entity would show.
    const auto eventsBefore = rows<SyncOutboxRecord>().size();
    // The second row's write fails: the first line's snapshot and row go with it.
    int ids = 0;
    // Stands in for the id generator of new rows. The first call returns "row-1" and the second
    // throws, so the failure comes when one line has already been written inside the same
    // transaction.
    const auto failingId = [&ids]() -> std::string {
        if (++ids == 2) throw std::runtime_error("disk full");
        return "row-" + intText(ids);
    };
    EXPECT_THROW(await(db->transaction([&](db::Executor& ex) {
                     return importHoldingsCsv(ex, *db, clock,
                                              "Brokerage,2024-03-31,cash,,,,USD,1\nBrokerage,2024-04-30,cash,,,,USD,1\n",
                                              accounts, assets, failingId);
                 })),
                 std::exception);
    // What remains is the January snapshot and balance of Savings; neither March nor April of
    // Brokerage survives the rollback.
    EXPECT_EQ(rows<HoldingsSnapshotRecord>().size(), 1u);
    EXPECT_EQ(rows<SnapshotBalanceRecord>().size(), 1u);
    EXPECT_EQ(rows<SyncOutboxRecord>().size(), eventsBefore);
}

// Each day gets 20 lines, three in four for Brokerage and the rest for Savings. That makes 5000 /
// 20 = 250 days with two accounts each, hence the 500 snapshots expected below.
TEST_F(HoldingsCsvImportTest, FiveThousandLinesImportWellUnderTwoSeconds) {
    std::string text = "account,date,kind,symbol,quantity,cost_basis,currency,amount,label\n";
    for (int i = 0; i < 5000; ++i) {
        // Integer division keeps 20 consecutive lines on one day: i from 0 to 19 gives day 19700,
        // and i = 20 starts day 19701.
        const std::string day = DateTime::fromEpochDay(19700 + i / 20).dayKey();
        text += (i % 4 == 3 ? "Savings," + day + ",cash,,,,USD," + intText(i) + ",Cash\n"
                            : "Brokerage," + day + ",position,AAPL," + intText(i) + ",100,USD\n");
    }
    QElapsedTimer timer;
    timer.start();
    // This overload takes shared pointers and returns a future, so the test opens no transaction
    // around it.
    const auto result = await(importHoldingsCsv(db, std::make_shared<testing::FakeClock>(clock.now()), text,
                                                accounts, assets));
    const qint64 ms = timer.elapsed();
    std::printf("holdings import of 5000 lines: %lld ms\n", static_cast<long long>(ms));
    EXPECT_EQ(result.imported, 5000);
    EXPECT_EQ(result.snapshotIds.size(), 500u);
    EXPECT_LT(ms, 2000);
}

}  // namespace
}  // namespace qv
