// A real process killed with SIGKILL at fixed points of an import's commit: reopened as the program opens
// it, the database holds either the whole import (its assets, activities, events and a completed run) or
// none of it and a failed run; never an asset without activities.
#include "core/text/number_text.h"
#include "features/import/data/activity_import_service.h"

#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/tables/account_records.h"
#include "features/import/data/csv_parser.h"
#include "platform/compute/kernel_executor_inline.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <tuple>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

using db::testing::await;

// The number of assets a whole import must leave. The generated file reaches every symbol only
// from 80 rows on, since each second row is a buy.
constexpr int kSymbols = 40;

// An unset variable and an empty one read the same, which isChild and the unkilled case both rely
// on.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Deposits and buys of kSymbols symbols, a few rows a day: a new asset per symbol.
std::string killFile(int rows) {
    std::string csv = "date,type,symbol,quantity,price,amount,currency\n";
    for (int i = 0; i < rows; ++i) {
        // Twenty rows share a day: rows 0 to 19 fall on 2020-01-01, row 20 on the next day. 30000
        // rows end on 2024-02-08, before the child's fake clock.
        const int day = i / 20;
        const std::string date = DateTime::utc(2020, 1, 1).addSeconds(std::int64_t(day) * 86400).dayKey();
        // Even rows are deposits and odd rows buys. Row 1 buys K0, row 3 buys K1, row 79 buys K39,
        // and row 81 starts again at K0.
        if (i % 2 == 0)
            csv += date + ",deposit,,,,100,USD\n";
        else
            csv += date + ",buy,K" + intText(i / 2 % kSymbols) + ",1,2,,USD\n";
    }
    return csv;
}


std::optional<ImportWritePoint> pointNamed(const std::string& name) {
    using P = ImportWritePoint;
    // The texts are the names the parent passes through the environment, so they must match those
    // in the case tables below.
    for (const auto& [text, p] : std::vector<std::pair<std::string, P>>{
             {"beforeAssets", P::beforeAssets},
             {"afterAssets", P::afterAssets},
             {"afterBatch", P::afterBatch},
             {"beforeLinking", P::beforeLinking},
             {"beforeRunRecords", P::beforeRunRecords},
             {"beforeCommit", P::beforeCommit},
             {"afterCommit", P::afterCommit},
         })
        if (text == name) return p;
    // An unknown name, the empty one included, gives no point; the child then runs its commit to
    // the end.
    return std::nullopt;
}

// The body the child process runs: the commit, stopping itself dead at the named point.
TEST(ImportKillChild, Commit) {
    // In an ordinary run of the test binary the variable is missing and this body is skipped. Only
    // a child started by runChild carries it.
    if (env("QV_IMPORT_KILL_FILE").empty()) GTEST_SKIP();
    testing::ScopedTimeZone tz{"UTC"};
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    auto database = db::testing::openDatabase(env("QV_IMPORT_KILL_FILE"));
    auto assets = std::make_shared<AssetRepository>(*database, clock);
    ActivityImportService service(database, assets, std::make_shared<InlineKernelExecutor>(), clock);
    // The account is the one freshFile inserted before the child was started.
    const auto account =
        await(database->run([](db::Executor& ex) { return ex.selectOne<AccountRecord>("WHERE id = ?", {"A"}); }));
    ASSERT_TRUE(account.has_value());
    const auto point = pointNamed(env("QV_IMPORT_KILL_POINT"));
    const int batch = std::atoi(env("QV_IMPORT_KILL_BATCH").c_str());
    ImportCommitOptions options;
    options.onWritePoint = [point, batch](ImportWritePoint p, int b) {
        // The batch number matters only at afterBatch; elsewhere the point alone decides. SIGKILL
        // cannot be caught, so no destructor, rollback or flush of this process runs after it.
        if (point && p == *point && (p != ImportWritePoint::afterBatch || b == batch)) ::kill(::getpid(), SIGKILL);
    };
    auto f = service.commit(*account, CsvParser::parse(killFile(std::atoi(env("QV_IMPORT_KILL_ROWS").c_str())), {}),
                            std::move(options));
    ASSERT_TRUE(db::testing::waitUntil([&] { return f.isFinished(); }, 120000));
    // The future is already finished here. The call rethrows an exception stored in it, so a
    // commit that failed also fails the child.
    f.waitForFinished();
    await(database->close());
}

