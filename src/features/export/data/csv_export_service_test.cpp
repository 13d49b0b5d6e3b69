/*
 * Checks the CSV export from cell encoding up to whole files and streams. Encoder and catalogue
 * tests need no database; the others seed a temporary one with live, archived and soft-deleted
 * records, call the service and compare exact cells, counts or bytes. Row counts are tested beside
 * the rows because the two may rightly differ. The window tests repeat the date limits in two time
 * zones, replacing seeded rows whose instants depend on the zone they were written in.
 */
#include "features/export/data/csv_export_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/money/decimal.h"
#include "core/text/number_text.h"
#include "features/export/domain/csv_export_dataset.h"
#include "kernel/portfolio_kernel.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <QFuture>

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

namespace qv {
namespace {

using db::testing::await;

// Cells of one column of a dataset, data rows only.
std::vector<std::string> csvColumnOf(const CsvRows& rows, const std::string& name) {
    // Finding the column by its header name keeps the tests independent of column positions. An
    // unknown name gives an index equal to the header width: the check below reports it without
    // stopping, and at() then throws on the first data row of that width instead of reading past
    // its end.
    std::vector<std::string> out;
    const auto& header = rows.at(0);
    const auto at = std::find(header.begin(), header.end(), name) - header.begin();
    EXPECT_LT(std::size_t(at), header.size()) << name;
    for (std::size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i].at(std::size_t(at)));
    return out;
}

// What a listener received. The chunks stay separate so that page boundaries can be tested, and
// joined() gives the bytes a saved file would hold.
struct CsvStreamCapture {
    std::vector<QByteArray> chunks;
    bool done = false;
    std::exception_ptr error;
    QByteArray joined() const {
        QByteArray all;
        for (const auto& c : chunks) all += c;
        return all;
    }
};

CsvStreamCapture csvStreamOf(const Stream<QByteArray>& stream) {
    CsvStreamCapture capture;
    auto sub = stream.listen([&](const QByteArray& c) { capture.chunks.push_back(c); },
                             [&](std::exception_ptr e) { capture.error = e; }, [&] { capture.done = true; });
    // Either ending stops the wait, so a failing stream is reported through the capture and not as
    // a timeout. The handlers write to the local capture by reference, which is why the
    // subscription is kept in the same scope.
    EXPECT_TRUE(db::testing::waitUntil([&] { return capture.done || capture.error; }, 20000));
    return capture;
}

// Gives each test its own seeded database, a fixed clock and a service over both. Expected values
// across the tests rely on the seeded records, so a new record here can change the counts and
// orders asserted below.
class CsvExportServiceTest : public ::testing::Test {
protected:
    void SetUp() override { seedCsvFixture(); }

    static DateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0) { return DateTime::local(y, m, d, h, min, s); }

