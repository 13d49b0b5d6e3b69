#include "core/database/daos/quote_dao.h"

#include "core/database/database_error.h"
#include "core/database/tables/asset_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;

constexpr std::int64_t kDay = 86400;

DateTime day(std::int64_t n) {
    return DateTime::fromUnixSeconds(n * kDay, true);
}

QuoteRecordsCompanion quote(const std::string& id, const std::string& asset, std::int64_t d,
                            const std::string& source = "manual", const char* close = "1") {
    QuoteRecordsCompanion c = QuoteRecordsCompanion::insert(id, asset, day(d), Decimal::fromText(close), "USD", day(0));
    c.source = source;
    return c;
}

using testing::idsOf;

struct QuoteDaoTest : testing::DatabaseTest {
    QuoteDaoTest() : DatabaseTest("quotes.sqlite") {
        exec([](Executor& ex) {
            for (const char* id : {"a", "b", "c"})
                ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", day(0), day(0)));
        });
    }

    QuoteDao dao{*db};
};

TEST_F(QuoteDaoTest, ReadsByAssetDayAndSource) {
    exec([&](Executor& ex) {
        dao.upsertAll(ex, {quote("a3", "a", 3), quote("a1", "a", 1), quote("a5y", "a", 5, "yahoo"),
                           quote("a5m", "a", 5, "manual"), quote("b2", "b", 2), quote("gone", "a", 7)});
        EXPECT_EQ(dao.softDeleteById(ex, "gone", day(9)), 1);
        EXPECT_EQ(dao.softDeleteById(ex, "nobody", day(9)), 0);
    });
    EXPECT_EQ(idsOf(run([&](Executor& ex) { return dao.getForAsset(ex, "a"); }))[0], "a1");
    EXPECT_EQ(run([&](Executor& ex) { return dao.getForAsset(ex, "a"); }).size(), 4u);
    const auto all = run([&](Executor& ex) { return dao.getAll(ex); });
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().day.toUtc(), day(5));
    EXPECT_EQ(all.back().id, "a1");

    // Exactly on the date counts; the newest qualifying day wins whatever its source.
    const auto onDay = run([&](Executor& ex) { return dao.latestForAssetBefore(ex, "a", day(3)); });
    ASSERT_TRUE(onDay);
    EXPECT_EQ(onDay->id, "a3");
    const auto newest = run([&](Executor& ex) { return dao.latestForAssetBefore(ex, "a", day(100)); });
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->day.toUtc(), day(5));
    EXPECT_FALSE(run([&](Executor& ex) { return dao.latestForAssetBefore(ex, "a", day(0)); }));

    EXPECT_FALSE(run([&](Executor& ex) { return dao.findByAssetDaySource(ex, "a", day(7), "manual"); }));
    EXPECT_TRUE(run([&](Executor& ex) { return dao.findByAssetDaySource(ex, "a", day(7), "manual", true); }));
    EXPECT_EQ(run([&](Executor& ex) { return dao.findByAssetDaySource(ex, "a", day(5), "yahoo"); })->id, "a5y");

    const auto bounds = run([&](Executor& ex) { return dao.boundsForAsset(ex, "a", "manual"); });
    EXPECT_EQ(bounds.max->toUtc(), day(5));  // the deleted day 7 does not count
    EXPECT_EQ(bounds.min->toUtc(), day(1));
    EXPECT_EQ(run([&](Executor& ex) { return dao.boundsForAsset(ex, "c", "manual"); }), QuoteDateBounds{});
}

