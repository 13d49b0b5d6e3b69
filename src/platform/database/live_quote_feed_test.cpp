/*
 * Tests that listeners on one database share a single watched query and that separate databases
 * stay separate. The fixture observes the SQL statements and counts those that read the quote
 * list, so a test can tell a shared result from a second read. Rows are also compared by shared
 * storage, not just by content. Since the count covers the whole fixture, the expected numbers
 * build up through a test.
 */
#include "platform/database/live_quote_feed.h"

#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/tables/asset_records.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

// A database with one asset and its quotes, counting the reads of the whole quote list.
class LiveQuoteFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        database = db::testing::openDatabase(dir.file("feed.sqlite"));
        database
            ->run([&](db::Executor& ex) {
                ex.insert(AssetRecordsCompanion::insert("a", "AAA", "AAA", "USD", day, day));
                // Existence checks, counts and the rowid lookup also name the quote table but do
                // not load the list, so they are filtered out. What remains counts as one list
                // read.
                ex.observeStatements([this](std::string_view sql) {
                    if (sql.starts_with("SELECT") && !sql.starts_with("SELECT 1 ") &&
                        !sql.starts_with("SELECT count(") &&
                        !sql.starts_with("SELECT max(rowid)") &&  // the size a list read looks up first
                        sql.find("FROM quote_records") != std::string_view::npos)
                        ++listReads;
                });
            })
            .waitForFinished();
        addQuote("q1", 0);
        // A late notice of the first insert would otherwise cause an extra read and spoil the
        // counts, so the counter is reset only after this pause.
        db::testing::settle(50);  // the change notices of these writes, before anyone watches
        listReads = 0;
    }
    void TearDown() override {
        // The observer captures the fixture and counts into listReads, which is destroyed before
        // database, so it is removed first.
        database->run([](db::Executor& ex) { ex.observeStatements({}); }).waitForFinished();
    }
    // The offset sets the order of the rows: 0 is 10 May 2024, 1 is 11 May, and so on.
    void addQuote(const std::string& id, int days) {
        const DateTime on = day.addCalendarDays(days);
        database
            ->run([&](db::Executor& ex) {
                ex.insert(QuoteRecordsCompanion::insert(id, "a", on, Decimal("1.5"), "USD", on));
            })
            .waitForFinished();
    }

    testing::TempDir dir;
    const DateTime day = DateTime::utc(2024, 5, 10);
    std::shared_ptr<db::AppDatabase> database;
    // Atomic because statements are observed where the database runs them, while the test reads
    // the count on its own thread.
    std::atomic<int> listReads = 0;
};

TEST_F(LiveQuoteFeedTest, ListenersShareOneReadPerChangeAndALateListenerGetsTheRowsAtOnce) {
    QuoteRows first;
    QuoteRows second;
    int secondEvents = 0;
    // Each call makes a new stream object, but both reach the same feed because they name the same
    // database.
    auto sub1 = liveQuoteStream(database).listen([&](const QuoteRows& rows) { first = rows; });
    auto sub2 = liveQuoteStream(database).listen([&](const QuoteRows& rows) {
        second = rows;
        ++secondEvents;
    });
    ASSERT_TRUE(db::testing::waitUntil([&] { return first.size() == 1 && second.size() == 1; }));
    EXPECT_TRUE(first.sharesRowsWith(second));
    EXPECT_EQ(listReads, 1);

    // Joining later: the rows already read, inside listen, without another read.
    QuoteRows late;
    auto sub3 = liveQuoteStream(database).listen([&](const QuoteRows& rows) { late = rows; });
    // Checked without waiting: listen hands over the last outcome before it returns.
    EXPECT_TRUE(late.sharesRowsWith(first));

    addQuote("q2", 1);
    ASSERT_TRUE(db::testing::waitUntil([&] { return first.size() == 2 && second.size() == 2 && late.size() == 2; }));
    EXPECT_TRUE(first.sharesRowsWith(second));
    EXPECT_TRUE(first.sharesRowsWith(late));
    // q2 is dated 11 May and q1 10 May, so q2 comes first.
    EXPECT_EQ(first.front().id(), "q2");  // newest day first
    // One read at the start and one for q2, although three listeners received the rows.
    EXPECT_EQ(listReads, 2);
    // One event for the first rows and one for q2; the third listener's joining sent nothing to
    // the second.
    EXPECT_EQ(secondEvents, 2);

    // A cancelled listener hears nothing more; the others still follow the table.
    sub2.cancel();
    addQuote("q3", 2);
    ASSERT_TRUE(db::testing::waitUntil([&] { return first.size() == 3 && late.size() == 3; }));
    // Gives a wrongly delivered event time to arrive before its absence is checked.
    db::testing::settle();
    // Still q1 and q2, while the remaining listeners have three rows.
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(listReads, 3);

    // With nobody listening the watch ends; the next listener reads the table again.
    sub1.cancel();
    // With the last subscription gone, nothing holds the feed and its watch ends with it. The
    // count therefore stays at 3 when q4 is written.
    sub3.cancel();
    addQuote("q4", 3);
    db::testing::settle();
    EXPECT_EQ(listReads, 3);
    QuoteRows again;
    // A new feed is made and starts with a read of its own, the fourth, which finds all four
    // quotes.
    auto sub4 = liveQuoteStream(database).listen([&](const QuoteRows& rows) { again = rows; });
    ASSERT_TRUE(db::testing::waitUntil([&] { return again.size() == 4; }));
    EXPECT_EQ(listReads, 4);
}

TEST_F(LiveQuoteFeedTest, EachDatabaseHasItsOwnRowsAndAFailingListenerKeepsItsFailureToItself) {
    testing::TempDir otherDir;
    auto other = db::testing::openDatabase(otherDir.file("other.sqlite"));
    QuoteRows fromOther;
    // An empty list looks the same before and after delivery, so a flag tells that the event came.
    bool otherDone = false;
    auto subOther = liveQuoteStream(other).listen([&](const QuoteRows& rows) {
        fromOther = rows;
        otherDone = true;
    });

    std::exception_ptr failure;
    // The exception thrown for the rows goes to this listener's own error function. It joined
    // before the plain listener below, which must still receive its row.
    auto throwing = liveQuoteStream(database).listen([](const QuoteRows&) { throw std::runtime_error("listener"); },
                                                     [&](std::exception_ptr e) { failure = e; });
    QuoteRows rows;
    auto sub = liveQuoteStream(database).listen([&](const QuoteRows& r) { rows = r; });
    ASSERT_TRUE(db::testing::waitUntil([&] { return otherDone && rows.size() == 1 && failure != nullptr; }));
    EXPECT_TRUE(fromOther.empty());
    EXPECT_FALSE(rows.sharesRowsWith(fromOther));
}

}  // namespace
}  // namespace qv
