/*
 * Checks that reading quotes through several threads gives what the single-thread read gives, and
 * that the read still ends properly when a row is bad, the pool is full or the statement is cut
 * short. Each test gets its own fixture and so its own database file, which insertQuotes fills
 * before the test reads. Reads go through run, which blocks for the value and passes on whatever
 * the read threw.
 */
#include "core/database/parallel_row_builder.h"

#include "core/database/daos/quote_dao.h"
#include "core/database/database_error.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace qv::db {
namespace {

using testing::openDatabase;

DateTime day(std::int64_t n) {
    // Whole days of 86400 seconds from the Unix epoch: day(2) is second 172800.
    return DateTime::fromUnixSeconds(n * 86400, true);
}

// No ORDER BY: the parallel and single-thread reads can be compared row by row because both run
// this same statement.
constexpr const char* kLive = "WHERE deleted_at IS NULL";

struct ParallelRowBuilderTest : ::testing::Test {
    // `n` quotes in table order: days repeat (ties), optional columns are NULL in turn, ids and notes of
    // every length, some texts not ASCII.
    void insertQuotes(std::size_t n) {
        // The asset goes in first, in the same transaction, because every quote names it; the wait
        // at the end makes the rows visible to the read that follows.
        db->transaction([n](Executor& ex) {
              ex.insert(AssetRecordsCompanion::insert("a", "A", "A", "USD", day(0), day(0)));
              std::vector<QuoteRecordsCompanion> rows;
              for (std::size_t i = 0; i < n; ++i) {
                  QuoteRecordsCompanion rest;
                  rest.source = "source " + std::to_string(i);  // one day holds many quotes
                  if (i % 3) rest.open = Decimal::fromText(std::to_string(i) + ".25");
                  if (i % 5 == 0) rest.adjustmentNote = std::string(i % 40, 'x') + "拆股";
                  if (i % 7 == 0) rest.updatedAt = day(static_cast<std::int64_t>(i));
                  // Days run out of step with the rows: row 0 falls on day 0, row 1 on day 62, row
                  // 2 on day 27. Unscaled closes start at -500, so more than 501 rows cover
                  // negative, zero and positive prices.
                  rows.push_back(
                      QuoteRecordsCompanion::insert("quote-" + std::to_string(i) + std::string(i % 23, '-'), "a",
                                                    day(static_cast<std::int64_t>((i * 7919) % 97)),
                                                    Decimal::fromUnscaled(static_cast<std::int64_t>(i) - 500, 3),
                                                    i % 2 ? "USD" : "EUR", day(1), rest));
              }
              ex.insertAll(rows);
          }).waitForFinished();
    }
    template <class Fn>
    auto run(Fn fn) {
        return db->run(fn).result();
    }

    // Declared before the database so that it is destroyed after it; the open file lies in this
    // directory.
    qv::testing::TempDir dir;
    std::shared_ptr<AppDatabase> db = openDatabase(dir.file("rows.sqlite"));
};

TEST_F(ParallelRowBuilderTest, BuildsTheRowsOfOneThreadInTheSameOrder) {
    // 17618 rows: with 4096 to a block that is four full blocks and one of 1234, so a partly
    // filled last block is covered too.
    const std::size_t n = kParallelRowsFrom + 1234;
    insertQuotes(n);
    const auto alone = run([](Executor& ex) { return ex.selectRows<QuoteRecord>(kLive); });
    ASSERT_EQ(alone.size(), n);
    // Blocks of one row, a few rows, the usual size, and one block holding everything.
    for (const std::size_t perBlock : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, n + 1}) {
        SCOPED_TRACE(perBlock);
        const auto parallel = run([perBlock](Executor& ex) {
            // The hint equals the threshold, and only a smaller one falls back to the
            // single-thread read, so this takes the parallel path whatever the table holds.
            return selectRowsInParallel<QuoteRecord>(ex, kLive, {}, kParallelRowsFrom, perBlock);
        });
        ASSERT_EQ(parallel.size(), alone.size());
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(parallel[i], alone[i]) << i;
    }
    // The quote list as the app reads it equals SQLite's own order: newest day first, ties in table order.
    const auto listed = run([this](Executor& ex) { return db->quoteDao().getAll(ex); });
    const auto sorted = run([](Executor& ex) {
        return ex.selectRows<QuoteRecord>("WHERE deleted_at IS NULL ORDER BY day DESC, rowid ASC");
    });
    EXPECT_EQ(listed, sorted);
}

