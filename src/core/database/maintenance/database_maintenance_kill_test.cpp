// Real processes killed with SIGKILL in the middle of a migration, of an encryption change and of a
// safety copy: the file must open afterwards with every committed row, at the old or the new state, never
// half-converted, and a safety copy's name never names half a copy.
#include "core/database/maintenance/database_maintenance_io.h"

#include "core/database/maintenance/pre_migration_backup.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/time/date_time.h"

#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::db {
namespace {

namespace fs = std::filesystem;

const std::string kKillKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kRows = 20000;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

OptionalKey keyOf(const std::string& text) {
    return text.empty() ? OptionalKey() : OptionalKey(text);
}

// The bodies the child processes run; skipped in a normal run.
TEST(KillChild, Migrate) {
    if (env("QV_KILL_FILE").empty()) GTEST_SKIP();
    auto db = testing::openDatabase(env("QV_KILL_FILE"));
    testing::await(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }));
}

TEST(KillChild, Convert) {
    if (env("QV_KILL_ROOT").empty()) GTEST_SKIP();
    convertDatabaseEncryption(keyOf(env("QV_KILL_FROM")), "quenval", keyOf(env("QV_KILL_TO")), env("QV_KILL_ROOT"));
}

TEST(KillChild, SafetyCopy) {
    if (env("QV_KILL_COPY").empty()) GTEST_SKIP();
    backupBeforeMigrationAt(env("QV_KILL_COPY"), std::nullopt, [] { return systemClock().nowUtc(); });
}

bool isChild() {
    return !env("QV_KILL_FILE").empty() || !env("QV_KILL_ROOT").empty() || !env("QV_KILL_COPY").empty();
}

void exec(const std::string& file, const std::string& sql, const OptionalKey& key = std::nullopt) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    if (key) sqlite3_exec(db, ("PRAGMA key = \"x'" + *key + "'\"").c_str(), nullptr, nullptr, nullptr);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// The first value of a query, or "error: ..." when the file does not open with that key.
std::string value(const std::string& file, const std::string& sql, const OptionalKey& key = std::nullopt) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "error: open";
    }
    if (key) sqlite3_exec(db, ("PRAGMA key = \"x'" + *key + "'\"").c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out = "error: ";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else
        out += sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

std::string readKillFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts this test program as a child running one of the bodies above, and kills it once `ready` holds
// (or after `delayMs`, whichever is first); true when it was killed before finishing. A plain fork: QProcess
// starts children in our own memory (vfork), which ThreadSanitizer cannot follow.
bool runAndKill(const QString& test, const QProcessEnvironment& environment, const std::function<bool()>& ready,
                int delayMs) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string filter = ("--gtest_filter=" + test).toStdString();
    std::vector<std::string> envText;
    for (const QString& e : environment.toStringList()) envText.push_back(e.toStdString());
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    QElapsedTimer t;
    t.start();
    bool running = true;
    int status = 0;
    while (!(ready && ready()) && t.elapsed() < delayMs) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            running = false;
            break;
        }
        QThread::usleep(200);
    }
    if (running && ::waitpid(pid, &status, WNOHANG) == pid) running = false;
    if (running) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return running;
}

std::string fixture(const std::string& file) {
    const char* root = std::getenv("QV_SOURCE_DIR");
    const std::string sql = readKillFile(std::string(root ? root : ".") + "/tests/fixtures/database/schema_v2.sql");
    exec(file, "BEGIN;\n" + sql + "\nCOMMIT;");
    // Many activities, so that the upgrade (with its rebuild of the activity table) takes a while.
    exec(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + intText(kRows - 1) +
                   ") INSERT INTO activity_records (id, account_id, asset_id, type, activity_date, quantity, "
                   "unit_price, currency, created_at, updated_at) SELECT 'x' || i, 'acc1', 'as1', 'buy', 1700000000 + "
                   "i, '1', '10.5', 'USD', 1, 1 FROM n");
    return file;
}

TEST(KillDuringMigration, TheFileOpensAtTheOldOrTheNewVersionWithEveryRow) {
    if (isChild()) GTEST_SKIP();
    int killedMidway = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE("attempt " + intText(attempt));
        qv::testing::TempDir dir;
        const std::string file = fixture(dir.file("quenval.sqlite"));
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_KILL_FILE", QString::fromStdString(file));
        // Killed as soon as the upgrade's transaction has written, or at a later moment.
        const bool killed = runAndKill(
            "KillChild.Migrate", environment, [&] { return attempt == 0 && fs::exists(file + "-journal"); },
            attempt == 0 ? 5000 : 20 + attempt * 40);
        const std::string version = value(file, "PRAGMA user_version");
        EXPECT_TRUE(version == "2" || version == "30") << version;
        killedMidway += killed && version == "2";
        EXPECT_EQ(value(file, "SELECT count(*) FROM activity_records"), intText(kRows));
        if (version == "2") {  // nothing of the upgrade stayed
            EXPECT_EQ(value(file, "SELECT count(*) FROM sqlite_master WHERE name = 'quote_sync_state_records'"), "0");
        }
        // And the next open finishes the upgrade.
        auto db = testing::openDatabase(file);
        EXPECT_EQ(testing::await(db->run(
                      [](Executor& ex) { return ex.selectValue("SELECT count(*) FROM activity_records")->toInt(); })),
                  kRows);
        testing::await(db->close());
        EXPECT_EQ(value(file, "PRAGMA user_version"), "30");
    }
    EXPECT_GT(killedMidway, 0);
}

