// Real processes killed with SIGKILL in the middle of a migration, of an encryption change, of a restore and
// of a safety copy: the file must open afterwards with every committed row, at the old or the new state,
// never half-converted, no plaintext copy may stay beside an encrypted file, and a safety copy's name never
// names half a copy.
#include "core/database/maintenance/database_maintenance_io.h"

#include "core/database/maintenance/maintenance_checkpoints.h"
#include "core/database/maintenance/pre_migration_backup.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/time/date_time.h"

#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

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
#include <iostream>
#include <sstream>
#include <set>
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

std::string readKillFile(const std::string& path);

// An encryption change or a restore that kills itself at the n-th pass of a named checkpoint.
TEST(KillChild, WholeDatabaseWork) {
    if (env("QV_KILL_WORK").empty()) GTEST_SKIP();
    const std::string at = env("QV_KILL_AT");
    const int nth = env("QV_KILL_NTH").empty() ? 1 : std::stoi(env("QV_KILL_NTH"));
    int passes = 0;
    setMaintenanceCheckpointHook([&](std::string_view point) {
        if (point == at && ++passes == nth) ::kill(::getpid(), SIGKILL);
    });
    const std::string root = env("QV_KILL_WORK_ROOT");
    if (env("QV_KILL_WORK") == "convert") {
        convertDatabaseEncryption(keyOf(env("QV_KILL_FROM")), "quenval", keyOf(env("QV_KILL_TO")), root);
    } else {
        const std::string image = readKillFile(env("QV_KILL_IMAGE"));
        restoreSqliteDatabase(QByteArray(image.data(), static_cast<qsizetype>(image.size())),
                              keyOf(env("QV_KILL_FROM")), "quenval", root, keyOf(env("QV_KILL_FROM")));
    }
}

