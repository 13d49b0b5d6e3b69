/*
 * Drives AppDatabase mostly against real SQLite files in temporary directories: opening with and
 * without a key, creating and upgrading the schema, transactions, closing, file modes, statement
 * reuse and watched queries. Work goes in as a callable that receives an Executor and comes back
 * as a future, whose result() or waitForFinished() blocks and rethrows what the work threw. Watch
 * callbacks arrive apart from those futures, so their tests wait with waitUntil or settle. Tests
 * that reopen a file let go of the earlier database first.
 */
#include "core/database/app_database.h"

#include "core/database/app_logger_database_log.h"
#include "core/text/number_text.h"

#include "core/database/database_error.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/portfolio_records.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QElapsedTimer>
#include <QFutureWatcher>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <filesystem>
#include <future>
#include <map>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include "support/test_values.h"

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;
using testing::settle;
using testing::waitUntil;

// Both keys are well formed, 64 lowercase hex digits, so the second passes the key check and fails
// only once the file is read with it.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, not an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using test_values::at;

// The name is built from the id: "p1" is stored as "P p1", the text that the encryption test
// searches for in the raw file.
PortfolioRecordsCompanion portfolio(const std::string& id) {
    return PortfolioRecordsCompanion::insert(id, "P " + id, at(1000), at(1000));
}

// Without a portfolio id the field stays unset and reads back as nullopt. With one, a portfolio of
// that id must exist, or the foreign key check fails.
AccountRecordsCompanion account(const std::string& id, std::optional<std::string> portfolioId = std::nullopt) {
    AccountRecordsCompanion rest;
    if (portfolioId) rest.portfolioId = *portfolioId;
    return AccountRecordsCompanion::insert(id, "Account " + id, "securities", "USD", at(1000), at(1000), rest);
}

int64_t pragma(AppDatabase& db, const std::string& name) {
    return db.run([name](Executor& ex) { return ex.selectValue("PRAGMA " + name)->toInt(); }).result();
}

TEST(AppDatabaseTest, PlainAndEncryptedFilesDifferOnDisk) {
    qv::testing::TempDir dir;
    const auto plain = dir.file("plain.sqlite");
    const auto secret = dir.file("nested/secret.sqlite");
    {
        auto db = openDatabase(plain);
        db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished();
        EXPECT_EQ(pragma(*db, "user_version"), 30);
        EXPECT_EQ(pragma(*db, "foreign_keys"), 1);
        // Closed before the raw bytes are read further down, so that no open connection still has
        // work on the file.
        db->close().waitForFinished();
    }
    {
        auto db = openDatabase(secret, kKey);
        db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished();
        const auto version = db->run([](Executor& ex) { return ex.selectValue("PRAGMA cipher_version")->toText(); });
        EXPECT_FALSE(version.result().empty());
        // With this setting temporary tables and indices stay in memory, so their content is not
        // written to temporary files.
        EXPECT_EQ(pragma(*db, "temp_store"), 2);  // memory
        db->close().waitForFinished();
    }
    // The header is 15 characters and a zero byte. The explicit length of 16 keeps that zero, at
    // which a string built from the literal alone would end.
    EXPECT_EQ(fileBytes(plain).substr(0, 16), std::string("SQLite format 3\0", 16));
    const auto encrypted = fileBytes(secret);
    ASSERT_GE(encrypted.size(), 16u);
    EXPECT_NE(encrypted.substr(0, 15), "SQLite format 3");
    EXPECT_EQ(encrypted.find("P p1"), std::string::npos);  // no row text in the clear
}

