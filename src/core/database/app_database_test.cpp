#include "core/database/app_database.h"

#include "core/database/app_logger_database_log.h"

#include "core/database/database_error.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/portfolio_records.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;
using testing::settle;
using testing::waitUntil;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

DateTime at(int64_t seconds) {
    return DateTime::fromUnixSeconds(seconds, true);
}

PortfolioRecordsCompanion portfolio(const std::string& id) {
    return PortfolioRecordsCompanion::insert(id, "P " + id, at(1000), at(1000));
}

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
        db->close().waitForFinished();
    }
    {
        auto db = openDatabase(secret, kKey);
        db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished();
        const auto version = db->run([](Executor& ex) { return ex.selectValue("PRAGMA cipher_version")->toText(); });
        EXPECT_FALSE(version.result().empty());
        EXPECT_EQ(pragma(*db, "temp_store"), 2);  // memory
        db->close().waitForFinished();
    }
    EXPECT_EQ(fileBytes(plain).substr(0, 16), std::string("SQLite format 3\0", 16));
    const auto encrypted = fileBytes(secret);
    ASSERT_GE(encrypted.size(), 16u);
    EXPECT_NE(encrypted.substr(0, 15), "SQLite format 3");
    EXPECT_EQ(encrypted.find("P p1"), std::string::npos);  // no row text in the clear
}

TEST(AppDatabaseTest, WrongKeyFailsEveryStatementAndTouchesNothing) {
    qv::testing::TempDir dir;
    const auto file = dir.file("secret.sqlite");
    {
        auto db = openDatabase(file, kKey);
        db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished();
        db->close().waitForFinished();
    }
    const auto before = fileBytes(file);
    {
        auto db = openDatabase(file, kOtherKey);  // constructing succeeds: nothing is touched yet
        for (int i = 0; i < 2; ++i) {
            auto f = db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); });
            EXPECT_THROW(f.waitForFinished(), SqliteException) << "statement " << i;
        }
        auto write = db->run([](Executor& ex) { ex.insert(portfolio("p2")); });
        EXPECT_THROW(write.waitForFinished(), SqliteException);
        db->close().waitForFinished();
    }
    EXPECT_EQ(fileBytes(file), before);
    auto db = openDatabase(file, kKey);
    EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 1u);
}

TEST(AppDatabaseTest, RefusesMalformedKeysBeforeAnySql) {
    qv::testing::TempDir dir;
    const auto file = dir.file("k.sqlite");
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
        EXPECT_THROW(openDatabase(file, key), DatabaseKeyException) << key;
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(isValidDatabaseKey(kKey));
}

TEST(AppDatabaseTest, NewerSchemaVersionIsKeptAndLogged) {
    qv::testing::TempDir dir;
    const auto file = dir.file("newer.sqlite");
    {
        auto db = openDatabase(file, std::nullopt, nullptr, MigrationStrategy{[](Executor&) {}, {}});
        db->run([](Executor& ex) {
              ex.execute("CREATE TABLE future_table (x INTEGER)");
              ex.execute("PRAGMA user_version = 31");
          }).waitForFinished();
        db->close().waitForFinished();
    }
    // A file with only its own table and a newer version: nothing is created, the version stays.
    auto log = std::make_shared<RecordingLog>();
    auto db = openDatabase(file, std::nullopt, log);
    EXPECT_EQ(pragma(*db, "user_version"), 31);
    EXPECT_EQ(pragma(*db, "foreign_keys"), 1);
    const auto tables = db->run([](Executor& ex) {
                              return ex.select("SELECT name FROM sqlite_master WHERE type = 'table'").size();
                          }).result();
    EXPECT_EQ(tables, 1u);
    bool warned = false;
    for (const auto& l : log->lines()) warned |= l.rfind("warning: ", 0) == 0;
    EXPECT_TRUE(warned);
}

TEST(AppDatabaseTest, LogsThroughTheApplicationLogger) {
    qv::testing::TempDir dir;
    qv::testing::LogCapture logs;
    auto log = std::make_shared<AppLoggerDatabaseLog>(AppLogger("Quenval.prod").child("数据库"));
    auto db = openDatabase(dir.file("l.sqlite"), kKey, log);
    EXPECT_EQ(pragma(*db, "user_version"), 30);
    const auto all = logs.all();
    for (const char* line :
         {"数据库连接已创建 | 类型=本地 SQLite | schema 版本=30", "首次创建数据库结构，正在创建全部数据表",
          "数据库结构创建完成", "数据库已打开，已启用外键约束 | 版本=30"})
        EXPECT_NE(all.find(line), std::string::npos) << line;
    EXPECT_EQ(all.find(kKey), std::string::npos);
    for (const auto& r : logs.records()) EXPECT_EQ(r.loggerName, "Quenval.数据库");
}