bool isChild() {
    return !env("QV_KILL_FILE").empty() || !env("QV_KILL_ROOT").empty() || !env("QV_KILL_COPY").empty() ||
           !env("QV_KILL_WORK").empty();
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
// (or after `delayMs`, whichever is first); true when it was killed before finishing.
bool runAndKill(const QString& test, const QProcessEnvironment& environment, const std::function<bool()>& ready,
                int delayMs, int* statusOut = nullptr) {
    std::vector<std::string> envText;
    for (const QString& e : environment.toStringList()) envText.push_back(e.toStdString());
    const pid_t pid = qv::testing::startTestChild(test.toStdString(), envText);
    if (pid < 0) return false;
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
    if (statusOut) *statusOut = status;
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

// Text in every row set below: wherever it can be read in a file, that file is plaintext.
const std::string kMarker = "PLAINTEXT-MARKER-51c7e0";

struct KillRun {
    std::string point;  // a checkpoint ("name#pass") or a moment ("at N ms")
    std::string checkpoint;
    int pass = 1;
    int delayMs = 0;
};

enum class Work { encryptionOn, encryptionOff, restoreIntoEncrypted };

// A database directory as the program leaves it: the live file of the current schema with many rows and
// the marker, and a safety copy from an earlier restore. For encryption off and the restore the live file
// and that copy are encrypted; for encryption on both are plaintext. Beside it, for the restore, a plain
// image whose extra account tells the restored state from the old one.
void makeBase(const std::string& root, Work work, const std::string& imageFile) {
    const std::string live = databasePath("quenval", root);
    fixture(live);
    {
        auto db = testing::openDatabase(live);
        testing::await(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }));
        testing::await(db->close());
    }
    exec(live, "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES ('m', '" +
                   kMarker + "', 'cash', 'USD', 1, 1)");
    if (work == Work::restoreIntoEncrypted) {
        fs::copy_file(live, imageFile);
        exec(imageFile, "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                        "('r', 'RESTORED', 'cash', 'USD', 1, 1)");
    }
    fs::copy_file(live, live + ".pre-restore-20250101000000000");
    if (work != Work::encryptionOn) convertDatabaseEncryption(std::nullopt, "quenval", kKillKey, root);
}

struct AfterRestart {
    std::string state;  // what the restarted program found, for the table
    bool encrypted = false;
    bool restored = false;
};

// Starts as the program does (the key chosen by the file's header, the start-up cleanup before the open),
// then checks the directory: the live file whole under the right key with every row, no file readable as
// plaintext beside an encrypted live file, and nothing under a final name that is not a whole database.
AfterRestart restartAndCheck(const std::string& root) {
    AfterRestart out;
    const std::string live = databasePath("quenval", root);
    const DatabaseFileState state = databaseFileStateAt(live);
    EXPECT_NE(state, DatabaseFileState::missing);
    out.encrypted = state == DatabaseFileState::encrypted;
    const OptionalKey key = out.encrypted ? OptionalKey(kKillKey) : OptionalKey();
    EXPECT_NO_THROW(backupBeforeMigrationAt(live, key, [] { return systemClock().nowUtc(); }));
    {
        auto db = testing::openDatabase(live, key);
        EXPECT_EQ(testing::await(db->run([](Executor& ex) {
                      return ex.selectValue("SELECT count(*) FROM activity_records")->toInt();
                  })),
                  kRows);
        testing::await(db->close());
    }
    EXPECT_EQ(value(live, "PRAGMA integrity_check", key), "ok");
    EXPECT_EQ(value(live, "SELECT count(*) FROM account_records WHERE name = '" + kMarker + "'", key), "1");
    out.restored = value(live, "SELECT count(*) FROM account_records WHERE name = 'RESTORED'", key) == "1";

    int plainCopies = 0, encryptedCopies = 0;
    std::set<std::string> copies;
    for (const auto& copy : listLocalBackups("quenval", root)) {
        copies.insert(copy.fileName);
        const bool plain = databaseFileStateAt(copy.path) == DatabaseFileState::plaintext;
        (plain ? plainCopies : encryptedCopies)++;
        const OptionalKey copyKey = plain ? OptionalKey() : OptionalKey(kKillKey);
        EXPECT_EQ(value(copy.path, "PRAGMA integrity_check", copyKey), "ok") << copy.fileName;
        EXPECT_EQ(value(copy.path, "SELECT count(*) FROM activity_records", copyKey), intText(kRows))
            << copy.fileName;
    }
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string name = fs::relative(e.path(), root).string();
        // Only the live file with its side files and whole safety copies remain; no scratch file at all.
        const bool liveOrSide = name == "quenval.sqlite" || name == "quenval.sqlite-wal" ||
                                name == "quenval.sqlite-shm" || name == "quenval.sqlite-journal";
        EXPECT_TRUE(liveOrSide || copies.count(name)) << "stray file " << name;
        if (out.encrypted) {
            const std::string bytes = readKillFile(e.path().string());
            EXPECT_EQ(bytes.find(kMarker), std::string::npos) << "plaintext beside the encrypted file: " << name;
            EXPECT_NE(bytes.rfind("SQLite format 3", 0), 0u) << "plaintext beside the encrypted file: " << name;
        }
    }
    out.state = std::string(out.encrypted ? "encrypted" : "plain") + (out.restored ? ", restored" : "") + "; copies " +
                intText(encryptedCopies) + " encrypted, " + intText(plainCopies) + " plain";
    return out;
}