TEST_F(ParallelRowBuilderTest, ABadRowFailsTheReadWithTheUsualMessageAndKeepsTheData) {
    insertQuotes(300);
    run([](Executor& ex) {
        // With 100 rows to a block, the 150th row lands in the second block, so the failure comes
        // from neither the first nor the last.
        ex.execute("UPDATE quote_records SET close = 'abc' WHERE rowid = 150");
        return 0;
    });
    try {
        run([](Executor& ex) { return selectRowsInParallel<QuoteRecord>(ex, kLive, {}, kParallelRowsFrom, 100); });
        ADD_FAILURE() << "no error";
    } catch (const RowFormatException& e) {
        EXPECT_EQ(std::string(e.what()), "abc is not a valid format");
    }
    EXPECT_EQ(run([](Executor& ex) { return ex.selectValue("SELECT count(*) FROM quote_records")->toInt(); }),
              std::int64_t{300});
}

// Every pool thread is busy elsewhere: the reading thread builds every block itself.
TEST_F(ParallelRowBuilderTest, FinishesWhenThePoolIsBusy) {
    insertQuotes(500);
    QThreadPool& pool = *QThreadPool::globalInstance();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // One blocking task per pool thread. They hold references to the locals above, so the test
    // must wait for them before it returns.
    for (int i = 0; i < pool.maxThreadCount(); ++i)
        pool.start([&] {
            std::unique_lock lock(mutex);
            // The condition also lets a task that starts after the release pass straight through.
            released.wait(lock, [&] { return release; });
        });
    // Must return while the tasks still block; 500 rows in threes make 167 blocks.
    const auto parallel =
        run([](Executor& ex) { return selectRowsInParallel<QuoteRecord>(ex, kLive, {}, kParallelRowsFrom, 3); });
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    pool.waitForDone();
    EXPECT_EQ(parallel, run([](Executor& ex) { return ex.selectRows<QuoteRecord>(kLive); }));
}

// A read cut short by its statement: blocks still being built finish before the builder goes, since they
// read its captured rows, and blocks nobody took are dropped.
TEST_F(ParallelRowBuilderTest, AReadCutShortWaitsForTheBlocksBeingBuilt) {
    insertQuotes(300);
    std::atomic<int> building = 0;
    std::atomic<int> built = 0;
    EXPECT_THROW(run([&](Executor& ex) {
                     ParallelRowBuilder builder(
                         [&](const CapturedRows& rows) -> std::shared_ptr<void> {
                             ++building;
                             // Slows each block so that some are likely still being built when the
                             // reading stops.
                             QThread::msleep(20);
                             auto out = std::make_shared<std::vector<QuoteRecord>>();
                             for (std::size_t i = 0; i < rows.size(); ++i)
                                 out->push_back(QuoteRecord::fromStatement(rows.row(i)));
                             --building;
                             ++built;
                             return out;
                         },
                         5);
                     std::size_t seen = 0;
                     ex.forEachStatementRow(QuoteRecordsTable::info(), kLive, {}, [&](const StatementRow& r) {
                         builder.add(r);
                         // Thrown after the 200th of 300 rows was added, so finish is never
                         // reached and unwinding destroys the builder.
                         if (++seen == 200) throw std::runtime_error("cut short");
                     });
                     return builder.finish().size();
                 }),
                 std::runtime_error);
    // Zero here shows the destructor waited: no build was still running once the exception came
    // out of run.
    EXPECT_EQ(building.load(), 0);
    // 200 rows in fives make at most 40 blocks; fewer are built when waiting ones are dropped.
    EXPECT_LE(built.load(), 40);
}

}  // namespace
}  // namespace qv::db