TEST_F(QuoteDaoTest, GetForAssetsOrdersAcrossChunksAndRunsNoStatementForNoIds) {
    exec([&](Executor& ex) { dao.upsertAll(ex, {quote("b2", "b", 2), quote("a3", "a", 3), quote("a1", "a", 1)}); });
    // More ids than one statement takes: "b" lands in the first chunk, "a" in the last.
    std::vector<std::string> ids{"b"};
    for (int i = 0; i < 900; ++i) ids.push_back("none-" + intText(i));
    ids.push_back("a");
    ids.push_back("b");
    const auto [rows, statements, emptyStatements] = run([&](Executor& ex) {
        int n = 0;
        ex.observeStatements([&](std::string_view) { ++n; });
        const auto none = dao.getForAssets(ex, {});
        EXPECT_TRUE(none.empty());
        const int afterEmpty = n;
        auto found = dao.getForAssets(ex, ids);
        ex.observeStatements({});
        return std::tuple(found, n - afterEmpty, afterEmpty);
    });
    EXPECT_EQ(emptyStatements, 0);
    EXPECT_EQ(statements, 3);
    EXPECT_EQ(idsOf(rows), (std::vector<std::string>{"a1", "a3", "b2"}));
}

TEST_F(QuoteDaoTest, PagesOfAHundredNewestFirst) {
    std::vector<QuoteRecordsCompanion> rows;
    for (int d = 1; d <= 150; ++d) rows.push_back(quote("q" + intText(d), "a", d));
    exec([&](Executor& ex) { dao.upsertAll(ex, rows); });
    const auto first = run([&](Executor& ex) { return dao.getPage(ex, 0); });
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first.front().id, "q150");
    EXPECT_EQ(first.back().id, "q51");
    const auto second = run([&](Executor& ex) { return dao.getPage(ex, 100); });
    ASSERT_EQ(second.size(), 50u);
    EXPECT_EQ(second.back().id, "q1");
    EXPECT_TRUE(run([&](Executor& ex) { return dao.getPage(ex, 200); }).empty());
}

TEST_F(QuoteDaoTest, WritesLogAndFailAsOneBatch) {
    exec([&](Executor& ex) {
        dao.upsert(ex, quote("q1", "a", 1, "manual", "1.50"));
        QuoteRecordsCompanion change;
        change.id = std::string("q1");
        change.assetId = std::string("a");
        change.day = day(1);
        change.source = std::string("manual");
        change.close = Decimal::fromText("2");
        dao.upsert(ex, change);  // an update keeps the columns it does not carry
        dao.upsertAll(ex, {});
    });
    const auto q = *run([&](Executor& ex) { return dao.findByAssetDaySource(ex, "a", day(1), "manual"); });
    EXPECT_EQ(q.close, Decimal::fromText("2"));
    EXPECT_EQ(q.currency, "USD");
    const auto lines = log->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("info: 保存行情 | asset=a | day=1970-01-02") &&
                                       l.ends_with(" | source=manual");
                            }),
              2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("批量") != l.npos; }),
              0);

    // The same asset, day and source under another id breaks the unique index: nothing of the batch stays.
    auto failed = db->transaction([&](Executor& ex) {
        dao.upsertAll(ex, {quote("q2", "a", 2), quote("q3", "a", 1, "manual")});
    });
    EXPECT_THROW(failed.waitForFinished(), SqliteException);
    EXPECT_EQ(run([&](Executor& ex) { return dao.getAll(ex); }).size(), 1u);

    QuoteRecordsCompanion noSource;
    noSource.id = std::string("q9");
    noSource.assetId = std::string("a");
    noSource.day = day(9);
    EXPECT_THROW(db->transaction([&](Executor& ex) { dao.upsert(ex, noSource); }).waitForFinished(),
                 InvalidDataException);
}

TEST_F(QuoteDaoTest, DeleteForAssetDayExceptSourceRemovesOtherSourcesOutright) {
    exec([&](Executor& ex) {
        dao.upsertAll(ex, {quote("m", "a", 4, "manual"), quote("y", "a", 4, "yahoo"), quote("s", "a", 4, "stooq"),
                           quote("other-day", "a", 5, "yahoo"), quote("other-asset", "b", 4, "yahoo")});
        dao.softDeleteById(ex, "s", day(9));
    });
    EXPECT_EQ(run([&](Executor& ex) { return dao.deleteForAssetDayExceptSource(ex, "a", day(4), "manual"); }), 2);
    auto left = idsOf(run([](Executor& ex) { return ex.selectRows<QuoteRecord>(); }));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"m", "other-asset", "other-day"}));
}