// Parts read side by side run at once on threads and connections of their own (read-only, keyed like
// the database's), see what the database's connection sees, and fail as one once all have ended; inside
// a transaction nothing runs, the caller reads alone.
TEST(AppDatabaseTest, ReadsSideBySideOnConnectionsOfTheirOwn) {
    qv::testing::TempDir dir;
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>(kKey)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        auto db = openDatabase(dir.file(key ? "side-secret.sqlite" : "side.sqlite"), key);
        db->run([](Executor& ex) {
              for (const char* id : {"p1", "p2", "p3"}) ex.insert(portfolio(id));
          }).waitForFinished();
        constexpr int kParts = 4;
        std::array<std::thread::id, kParts> threads{};
        std::array<const Executor*, kParts> executors{};
        std::array<std::int64_t, kParts> counts{};
        // running counts the parts that have begun; metAll counts those that saw all four under
        // way.
        std::atomic<int> running{0}, metAll{0};
        std::vector<std::function<void(Executor&)>> parts;
        for (int p = 0; p < kParts; ++p) {
            // p is copied because the loop variable has moved on by the time the parts run. The
            // arrays are shared by reference without a lock, which holds because each part writes
            // only its own slot.
            parts.push_back([&, p](Executor& ex) {
                threads[p] = std::this_thread::get_id();
                executors[p] = &ex;
                counts[p] = ex.selectValue("SELECT count(*) FROM portfolio_records")->toInt();
                // Every part is under way at the same time.
                ++running;
                // Parts run one after another would fail here by count: the first would see 1, the
                // next 2, then 3, each waiting out its ten seconds, and only the last would see 4,
                // leaving metAll at 1. The deadline keeps such a failure from hanging the test.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (running.load() < kParts && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (running.load() == kParts) ++metAll;
                // Parts 1 to 3 must be refused a write. Nothing is checked about writing from part
                // 0.
                if (p > 0) {
                    EXPECT_THROW(ex.execute("DELETE FROM portfolio_records"), std::exception);
                }
            });
        }
        // True means that the parts were run; false, as in the transaction below, that none was
        // and the caller has to do the reading.
        ASSERT_TRUE(db->run([&](Executor& ex) { return ex.readSideBySide(parts); }).result());
        EXPECT_EQ(metAll.load(), kParts);
        // A set drops duplicates, so a size of four means that no two parts shared a thread. The
        // next line checks the same for executors.
        EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), std::size_t(kParts));
        EXPECT_EQ(std::set<const Executor*>(executors.begin(), executors.end()).size(), std::size_t(kParts));
        EXPECT_EQ(counts, (std::array<std::int64_t, kParts>{3, 3, 3, 3}));

        std::atomic<int> ended{0};
        // The parts hold ended by reference, and the middle one throws. A count of 3 after the
        // error has come out shows that the other two were neither skipped nor left running.
        std::vector<std::function<void(Executor&)>> failing{
            [&](Executor&) { ++ended; }, [&](Executor&) { ++ended; throw std::runtime_error("part failed"); },
            [&](Executor&) { ++ended; }};
        EXPECT_THROW(db->run([&](Executor& ex) { return ex.readSideBySide(failing); }).result(), std::runtime_error);
        EXPECT_EQ(ended.load(), 3);

        bool ran = false;
        std::vector<std::function<void(Executor&)>> one{[&](Executor&) { ran = true; }, [&](Executor&) { ran = true; }};
        // Rows that a transaction has not yet committed are invisible to other connections, so
        // parts run there could miss what the caller has just written.
        EXPECT_FALSE(db->transaction([&](Executor& ex) { return ex.readSideBySide(one); }).result());
        EXPECT_FALSE(ran);
        // The rows are still there and writable: nothing of the reads stayed open.
        db->run([](Executor& ex) { ex.execute("DELETE FROM portfolio_records WHERE id = 'p3'"); }).waitForFinished();
        // Three rows were inserted and p3 is gone, which leaves two.
        EXPECT_EQ(db->run([](Executor& ex) { return ex.selectValue("SELECT count(*) FROM portfolio_records")->toInt(); })
                      .result(),
                  2);
        db->close().waitForFinished();
    }
}

TEST(AppDatabaseTest, WrongKeyFailsEveryStatementAndTouchesNothing) {
    qv::testing::TempDir dir;
    const auto file = dir.file("secret.sqlite");
    {
        auto db = openDatabase(file, kKey);
        db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished();
        db->close().waitForFinished();
    }
    // Taken after the close, as the state that the attempts with the wrong key must leave
    // unchanged.
    const auto before = fileBytes(file);
    {
        auto db = openDatabase(file, kOtherKey);  // constructing succeeds: nothing is touched yet
        // The second round shows that the error is reported again, and that a later statement does
        // not slip through once the first has failed.
        for (int i = 0; i < 2; ++i) {
            auto f = db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); });
            EXPECT_THROW(f.waitForFinished(), SqliteException) << "statement " << i;
        }
        auto write = db->run([](Executor& ex) { ex.insert(portfolio("p2")); });
        EXPECT_THROW(write.waitForFinished(), SqliteException);
        db->close().waitForFinished();
    }
    // Neither the refused reads nor the refused insert may have changed a single byte.
    EXPECT_EQ(fileBytes(file), before);
    auto db = openDatabase(file, kKey);
    // One row: p1 is still readable with the right key, and p2 was not stored.
    EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 1u);
}

TEST(AppDatabaseTest, RefusesMalformedKeysBeforeAnySql) {
    qv::testing::TempDir dir;
    const auto file = dir.file("k.sqlite");
    // In order: empty, one digit short, one too many, uppercase digits, the right length with a
    // character that is not hex, a text that would end a quoted key and go on with SQL of its own,
    // and a plain word.
    const std::string cases[] = {
        "",
        kKey.substr(0, 63),
        kKey + "0",
        "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF",
        "0011223344556677889900112233445566778899aabbccddeeff0011223344g5",
        "x'00'\"; ATTACH DATABASE '/tmp/x' AS y; --0011223344556677889900112233",
        "password",
    };
    for (const auto& key : cases) {
        // A malformed key throws from the open call itself, whereas a well-formed wrong key is
        // noticed only by the first statement.
        EXPECT_THROW(openDatabase(file, key), DatabaseKeyException) << key;
    }
    // The refusal comes before the file is created, not just before it is written.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(isValidDatabaseKey(kKey));
}

TEST(AppDatabaseTest, NewerSchemaVersionIsKeptAndLogged) {
    qv::testing::TempDir dir;
    const auto file = dir.file("newer.sqlite");
    {
        // The creation callback does nothing, so the file holds no application tables, only the
        // one made below. Its version is then raised one above the 30 that this code knows.
        auto db = openDatabase(file, std::nullopt, nullptr, MigrationStrategy{[](Executor&) {}, {}});
        db->run([](Executor& ex) {
              ex.execute("CREATE TABLE future_table (x INTEGER)");
              ex.execute("PRAGMA user_version = 31");
          }).waitForFinished();
        db->close().waitForFinished();
    }
    // A file with only its own table and a newer version: nothing is created, the version stays.
    auto log = std::make_shared<RecordingLog>();
    // Opened with the standard strategy, which would create or upgrade tables if the newer version
    // were mistaken for a new or an old file.
    auto db = openDatabase(file, std::nullopt, log);
    EXPECT_EQ(pragma(*db, "user_version"), 31);
    EXPECT_EQ(pragma(*db, "foreign_keys"), 1);
    const auto tables = db->run([](Executor& ex) {
                              return ex.select("SELECT name FROM sqlite_master WHERE type = 'table'").size();
                          }).result();
    // The single table is future_table.
    EXPECT_EQ(tables, 1u);
    bool warned = false;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    for (const auto& l : log->lines()) warned |= l.rfind("warning: ", 0) == 0;
    EXPECT_TRUE(warned);
}