    // Seeds everything in one transaction. Most records pair a normal case with an awkward one:
    // deleted parents, missing values, malformed metadata or instants at the edge of March 2024.
    void seedCsvFixture() {
        await(database->transaction([](db::Executor& ex) {
            // This instant reappears as 2024-01-02T09:30:00.000 in the expected cells, in the
            // fixture's local time.
            const DateTime t = at(2024, 1, 2, 9, 30);
            auto platform = PlatformRecordsCompanion::insert("plat-1", "Old Broker", t, t);
            // Deleted, yet still referenced by the Alpha account, to show that the platform name
            // survives a soft delete.
            platform.deletedAt = t;
            ex.insert(platform);
            ex.insert(PortfolioRecordsCompanion::insert("pf-1", "Main", t, t));

            auto alpha = AccountRecordsCompanion::insert("acc-a", "Alpha", "brokerage", "USD", t, t);
            alpha.platformId = std::string("plat-1");
            alpha.portfolioId = std::string("pf-1");
            // The outer spaces must come through to the row cell unchanged.
            alpha.groupName = std::string(" spaced ");
            ex.insert(alpha);
            // The comma and quotes show that rows carry raw text; escaping belongs to the
            // encoders.
            auto beta = AccountRecordsCompanion::insert("acc-b", "Beta, \"B\"", "cash", "CNY", t, t);
            beta.isArchived = true;
            ex.insert(beta);
            // Has an activity and a snapshot of its own, whose account cell must then fall back to
            // the id.
            auto gone = AccountRecordsCompanion::insert("acc-gone", "Gone", "cash", "USD", t, t);
            gone.deletedAt = t;
            ex.insert(gone);

            ex.insert(AssetRecordsCompanion::insert("as-aapl", "AAPL", "Apple", "USD", t, t));
            // Referenced by an activity and two kinds of price export, which treat a deleted
            // asset's name differently.
            auto old = AssetRecordsCompanion::insert("as-old", "OLD", "Old Co", "USD", t, t);
            old.deletedAt = t;
            ex.insert(old);
            // Lower case, a slash and a trailing space: the pair must still be read as USD and
            // CNY, while the symbol cell keeps the text as stored.
            auto usdcny = AssetRecordsCompanion::insert("as-fx1", "usd/cny ", "Dollar in yuan", "CNY", t, t);
            usdcny.instrumentType = std::string("fx");
            ex.insert(usdcny);
            // Seven letters, so it cannot be split into two three-letter currencies even though
            // its type is fx.
            auto odd = AssetRecordsCompanion::insert("as-fx2", "USDCNYX", "Odd pair", "CNY", t, t);
            odd.instrumentType = std::string("fx");
            ex.insert(odd);

            // An absent amount is left unset and not stored as zero, which lets the tests tell an
            // empty activity cell from the "0" that income writes. The given instant also fills
            // the two trailing timestamps.
            const auto activity = [&](const char* id, const char* account, std::optional<std::string> asset,
                                      const char* type, DateTime when, std::optional<std::string> amount,
                                      std::optional<std::string> metadata = std::nullopt,
                                      std::optional<std::string> notes = std::nullopt) {
                auto c = ActivityRecordsCompanion::insert(id, account, type, when, "USD", when, when);
                c.assetId = asset;
                if (amount) c.amount = Decimal(*amount);
                c.metadataJson = metadata;
                c.notes = notes;
                ex.insert(c);
            };
            // The extra key "x" must not reach the charges cell, and the leading space in the
            // notes is the one place where file and stream quote differently.
            activity("act-1", "acc-a", "as-aapl", "buy", at(2024, 3, 1, 10), "100",
                     R"({"charges":[{"kind":"fee","amount":"1.50"}],"x":1})", " leading space");
            // The last second of March, with both parents deleted and an empty charges array,
            // which is written as [] and not as a blank.
            activity("act-2", "acc-gone", "as-old", "dividend", at(2024, 3, 31, 23, 59, 59), "5",
                     R"({"charges":[]})", "line\nbreak");
            activity("act-3", "acc-a", "as-aapl", "dividend", at(2024, 3, 15), "7", "not json");
            // Local midnight just after March, with no asset and no amount. Its charges value is
            // an object, not an array, so the cell stays empty.
            activity("act-4", "acc-a", std::nullopt, "interest", at(2024, 4, 1), std::nullopt, R"({"charges":{}})");
            activity("act-5", "acc-a", "as-aapl", "dividend", at(2024, 2, 29, 23), "3");
            // Soft-deleted, so the activity tests expect five rows and not six.
            auto deleted = ActivityRecordsCompanion::insert("act-del", "acc-a", "deposit", at(2024, 3, 2), "USD", t, t);
            deleted.deletedAt = t;
            ex.insert(deleted);

            // Stored as 190.50 and expected back as 190.5: the trailing zero is not kept.
            auto q1 = QuoteRecordsCompanion::insert("q-1", "as-aapl", at(2024, 3, 1), Decimal("190.50"), "USD", t);
            q1.open = Decimal("189");
            q1.source = std::string("yahoo");
            ex.insert(q1);
            // The only manual price, placed on the deleted asset so that the manual prices export
            // has to leave its symbol and name blank.
            auto q2 = QuoteRecordsCompanion::insert("q-2", "as-old", at(2024, 3, 1), Decimal("2"), "USD", t);
            q2.source = std::string("manual");
            ex.insert(q2);
            auto q3 = QuoteRecordsCompanion::insert("q-3", "as-fx1", at(2024, 3, 2), Decimal("7.1"), "CNY", t);
            q3.source = std::string("ecb");
            ex.insert(q3);
            auto q4 = QuoteRecordsCompanion::insert("q-4", "as-fx2", at(2024, 3, 2), Decimal("7.2"), "CNY", t);
            q4.source = std::string("ecb");
            ex.insert(q4);

            ex.insert(HoldingsSnapshotRecordsCompanion::insert("snap-1", "acc-a", at(2024, 3, 5), t));
            // No positions or balances hang on this snapshot, so the holdings export has to write
            // it as a bare row.
            ex.insert(HoldingsSnapshotRecordsCompanion::insert("snap-2", "acc-gone", at(2024, 3, 6), t));
            ex.insert(SnapshotPositionRecordsCompanion::insert("pos-1", "snap-1", "as-aapl", Decimal(10), "USD"));
            auto bal = SnapshotBalanceRecordsCompanion::insert("bal-1", "snap-1", "cash", "USD", Decimal("12.5"));
            bal.label = std::string("Cash");
            ex.insert(bal);

            ex.insert(TaxonomyRecordsCompanion::insert("tax-1", "Region", "custom", t, t));
            ex.insert(TaxonomyCategoryRecordsCompanion::insert("cat-1", "tax-1", "Asia", t, t));
            ex.insert(AssetTaxonomyAssignmentRecordsCompanion::insert("asg-1", "as-aapl", "tax-1", "cat-1", t, t));
            // A deleted link on a live asset: the asset must still be listed, without a category.
            auto dead = AssetTaxonomyAssignmentRecordsCompanion::insert("asg-2", "as-fx1", "tax-1", "cat-1", t, t);
            dead.deletedAt = t;
            ex.insert(dead);

            // The three lots sit inside March, on its last second and at the first instant of
            // April, which tests the window's end for rows and count separately.
            const auto lot = [&](const char* id, DateTime acquired) {
                ex.insert(LotRecordsCompanion::insert(id, "acc-a", "as-aapl", Decimal(5), Decimal(4), Decimal(500),
                                                      Decimal(500), "USD", acquired, t, t));
            };
            lot("lot-1", at(2024, 3, 1, 10));
            lot("lot-2", at(2024, 3, 31, 23, 59, 59));
            lot("lot-3", at(2024, 4, 1));
        }));
    }