TEST_F(QuoteDaoTest, GetAllOrdersNewestDayFirstWithTiesInTableOrder) {
    // Days out of order, many quotes a day across assets and sources, and deleted rows in between.
    std::vector<QuoteRecordsCompanion> rows;
    const char* assets[] = {"a", "b", "c"};
    const char* sources[] = {"manual", "yahoo"};
    for (int i = 0; i < 240; ++i) {
        const int d = (i * 37) % 11;
        rows.push_back(quote("q" + intText(i), assets[i % 3], d + 100 * (i / 66), sources[(i / 3) % 2],
                             i % 7 ? "1.25" : "-3"));
    }
    std::vector<QuoteRecordsCompanion> unique;  // one row per asset, day and source
    for (const auto& r : rows)
        if (std::none_of(unique.begin(), unique.end(), [&](const QuoteRecordsCompanion& u) {
                return u.assetId == r.assetId && u.day == r.day && u.source == r.source;
            }))
            unique.push_back(r);
    ASSERT_GT(unique.size(), 40u);
    exec([&](Executor& ex) {
        dao.upsertAll(ex, unique);
        for (std::size_t i = 0; i < unique.size(); i += 9) dao.softDeleteById(ex, unique[i].id.value(), day(500));
    });
    const auto [all, expected] = run([&](Executor& ex) {
        std::vector<std::string> ids;
        for (const auto& r :
             ex.select("SELECT id FROM quote_records WHERE deleted_at IS NULL ORDER BY day DESC, rowid"))
            ids.push_back(r.at(0).text());
        return std::pair(dao.getAll(ex), ids);
    });
    EXPECT_EQ(idsOf(all), expected);
    EXPECT_EQ(all.size(), unique.size() - (unique.size() + 8) / 9);
    // The shared list holds the same rows in the same order.
    EXPECT_EQ(run([&](Executor& ex) { return dao.getAllRows(ex); }).records(), all);
    // Every row comes back whole, not only in its place.
    const auto one = std::find_if(all.begin(), all.end(), [](const QuoteRecord& q) { return q.id == "q7"; });
    ASSERT_NE(one, all.end());
    EXPECT_EQ(one->close, Decimal::fromText("-3"));
    EXPECT_EQ(one->assetId, "b");
    EXPECT_EQ(one->currency, "USD");
}

// A new day's quotes go in front of the kept list, which the new list shares, also in front of a list
// made so; every list read equals a whole read of the table, through other changes after them too.
TEST_F(QuoteDaoTest, LiveRowsPutANewDaysQuotesInFrontAndEachListIsAWholeRead) {
    const char* assets[] = {"a", "b", "c"};
    std::vector<QuoteRecordsCompanion> rows;
    for (int i = 0; i < 60; ++i)
        rows.push_back(quote("q" + intText(i), assets[i % 3], i % 20, i % 2 ? "manual" : "yahoo"));
    exec([&](Executor& ex) { dao.upsertAll(ex, rows); });
    LiveQuoteRows live;
    std::vector<QuoteRows> lists;
    std::vector<std::vector<QuoteRecord>> read;
    auto step = [&](const char* what, std::function<void(Executor&)> write) {
        SCOPED_TRACE(what);
        exec(write);
        // Read outside a transaction, as a watched query reads: one inside reads the whole table.
        const auto [list, whole] =
            db->run([&](Executor& ex) { return std::pair(live.read(ex), dao.getAll(ex)); }).result();
        EXPECT_EQ(list.records(), whole);
        for (std::size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list.keyText(list[i].assetKey()), whole[i].assetId) << i;
        lists.push_back(list);
        read.push_back(whole);
    };
    step("the first read", [](Executor&) {});
    step("a new day", [&](Executor& ex) { dao.upsert(ex, quote("n1", "a", 30)); });
    step("another", [&](Executor& ex) { dao.upsertAll(ex, {quote("b|31", "b", 31), quote("n3", "c", 31, "yahoo")}); });
    step("and another", [&](Executor& ex) { dao.upsert(ex, quote("n4", "a", 32, "manual", "2.5")); });
    step("a kept row changed", [&](Executor& ex) { dao.upsert(ex, quote("q5", "c", 5, "yahoo", "9")); });
    step("a new day again", [&](Executor& ex) { dao.upsert(ex, quote("n5", "b", 33)); });
    step("a row put in front dropped", [&](Executor& ex) { dao.softDeleteById(ex, "n4", day(40)); });
    step("a row of a day in front", [&](Executor& ex) { dao.upsert(ex, quote("n6", "c", 33)); });
    // The lists read before are as they were.
    for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(lists[i].records(), read[i]) << i;
}