TEST(AppDatabaseTest, LogsThroughTheApplicationLogger) {
    qv::testing::TempDir dir;
    qv::testing::LogCapture logs;
    auto log = std::make_shared<AppLoggerDatabaseLog>(AppLogger("Quenval.prod").child("数据库"));
    auto db = openDatabase(dir.file("l.sqlite"), kKey, log);
    // The first statement makes the database open its file, so the lines about creating the schema
    // and turning on foreign keys are in the log only after it.
    EXPECT_EQ(pragma(*db, "user_version"), 30);
    const auto all = logs.all();
    for (const char* line :
         {"数据库连接已创建 | 类型=本地 SQLite | schema 版本=30", "首次创建数据库结构，正在创建全部数据表",
          "数据库结构创建完成", "数据库已打开，已启用外键约束 | 版本=30"})
        EXPECT_NE(all.find(line), std::string::npos) << line;
    // The whole captured text is searched, so the key may not turn up in any line, whatever its
    // wording.
    EXPECT_EQ(all.find(kKey), std::string::npos);
    // Records carry the first part of the parent's name followed by the child's name; the part
    // "prod" does not appear.
    for (const auto& r : logs.records()) EXPECT_EQ(r.loggerName, "Quenval.数据库");
}

TEST(AppDatabaseTest, FailedOpenStaysFailedAndKeepsTheVersion) {
    qv::testing::TempDir dir;
    const auto file = dir.file("old.sqlite");
    {
        auto db = openDatabase(file);
        // Setting the version back to 5 sends the next open down the upgrade path, from 5 to 30.
        db->run([](Executor& ex) { ex.execute("PRAGMA user_version = 5"); }).waitForFinished();
        db->close().waitForFinished();
    }
    int upgrades = 0;
    MigrationStrategy failing;
    failing.onCreate = [](Executor&) {};
    failing.onUpgrade = [&](Executor&, int from, int to) {
        // Counted on the database thread in a plain int. The test reads it only after both futures
        // have finished.
        ++upgrades;
        EXPECT_EQ(from, 5);
        EXPECT_EQ(to, 30);
        throw DatabaseException("step failed");
    };
    {
        auto db = openDatabase(file, std::nullopt, nullptr, failing);
        EXPECT_THROW(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(), DatabaseException);
        EXPECT_THROW(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(), DatabaseException);
        EXPECT_EQ(upgrades, 1);  // kept the error, no second attempt
    }
    // The kept error belongs to the database object, not to the file: a new object tries the
    // upgrade again. Its callback does nothing, so the step to version 30 is written by the open
    // itself.
    auto db =
        openDatabase(file, std::nullopt, nullptr, MigrationStrategy{[](Executor&) {}, [](Executor&, int, int) {}});
    EXPECT_EQ(pragma(*db, "user_version"), 30);
}

// Stands for a crash once the schema work is done: the open stops at its closing log line.
class CrashAfterSchemaLog : public RecordingLog {
public:
    void debug(const std::string& m) override {
        // The text has to match the start of the line that ends a successful open. If that wording
        // changes, nothing throws here and the first expectation of the next test fails.
        if (m.rfind("数据库已打开", 0) == 0) throw std::runtime_error("crash");
        RecordingLog::debug(m);
    }
};

TEST(AppDatabaseTest, SchemaWorkAndItsVersionCommitTogether) {
    qv::testing::TempDir dir;
    const auto file = dir.file("cut.sqlite");
    {
        // Creation has finished by the time the log throws, so the statement fails although the
        // schema is already in the file.
        auto db = openDatabase(file, std::nullopt, std::make_shared<CrashAfterSchemaLog>());
        EXPECT_THROW(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(), std::runtime_error);
    }
    // The created schema came with its version, so the next open neither creates it again nor fails.
    auto db = openDatabase(file);
    EXPECT_EQ(pragma(*db, "user_version"), 30);
    // An insert works only if the tables are really there; the version alone would not show that.
    EXPECT_NO_THROW(db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished());

    // An upgrade that fails half-way leaves neither its writes nor a new version.
    const auto old = dir.file("old.sqlite");
    {
        // Leaves an empty file at version 5, so that step_one is the only table an upgrade could
        // add.
        auto v5 = openDatabase(old, std::nullopt, nullptr, MigrationStrategy{[](Executor&) {}, {}});
        v5->run([](Executor& ex) { ex.execute("PRAGMA user_version = 5"); }).waitForFinished();
    }
    MigrationStrategy halfway{[](Executor&) {},
                              [](Executor& ex, int, int) {
                                  // SQLite rolls back CREATE TABLE like any other write, provided
                                  // that the upgrade runs inside one transaction. The throw comes
                                  // after it on purpose, to leave something to undo.
                                  ex.execute("CREATE TABLE step_one (x INTEGER)");
                                  throw DatabaseException("step two failed");
                              }};
    {
        auto failing = openDatabase(old, std::nullopt, nullptr, halfway);
        EXPECT_THROW(failing->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(),
                     DatabaseException);
    }
    auto reopened = openDatabase(old, std::nullopt, nullptr,
                                 MigrationStrategy{[](Executor&) {},
                                                   [](Executor& ex, int from, int) {
                                                       // Both lines here depend on the rollback: a version
                                                       // that had moved would not be 5, and a step_one left
                                                       // behind would make this plain CREATE TABLE fail.
                                                       EXPECT_EQ(from, 5);
                                                       ex.execute("CREATE TABLE step_one (x INTEGER)");
                                                   }});
    EXPECT_EQ(pragma(*reopened, "user_version"), 30);
}

