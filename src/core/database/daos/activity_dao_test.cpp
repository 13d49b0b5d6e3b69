/*
 * Checks ActivityDao against a real SQLite file: how it writes, orders, filters and watches
 * activities. The fixture stores two accounts first, and each test then writes through the dao and
 * compares what comes back with expected values or with SQLite's own ORDER BY. The later tests
 * hook a ReadBeside into the database, so that the first whole read of a 20,000-row ledger also
 * carries the read of the quote rows. Those tests depend on order: the hook is set before the
 * watch starts, and the quote list is read only after the ledger has been delivered or has failed.
 */
#include "core/database/daos/activity_dao.h"

#include "core/database/daos/quote_dao.h"
#include "core/database/database_error.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/account_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include "support/test_values.h"

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;

using test_values::at;

// Builds a deposit with only the required columns set. `date` and `created` are seconds, and
// `created` fills both created_at and updated_at, so a test can tell from updated_at whether a
// later call touched the row.
ActivityRecordsCompanion activity(const std::string& id, const std::string& account, std::int64_t date,
                                  std::int64_t created = 0) {
    return ActivityRecordsCompanion::insert(id, account, "DEPOSIT", at(date), "USD", at(created), at(created));
}

using testing::idsOf;

// Activities refer to accounts, and a row naming an unknown one is refused, so acc1 and acc2 have
// to exist before any test inserts an activity.
struct ActivityDaoTest : testing::DatabaseTest {
    ActivityDaoTest() : DatabaseTest("act.sqlite") {
        exec([](Executor& ex) {
            for (const char* id : {"acc1", "acc2"})
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", at(0), at(0)));
        });
    }