// The shared list built straight from the statement holds every column as the row type reads it: ids of
// any form, decimals beyond 64 bits, optional columns in a few rows, decimals SQLite keeps as numbers.
TEST_F(QuoteDaoTest, GetAllRowsReadsEveryColumnAsTheRowTypeDoes) {
    exec([&](Executor& ex) {
        std::vector<QuoteRecordsCompanion> rows{
            quote("3c501a0a-3a3c-52ff-8ede-de1e8dab3b06", "a", 1, "manual", "187.25"),
            quote("3C501A0A-3A3C-52FF-8EDE-DE1E8DAB3B06", "a", 2, "yahoo", "0.000000000000000000000000001"),
            quote("a|2024-03-05", "b", 2, "manual", "-1234567890123456789012345678901234567890.5"),
            quote("", "c", 3, "", "1e3"),
        };
        rows[1].open = Decimal("186.5");
        rows[1].volume = Decimal("340282366920938463463374607431768211457");
        rows[2].isAdjusted = true;
        rows[2].adjustmentNote = std::string("split 2:1");
        rows[3].updatedAt = DateTime::utc(2024, 3, 5, 6, 7, 8);
        dao.upsertAll(ex, rows);
        // Stored by another client: decimals as numbers.
        ex.execute("UPDATE quote_records SET close = 42, low = 7.5 WHERE id = ''", {}, {});
    });
    const auto [records, rows] = run([&](Executor& ex) { return std::pair(dao.getAll(ex), dao.getAllRows(ex)); });
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(rows.records(), records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].id);
        EXPECT_EQ(rows[i].id(), records[i].id);
        EXPECT_EQ(rows[i].close().toString(), records[i].close.toString());
        EXPECT_EQ(rows[i].day(), records[i].day);
    }
}

// Rows for reads in parts: ids of every form, assets and sources that only some stretches of rowids
// hold, optional columns set only near the start or only near the end, soft-deleted rows, and days
// shared across stretches (their table order must hold).
std::vector<QuoteRecordsCompanion> rowsReadInParts() {
    std::vector<QuoteRecordsCompanion> rows;
    const char* assets[] = {"a", "b", "c"};
    for (int i = 0; i < 240; ++i) {
        std::string id = i % 3 == 0   ? "3c501a0a-3a3c-52ff-8ede-de1e8dab" + std::string(4 - intText(i).size(), '0') + intText(i)
                         : i % 3 == 1 ? std::string(assets[i % 3]) + "|d" + intText(i)
                                      : "Q-" + intText(i);
        // Day i % 34 comes back every 34 rows, each time of another asset or source.
        QuoteRecordsCompanion q = quote(id, i < 200 ? assets[(i / 34) % 3] : "late-" + intText(i % 4), i % 34,
                                        i < 200 && i / 34 >= 3 ? "yahoo" : "manual",
                                        i % 5 ? "1.5" : "-0.000000000000000000001");
        if (i < 20) q.open = Decimal::fromText(intText(i) + ".25");
        if (i > 220) q.volume = Decimal("340282366920938463463374607431768211457");
        if (i % 50 == 7) q.adjustmentNote = std::string("split ") + intText(i);
        if (i > 230) q.updatedAt = DateTime::utc(2024, 3, 5, 6, 7, i - 230);
        rows.push_back(std::move(q));
    }
    return rows;
}