TEST(AppDatabaseTest, AFileThatCannotBeOpenedIsTriedAgainByTheNextStatement) {
    qv::testing::TempDir dir;
    const auto blocker = dir.file("blocker");
    // A regular file stands where the path needs a directory, so opening fails whatever rights the
    // user running the test has.
    std::ofstream(blocker) << "a file where a directory should be";
    int calls = 0;
    DatabaseOptions o;
    // The path is a callable that is asked at each attempt to open: the first call gives the
    // blocked path, later ones a usable path.
    o.path = [&] { return ++calls == 1 ? blocker + "/db.sqlite" : dir.file("ok.sqlite"); };
    auto db = std::make_shared<AppDatabase>("retry", std::nullopt, nullptr, o);
    // Unlike a failed upgrade, a failure to open the file is not kept, so the next statement on
    // the same object may succeed.
    EXPECT_THROW(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(), DatabaseException);
    EXPECT_EQ(pragma(*db, "user_version"), 30);
    EXPECT_EQ(calls, 2);
}

TEST(AppDatabaseTest, StatementsRunOnTheDatabaseThreadAndNestedTransactionsJoin) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("t.sqlite"));
    auto onThread = db->run([&](Executor&) { return db->isOnDatabaseThread(); });
    EXPECT_TRUE(onThread.result());
    EXPECT_FALSE(db->isOnDatabaseThread());

    // An inner transaction joins the outer one: when the outer fails, the inner rows go too.
    auto failed = db->transaction([&](Executor& ex) {
        ex.insert(portfolio("a"));
        // Called on the database thread, the inner transaction runs at once and its future comes
        // back finished. Were it queued, anyone waiting for it here would block the very thread
        // that has to run it.
        auto inner = db->transaction([](Executor& ex2) { ex2.insert(portfolio("b")); });
        EXPECT_TRUE(inner.isFinished());
        throw std::runtime_error("abort");
    });
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
    // Row b is gone too: the inner transaction made no commit of its own.
    EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 0u);

    db->transaction([&](Executor& ex) {
          ex.insert(portfolio("a"));
          // The same joining through the executor; this time the outer one succeeds and both rows
          // are stored.
          ex.transaction([&] { ex.insert(portfolio("b")); });
      }).waitForFinished();
    EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 2u);
}

TEST(AppDatabaseTest, TheLastReferenceMayGoOnTheDatabaseThread) {
    qv::testing::TempDir dir;
    auto log = std::make_shared<RecordingLog>();
    // The log is moved into the database below, so the test keeps no strong reference. When this
    // one expires, whatever the database held has been freed.
    std::weak_ptr<RecordingLog> logAlive = log;
    auto db = openDatabase(dir.file("last.sqlite"), std::nullopt, std::move(log));
    std::atomic<bool> ran = false;
    QFuture<void> f;
    {
        auto held = db;
        // The task captures its own reference. Once held leaves its scope and db is reset, that is
        // the last one, so the database may be destroyed on its own thread, where waiting for the
        // thread to end would mean waiting for itself.
        f = held->run([held, &ran](Executor& ex) {
            ex.selectValue("SELECT 1");
            QThread::msleep(50);  // the caller lets go meanwhile
            ran = true;
        });
        db.reset();
    }
    f.waitForFinished();
    EXPECT_TRUE(ran);
    // The thread frees the connection and everything it held once its task is gone.
    ASSERT_TRUE(waitUntil([&] { return logAlive.expired(); }));
}

TEST(AppDatabaseTest, AValueIsPublishedOnlyAfterItsCommit) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("c.sqlite"));
    // Holds the transaction back until the watcher is attached. Otherwise the future could fail
    // before anyone was watching, and a count of zero would prove nothing.
    std::atomic<bool> watching = false;
    // The dangling reference passes the statement and fails the COMMIT.
    auto f = db->transaction([&](Executor& ex) {
        while (!watching) QThread::usleep(100);
        // Puts the foreign key check off until COMMIT. The insert then succeeds and the callable
        // returns 42 before the failure comes.
        ex.execute("PRAGMA defer_foreign_keys = ON");
        ex.insert(account("a1", "no-such-portfolio"));
        return 42;
    });
    QFutureWatcher<int> watcher;
    int published = 0;
    QObject::connect(&watcher, &QFutureWatcher<int>::resultReadyAt, [&](int) { ++published; });
    watcher.setFuture(f);
    watching = true;
    EXPECT_THROW(f.result(), SqliteException);
    // Gives a wrongly published value the time to arrive before the count is checked.
    settle();
    EXPECT_EQ(published, 0);  // nobody saw the value of the rolled-back transaction
    EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<AccountRecord>().size(); }).result(), 0u);
    // A new transaction can begin, so the failed COMMIT was rolled back and did not leave the old
    // one open.
    EXPECT_EQ(db->transaction([](Executor&) { return 7; }).result(), 7);
}