// Kills the work at each of its checkpoints and at moments spread over its whole run, restarts after
// each, and prints what each kill left.
void killAcrossTheWork(Work work, const std::vector<KillRun>& checkpoints, const char* title) {
    qv::testing::TempDir dir;
    const std::string base = (dir.path() / "base").string();
    const std::string image = (dir.path() / "image.sqlite").string();
    fs::create_directories(base);
    makeBase(base, work, image);
    auto environmentFor = [&](const std::string& root, const KillRun& run) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_KILL_WORK", work == Work::restoreIntoEncrypted ? "restore" : "convert");
        environment.insert("QV_KILL_WORK_ROOT", QString::fromStdString(root));
        environment.insert("QV_KILL_FROM", QString::fromStdString(work == Work::encryptionOn ? "" : kKillKey));
        environment.insert("QV_KILL_TO", QString::fromStdString(work == Work::encryptionOff ? "" : kKillKey));
        environment.insert("QV_KILL_IMAGE", QString::fromStdString(image));
        environment.insert("QV_KILL_AT", QString::fromStdString(run.checkpoint));
        environment.insert("QV_KILL_NTH", QString::number(run.pass));
        return environment;
    };
    auto freshRoot = [&](int n) {
        const std::string root = (dir.path() / ("run" + intText(n))).string();
        fs::copy(base, root, fs::copy_options::recursive);
        return root;
    };
    // One whole run, unkilled, gives the span over which the timed kills are spread.
    int spanMs = 0;
    {
        const std::string root = freshRoot(0);
        QElapsedTimer whole;
        whole.start();
        EXPECT_FALSE(runAndKill("KillChild.WholeDatabaseWork", environmentFor(root, {}), nullptr, 60000));
        spanMs = static_cast<int>(whole.elapsed());
        const AfterRestart after = restartAndCheck(root);
        EXPECT_EQ(after.encrypted, work != Work::encryptionOff);
        EXPECT_EQ(after.restored, work == Work::restoreIntoEncrypted);
    }
    std::vector<KillRun> runs = checkpoints;
    for (int k = 1; k <= 4; ++k) {
        const int at = spanMs * k / 5;
        runs.push_back({"at " + intText(at) + " ms of " + intText(spanMs), "", 1, at});
    }
    std::ostringstream table;
    table << title << " (" << runs.size() << " kill runs)\n";
    int n = 0, killedAtCheckpoint = 0;
    for (const KillRun& run : runs) {
        SCOPED_TRACE(run.point);
        const std::string root = freshRoot(++n);
        bool killed = false;
        if (run.checkpoint.empty()) {
            killed = runAndKill("KillChild.WholeDatabaseWork", environmentFor(root, run), nullptr, run.delayMs);
        } else {
            // The child kills itself at the checkpoint; one that finishes never reached it.
            int status = 0;
            killed = runAndKill("KillChild.WholeDatabaseWork", environmentFor(root, run), nullptr, 60000, &status) ||
                     (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_TRUE(killed) << "the checkpoint was never reached";
            killedAtCheckpoint += killed;
        }
        const AfterRestart after = restartAndCheck(root);
        table << "  " << run.point << (killed ? "" : " (finished first)") << " -> " << after.state << "\n";
    }
    EXPECT_EQ(killedAtCheckpoint, static_cast<int>(checkpoints.size()));
    std::cout << table.str() << std::flush;
}

TEST(KillDuringEncryptionChange, TurningItOnLeavesNoPlaintextBesideTheEncryptedFile) {
    if (isChild()) GTEST_SKIP();
    killAcrossTheWork(Work::encryptionOn,
                      {{"convert.prepared", "convert.prepared"},
                       {"rekey.exported (live file)", "rekey.exported"},
                       {"convert.rekeyed", "convert.rekeyed"},
                       {"convert.verified", "convert.verified"},
                       {"convert.copied", "convert.copied"},
                       {"install.renamed", "install.renamed"},
                       {"install.verified", "install.verified"},
                       {"rekey.exported (older copy)", "rekey.exported", 2},
                       {"secure.rekeyed", "secure.rekeyed"},
                       {"convert.done", "convert.done"}},
                      "encryption on");
}

TEST(KillDuringEncryptionChange, TurningItOffLeavesTheFileWholeUnderOneKey) {
    if (isChild()) GTEST_SKIP();
    killAcrossTheWork(Work::encryptionOff,
                      {{"convert.prepared", "convert.prepared"},
                       {"rekey.exported", "rekey.exported"},
                       {"convert.rekeyed", "convert.rekeyed"},
                       {"convert.verified", "convert.verified"},
                       {"convert.copied", "convert.copied"},
                       {"install.renamed", "install.renamed"},
                       {"install.verified", "install.verified"},
                       {"convert.done", "convert.done"}},
                      "encryption off");
}

TEST(KillDuringRestore, APlainImageRestoredIntoAnEncryptedFileLeavesNoPlaintextBesideIt) {
    if (isChild()) GTEST_SKIP();
    killAcrossTheWork(Work::restoreIntoEncrypted,
                      {{"rekey.exported (image)", "rekey.exported"},
                       {"restore.verified", "restore.verified"},
                       {"restore.copied", "restore.copied"},
                       {"install.renamed", "install.renamed"},
                       {"install.verified", "install.verified"}},
                      "restore of a plain image into an encrypted file");
}

}  // namespace
}  // namespace qv::db