    CsvRows rowsOf(CsvExportDataset dataset, CsvExportQuery query = {}, std::shared_ptr<const KernelResult> k = nullptr) {
        return await(service.buildRows(dataset, query, std::move(k)));
    }
    std::int64_t countOf(CsvExportDataset dataset, CsvExportQuery query = {},
                         std::shared_ptr<const KernelResult> k = nullptr) {
        return await(service.countRows(dataset, query, std::move(k)));
    }
    // Both days are included: an instant on 31 March at 23:59:59 is in, and midnight on 1 April is
    // out.
    static CsvExportQuery march() {
        return {CsvDateWindow::ofDays(CivilDate{2024, 3, 1}, CivilDate{2024, 3, 31}), false};
    }

    // Members are built from top to bottom and destroyed in reverse. The zone comes first so that
    // local times are fixed before anything uses them, the directory outlives the database file
    // inside it, and the service goes before the database and clock it was given.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    // In Shanghai, eight hours ahead, this is 16:00:05 on 10 January 2025, hence 20250110-160005
    // in the file names.
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8, 0, 5)};
    // The empty deleter is needed because the clock is a member of the fixture; a normal
    // shared_ptr would try to free it.
    std::shared_ptr<const Clock> clockRef{&clock, [](const Clock*) {}};
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("csv.sqlite"));
    CsvExportService service{database, clockRef};
};

TEST(CsvExportEncodingTest, BothEncodersWriteTheirExactBytes) {
    const CsvRows rows{{"a", "b c", " lead", "trail "}, {"x,y", "say \"hi\"", "cr\rlf\n", ""}};
    // The file encoder quotes cells with a space at either end as well as those with commas,
    // quotes or line breaks. An inner space or an empty cell needs no quotes. Rows are separated
    // by CR LF, with none after the last.
    EXPECT_EQ(encodeCsvFileText(rows),
              "a,b c,\" lead\",\"trail \"\r\n\"x,y\",\"say \"\"hi\"\"\",\"cr\rlf\n\",");
    EXPECT_EQ(encodeCsvFileText({{"only", "header"}}), "only,header");
    std::string streamed;
    for (const auto& r : rows) appendCsvStreamRow(streamed, r);
    // The stream encoder leaves the outer spaces unquoted and ends every row with CR LF, the last
    // one included.
    EXPECT_EQ(streamed, "a,b c, lead,trail \r\n\"x,y\",\"say \"\"hi\"\"\",\"cr\rlf\n\",\r\n");
}