TEST(AppDatabaseTest, AFailingJoinedPartFailsTheWholeTransaction) {
    struct Case {
        const char* name;
        std::function<void(AppDatabase&, Executor&)> inner;  // runs inside the outer transaction
    };
    const auto innerWriteThenThrow = [](Executor& ex) {
        ex.insert(portfolio("inner"));
        throw std::runtime_error("inner failed");
    };
    // Where the error is caught, the outer callable carries on and returns normally. The
    // transaction must fail all the same: the joined part shares its one COMMIT, and the row
    // written before the throw would otherwise be stored with the rest.
    const Case cases[] = {
        {"joined transaction, error not caught",
         [&](AppDatabase& db, Executor&) { db.transaction(innerWriteThenThrow); }},
        {"joined transaction, error caught",
         [&](AppDatabase& db, Executor&) {
             try {
                 db.transaction(innerWriteThenThrow);
             } catch (const std::runtime_error&) {
             }
         }},
        {"joined run, error caught",
         [&](AppDatabase& db, Executor&) {
             try {
                 db.run(innerWriteThenThrow);
             } catch (const std::runtime_error&) {
             }
         }},
        {"executor transaction, error caught",
         [&](AppDatabase&, Executor& ex) {
             try {
                 ex.transaction([&] { innerWriteThenThrow(ex); });
             } catch (const std::runtime_error&) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file for each case, so that the row counts start from zero.
        qv::testing::TempDir dir;
        auto db = openDatabase(dir.file("j.sqlite"));
        auto outer = db->transaction([&](Executor& ex) {
            ex.insert(portfolio("outer"));
            c.inner(*db, ex);
            ex.insert(portfolio("after"));
        });
        // The base type is enough: what matters is that the outer transaction fails, not which
        // error it reports.
        EXPECT_THROW(outer.waitForFinished(), std::exception);
        // None of "outer", "inner" and "after" may remain, whichever of them the case got as far
        // as writing.
        EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 0u);
        // The connection is usable afterwards.
        db->transaction([](Executor& ex) { ex.insert(portfolio("next")); }).waitForFinished();
        EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 1u);
    }
}

TEST(AppDatabaseTest, DestroyingTheDatabaseDoesNotWaitForARunningTransaction) {
    qv::testing::TempDir dir;
    const auto file = dir.file("swap.sqlite");
    auto db = openDatabase(file);
    // Opens the file beforehand, so that the transaction below starts on a ready connection.
    db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();
    std::atomic<bool> started = false;
    auto longWrite = db->transaction([&](Executor& ex) {
        ex.insert(portfolio("long"));
        started = true;
        QThread::msleep(1500);
    });
    auto queued = db->run([](Executor& ex) { ex.insert(portfolio("queued")); });
    // Without this wait the reset could come before the transaction had begun, and it might then
    // be dropped like the queued task.
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    QElapsedTimer timer;
    timer.start();
    // Drops the only reference. The running transaction is allowed to finish, while the queued
    // insert has not started and ends with DatabaseClosedException.
    db.reset();
    EXPECT_LT(timer.elapsed(), 1000);  // well below the 1.5 s write, with room for a slow machine
    EXPECT_THROW(queued.waitForFinished(), DatabaseClosedException);
    // The next database over the same file waits for the running transaction, which still commits.
    auto next = openDatabase(file);
    next->run([](Executor& ex) { ex.insert(portfolio("next")); }).waitForFinished();
    // True without waiting for it: the insert of "next" got through only after the long
    // transaction had ended.
    EXPECT_TRUE(longWrite.isFinished());
    const auto ids = next->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>("ORDER BY id"); }).result();
    // "long" and "next" are stored; the refused "queued" would have been a third row.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].id, "long");
    // Rethrows if the transaction failed, so this also checks that it ended without an error.
    longWrite.waitForFinished();
}

