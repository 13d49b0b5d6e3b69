/*
 * Checks CSV splitting, the preview's verdicts and the commit's writes against a real database
 * file in a temporary directory. Most cases pass text through preview, hand the rows to commit and
 * then read the quote and change log tables back. The fixture supplies four assets, a fixed clock
 * and time zone, and a counter for conflict rebuilds. Some cases alter previewed rows before the
 * commit to reach paths that a preview would have closed.
 */
#include "features/quotes/data/quote_import_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/market_asset_request.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using S = QuoteImportStatus;

// Besides plain cells, the table covers a trailing comma, which gives a last empty cell, quotes
// that start in the middle of a cell, and a quote that stays open until the line ends.
TEST(SplitCsvLine, QuotesAndCommas) {
    const struct {
        const char* line;
        std::vector<std::string> cells;
    } cases[] = {
        {"", {""}},
        {"a,b,", {"a", "b", ""}},
        {R"(AAPL,2024-01-31,"1,234.50")", {"AAPL", "2024-01-31", "1,234.50"}},
        {R"("say ""hi""",x)", {R"(say "hi")", "x"}},
        {R"(ab"c,d"e)", {"abc,de"}},
        {R"(a,"open, to the end)", {"a", "open, to the end"}},
        {" a , b ", {" a ", " b "}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCsvLine(c.line), c.cells) << c.line;
}

// Member order matters: the time zone is set before dates are made, and the directory, database
// and clock exist before the repository and service that use them. The constructor body runs after
// all of them and can therefore store assets.
class QuoteImportServiceTest : public ::testing::Test {
protected:
    QuoteImportServiceTest() {
        aapl = asset("AAPL", "USD");
        abcUsd = asset("ABC", "USD");
        // Two assets share the symbol ABC, so a line for it needs a currency to be matched.
        abcHkd = asset("ABC", "HKD");
        // Reached in the tests through its provider symbol instead of its own.
        moutai = asset("MOUTAI", "CNY", "600519.SS");
    }

    std::string asset(const char* symbol, const char* currency, std::optional<std::string> providerSymbol = {}) {
        AssetRequest r = testing::marketAssetRequest(symbol, symbol, currency);
        r.providerSymbol = providerSymbol;
        return await(repo.findOrCreate(r)).id;
    }
    // Includes soft-deleted rows, since there is no filter on them, in the order they were
    // inserted.
    std::vector<QuoteRecord> rows() {
        return await(database->run([](db::Executor& ex) { return ex.selectRows<QuoteRecord>("ORDER BY rowid"); }));
    }
    // Narrowed to manual quotes because creating assets may leave other entries in the same table.
    std::vector<SyncOutboxRecord> outbox() {
        return await(database->run([](db::Executor& ex) {
            return ex.selectRows<SyncOutboxRecord>("WHERE entity = 'manual_quote' ORDER BY rowid");
        }));
    }
    std::vector<QuoteImportRow> preview(const std::string& text) { return await(service.preview(text)); }
    int commit(const std::vector<QuoteImportRow>& r) { return await(service.commit(r)); }

    testing::ScopedTimeZone tz{"America/Los_Angeles"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("import.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    AssetRepository repo{*database, clock};
    int rebuilds = 0;
    // The callback counts on the database thread; the tests read the counter after awaiting the
    // commit.
    QuoteImportService service{database, clock, std::nullopt, [this](db::Executor&) { ++rebuilds; }};
    std::string aapl, abcUsd, abcHkd, moutai;
};

TEST_F(QuoteImportServiceTest, PreviewJudgesEveryDataLine) {
    // Mixes a byte order mark with CRLF, LF and lone CR breaks. Of the 13 lines, the header, the
    // blank line and the indented comment give no row, which leaves 10.
    const auto r = preview(
        "\xEF\xBB\xBFsymbol,date,close\r\n"
        "aapl ,2024-01-31,185.5\n"
        "\n"
        "  # a comment\r"
        "AAPL,2024-02-01,\"1,234.50\",usd,broker,extra\n"
        "AAPL,2024-01-31,0\n"
        "AAPL,31/01/2024,10\n"
        "AAPL,2024-01-31\n"
        "ABC,2024-01-31,10,HKD\n"
        "ABC,2024-01-31,10\n"
        "600519.ss,20240131,1700\n"
        "NOPE,2024-01-31,1\n"
        "AAPL,2024-01-31T09:30:00Z,2\n");
    // In file order. Rows 2 to 4 fail for a zero close, an unreadable date and a missing column;
    // row 6 fails because ABC without a currency is ambiguous.
    const struct {
        const char* symbol;
        S status;
        const char* currency;
        const char* source;
        const char* close;
        std::optional<std::string> assetId;
        std::optional<std::string> message;
    } want[] = {
        {"AAPL", S::create, "USD", "import", "185.5", aapl, std::nullopt},
        {"AAPL", S::create, "USD", "broker", "1234.50", aapl, std::nullopt},
        {"AAPL", S::invalid, "", "import", "0", std::nullopt, "日期或价格无效"},
        {"AAPL", S::invalid, "", "import", "10", std::nullopt, "日期或价格无效"},
        {"AAPL", S::invalid, "", "import", "0", std::nullopt, "至少需要 symbol,date,close 三列"},
        {"ABC", S::create, "HKD", "import", "10", abcHkd, std::nullopt},
        {"ABC", S::invalid, "", "import", "10", std::nullopt, "找不到匹配的资产"},
        {"600519.SS", S::create, "CNY", "import", "1700", moutai, std::nullopt},
        {"NOPE", S::invalid, "", "import", "1", std::nullopt, "找不到匹配的资产"},
        {"AAPL", S::create, "USD", "import", "2", aapl, std::nullopt},
    };
    // Stops here on a wrong count, before the loop could index past the end of the expected rows.
    ASSERT_EQ(r.size(), std::size(want));
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].symbol, want[i].symbol);
        EXPECT_EQ(r[i].status, want[i].status);
        EXPECT_EQ(r[i].currency, want[i].currency);
        EXPECT_EQ(r[i].source, want[i].source);
        EXPECT_EQ(r[i].close, Decimal(want[i].close));
        EXPECT_EQ(r[i].assetId, want[i].assetId);
        EXPECT_EQ(r[i].message, want[i].message);
    }
    // A bare date means local midnight, here 08:00 UTC. Row 9 is 09:30 UTC on the same date, hence
    // another key, and does not supersede row 0.
    EXPECT_EQ(r[0].day, DateTime::local(2024, 1, 31));
    EXPECT_EQ(r[2].day, DateTime::local(2024, 1, 31));
    EXPECT_EQ(r[3].day, DateTime::local(1970, 1, 1));
    EXPECT_EQ(r[7].day, DateTime::local(2024, 1, 31));
    EXPECT_EQ(r[9].day, DateTime::utc(2024, 1, 31, 9, 30));

    // Only the first line can be a header; no header means the first line is data.
    EXPECT_EQ(preview("\nsymbol,date,close\n")[0].message, "日期或价格无效");
    EXPECT_EQ(preview("AAPL,2024-01-31,185.5")[0].status, S::create);
    // An empty file and one holding nothing but a header both give no rows.
    EXPECT_TRUE(preview("").empty());
    EXPECT_TRUE(preview("symbol,date,close").empty());
    // Malformed UTF-8 is replaced, not fatal.
    EXPECT_EQ(preview("A\xFF\xFE,2024-01-31,1")[0].message, "找不到匹配的资产");
    // None of the previews above has written a quote.
    EXPECT_TRUE(rows().empty());
}

// Runs the same asset, day and source through create, skip and update. The unknown symbol in the
// first file is dropped by the commit and does not count.
TEST_F(QuoteImportServiceTest, CommitCreatesThenSkipsThenUpdatesAndRecordsManualQuotes) {
    auto first = preview("symbol,date,close\nAAPL,2024-01-31,185.5\nNOPE,2024-01-31,1\n");
    EXPECT_EQ(commit(first), 1);
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].assetId, aapl);
    EXPECT_EQ(stored[0].day, DateTime::local(2024, 1, 31));
    EXPECT_EQ(stored[0].close, Decimal("185.5"));
    EXPECT_EQ(stored[0].currency, "USD");
    EXPECT_EQ(stored[0].source, "import");
    EXPECT_EQ(stored[0].createdAt.microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].entityId, stored[0].id);
    EXPECT_EQ(rebuilds, 1);

    // An equal close finds the stored row and gives its id, but leaves nothing to write.
    const auto again = preview("AAPL,2024-01-31,185.5\n");
    EXPECT_EQ(again[0].status, S::skip);
    EXPECT_EQ(again[0].existingId, stored[0].id);
    EXPECT_EQ(commit(again), 0);
    EXPECT_EQ(rebuilds, 1);  // nothing written, nothing rebuilt

    const auto changed = preview("AAPL,2024-01-31,186\n");
    EXPECT_EQ(changed[0].status, S::update);
    EXPECT_EQ(commit(changed), 1);
    stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].close, Decimal("186"));
    // One entry from the create and one from the update; the skipped commit added none.
    EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(QuoteImportServiceTest, ADifferentCloseOfAnotherSourceOnTheSameDayIsAConflictWrittenAsItsOwnRow) {
    // The day already holds a close of 10 from "manual" before the import is previewed.
    await(repo.saveManualQuote(
        {aapl, Decimal("10"), std::nullopt, "USD", DateTime::local(2024, 1, 31), std::nullopt, "manual"}));
    // The first line has another source and close, so it conflicts. The second names the stored
    // key with an equal close, so it is skipped.
    const auto r = preview("AAPL,2024-01-31,11\nAAPL,2024-01-31,10,,manual\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, S::conflict);
    EXPECT_EQ(r[0].message, "同日已有 manual 的不同报价");
    EXPECT_EQ(r[0].currency, "");
    EXPECT_EQ(r[1].status, S::skip);
    EXPECT_EQ(commit(r), 1);
    const auto stored = rows();
    // The manual quote stays as the first row and the import is added after it.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].source, "import");
    EXPECT_EQ(stored[1].close, Decimal("11"));
    EXPECT_EQ(rebuilds, 1);

    // The application's service rebuilds the conflict table, which then lists that asset and day.
    ProviderContainer c({databaseStateProvider.overrideWithValue(database)});
    EXPECT_EQ(await(c.read(quoteImportServiceProvider)->commit(preview("AAPL,2024-01-31,12,,broker\n"))), 1);
    // The temporary service must live until its job ends, because the job uses it through this;
    // awaiting within the same expression guarantees that.
    const auto conflicts = await(QuoteReconciliationService(database, clock).list());
    // Needed before the loop, which would pass unnoticed on an empty list.
    ASSERT_FALSE(conflicts.empty());
    for (const auto& conflict : conflicts) EXPECT_EQ(conflict.assetId, aapl);
}

// The preview does not see the deleted row and says create without an id. The commit's own lookup
// does see it, reuses the id and clears the deletion mark.
TEST_F(QuoteImportServiceTest, ASoftDeletedDayReimportedComesBackUnderItsId) {
    EXPECT_EQ(commit(preview("AAPL,2024-01-31,185.5\n")), 1);
    const std::string id = rows()[0].id;
    await(repo.deleteManualQuote(id));
    const auto r = preview("AAPL,2024-01-31,190\n");
    ASSERT_EQ(r[0].status, S::create);
    EXPECT_EQ(commit(r), 1);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, id);
    EXPECT_EQ(stored[0].deletedAt, std::nullopt);
    EXPECT_EQ(stored[0].close, Decimal("190"));
}

// The same symbol, day and source twice used to fail the whole file with "UNIQUE constraint failed", and to
// succeed over a soft-deleted day: now the later line wins in both cases.
TEST_F(QuoteImportServiceTest, OfTwoLinesForTheSameDayAndSourceTheLaterWins) {
    const std::string file = "AAPL,2024-01-31,185.5\nAAPL,2024-02-01,7\nAAPL,2024-01-31,190,,import\n";
    struct Case {
        const char* name;
        bool deletedBefore;
    };
    for (const Case c : {Case{"new day", false}, Case{"soft-deleted day", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> oldId;
        if (c.deletedBefore) {
            ASSERT_EQ(commit(preview("AAPL,2024-01-31,100\n")), 1);
            oldId = rows()[0].id;
            await(repo.deleteManualQuote(*oldId));
        }
        const auto r = preview(file);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].status, S::skip);
        EXPECT_EQ(r[0].message, "被后面同一资产、日期和来源的行取代");
        EXPECT_EQ(r[1].status, S::create);
        EXPECT_EQ(r[2].status, S::create);
        // Three rows but two keys, because the first row was superseded.
        EXPECT_EQ(commit(r), 2);

        // Rows that did not pass through the preview: the commit writes the key once, with the later values.
        auto raw = r;
        // Turning the first row back into a create sends both duplicates to the commit. The keys
        // are stored by now while the rows carry no id, so the commit has to find the stored ids
        // itself.
        raw[0].status = S::create;
        raw[0].message.reset();
        // A close not used before shows that the value came from this commit and from the later
        // row.
        raw[2].close = Decimal("191");
        EXPECT_EQ(commit(raw), 2);

        std::map<std::string, QuoteRecord> byDay;
        for (const auto& q : rows())
            if (!q.deletedAt) byDay[q.day.dayKey()] = q;
        ASSERT_EQ(byDay.size(), 2u);
        EXPECT_EQ(byDay.at("2024-01-31").close, Decimal("191"));
        // The revived day must keep the id it had before it was deleted.
        if (oldId) {
            EXPECT_EQ(byDay.at("2024-01-31").id, *oldId);
        }
        // A real delete, not a soft one: the next case reads the first row of the table and
        // expects it to be its own.
        await(database->run([](db::Executor& ex) { ex.execute("DELETE FROM quote_records"); }));
    }
}

TEST_F(QuoteImportServiceTest, ACloseBeyondThePrecisionKeptAnywhereIsInvalid) {
    // 1e30 is accepted while 1e31 and a number of 10,000 nines are not. All three are positive
    // numbers, so it is the precision check that rejects the two.
    const auto r =
        preview("AAPL,2024-01-31,1e31\nAAPL,2024-02-01," + std::string(10'000, '9') + "\nAAPL,2024-02-02,1e30\n");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, S::invalid);
    EXPECT_EQ(r[0].message, "日期或价格无效");
    EXPECT_EQ(r[1].status, S::invalid);
    EXPECT_EQ(r[2].status, S::create);
}

// Separates the two failures: a failed write undoes the whole commit, a failed rebuild leaves the
// stored quotes alone.
TEST_F(QuoteImportServiceTest, AFailedCommitWritesNothingAndAFailedRebuildOnlyWarns) {
    auto good = preview("AAPL,2024-01-31,185.5\n");
    auto bad = good;
    bad[0].assetId = "no-such-asset";
    // Another day gives the bad row its own key, so it is written beside the good row instead of
    // replacing it.
    bad[0].day = DateTime::local(2024, 2, 1);
    good.push_back(bad[0]);
    // The user reads a plain message, not the database's SQL text.
    try {
        commit(good);
        // Without this the test would pass if no exception came.
        ADD_FAILURE() << "committed";
    } catch (const QuoteImportError& e) {
        EXPECT_STREQ(e.what(), "报价写入失败，未导入任何行");
    }
    // The valid first row is gone too, the change log is empty and the rebuild was never reached.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(rebuilds, 0);

    QuoteImportService failing{database, clock, std::nullopt, [](db::Executor&) { throw std::runtime_error("x"); }};
    EXPECT_EQ(await(failing.commit(preview("AAPL,2024-01-31,185.5\n"))), 1);
    EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace qv