// Keeps the ImportKill tests from starting children of their own when they run inside a child.
bool isChild() { return !env("QV_IMPORT_KILL_FILE").empty(); }

// Runs the child over the file; true when it died of SIGKILL, false when it finished.
bool runChild(const std::string& file, int rows, const std::string& point, int batch) {
    const pid_t pid = qv::testing::startTestChild(
        "ImportKillChild.Commit",
        qv::testing::environmentWith({"QV_IMPORT_KILL_FILE=" + file, "QV_IMPORT_KILL_ROWS=" + intText(rows),
                                      "QV_IMPORT_KILL_POINT=" + point, "QV_IMPORT_KILL_BATCH=" + intText(batch)}));
    // A child that could not be started counts as not killed, which fails the caller's check
    // wherever a kill is expected.
    if (pid < 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by another signal, such as a crash, is not the planned kill and gives false.
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
    // A child that was not killed must have passed its own assertions, which show as exit code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return false;
}

// Counts taken from the reopened file. The defaults are zero and are overwritten by reopen.
struct Left {
    std::int64_t assets = 0;
    std::int64_t orphanAssets = 0;
    std::int64_t activities = 0;
    std::int64_t activityEvents = 0;
    std::int64_t assetEvents = 0;
    std::int64_t rowRecords = 0;
    std::string status;
};

// What the file holds once opened again, as the program opens it.
Left reopen(const std::string& file) {
    auto database = db::testing::openDatabase(file);
    Left left = await(database->run([](db::Executor& ex) {
        // A count(*) query gives one row even for an empty table, so the value can be dereferenced
        // without a test.
        auto count = [&](const char* sql) { return ex.selectValue(sql)->toInt(); };
        Left l;
        l.assets = count("SELECT count(*) FROM asset_records");
        // Counts assets that no activity refers to. Any such row would mean that assets were kept
        // while their activities were lost.
        l.orphanAssets = count("SELECT count(*) FROM asset_records s WHERE NOT EXISTS "
                               "(SELECT 1 FROM activity_records a WHERE a.asset_id = s.id)");
        l.activities = count("SELECT count(*) FROM activity_records");
        l.activityEvents = count("SELECT count(*) FROM sync_outbox_records WHERE entity = 'activity'");
        l.assetEvents = count("SELECT count(*) FROM sync_outbox_records WHERE entity = 'asset'");
        l.rowRecords = count("SELECT count(*) FROM import_run_row_records");
        const auto runs = ex.select("SELECT status FROM import_run_records");
        // One run is expected after every kill point, the earliest included, so the run's record
        // has to survive even when the import's other rows do not.
        EXPECT_EQ(runs.size(), 1u);
        // EXPECT_EQ does not stop the test, so an empty list must not reach front().
        l.status = runs.empty() ? "" : runs.front().at(0).toText();
        return l;
    }));
    await(database->close());
    return left;
}

// A database with the target account and nothing else.
std::string freshFile(testing::TempDir& dir) {
    // The file lives in the caller's TempDir, which has to outlast both the child and the
    // reopening.
    const std::string file = dir.file("ledger.sqlite");
    auto database = db::testing::openDatabase(file);
    await(database->run([](db::Executor& ex) {
        ex.insert(AccountRecordsCompanion::insert("A", "Main", "securities", "USD", DateTime::utc(2019, 1, 1),
                                                  DateTime::utc(2019, 1, 1)));
    }));
    // Closed before the path is returned, so that the child opens the file with no connection left
    // in the parent.
    await(database->close());
    return file;
}

// The state after a kill before the commit took effect: the run is there and marked failed, while
// every table the import fills is empty.
void expectNothing(const Left& l) {
    EXPECT_EQ(l.status, "failed");
    EXPECT_EQ(l.assets, 0);
    EXPECT_EQ(l.activities, 0);
    EXPECT_EQ(l.activityEvents, 0);
    EXPECT_EQ(l.assetEvents, 0);
    EXPECT_EQ(l.rowRecords, 0);
}

// The state after a whole import: one activity, one activity event and one row record for each CSV
// row, and one asset with one event for each symbol. It holds only for files of at least 80 rows,
// which name all the symbols.
void expectAll(const Left& l, int rows) {
    EXPECT_EQ(l.status, "completed");
    EXPECT_EQ(l.assets, kSymbols);
    EXPECT_EQ(l.orphanAssets, 0);
    EXPECT_EQ(l.activities, rows);
    EXPECT_EQ(l.activityEvents, rows);
    EXPECT_EQ(l.assetEvents, kSymbols);
    EXPECT_EQ(l.rowRecords, rows);
}

TEST(ImportKill, EachPointOfTheCommitLeavesAllOrNothing) {
    if (isChild()) GTEST_SKIP();
    constexpr int kRows = 1000;  // five batches of activities
    // The batch is read only for afterBatch, and zero fills the other cases. The last field tells
    // whether the whole import or none of it must be found.
    struct Case {
        const char* point;
        int batch;
        bool everything;
    };
    for (const auto& c : std::vector<Case>{
             {"beforeAssets", 0, false},
             {"afterAssets", 0, false},
             {"afterBatch", 1, false},
             {"afterBatch", 3, false},
             {"beforeLinking", 0, false},
             {"beforeRunRecords", 0, false},
             {"beforeCommit", 0, false},
             {"afterCommit", 0, true},
             {"", 0, true},  // not killed
         }) {
        SCOPED_TRACE(std::string(c.point) + " " + intText(c.batch));
        // A new directory and database for each case, so that no case sees what an earlier one
        // left.
        testing::TempDir dir;
        const std::string file = freshFile(dir);
        // A named point must kill the child and the empty name must let it finish. A point the
        // commit never reaches therefore fails here, before the counts are compared.
        EXPECT_EQ(runChild(file, kRows, c.point, c.batch), *c.point != '\0');
        const Left left = reopen(file);
        // Checked in both outcomes, and apart from the totals, so a broken link between assets and
        // activities is reported by itself.
        EXPECT_EQ(left.orphanAssets, 0);
        if (c.everything)
            expectAll(left, kRows);
        else
            expectNothing(left);
    }
}

// The same rule at a larger size. Batch 75 of 150 stops the import halfway, when many rows have
// been written but not committed; the second case dies just after the commit and must lose
// nothing.
TEST(ImportKill, AThirtyThousandRowImportIsWholeOrGone) {
    if (isChild()) GTEST_SKIP();
    constexpr int kRows = 30000;  // 150 batches
    for (const auto& [point, batch, everything] : std::vector<std::tuple<const char*, int, bool>>{
             {"afterBatch", 75, false},
             {"afterCommit", 0, true},
         }) {
        SCOPED_TRACE(std::string(point) + " " + intText(batch));
        testing::TempDir dir;
        const std::string file = freshFile(dir);
        // The time covers the child's start, parsing and import as well as the reopening. It is
        // only printed, not tested.
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(runChild(file, kRows, point, batch));
        const Left left = reopen(file);
        std::cout << "30000 rows, killed at " << point << " " << batch << " after " << t.elapsed() << " ms: assets "
                  << left.assets << ", activities " << left.activities << ", run " << left.status << "\n";
        EXPECT_EQ(left.orphanAssets, 0);
        if (everything)
            expectAll(left, kRows);
        else
            expectNothing(left);
    }
}

}  // namespace
}  // namespace qv