TEST(KillDuringConversion, TheLiveFileIsWholeUnderTheOldOrTheNewKey) {
    if (isChild()) GTEST_SKIP();
    qv::testing::TempDir dir;
    const std::string root = dir.path().string();
    const std::string live = databasePath("quenval", root);
    fixture(live);
    {
        auto db = testing::openDatabase(live);
        testing::await(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }));
        testing::await(db->close());
    }
    OptionalKey current;
    int killedMidway = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE("attempt " + intText(attempt));
        const OptionalKey next = current ? OptionalKey() : OptionalKey(kKillKey);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_KILL_ROOT", QString::fromStdString(root));
        environment.insert("QV_KILL_FROM", QString::fromStdString(current.value_or("")));
        environment.insert("QV_KILL_TO", QString::fromStdString(next.value_or("")));
        auto rekeyStarted = [&] {
            for (const auto& e : fs::directory_iterator(root))
                if (e.path().filename().string().find(".rekey-") != std::string::npos) return true;
            return false;
        };
        const bool killed = runAndKill("KillChild.Convert", environment,
                                       attempt % 2 == 0 ? std::function<bool()>(rekeyStarted) : nullptr,
                                       attempt % 2 == 0 ? 5000 : 30 * attempt);
        const std::string underOld = value(live, "SELECT count(*) FROM activity_records", current);
        const std::string underNew = value(live, "SELECT count(*) FROM activity_records", next);
        const bool converted = underNew == intText(kRows);
        EXPECT_TRUE(converted || underOld == intText(kRows)) << underOld << " / " << underNew;
        EXPECT_EQ(value(live, "PRAGMA integrity_check", converted ? next : current), "ok");
        killedMidway += killed && !converted;
        if (converted) current = next;
    }
    EXPECT_GT(killedMidway, 0);
    // A later conversion clears what the killed ones left and succeeds.
    convertDatabaseEncryption(current, "quenval", current ? OptionalKey() : OptionalKey(kKillKey), root);
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find(".rekey-"), std::string::npos) << e.path();
}

TEST(KillDuringSafetyCopy, ACopyUnderItsNameIsAlwaysWholeAndTheNextStartClearsTheRest) {
    if (isChild()) GTEST_SKIP();
    qv::testing::TempDir dir;
    const std::string live = dir.file("quenval.sqlite");
    // An older schema, large enough that copying it takes a while.
    exec(live, "CREATE TABLE pad(x); INSERT INTO pad VALUES (zeroblob(32 * 1024 * 1024)); PRAGMA user_version = 2");
    const auto liveSize = fs::file_size(live);
    auto partialPresent = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path(), ec))
            if (e.path().filename().string().ends_with(".partial")) return true;
        return false;
    };
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QV_KILL_COPY", QString::fromStdString(live));
    int killedMidway = 0;
    // Kills as soon as a partial copy shows until one is cut short for sure (on a busy machine the copy
    // can finish between seeing it and the kill), then two kills at fixed moments.
    int timed = 0;
    for (int tries = 0; timed < 2 && tries < 10; ++tries) {
        SCOPED_TRACE("try " + intText(tries));
        const bool onReady = tries < 2 || (killedMidway == 0 && tries < 8);
        if (!onReady) ++timed;
        const bool killed = runAndKill("KillChild.SafetyCopy", environment,
                                       onReady ? std::function<bool()>(partialPresent) : nullptr,
                                       onReady ? 10000 : 40 * (timed + 1));
        killedMidway += killed && partialPresent();
        // Whatever the moment of the kill, each copy the listing offers is the whole file.
        for (const auto& copy : listLocalBackups("quenval", dir.path().string())) {
            EXPECT_EQ(static_cast<std::uintmax_t>(copy.sizeBytes), liveSize) << copy.fileName;
            EXPECT_EQ(value(copy.path, "PRAGMA integrity_check"), "ok") << copy.fileName;
        }
    }
    EXPECT_GT(killedMidway, 0);
    // The next start clears the cut-short copies before it makes its own.
    ASSERT_TRUE(backupBeforeMigrationAt(live, std::nullopt, [] { return systemClock().nowUtc(); }).has_value());
    EXPECT_FALSE(partialPresent());
    EXPECT_EQ(value(live, "PRAGMA user_version"), "2");
}

}  // namespace
}  // namespace qv::db