TEST(AppDatabaseTest, TheDatabaseAndItsSideFilesAreOwnerOnly) {
    namespace fs = std::filesystem;
    qv::testing::TempDir dir;
    // With this mask plain file creation would give 0644 and directories 0755, so the 0600 and
    // 0700 expected below must be set by the database. The mask belongs to the whole process and
    // is put back after the last look.
    const mode_t oldMask = ::umask(022);
    fs::permissions(dir.path(), fs::perms(0755));
    const auto file = dir.file("data/nested/private.sqlite");
    auto db = openDatabase(file);
    std::map<std::string, fs::perms> seen;
    // Modes are kept under the suffix after the file name, with an empty one for the database
    // itself. A file that does not exist adds no entry, so its absence fails the comparison too.
    const auto look = [&](const std::string& path) {
        if (fs::exists(path)) seen[path.substr(file.size())] = fs::status(path).permissions();
    };
    db->transaction([&](Executor& ex) {
          ex.insert(portfolio("p1"));
          // SQLite's rollback journal is normally there only while a write transaction is open, so
          // it has to be looked at from inside.
          look(file + "-journal");
      }).waitForFinished();
    db->run([&](Executor& ex) {
          // SQLite does not change to WAL within a transaction, hence run and not transaction. The
          // two side files are looked at while the connection is still open.
          ex.selectValue("PRAGMA journal_mode = WAL");
          ex.insert(portfolio("p2"));
          look(file + "-wal");
          look(file + "-shm");
      }).waitForFinished();
    look(file);
    ::umask(oldMask);
    const std::map<std::string, fs::perms> expected = {
        {"", fs::perms(0600)}, {"-journal", fs::perms(0600)}, {"-wal", fs::perms(0600)}, {"-shm", fs::perms(0600)}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(fs::status(dir.file("data")).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(dir.file("data/nested")).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(dir.path()).permissions(), fs::perms(0755));  // a directory that existed keeps its mode

    // A file from before is made owner-only when it is opened.
    db->close().waitForFinished();
    db.reset();
    fs::permissions(file, fs::perms(0644));
    auto again = openDatabase(file);
    // Opening happens with the first statement, so the mode is checked only after this one.
    EXPECT_EQ(pragma(*again, "user_version"), 30);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
}

TEST(AppDatabaseTest, TheSameQueryCanRunInsideItsOwnRowCallback) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("r.sqlite"));
    const auto pairs = db->run([](Executor& ex) {
                             ex.insert(portfolio("a"));
                             ex.insert(portfolio("b"));
                             std::vector<std::string> out;
                             // The inner query has the same table and order as the outer one,
                             // which is still stepping through its rows. If both used one prepared
                             // statement, the inner run would reset the outer's position; each
                             // must give two rows, hence the four pairs.
                             ex.forEachRow(PortfolioRecordsTable::info(), "ORDER BY id", {}, [&](const ResultRow& r) {
                                 for (const auto& inner : ex.selectRows<PortfolioRecord>("ORDER BY id"))
                                     out.push_back(r.at(0).text() + inner.id);
                             });
                             return out;
                         }).result();
    EXPECT_EQ(pairs, (std::vector<std::string>{"aa", "ab", "ba", "bb"}));
}

// A run of inserts keeps its statement between rows; once the cache has dropped it, the schema has
// changed or an insert failed, the next insert must still store its row, in every index.
TEST(AppDatabaseTest, AKeptInsertStatementOutlivesCacheDropsFailuresAndSchemaChanges) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("k.sqlite"));
    const auto failed = db->run([](Executor& ex) {
                              int failures = 0;
                              ex.insert(account("a1"));
                              try {
                                  ex.insert(account("a1"));  // the same key
                              } catch (const SqliteException& e) {
                                  // Adds 1 only for a constraint error, so the expected total of 1
                                  // also tells a duplicate key from other SQLite errors.
                                  failures += e.isConstraint();
                              }
                              // A statement has to be reset after a failed step before it can run
                              // again; this insert follows directly on the failure.
                              ex.insert(account("a2"));
                              for (int i = 0; i < 300; ++i)  // more statements than the cache keeps
                                  ex.selectValue("SELECT " + intText(i));
                              ex.insert(account("a3"));
                              ex.execute("CREATE INDEX account_records_type ON account_records (type)");
                              // The insert was first prepared when this index did not exist. Its
                              // plan must be made anew, or the row would be missing from the
                              // index.
                              ex.insert(account("a4"));
                              ex.execute("DROP INDEX account_records_name");
                              // The reverse case: the earlier plan wrote to an index that is now
                              // gone.
                              ex.insert(account("a5"));
                              return failures;
                          }).result();
    EXPECT_EQ(failed, 1);
    const auto [ids, byType, check] =
        db->run([](Executor& ex) {
              std::string all;
              for (const auto& r : ex.select("SELECT id FROM account_records ORDER BY id")) all += r.at(0).text() + " ";
              // INDEXED BY makes SQLite count through the new index. It reaches 5 only if a1 to a3
              // were taken in when it was created and the later inserts added a4 and a5.
              const auto typed = ex.selectValue(
                  "SELECT COUNT(*) FROM account_records INDEXED BY account_records_type "
                  "WHERE type = 'securities'");
              // Compares the indexes with their tables, and so also finds entries that the count
              // above cannot show.
              return std::tuple{all, typed->toInt(), ex.selectValue("PRAGMA integrity_check")->toText()};
          }).result();
    EXPECT_EQ(ids, "a1 a2 a3 a4 a5 ");
    EXPECT_EQ(byType, 5);
    EXPECT_EQ(check, "ok");
}