// Pins the dataset table as a whole, so adding, moving or renaming an entry has to be done here
// too, then checks how charges are taken from metadata.
TEST(CsvExportEncodingTest, CatalogueAndChargesCells) {
    const auto& all = csvExportDatasets();
    std::string keys;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each entry must stand at the position given by its enum value.
        EXPECT_EQ(static_cast<std::size_t>(all[i].dataset), i);
        // Packs key, group and kernel flag into one word: lots in group 1 with the flag set
        // becomes "lots1k". The flag is wider than the set of exports that read the kernel, since
        // lots and income rows come from tables.
        keys += std::string(all[i].key) + intText(all[i].groupIndex) + (all[i].needsKernel ? "k" : "") + " ";
    }
    EXPECT_EQ(keys,
              "accounts0 activities1 holdings1 lots1k realized-gains1k income3k income-by-source3k "
              "net-worth-history2k portfolio-history2k asset-valuations2 quotes5 manual-prices5 classifications4 "
              "fx-rates5 ");
    EXPECT_EQ(toString(CsvExportDataset::incomeBySource), "CsvExportDataset.incomeBySource");
    testing::ScopedTimeZone tz("Asia/Shanghai");
    EXPECT_EQ(csvExportFileName(CsvExportDataset::fxRates, DateTime::utc(2025, 1, 10, 8, 0, 5)),
              "quenval-fx-rates-20250110-160005.csv");

    // Only a charges array inside a JSON object gives a cell, rewritten without spaces. Missing,
    // blank or malformed metadata, a top-level array and a charges object all give an empty cell,
    // never an error.
    const struct {
        std::optional<std::string> metadata;
        std::string cell;
    } cases[] = {{std::nullopt, ""},
                 {"  \n", ""},
                 {R"({"charges": [ {"a": 1}, "b" ]})", R"([{"a":1},"b"])"},
                 {R"({"charges":[]})", "[]"},
                 {R"({"charges":{}})", ""},
                 {"[1,2]", ""},
                 {"{not json", ""}};
    for (const auto& c : cases) EXPECT_EQ(chargesCellOf(c.metadata), c.cell) << c.metadata.value_or("<none>");
}