TEST(AppDatabaseTest, FailedOpenStaysFailedAndKeepsTheVersion) {
    qv::testing::TempDir dir;
    const auto file = dir.file("old.sqlite");
    {
        auto db = openDatabase(file);
        db->run([](Executor& ex) { ex.execute("PRAGMA user_version = 5"); }).waitForFinished();
        db->close().waitForFinished();
    }
    int upgrades = 0;
    MigrationStrategy failing;
    failing.onCreate = [](Executor&) {};
    failing.onUpgrade = [&](Executor&, int from, int to) {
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
    auto db =
        openDatabase(file, std::nullopt, nullptr, MigrationStrategy{[](Executor&) {}, [](Executor&, int, int) {}});
    EXPECT_EQ(pragma(*db, "user_version"), 30);
}

// Stands for a crash once the schema work is done: the open stops at its closing log line.
class CrashAfterSchemaLog : public RecordingLog {
public:
    void debug(const std::string& m) override {
        if (m.rfind("数据库已打开", 0) == 0) throw std::runtime_error("crash");
        RecordingLog::debug(m);
    }
};

TEST(AppDatabaseTest, SchemaWorkAndItsVersionCommitTogether) {
    qv::testing::TempDir dir;
    const auto file = dir.file("cut.sqlite");
    {
        auto db = openDatabase(file, std::nullopt, std::make_shared<CrashAfterSchemaLog>());
        EXPECT_THROW(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(), std::runtime_error);
    }
    // The created schema came with its version, so the next open neither creates it again nor fails.
    auto db = openDatabase(file);
    EXPECT_EQ(pragma(*db, "user_version"), 30);
    EXPECT_NO_THROW(db->run([](Executor& ex) { ex.insert(portfolio("p1")); }).waitForFinished());

    // An upgrade that fails half-way leaves neither its writes nor a new version.
    const auto old = dir.file("old.sqlite");
    {
        auto v5 = openDatabase(old, std::nullopt, nullptr, MigrationStrategy{[](Executor&) {}, {}});
        v5->run([](Executor& ex) { ex.execute("PRAGMA user_version = 5"); }).waitForFinished();
    }
    MigrationStrategy halfway{[](Executor&) {},
                              [](Executor& ex, int, int) {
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
                                                       EXPECT_EQ(from, 5);
                                                       ex.execute("CREATE TABLE step_one (x INTEGER)");
                                                   }});
    EXPECT_EQ(pragma(*reopened, "user_version"), 30);
}

TEST(AppDatabaseTest, AFileThatCannotBeOpenedIsTriedAgainByTheNextStatement) {
    qv::testing::TempDir dir;
    const auto blocker = dir.file("blocker");
    std::ofstream(blocker) << "a file where a directory should be";
    int calls = 0;
    DatabaseOptions o;
    o.path = [&] { return ++calls == 1 ? blocker + "/db.sqlite" : dir.file("ok.sqlite"); };
    auto db = std::make_shared<AppDatabase>("retry", std::nullopt, nullptr, o);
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
        auto inner = db->transaction([](Executor& ex2) { ex2.insert(portfolio("b")); });
        EXPECT_TRUE(inner.isFinished());
        throw std::runtime_error("abort");
    });
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
    EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 0u);

    db->transaction([&](Executor& ex) {
          ex.insert(portfolio("a"));
          ex.transaction([&] { ex.insert(portfolio("b")); });
      }).waitForFinished();
    EXPECT_EQ(db->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>().size(); }).result(), 2u);
}

TEST(AppDatabaseTest, TheLastReferenceMayGoOnTheDatabaseThread) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("last.sqlite"));
    std::atomic<bool> ran = false;
    QFuture<void> f;
    {
        auto held = db;
        f = held->run([held, &ran](Executor& ex) {
            ex.selectValue("SELECT 1");
            QThread::msleep(50);  // the caller lets go meanwhile
            ran = true;
        });
        db.reset();
    }
    f.waitForFinished();
    EXPECT_TRUE(ran);
    ASSERT_TRUE(waitUntil([] { return true; }));
}

TEST(AppDatabaseTest, TheSameQueryCanRunInsideItsOwnRowCallback) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("r.sqlite"));
    const auto pairs = db->run([](Executor& ex) {
                             ex.insert(portfolio("a"));
                             ex.insert(portfolio("b"));
                             std::vector<std::string> out;
                             ex.forEachRow(PortfolioRecordsTable::info(), "ORDER BY id", {}, [&](const ResultRow& r) {
                                 for (const auto& inner : ex.selectRows<PortfolioRecord>("ORDER BY id"))
                                     out.push_back(r.at(0).text() + inner.id);
                             });
                             return out;
                         }).result();
    EXPECT_EQ(pairs, (std::vector<std::string>{"aa", "ab", "ba", "bb"}));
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
    auto handle = db->watch<std::vector<AccountRecord>>(
        [](Executor& ex) { return ex.selectRows<AccountRecord>("ORDER BY id"); }, {"account_records"},
        [&](const std::vector<AccountRecord>& rows) { seen.push_back(rows); });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].size(), 1u);

    // A write to another table does not re-run it.
    db->run([](Executor& ex) { ex.insert(portfolio("p2")); }).waitForFinished();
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
    settle();
    EXPECT_EQ(seen.size(), 3u);
}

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
          addColumn(ex, t, "color");
          EXPECT_THROW(addColumn(ex, t, "color"), SqliteException);
          createIndex(ex, t.indexes().at(0));
          EXPECT_THROW(createIndex(ex, t.indexes().at(0)), SqliteException);
          const auto cols = ex.select("PRAGMA table_info(portfolio_records)");
          ASSERT_EQ(cols.size(), 3u);
          EXPECT_EQ(cols[2]["name"].text(), "color");
      }).waitForFinished();
}

}  // namespace
}  // namespace qv::db