// Inserts that take turns between more tables and column sets than the executor keeps statements for:
// every row goes to its own table with its own columns, and a refused row is refused each round.
TEST(AppDatabaseTest, InsertsTakingTurnsBetweenManyColumnSetsEachStoreTheirOwnRow) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("t.sqlite"));
    const auto refused = db->run([](Executor& ex) {
                               int count = 0;
                               // Each round makes five inserts: portfolios without and with a
                               // color, accounts without and with a portfolio, and one that is
                               // refused. A statement kept for the wrong set would put values into
                               // the wrong columns.
                               for (int i = 0; i < 6; ++i) {
                                   const std::string n = intText(i);
                                   ex.insert(portfolio("p" + n));
                                   auto colored = portfolio("c" + n);
                                   colored.color = std::string("#00000" + n);
                                   ex.insert(colored);
                                   ex.insert(account("a" + n));
                                   // Refers to the portfolio inserted earlier in the same round,
                                   // so the order of these inserts matters.
                                   ex.insert(account("b" + n, "p" + n));
                                   auto bad = account("x" + n);
                                   // An empty name is refused as invalid data, not as an SQLite
                                   // error. Once in each of six rounds gives the expected count of
                                   // 6.
                                   bad.name = std::string();
                                   try {
                                       ex.insert(bad);
                                   } catch (const InvalidDataException&) {
                                       ++count;
                                   }
                               }
                               return count;
                           }).result();
    EXPECT_EQ(refused, 6);
    const auto [portfolios, accounts] = db->run([](Executor& ex) {
                                              std::string p, a;
                                              for (const auto& r : ex.selectRows<PortfolioRecord>("ORDER BY id"))
                                                  p += r.id + ":" + r.color.value_or("-") + " ";
                                              for (const auto& r : ex.selectRows<AccountRecord>("ORDER BY id"))
                                                  a += r.id + ":" + r.portfolioId.value_or("-") + " ";
                                              return std::pair{p, a};
                                          }).result();
    std::string wantPortfolios, wantAccounts;
    // Built in the order of ORDER BY id: all a before b, and all c before p. The numbers 0 to 5
    // have one digit each, so they sort as text as they do as numbers.
    for (int i = 0; i < 6; ++i) wantAccounts += "a" + intText(i) + ":- ";
    for (int i = 0; i < 6; ++i) wantAccounts += "b" + intText(i) + ":p" + intText(i) + " ";
    for (int i = 0; i < 6; ++i) wantPortfolios += "c" + intText(i) + ":#00000" + intText(i) + " ";
    for (int i = 0; i < 6; ++i) wantPortfolios += "p" + intText(i) + ":- ";
    EXPECT_EQ(portfolios, wantPortfolios);
    EXPECT_EQ(accounts, wantAccounts);
}

// Values of megabytes pass through buffers of their own size, grown and read back whole, plain and
// encrypted alike.
TEST(AppDatabaseTest, ValuesOfMegabytesComeBackByteForByte) {
    qv::testing::TempDir dir;
    for (const auto& key : {std::optional<std::string>(), std::optional<std::string>(kKey)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        auto db = openDatabase(dir.file(key ? "big-key.sqlite" : "big.sqlite"), key);
        std::string big(3 << 20, ' ');
        // The letter moves on by 7 with each byte and by one more with each block of 4096. Byte
        // 4096 is 'v', where the plain step of 7 would give 'u', so a block repeated or put in the
        // wrong place shows up.
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        const auto back = db->run([&big](Executor& ex) {
                                ex.execute("CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT)");
                                ex.execute("INSERT INTO big (id, v) VALUES (1, ?)", {big});
                                // Appends the first 1 MiB inside the database, so the stored value
                                // grows from 3 MiB to 4 MiB.
                                ex.execute("UPDATE big SET v = v || ? WHERE id = 1", {big.substr(0, 1 << 20)});
                                return ex.selectValue("SELECT v FROM big WHERE id = 1")->text();
                            }).result();
        ASSERT_EQ(back.size(), big.size() + (1 << 20));
        // Compared as a bool, so that a failure does not print megabytes of text.
        EXPECT_TRUE(back == big + big.substr(0, 1 << 20));
    }
}

TEST(AppDatabaseTest, WatchedQueriesFollowCommitsCascadesButNotRollbacks) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("w.sqlite"));
    db->transaction([](Executor& ex) {
          ex.insert(portfolio("p1"));
          ex.insert(account("a1", "p1"));
      }).waitForFinished();
    settle();  // the notification of this commit comes before the watch starts

    std::vector<std::vector<AccountRecord>> seen;
    // The first read delivers its rows without any write; later deliveries follow commits that
    // touch the listed table.
    auto handle = db->watch<std::vector<AccountRecord>>(
        [](Executor& ex) { return ex.selectRows<AccountRecord>("ORDER BY id"); }, {"account_records"},
        [&](const std::vector<AccountRecord>& rows) { seen.push_back(rows); });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].size(), 1u);

    // A write to another table does not re-run it.
    db->run([](Executor& ex) { ex.insert(portfolio("p2")); }).waitForFinished();
    // An unwanted second read would need time to arrive; without this pause the unchanged count
    // would prove nothing.
    settle();
    EXPECT_EQ(seen.size(), 1u);

    // A rolled-back transaction notifies nobody.
    QSignalSpy spy(db.get(), &AppDatabase::tablesUpdated);
    auto rolledBack = db->transaction([](Executor& ex) {
        ex.insert(account("a2"));
        throw std::runtime_error("no");
    });
    EXPECT_THROW(rolledBack.waitForFinished(), std::runtime_error);
    settle();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(spy.count(), 0);

    // A commit does, with the new rows.
    db->transaction([](Executor& ex) { ex.insert(account("a2")); }).waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].size(), 2u);

    // Deleting the portfolio sets the account's portfolio to NULL: the account query runs again.
    db->run([](Executor& ex) { ex.deleteWhere<PortfolioRecordsTable>("id = ?", {"p1"}); }).waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2][0].portfolioId, std::nullopt);

    // A dropped handle stops the query.
    handle.cancel();
    db->run([](Executor& ex) { ex.insert(account("a3")); }).waitForFinished();
    // Leaves time for a delivery that must not come after the cancel.
    settle();
    EXPECT_EQ(seen.size(), 3u);
}