TEST_F(CsvExportServiceTest, LedgerDatasetsWriteTheirRowsAndCounts) {
    // Accounts: archived ones only on request; a soft-deleted platform still names its account.
    auto accounts = rowsOf(CsvExportDataset::accounts);
    // The header plus Alpha: Beta is archived and Gone is deleted.
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[1], (CsvRow{"acc-a", "Alpha", "brokerage", "USD", "Old Broker", "", "", "", " spaced ", "Main",
                                   "fifo", "transactions", "false", "2024-01-02T09:30:00.000"}));
    EXPECT_EQ(countOf(CsvExportDataset::accounts), 1);
    EXPECT_EQ(csvColumnOf(rowsOf(CsvExportDataset::accounts, {{}, true}), "name"),
              (std::vector<std::string>{"Alpha", "Beta, \"B\""}));
    EXPECT_EQ(countOf(CsvExportDataset::accounts, {{}, true}), 2);

    // Activities: date order; a deleted account shows its id, a deleted asset empty names but its id.
    const auto activities = rowsOf(CsvExportDataset::activities);
    EXPECT_EQ(activities[0].size(), 25u);
    // Ordered by date and not by insertion: 29 February, 1, 15 and 31 March, then 1 April.
    EXPECT_EQ(csvColumnOf(activities, "id"), (std::vector<std::string>{"act-5", "act-1", "act-3", "act-2", "act-4"}));
    EXPECT_EQ(csvColumnOf(activities, "account"), (std::vector<std::string>{"Alpha", "Alpha", "Alpha", "acc-gone", "Alpha"}));
    // Two blanks with different causes: act-2 points to a deleted asset and act-4 has none. The
    // asset_id column below tells them apart.
    EXPECT_EQ(csvColumnOf(activities, "asset_symbol"), (std::vector<std::string>{"AAPL", "AAPL", "AAPL", "", ""}));
    EXPECT_EQ(csvColumnOf(activities, "asset_id"),
              (std::vector<std::string>{"as-aapl", "as-aapl", "as-aapl", "as-old", ""}));
    // In order: no metadata, a real array, text that is not JSON, an empty array, and an object in
    // place of the array.
    EXPECT_EQ(csvColumnOf(activities, "charges"),
              (std::vector<std::string>{"", R"([{"kind":"fee","amount":"1.50"}])", "", "[]", ""}));
    EXPECT_EQ(csvColumnOf(activities, "amount"), (std::vector<std::string>{"3", "100", "7", "5", ""}));
    EXPECT_EQ(countOf(CsvExportDataset::activities), 5);

    // Holdings: a position, a balance, and a bare snapshot of 16 cells.
    const auto holdings = rowsOf(CsvExportDataset::holdings);
    // The header, two rows from snap-1 and one from snap-2. The count of 3 below therefore counts
    // written lines, not snapshots.
    ASSERT_EQ(holdings.size(), 4u);
    EXPECT_EQ(holdings[1], (CsvRow{"snap-1", "2024-03-05T00:00:00.000", "Alpha", "acc-a", "manual", "position", "AAPL",
                                   "Apple", "as-aapl", "10", "", "", "", "USD", "", ""}));
    EXPECT_EQ(holdings[2], (CsvRow{"snap-1", "2024-03-05T00:00:00.000", "Alpha", "acc-a", "manual", "cash", "", "", "",
                                   "", "", "", "", "USD", "12.5", "Cash"}));
    EXPECT_EQ(holdings[3], (CsvRow{"snap-2", "2024-03-06T00:00:00.000", "acc-gone", "acc-gone", "manual", "", "", "",
                                   "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(countOf(CsvExportDataset::holdings), 3);

    // Quotes name a soft-deleted asset; manual prices do not.
    const auto quotes = rowsOf(CsvExportDataset::quotes);
    EXPECT_EQ(csvColumnOf(quotes, "asset_symbol"), (std::vector<std::string>{"AAPL", "OLD", "usd/cny ", "USDCNYX"}));
    EXPECT_EQ(quotes[1][5], "189");
    EXPECT_EQ(quotes[1][8], "190.5");
    EXPECT_EQ(countOf(CsvExportDataset::quotes), 4);
    EXPECT_EQ(rowsOf(CsvExportDataset::manualPrices)[1],
              (CsvRow{"", "", "2024-03-01T00:00:00.000", "2", "USD", "manual", "2024-01-02T09:30:00.000"}));
    EXPECT_EQ(countOf(CsvExportDataset::manualPrices), 1);

    // Classifications: a soft-deleted assignment leaves one bare row.
    const auto classes = rowsOf(CsvExportDataset::classifications);
    // The header and one row for each of the three live assets: AAPL with Asia, the first pair
    // with its link deleted, and the second pair never assigned.
    EXPECT_EQ(classes.size(), 4u);
    EXPECT_EQ(csvColumnOf(classes, "category"), (std::vector<std::string>{"Asia", "", ""}));
    EXPECT_EQ(countOf(CsvExportDataset::classifications), 3);

    // FX: a trimmed pair is written, a seven-letter symbol is not, although its quote is counted.
    const auto fx = rowsOf(CsvExportDataset::fxRates);
    ASSERT_EQ(fx.size(), 2u);
    EXPECT_EQ(fx[1], (CsvRow{"usd/cny ", "Dollar in yuan", "as-fx1", "USD", "CNY", "2024-03-02T00:00:00.000", "7.1",
                             "ecb", "2024-01-02T09:30:00.000"}));
    // Both pair quotes are counted but just one is written, so the preview can announce more rows
    // than the file has.
    EXPECT_EQ(countOf(CsvExportDataset::fxRates), 2);
}

TEST_F(CsvExportServiceTest, TableDerivedDatasetsWriteTheirRowsAndCounts) {
    const auto income = rowsOf(CsvExportDataset::income);
    // The header and four rows: three dividends and one interest. The buy is not income.
    EXPECT_EQ(income.size(), 5u);
    EXPECT_EQ(countOf(CsvExportDataset::income), 4);
    // Searched by type because this test does not depend on the order of the income rows.
    const auto interest = std::find_if(income.begin(), income.end(), [](const CsvRow& r) { return r[4] == "interest"; });
    ASSERT_NE(interest, income.end());
    EXPECT_EQ((*interest)[7], "0");  // an absent amount
    EXPECT_EQ((*interest)[2], "");

    auto bySource = rowsOf(CsvExportDataset::incomeBySource);
    // Sorts the data rows alone, leaving the header first, so the grouping can be compared
    // whatever order the groups come in.
    std::sort(bySource.begin() + 1, bySource.end());
    // AAPL's 10 is the sum of act-3 (7) and act-5 (3). The deleted asset's dividend falls under a
    // blank symbol, and interest without an amount still forms a group, with 0.
    EXPECT_EQ(bySource, (CsvRows{{"asset_symbol", "type", "currency", "amount"},
                                 {"", "dividend", "USD", "5"},
                                 {"", "interest", "USD", "0"},
                                 {"AAPL", "dividend", "USD", "10"}}));
    EXPECT_EQ(countOf(CsvExportDataset::incomeBySource), 3);

    const auto lots = rowsOf(CsvExportDataset::lots, march());
    EXPECT_EQ(lots[1], (CsvRow{"Alpha", "AAPL", "Apple", "USD", "2024-03-01T10:00:00.000", "5", "4", "500", "500"}));
    // lot-3 starts on 1 April and is left out of the rows, yet it is part of the count checked
    // next.
    EXPECT_EQ(csvColumnOf(lots, "acquired_at"),
              (std::vector<std::string>{"2024-03-01T10:00:00.000", "2024-03-31T23:59:59.000"}));
    EXPECT_EQ(countOf(CsvExportDataset::lots, march()), 3);  // the count applies only the start
}

// Exports the same activities both ways and derives the stream's bytes from the file's, so any
// difference beyond the two intended ones fails.
TEST_F(CsvExportServiceTest, WholeFileAndStreamedActivitiesDifferOnlyWhereTheyShould) {
    const auto file = await(service.exportFile(CsvExportDataset::activities, {}, true));
    EXPECT_EQ(file.fileName, "quenval-activities-20250110-160005.csv");
    EXPECT_EQ(file.mimeType, "text/csv; charset=utf-8");
    ASSERT_TRUE(file.bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(file.bytes.endsWith("\r\n"));
    EXPECT_TRUE(file.bytes.contains(",\" leading space\","));

    const auto streamed = csvStreamOf(service.activityCsvStream({}, true));
    ASSERT_FALSE(streamed.error);
    // The mark and the header are chunks of their own; the five activities fit into a single page.
    ASSERT_EQ(streamed.chunks.size(), 3u);  // mark, header, one page
    EXPECT_EQ(streamed.chunks[0], QByteArray("\xEF\xBB\xBF"));
    EXPECT_TRUE(streamed.chunks[1].startsWith("id,date,type,subtype,status,account,account_id,"));
    EXPECT_TRUE(streamed.chunks[1].endsWith("source_record_id\r\n"));
    EXPECT_TRUE(streamed.chunks[2].endsWith("\r\n"));
    EXPECT_TRUE(streamed.chunks[2].contains(", leading space,"));
    // Apart from the final break and the one unquoted cell, the bytes are the same.
    QByteArray expected = file.bytes + "\r\n";
    // Only act-1's note has an outer space, so this one replacement covers the whole quoting
    // difference. The comma on each side ties the match to a complete cell.
    expected.replace(",\" leading space\",", ", leading space,");
    EXPECT_EQ(streamed.joined(), expected);

    // Headers alone: no break in the file, one in the stream.
    const auto empty = CsvExportQuery{CsvDateWindow::ofDays(CivilDate{2030, 1, 1}, std::nullopt), false};
    const auto none = await(service.exportFile(CsvExportDataset::activities, empty, false));
    EXPECT_EQ(none.bytes.count("\r\n"), 0);
    // The stream ends its header with a break even when no rows follow; the file does not.
    EXPECT_EQ(csvStreamOf(service.activityCsvStream(empty.window, false)).joined(), none.bytes + "\r\n");
    EXPECT_EQ(countOf(CsvExportDataset::activities, empty), 0);
}

TEST_F(CsvExportServiceTest, StreamPagesByAThousandAndStopsWhenCancelled) {
    await(database->transaction([](db::Executor& ex) {
        // 1996 new rows and the five seeded live ones make 2001, one more than two full pages, so
        // the last page holds a single row.
        for (int i = 0; i < 1996; ++i) {
            // One minute apart from 1 January 2023, the last on 2 January at 09:15. They sort
            // before the seeded activities of 2024, so bulk-0 opens the first page.
            const DateTime when = DateTime::local(2023, 1, 1).addSeconds(i * 60);
            ex.insert(ActivityRecordsCompanion::insert("bulk-" + intText(i), "acc-a", "deposit", when, "USD",
                                                       when, when));
        }
    }));
    // 2001 rows: pages of 1000, 1000 and 1.
    const auto all = csvStreamOf(service.activityCsvStream({}, false));
    // The header and three pages; there is no mark because none was asked for.
    ASSERT_EQ(all.chunks.size(), 4u);
    EXPECT_EQ(all.chunks[1].count("\r\n"), 1000);
    EXPECT_EQ(all.chunks[3].count("\r\n"), 1);
    EXPECT_TRUE(all.chunks[1].startsWith("bulk-0,2023-01-01T00:00:00.000,"));

    CsvStreamCapture cut;
    // Declared before listening so that the chunk handler can cancel the very subscription it is
    // called through.
    Subscription sub;
    sub = service.activityCsvStream({}, false).listen([&](const QByteArray& c) {
        cut.chunks.push_back(c);
        // The second chunk is the first page, so the cancel comes from inside a delivery while two
        // more pages are still to be read.
        if (cut.chunks.size() == 2) sub.cancel();
    }, [&](std::exception_ptr e) { cut.error = e; }, [&] { cut.done = true; });
    // There is no completion to wait for after a cancel, so the test lets time pass and then
    // checks that no later page slipped through and that done was not called.
    db::testing::settle(400);
    EXPECT_EQ(cut.chunks.size(), 2u);
    EXPECT_FALSE(cut.done);
}

// The picked days bound instants by local midnights and day-valued points by their day, in any zone.
class CsvExportWindowTest : public CsvExportServiceTest, public ::testing::WithParamInterface<const char*> {};

// Runs once for each zone listed at the end. Activities are bounded by local midnights, while
// valuations and kernel points belong to a calendar day; both must agree on what March contains.
TEST_P(CsvExportWindowTest, EndDayIsWholeAndDayValuedPointsKeepTheirDay) {
    // Takes over from the fixture's Shanghai zone after seeding. In Los Angeles the window also
    // crosses the March clock change, so it lasts 743 hours and not 744; adding fixed 24-hour days
    // would miss its end.
    testing::ScopedTimeZone zone(GetParam());
    // Rows written under this zone: the end day's late evening and the next day's first second.
    await(database->transaction([](db::Executor& ex) {
        // The seeded rows were placed by Shanghai time and would land on other days here: act-4,
        // midnight on 1 April there, is 09:00 on 31 March in Los Angeles and would count as March.
        // Accounts and assets stay, for the names.
        ex.execute("DELETE FROM activity_records");
        ex.execute("DELETE FROM lot_records");
        const auto activity = [&](const char* id, DateTime when) {
            ex.insert(ActivityRecordsCompanion::insert(id, "acc-a", "dividend", when, "USD", when, when));
        };
        // Two pairs, each one second apart across a limit: before and first around the start of
        // March, last and after around its end.
        activity("before", DateTime::local(2024, 2, 29, 23, 59, 59));
        activity("first", DateTime::local(2024, 3, 1));
        activity("last", DateTime::local(2024, 3, 31, 23, 59, 59));
        activity("after", DateTime::local(2024, 4, 1));
        const DateTime t = DateTime::local(2024, 1, 1);
        // Days 0 and 32 rely on the date rolling over into the neighbouring month, which lets one
        // number place a point just outside the window.
        const auto valuation = [&](const char* id, int day) {
            auto v = DailyAccountValuationRecordsCompanion::insert(
                id, "acc-a", DateTime::local(2024, 3, day), "USD", "USD", Decimal(1), Decimal(day), Decimal(0),
                Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0),
                Decimal(0), Decimal(0), Decimal(0), "complete", "complete", Decimal(0), Decimal(0), "none", t, t);
            ex.insert(v);
        };
        valuation("v-0", 0);   // 29 February
        valuation("v-1", 1);
        valuation("v-31", 31);
        valuation("v-32", 32);  // 1 April
    }));
    const auto query = march();
    EXPECT_EQ(csvColumnOf(rowsOf(CsvExportDataset::activities, query), "id"), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(countOf(CsvExportDataset::activities, query), 2);
    EXPECT_EQ(csvColumnOf(rowsOf(CsvExportDataset::income, query), "date"),
              (std::vector<std::string>{"2024-03-01T00:00:00.000", "2024-03-31T23:59:59.000"}));
    EXPECT_EQ(countOf(CsvExportDataset::income, query), 2);
    const auto streamed = csvStreamOf(service.activityCsvStream(query.window, false)).joined();
    // The leading line break ties each id to the start of a row, so the same word elsewhere in the
    // text cannot satisfy the check.
    EXPECT_TRUE(streamed.contains("\r\nfirst,") && streamed.contains("\r\nlast,"));
    EXPECT_FALSE(streamed.contains("before,") || streamed.contains("after,"));
    // Rows follow the window, while the count of 4 below includes the two neighbours outside it.
    EXPECT_EQ(csvColumnOf(rowsOf(CsvExportDataset::assetValuations, query), "date"),
              (std::vector<std::string>{"2024-03-01T00:00:00.000", "2024-03-31T00:00:00.000"}));
    EXPECT_EQ(countOf(CsvExportDataset::assetValuations, query), 4);  // the whole table

    // Kernel days: the first and last day of the window are in, their neighbours out.
    KernelResult::Parts parts;
    // Differs from the USD used by the seeded account, so EUR in the history rows must come from
    // the kernel result and not from a table.
    parts.facts.policy.baseCurrency = "EUR";
    // One valuation and one disposal for each of 29 February, 1 March, 31 March and 1 April.
    for (int day : {0, 1, 31, 32}) {
        DailyValuation p;
        p.scopeId = "@scope";
        p.date = LocalDate::fromYmd(2024, 3, day);
        p.totalValue = p.totalValueBase = Decimal(day);
        parts.scopeSeries.points.push_back(p);
        LotDisposal d;
        d.accountId = "acc-a";
        d.assetId = "as-aapl";
        d.date = p.date;
        d.currency = d.baseCurrency = "EUR";
        // Only the disposal of 1 March lacks known base proceeds, which makes it the row to look
        // for in the blank-cell checks.
        d.proceedsBaseKnown = day != 1;
        parts.disposals.push_back(d);
    }
    // The parts are moved into the result and must not be used afterwards.
    const auto kernel = std::make_shared<const KernelResult>(KernelResult(std::move(parts)));
    const auto history = rowsOf(CsvExportDataset::portfolioHistory, query, kernel);
    EXPECT_EQ(csvColumnOf(history, "date"), (std::vector<std::string>{"2024-03-01T00:00:00.000", "2024-03-31T00:00:00.000"}));
    EXPECT_EQ(history[2][1], "EUR");
    // The total was set to the day number, so 31 proves that the row carries the value of its own
    // day.
    EXPECT_EQ(history[2][2], "31");
    EXPECT_EQ(csvColumnOf(rowsOf(CsvExportDataset::netWorthHistory, query, kernel), "date"),
              csvColumnOf(history, "date"));
    const auto realized = rowsOf(CsvExportDataset::realizedGains, query, kernel);
    // Newest first, unlike the history, so 1 March is row 2 in the checks that follow.
    EXPECT_EQ(csvColumnOf(realized, "disposed_at"),
              (std::vector<std::string>{"2024-03-31T00:00:00.000", "2024-03-01T00:00:00.000"}));
    // Unknown is written as a blank, and a known zero as "0" in column 9, so a reader can tell
    // missing data from no money.
    EXPECT_EQ(realized[2][10], "");  // proceeds in base unknown
    EXPECT_EQ(realized[2][11], "");
    EXPECT_EQ(realized[2][9], "0");
    for (auto dataset : {CsvExportDataset::portfolioHistory, CsvExportDataset::netWorthHistory,
                         CsvExportDataset::realizedGains}) {
        EXPECT_EQ(countOf(dataset, query, kernel), 2) << toString(dataset);
        // Without a kernel the count is 0 and the rows are the header alone, not an error.
        EXPECT_EQ(countOf(dataset, query), 0) << toString(dataset);
        EXPECT_EQ(rowsOf(dataset, query).size(), 1u) << toString(dataset);
    }
}

// One zone behind UTC with a clock change in March and one ahead of UTC without any, so a day
// shifted in either direction shows up.
INSTANTIATE_TEST_SUITE_P(Zones, CsvExportWindowTest, ::testing::Values("America/Los_Angeles", "Asia/Tokyo"));

}  // namespace
}  // namespace qv