    // Assets qa and qb, 20,000 activities (ids `prefix` and a number) over `days` days and `kinds` kinds in
    // the two accounts, and `quotes` quotes whose i-th lies on day `dayOf(i)` and closes at `i` and `fraction`:
    // a ledger large enough to be read side by side and to carry the quote rows' read.
    void storeCarryingLedger(const std::string& prefix, int days, int kinds, int quotes,
                             const std::function<std::int64_t(int)>& dayOf, const std::string& fraction) {
        exec([&](Executor& ex) {
            for (const char* id : {"qa", "qb"}) ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", at(0), at(0)));
            std::vector<ActivityRecordsCompanion> rows;
            // The remainders make many ties on purpose. With 97 days and 5 kinds there are 485
            // pairs of date and creation time, so about 41 of the 20,000 rows share each pair.
            // Every third row, from i = 0 on, goes to acc2.
            for (int i = 0; i < 20'000; ++i)
                rows.push_back(activity(prefix + intText(i), i % 3 ? "acc1" : "acc2", 1000 + i % days, i % kinds));
            dao.insertAll(ex, rows);
            std::vector<QuoteRecordsCompanion> stored;
            // Odd quotes belong to qa and even ones to qb. With the fraction ".5", quote 3 is a qa
            // quote closing at 3.5, so each close tells which row it came from.
            for (int i = 0; i < quotes; ++i)
                stored.push_back(QuoteRecordsCompanion::insert("q" + intText(i), i % 2 ? "qa" : "qb", at(86400 * dayOf(i)),
                                                               Decimal::fromText(intText(i) + fraction), "USD", at(0)));
            QuoteDao(*db).upsertAll(ex, stored);
        });
    }

    // The dao keeps a reference to this clock, so the clock is declared first and outlives it. It
    // stands at noon, the time that NarrowUpdates expects in updated_at.
    qv::testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    ActivityDao dao{*db, clock};
};

// Moving an activity changes two accounts: the one it leaves and the one it joins. If only the new
// row's account were marked, acc1 would keep figures that still count a1.
TEST_F(ActivityDaoTest, AReplacedActivityThatMovedAccountMarksBothScopes) {
    exec([&](Executor& ex) { dao.insertAll(ex, {activity("a1", "acc1", 1000)}); });
    // The first insert has marked acc1 already. Without emptying the table here, acc1 would be
    // found at the end even if the replacing insert had marked only acc2.
    exec([](Executor& ex) { ex.execute("DELETE FROM projection_state_records"); });  // the pipeline consumed them
    ActivityRecordsCompanion moved = activity("a1", "acc2", 2000, 5);
    exec([&](Executor& ex) { dao.insertAll(ex, {moved}); });
    const auto scopes = run([](Executor& ex) {
        std::vector<std::string> out;
        for (const auto& r : ex.select("SELECT scope FROM projection_state_records ORDER BY scope"))
            out.push_back(r.at(0).toText());
        return out;
    });
    EXPECT_EQ(scopes, (std::vector<std::string>{"acc1", "acc2"}));
}

// The second insert of a1 leaves out notes, status and needsReview, and the stored row must lose
// all three old values instead of keeping them. The empty batch at the start must pass without an
// error.
TEST_F(ActivityDaoTest, InsertAllRewritesTheWholeRowAndIsAllOrNothing) {
    exec([&](Executor& ex) {
        dao.insertAll(ex, {});
        ActivityRecordsCompanion first = activity("a1", "acc1", 1000);
        first.notes = "old notes";
        first.status = "pending";
        first.needsReview = true;
        dao.insertAll(ex, {first});
        dao.insertAll(ex, {activity("a1", "acc1", 1000)});
    });
    const auto a = *run([&](Executor& ex) { return dao.getById(ex, "a1"); });
    EXPECT_EQ(a.notes, std::nullopt);
    EXPECT_EQ(a.status, "posted");  // the column default, as a replaced row would have it
    EXPECT_FALSE(a.needsReview);
    const auto lines = log->lines();
    // One line for each batch of one row, so the replacing insert is logged just like the first
    // one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: 批量保存活动 | 条数=1"), 2);

    // a2 is valid by itself and comes before the row that fails, so finding it afterwards would
    // mean that half a batch had been kept.
    auto failed = db->transaction([&](Executor& ex) {
        dao.insertAll(ex, {activity("a2", "acc1", 1), activity("a3", "no-such-account", 1)});
    });
    EXPECT_THROW(failed.waitForFinished(), SqliteException);
    EXPECT_FALSE(run([&](Executor& ex) { return dao.getById(ex, "a2"); }));
}

// Rows a and b share date 100 and differ only in creation time, 10 and 20, so their order shows
// the second sort key. They are inserted in another order than the expected one, which keeps table
// order from passing for sorting.
TEST_F(ActivityDaoTest, ReadsOrderAndLeaveOutDeletedRows) {
    exec([&](Executor& ex) {
        ActivityRecordsCompanion withAsset = activity("b", "acc1", 100, 20);
        dao.insertAll(ex, {activity("c", "acc2", 300, 1), withAsset, activity("a", "acc1", 100, 10),
                           activity("gone", "acc1", 50, 0)});
        ex.execute(
            "INSERT INTO asset_records (id, symbol, name, quote_currency, created_at, updated_at) "
            "VALUES ('x', 'X', 'X', 'USD', 0, 0)");
        // A companion with only assetId set updates that one column and leaves the dates and
        // accounts of b and c as they were.
        ActivityRecordsCompanion link;
        link.assetId = std::string("x");
        ex.update(link, "id IN ('b', 'c')");
        // The return value is the number of rows marked: 1 for a stored id, 0 for an unknown one,
        // which is no error.
        EXPECT_EQ(dao.softDeleteById(ex, "gone", at(9)), 1);
        EXPECT_EQ(dao.softDeleteById(ex, "nobody", at(9)), 0);
    });
    EXPECT_EQ(idsOf(run([&](Executor& ex) { return dao.getAll(ex); })), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(idsOf(run([&](Executor& ex) { return dao.getForAccount(ex, "acc1"); })),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(idsOf(run([&](Executor& ex) { return dao.getForAsset(ex, "x"); })), (std::vector<std::string>{"b", "c"}));
    // An id given twice yields one row, and the deleted one yields none. The result is sorted
    // before comparing because getByIds promises no order.
    auto byIds = idsOf(run([&](Executor& ex) { return dao.getByIds(ex, {"a", "a", "gone", "c"}); }));
    std::sort(byIds.begin(), byIds.end());
    EXPECT_EQ(byIds, (std::vector<std::string>{"a", "c"}));
    // The deleted row has date 50, so 100 shows that deleted activities don't count for the first
    // date.
    EXPECT_EQ(run([&](Executor& ex) { return dao.firstActivityDateOverall(ex); })->toUtc(), at(100));
    // Only x appears: activity a has no asset and so adds no entry to the map. The bounds come
    // from b at 100 and c at 300.
    const auto bounds = run([&](Executor& ex) { return dao.boundsByAsset(ex); });
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(bounds.at("x").max->toUtc(), at(300));
    EXPECT_EQ(bounds.at("x").min->toUtc(), at(100));
}

TEST_F(ActivityDaoTest, BothOrdersMatchSqliteWithTiesInTableOrder) {
    // Dates and creation times with many ties, inserted out of order, some deleted.
    std::vector<ActivityRecordsCompanion> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(activity("r" + intText(i), i % 2 ? "acc1" : "acc2", (i * 7919) % 13, (i * 31) % 4));
    // There are 13 dates and 4 creation times, so 52 pairs for 300 rows, and rows 52 apart tie on
    // both keys. Steps of 11 from 0 to 297 delete 28 rows, which leaves the 272 expected below.
    exec([&](Executor& ex) {
        dao.insertAll(ex, rows);
        for (int i = 0; i < 300; i += 11) dao.softDeleteById(ex, "r" + intText(i), at(9));
    });
    // Lets SQLite sort the same live rows, with rowid as the last key. The rowid stays ascending
    // even where both times descend, so newest first is not simply the reverse of oldest first.
    const auto sqliteOrder = [&](const char* order) {
        return run([&](Executor& ex) {
            std::vector<std::string> ids;
            for (const auto& r : ex.select(std::string("SELECT id FROM activity_records WHERE deleted_at IS NULL "
                                                       "ORDER BY ") +
                                           order))
                ids.push_back(r.at(0).text());
            return ids;
        });
    };
    const auto oldestFirst = idsOf(run([&](Executor& ex) { return dao.getAll(ex); }));
    EXPECT_EQ(oldestFirst.size(), 300u - 28u);
    EXPECT_EQ(oldestFirst, sqliteOrder("activity_date ASC, created_at ASC, rowid"));

    testing::settle();  // the notification of the writes above comes before the watch starts
    std::vector<std::vector<std::string>> watched;
    auto handle = dao.watchAll([&](const ActivityRows& r) { watched.push_back(idsOf(r.rows())); });
    ASSERT_TRUE(testing::waitUntil([&] { return watched.size() == 1; }));
    EXPECT_EQ(watched.front(), sqliteOrder("activity_date DESC, created_at DESC, rowid"));
}

// Read in stretches of rowids side by side, the newest-first list and its rowids are those of one read,
// for any count of stretches: ties of date and creation time across stretches keep table order, deleted
// rows stay out, optional columns come through; inside a transaction it is read in one.
TEST_F(ActivityDaoTest, ReadInPartsReadsWhatOneReadReads) {
    // Rows 92 apart tie on date and creation time: x1, x93, x185 and x277 all have date 1001 and
    // creation time 1, so a tie can reach across stretches. Notes sit on every seventh row and
    // quantities only on the last 49, so the stretches differ in which optional columns they
    // carry.
    exec([&](Executor& ex) {
        std::vector<ActivityRecordsCompanion> rows;
        for (int i = 0; i < 300; ++i) {
            ActivityRecordsCompanion a = activity("x" + intText(i), i % 3 ? "acc1" : "acc2", 1000 + i % 23, i % 4);
            if (i % 7 == 0) a.notes = std::string("note ") + intText(i);
            if (i > 250) a.quantity = Decimal::fromText("0.000000000000000000000001");
            rows.push_back(std::move(a));
        }
        dao.insertAll(ex, rows);
        for (int i = 0; i < 300; i += 13) ex.execute("UPDATE activity_records SET deleted_at = 5 WHERE id = ?", {"x" + intText(i)});
    });
    // The read in one part is the yardstick. It is first checked against SQLite's own order, so
    // that the comparisons below can't agree on a wrong list.
    std::vector<std::int64_t> wholeRowids;
    const auto whole = db->run([&](Executor& ex) { return liveActivitiesNewestFirstInParts(ex, 1, &wholeRowids); }).result();
    const auto expected = db->run([&](Executor& ex) {
                                std::vector<std::string> ids;
                                for (const auto& r : ex.select("SELECT id FROM activity_records WHERE deleted_at IS "
                                                               "NULL ORDER BY activity_date DESC, created_at DESC, rowid"))
                                    ids.push_back(r.at(0).text());
                                return ids;
                            }).result();
    ASSERT_EQ(idsOf(whole), expected);
    // 500 asks for more stretches than there are rows, which must neither lose nor repeat a row.
    for (const std::size_t parts : {2u, 3u, 8u, 500u}) {
        SCOPED_TRACE(parts);
        std::vector<std::int64_t> rowids;
        const auto read = db->run([&](Executor& ex) { return liveActivitiesNewestFirstInParts(ex, parts, &rowids); }).result();
        EXPECT_EQ(read, whole);
        EXPECT_EQ(rowids, wholeRowids);
    }
    EXPECT_EQ(run([&](Executor& ex) { return liveActivitiesNewestFirstInParts(ex, 4); }), whole);
}

// The quote rows' whole read handed to the ledger's first whole read, with a part that fails when told.
class RecordedCarry : public ReadBeside {
public:
    explicit RecordedCarry(std::shared_ptr<LiveQuoteRows> live) : live_(std::move(live)) {}
    // Takes the parts from the quote rows and counts them before adding the failing one, so
    // `carried` is what the quote rows themselves asked for. It is 0 when they want no carried
    // read.
    std::vector<std::function<void(Executor&)>> begin(Executor& ex) override {
        ++begun;
        auto parts = live_->begin(ex);
        carried = parts.size();
        if (fail) parts.push_back([](Executor&) { throw std::runtime_error("quote part failed"); });
        return parts;
    }
    // Only notes the outcome, true when the whole read succeeded. SlowCarry further down also
    // hands it on to the quote rows.
    void end(bool read) override { ended.push_back(read); }

    std::atomic<int> begun{0};
    std::size_t carried = 0;
    bool fail = false;
    std::vector<bool> ended;

private:
    std::shared_ptr<LiveQuoteRows> live_;
};

// The ledger's first whole read (20,000 rows and more, side by side) carries the quote rows' whole read
// into its read transaction. The quote list read after it is a whole read of the table as it is then: also
// after a write of this connection or of another one in between. A failed part fails the ledger's read,
// and the quote list is then read whole on its own.
TEST_F(ActivityDaoTest, TheLedgersWholeReadCarriesTheQuoteRowsRead) {
    // One quote a day on days 0 to 399. The quotes written later lie on day 1003 and after, so
    // they are newer than all of these.
    storeCarryingLedger("x", 97, 5, 400, [](int i) { return std::int64_t(i); }, ".5");
    QuoteDao quotes(*db);
    // Reads the kept list and the plain table in one run on one executor, so that both can be
    // compared as of the same moment.
    auto quoteRead = [&](LiveQuoteRows& live) {
        return db->run([&](Executor& ex) { return std::pair(live.read(ex), quotes.getAll(ex)); }).result();
    };
    // Takes the database as a parameter so that the same write can come from this connection or
    // from a second one on the same file.
    auto writeQuote = [&](AppDatabase& to, const std::string& id, std::int64_t d) {
        to.transaction([&](Executor& ex) {
              auto q = QuoteRecordsCompanion::insert(id, "qa", at(86400 * d), Decimal::fromText("7"), "USD", at(0));
              q.source = "manual";
              QuoteDao(to).upsert(ex, q);
          }).waitForFinished();
    };
    enum class Between { nothing, thisConnection, anotherConnection, failedPart };
    for (const Between between : {Between::nothing, Between::thisConnection, Between::anotherConnection, Between::failedPart}) {
        SCOPED_TRACE(static_cast<int>(between));
        // Each round needs a new list, because one that has been read before takes no carried
        // read.
        auto live = std::make_shared<LiveQuoteRows>(1);
        auto carry = std::make_shared<RecordedCarry>(live);
        carry->fail = between == Between::failedPart;
        db->setReadBeside(carry);
        std::vector<std::size_t> sizes;
        int errors = 0;
        auto handle = dao.watchAll([&](const ActivityRows& r) { sizes.push_back(r.rows().size()); },
                                   [&](const std::exception_ptr&) { ++errors; });
        // Ends on a delivery or on an error, whichever comes, since the failing round never
        // delivers rows.
        ASSERT_TRUE(testing::waitUntil([&] { return sizes.size() + errors == 1; }));
        EXPECT_EQ(carry->begun.load(), 1);
        EXPECT_GT(carry->carried, 1u);
        ASSERT_EQ(carry->ended.size(), 1u);
        // The carrier is told once how the read ended, and a single failed part makes it false for
        // the whole read.
        EXPECT_EQ(carry->ended[0], between != Between::failedPart);
        EXPECT_EQ(errors, between == Between::failedPart ? 1 : 0);
        if (between != Between::failedPart) {
            EXPECT_EQ(sizes, std::vector<std::size_t>{20'000});
        }

        const std::string id = "w" + intText(static_cast<int>(between));
        if (between == Between::thisConnection) writeQuote(*db, id, 1090);
        if (between == Between::anotherConnection) {
            // A second AppDatabase on the same file makes this write, so `db` has no part in it,
            // and the quote list must still show the new row.
            auto other = openDatabase(db->path(), std::nullopt);
            writeQuote(*other, id, 1003);
            other->close().waitForFinished();
        }
        const auto [list, whole] = quoteRead(*live);
        EXPECT_EQ(list.records(), whole);
        // The list holds a key for the asset rather than its text, so each key is turned back into
        // text and compared row by row with the table.
        for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list.keyText(list[i].assetKey()), whole[i].assetId) << i;
        const bool wrote = between == Between::thisConnection || between == Between::anotherConnection;
        // The row written in between must be there exactly once: missing would mean a stale
        // carried list, twice a row added on top of a list that already had it.
        EXPECT_EQ(std::count_if(whole.begin(), whole.end(), [&](const QuoteRecord& q) { return q.id == id; }), wrote ? 1 : 0);
        // Kept up from there as before.
        writeQuote(*db, id + "-next", 1095);
        const auto [next, wholeNext] = quoteRead(*live);
        EXPECT_EQ(next.records(), wholeNext);

        // A quote list that has been read takes no carried read.
        carry->fail = false;
        int againRead = 0;
        auto again = dao.watchAll([&](const ActivityRows&) { ++againRead; });
        ASSERT_TRUE(testing::waitUntil([&] { return againRead == 1; }));
        // begin is still asked on the second whole read, but it returns no parts, and end is still
        // called, with true.
        EXPECT_EQ(carry->begun.load(), 2);
        EXPECT_EQ(carry->carried, 0u);
        EXPECT_EQ(carry->ended, (std::vector<bool>{between != Between::failedPart, true}));
        // Removes the quotes of this round, whose ids all begin with w, so the next one starts
        // from the 400 stored at first.
        exec([&](Executor& ex) { ex.execute("DELETE FROM quote_records WHERE id LIKE 'w%'"); });
        db->setReadBeside({});
    }
}

// The carried quote read is put together on a thread of its own while the ledger's rows are: a slow one
// still ends before the ledger's rows are delivered, and the quote list read next is the carried one,
// row for row the table's.
class SlowCarry : public ReadBeside {
public:
    explicit SlowCarry(std::shared_ptr<LiveQuoteRows> live) : live_(std::move(live)) {}
    std::vector<std::function<void(Executor&)>> begin(Executor& ex) override { return live_->begin(ex); }
    void end(bool read) override {
        // Long enough that rows delivered without waiting for end would arrive while `ended` is
        // still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        live_->end(read);
        // Set last, after the quote rows have taken the result, so true means that the carried
        // read is completely finished. It is atomic because the delivery callback reads it.
        ended = true;
    }
    std::atomic<bool> ended{false};

private:
    std::shared_ptr<LiveQuoteRows> live_;
};

// The 600 quotes fall two to a day on days 0 to 299, one for each asset: quotes 2 and 3 on day 37,
// quotes 18 and 19 on day 33, since 333 wraps around at 300.
TEST_F(ActivityDaoTest, TheCarriedQuoteReadEndsBeforeTheLedgersRowsAreDelivered) {
    // Days out of table order, and several rows of one day: the carried list is put in order.
    storeCarryingLedger("y", 89, 7, 600, [](int i) { return std::int64_t((i / 2 * 37) % 300); }, ".25");
    auto live = std::make_shared<LiveQuoteRows>(1);
    auto carry = std::make_shared<SlowCarry>(live);
    db->setReadBeside(carry);
    std::vector<bool> endedAtDelivery;
    std::vector<ActivityRecord> delivered;
    auto handle = dao.watchAll([&](const ActivityRows& r) {
        endedAtDelivery.push_back(carry->ended.load());
        delivered = r.rows();
    });
    ASSERT_TRUE(testing::waitUntil([&] { return endedAtDelivery.size() == 1; }));
    EXPECT_TRUE(endedAtDelivery[0]);
    // Sorts the ids, because the watch delivers newest first and getAll oldest first. Only the set
    // of rows is compared here.
    auto idsOf = [](const std::vector<ActivityRecord>& rows) {
        std::vector<std::string> ids;
        for (const ActivityRecord& r : rows) ids.push_back(r.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(idsOf(delivered), idsOf(run([&](Executor& ex) { return dao.getAll(ex); })));
    const auto [list, whole, statements] = db->run([&](Executor& ex) {
                                                 int n = 0;
                                                 // Counts the statements that read quote_records
                                                 // while the live list is read. The observer is taken
                                                 // off before QuoteDao runs its own query, which
                                                 // would otherwise be counted, and before `n` goes
                                                 // out of scope.
                                                 ex.observeStatements([&](std::string_view sql) {
                                                     if (sql.find("FROM quote_records") != std::string_view::npos) ++n;
                                                 });
                                                 auto carried = live->read(ex);
                                                 ex.observeStatements({});
                                                 return std::tuple(carried, QuoteDao(*db).getAll(ex), n);
                                             })
                                               .result();
    EXPECT_EQ(list.records(), whole);
    // Nothing written since: the rows are the carried ones, not read again.
    EXPECT_EQ(statements, 0);
    db->setReadBeside({});
}

// Key k-7 belongs to a live activity and k-8 to a deleted one, so only k-7 may be reported as
// used. A key becomes free again once its activity is deleted.
TEST_F(ActivityDaoTest, IdempotencyKeysInChunksOfFourHundred) {
    exec([&](Executor& ex) {
        ActivityRecordsCompanion live = activity("a", "acc1", 1);
        live.idempotencyKey = "k-7";
        ActivityRecordsCompanion deleted = activity("d", "acc1", 1);
        deleted.idempotencyKey = "k-8";
        deleted.deletedAt = at(2);
        dao.insertAll(ex, {live, deleted});
    });
    std::vector<std::string> keys;
    // 1001 different keys and a repeated k-7 need three statements at 400 keys each: two full ones
    // and a rest of about 200.
    for (int i = 0; i < 1001; ++i) keys.push_back("k-" + intText(i));
    keys.push_back("k-7");
    const auto [none, noneStatements, found, statements] = run([&](Executor& ex) {
        int n = 0;
        ex.observeStatements([&](std::string_view) { ++n; });
        // This first call must give an empty set without sending a statement. Its count is kept
        // apart so that the chunks are counted from there.
        const auto empty = dao.existingIdempotencyKeys(ex, {"", ""});
        const int afterEmpty = n;
        const auto set = dao.existingIdempotencyKeys(ex, keys);
        ex.observeStatements({});
        return std::tuple(empty, afterEmpty, set, n - afterEmpty);
    });
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(noneStatements, 0);
    EXPECT_EQ(found, std::set<std::string>{"k-7"});
    EXPECT_EQ(statements, 3);
    EXPECT_EQ(run([&](Executor& ex) { return dao.findByIdempotencyKey(ex, "k-8"); }), std::nullopt);
}

// Each narrow update may change only its own columns. Row a starts with notes, a review flag and a
// group, so a call that rewrote more than it should would show.
TEST_F(ActivityDaoTest, NarrowUpdates) {
    exec([&](Executor& ex) {
        ActivityRecordsCompanion a = activity("a", "acc1", 1);
        a.notes = "keep";
        a.needsReview = true;
        a.sourceGroupId = std::string("g");
        dao.insertAll(ex, {a, activity("b", "acc1", 1)});
        // b joins the group by a separate call, and clearing g then works by group rather than by
        // activity id.
        dao.setSourceGroupId(ex, "b", std::string("g"));
        dao.clearSourceGroup(ex, "g");
    });
    auto a = *run([&](Executor& ex) { return dao.getById(ex, "a"); });
    EXPECT_EQ(a.sourceGroupId, std::nullopt);
    EXPECT_EQ(a.updatedAt.toUtc(), at(0));  // group links leave updated_at alone
    exec([&](Executor& ex) {
        dao.setMetadata(ex, "a", std::string("{\"m\":1}"), std::nullopt);
        // The same id twice is harmless.
        dao.markReviewed(ex, {"a", "a"});
        dao.setExternal(ex, "a");
    });
    a = *run([&](Executor& ex) { return dao.getById(ex, "a"); });
    EXPECT_EQ(a.notes, "keep");
    EXPECT_EQ(a.metadataJson, "{\"m\":1}");
    EXPECT_FALSE(a.needsReview);
    EXPECT_EQ(a.isExternal, true);
    EXPECT_EQ(a.updatedAt.toUtc(), DateTime::utc(2024, 3, 5, 12));
    // The two optional arguments differ: absent metadata clears the column, while absent notes
    // leave the old ones in place.
    exec([&](Executor& ex) { dao.setMetadata(ex, "a", std::nullopt, std::string("new")); });
    a = *run([&](Executor& ex) { return dao.getById(ex, "a"); });
    EXPECT_EQ(a.metadataJson, std::nullopt);
    EXPECT_EQ(a.notes, "new");
}

}  // namespace
}  // namespace qv::db