// A change committed before a watched query reads is in what it reads, even when its notification comes
// while the read is under way: the query does not read again for it. One committed after the read
// began makes it read again.
TEST(AppDatabaseTest, AWatchReadsAgainOnlyForCommitsItsReadDidNotSee) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("seen.sqlite"));
    db->run([](Executor&) {}).waitForFinished();  // opened
    // Holds the database thread until released, so that the tasks behind it run in their order.
    auto holdThread = [&db] {
        // The promise is shared with the caller, who opens the gate by setting its value. A
        // shared_future can be copied, which keeps the callable that holds it copyable.
        auto gate = std::make_shared<std::promise<void>>();
        db->run([opened = gate->get_future().share()](Executor&) { opened.wait(); });
        return gate;
    };
    // The first round queues the write and then the read: the read sees 1 row and is not repeated,
    // giving {1}. The second queues the read first: it sees the row left from round one, then the
    // write makes it run again, giving {1, 2}.
    for (const bool writeFirst : {true, false}) {
        SCOPED_TRACE(writeFirst ? "written before the read" : "written behind the read");
        const std::string id = writeFirst ? "before" : "behind";
        auto gate = holdThread();
        // Not waited for: the thread is held at the gate, so waiting here would never end.
        if (writeFirst) db->run([&id](Executor& ex) { ex.insert(account(id)); });
        std::vector<std::size_t> seen;
        auto handle = db->watch<std::vector<AccountRecord>>(
            [](Executor& ex) { return ex.selectRows<AccountRecord>("ORDER BY id"); }, {"account_records"},
            [&](const std::vector<AccountRecord>& rows) { seen.push_back(rows.size()); });
        auto written = writeFirst ? QFuture<void>() : db->run([&id](Executor& ex) { ex.insert(account(id)); });
        const std::size_t rows = writeFirst ? 1 : 2;
        gate->set_value();
        // The expected row count alone is not enough, as a needless further read would deliver the
        // same number. The watch has to be settled as well before the deliveries are compared.
        ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back() == rows && db->watchesSettled(); }));
        settle();
        const std::vector<std::size_t> expected = writeFirst ? std::vector<std::size_t>{1} : std::vector<std::size_t>{1, 2};
        EXPECT_EQ(seen, expected);
    }
}

TEST(AppDatabaseTest, AThrowingWatchCallbackBecomesTheWatchersError) {
    qv::testing::TempDir dir;
    auto log = std::make_shared<RecordingLog>();
    auto db = openDatabase(dir.file("cb.sqlite"), std::nullopt, log);
    // The first delivery has 0 rows and throws. After p1 is inserted the second has 1 row and does
    // not, so calls reaching 2 shows that the watch outlived the error.
    int calls = 0;
    std::vector<std::string> errors;
    auto handle = db->watch<std::size_t>([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); },
                                         {"portfolio_records"},
                                         [&](const std::size_t& n) {
                                             ++calls;
                                             if (n == 0) throw std::runtime_error("view gone");
                                         },
                                         [&](const std::exception_ptr& e) {
                                             try {
                                                 std::rethrow_exception(e);
                                             } catch (const std::exception& x) {
                                                 errors.push_back(x.what());
                                             }
                                         });
    ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"view gone"});
    // The query keeps running on later commits.
    db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    bool logged = false;
    // Looks for the message anywhere in a line, since the words around it are not pinned down.
    for (const auto& l : log->lines()) logged |= l.find("view gone") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Asks the schema alone, without a database. A delete can change rows that refer to the table and
// so reaches account_records; an insert changes no other row, so it affects only its own table.
TEST(AppDatabaseTest, CascadesPropagateThroughTheForeignKeyGraph) {
    const auto& schema = appSchema();
    const auto deleted = schema.affectedTables({{"portfolio_records", UpdateKind::Delete}});
    EXPECT_TRUE(deleted.count("account_records"));
    const auto inserted = schema.affectedTables({{"portfolio_records", UpdateKind::Insert}});
    EXPECT_EQ(inserted, std::set<std::string>{"portfolio_records"});
}

TEST(AppDatabaseTest, SchemaOperationsForMigrations) {
    qv::testing::TempDir dir;
    auto db = openDatabase(
        dir.file("m.sqlite"), std::nullopt, nullptr,
        MigrationStrategy{[](Executor& ex) {
                              ex.execute(
                                  "CREATE TABLE portfolio_records (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL)");
                          },
                          {}});
    db->run([](Executor& ex) {
          const auto& t = PortfolioRecordsTable::info();
          createTable(ex, t);  // exists: unchanged
          // Adding a column is not repeatable, unlike createTable: the second call fails, so a
          // migration may use it only where the column is known to be absent.
          addColumn(ex, t, "color");
          EXPECT_THROW(addColumn(ex, t, "color"), SqliteException);
          // Creating an index likewise fails when it already exists.
          createIndex(ex, t.indexes().at(0));
          EXPECT_THROW(createIndex(ex, t.indexes().at(0)), SqliteException);
          const auto cols = ex.select("PRAGMA table_info(portfolio_records)");
          // id and name from the cut-down table plus color: createTable added none of the other
          // columns to the existing table.
          ASSERT_EQ(cols.size(), 3u);
          EXPECT_EQ(cols[2]["name"].text(), "color");
      }).waitForFinished();
}

}  // namespace
}  // namespace qv::db