// Read in stretches side by side (on connections of their own, also of an encrypted file), the list
// and its rowids are those of one read of the table, for any count of stretches, also with rows deleted
// (also every row of a stretch) and inside a transaction, where it is read in one.
TEST(QuoteRowsInPartsTest, ReadsWhatOneReadReads) {
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>(std::string(64, 'b'))}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        qv::testing::TempDir dir;
        auto db = openDatabase(dir.file("parts.sqlite"), key);
        QuoteDao dao(*db);
        db->transaction([&](Executor& ex) {
              for (const char* id : {"a", "b", "c", "late-0", "late-1", "late-2", "late-3"})
                  ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", day(0), day(0)));
              const auto rows = rowsReadInParts();
              dao.upsertAll(ex, rows);
              for (std::size_t i = 0; i < rows.size(); i += 11) dao.softDeleteById(ex, rows[i].id.value(), day(50));
              // A run longer than some stretches: a stretch of rows none of which is read.
              for (std::size_t i = 100; i < 150; ++i) dao.softDeleteById(ex, rows[i].id.value(), day(50));
          }).waitForFinished();
        std::vector<QuoteRecord> records;
        // With few rowids unused, then with most of them unused: the room is made for the rows counted.
        for (const bool sparse : {false, true}) {
            SCOPED_TRACE(sparse ? "most rowids unused" : "few rowids unused");
            if (sparse) {
                db->transaction([&](Executor& ex) {
                      return ex.deleteWhere<QuoteRecordsTable>("rowid > ? AND rowid < ?", {std::int64_t{60}, std::int64_t{220}});
                  }).waitForFinished();
            }
            std::vector<std::int64_t> wholeRowids;
            QuoteRows whole;
            std::tie(whole, records) = db->run([&](Executor& ex) {
                                             return std::pair(liveQuoteRowsInParts(ex, 1, &wholeRowids), dao.getAll(ex));
                                         }).result();
            ASSERT_EQ(whole.records(), records);
            ASSERT_LT(records.size(), sparse ? 100u : 240u);  // of 240 rowids
            for (const std::size_t parts : {2u, 3u, 4u, 7u, 300u}) {
                SCOPED_TRACE(parts);
                std::vector<std::int64_t> rowids;
                const QuoteRows list =
                    db->run([&](Executor& ex) { return liveQuoteRowsInParts(ex, parts, &rowids); }).result();
                EXPECT_EQ(list.records(), records);
                EXPECT_EQ(rowids, wholeRowids);
                for (std::size_t i = 0; i < list.size(); ++i) {
                    ASSERT_EQ(list.keyText(list[i].assetKey()), records[i].assetId) << i;
                    ASSERT_EQ(list[i].close().toString(), records[i].close.toString()) << i;
                }
            }
        }
        const QuoteRows inTransaction =
            db->transaction([&](Executor& ex) { return liveQuoteRowsInParts(ex, 4); }).result();
        EXPECT_EQ(inTransaction.records(), records);
    }
}

TEST_F(QuoteDaoTest, WatchAllEmitsAfterCommits) {
    std::vector<std::size_t> sizes;
    auto handle = dao.watchAll([&](const std::vector<QuoteRecord>& rows) { sizes.push_back(rows.size()); });
    ASSERT_TRUE(testing::waitUntil([&] { return sizes.size() == 1; }));
    exec([&](Executor& ex) { dao.upsert(ex, quote("q1", "a", 1)); });
    ASSERT_TRUE(testing::waitUntil([&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace qv::db
