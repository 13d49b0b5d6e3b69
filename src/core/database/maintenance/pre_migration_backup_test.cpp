/*
 * Runs the pre-migration copy, the version reading and the clean-up at start against real SQLite
 * files in a temporary directory. Each case builds its files with `makeDatabase`, calls the code
 * with `fixedNow` so that the copy's name is known beforehand, and then looks at the names, the
 * permissions or the rows on disk. The expectations rest on `AppDatabase::schemaVersion` being 30,
 * since 29 has to count as older and 30 as current.
 */
#include "core/database/maintenance/pre_migration_backup.h"

#include "core/database/maintenance/database_file_state.h"
#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/database/maintenance/database_maintenance_io.h"
#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "support/temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace qv::db {
namespace {

// Both keys are 64 hexadecimal digits and so pass the format check; the second one fails only when
// the schema is read with it.
const std::string kBackupKey(64, 'a');
const std::string kOtherBackupKey(64, 'b');

// The ASSERT macros return from this helper alone, so after a failure here the calling test still
// runs on.
void makeDatabase(const std::string& path, int userVersion, const std::optional<std::string>& key = std::nullopt) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The key has to be set before the first statement that touches the file, or the pages would
    // be written without it.
    if (key) {
        ASSERT_EQ(sqlite3_exec(db, ("PRAGMA key = \"x'" + *key + "'\"").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const std::string sql =
        "CREATE TABLE t(x); INSERT INTO t VALUES (1); PRAGMA user_version = " + intText(userVersion) + ";";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The copy's name keeps only the digits of this time: "2025-01-31T08:15:02.123456Z" becomes
// 20250131081502123456.
DateTime fixedNow() {
    return *DateTime::tryParse("2025-01-31T08:15:02.123456Z");
}

TEST(DatabaseFileState, FromTheFilesFirstBytes) {
    qv::testing::TempDir dir;
    EXPECT_EQ(databaseFileStateAt(dir.file("none.sqlite")), DatabaseFileState::missing);
    makeDatabase(dir.file("plain.sqlite"), 30);
    EXPECT_EQ(databaseFileStateAt(dir.file("plain.sqlite")), DatabaseFileState::plaintext);
    makeDatabase(dir.file("secret.sqlite"), 30, kBackupKey);
    EXPECT_EQ(databaseFileStateAt(dir.file("secret.sqlite")), DatabaseFileState::encrypted);
    // Eight bytes that match the start of SQLite's 16-byte header are still too few to count as
    // plaintext, so a truncated file is reported as encrypted.
    std::ofstream(dir.file("short.sqlite")) << "SQLite f";
    EXPECT_EQ(databaseFileStateAt(dir.file("short.sqlite")), DatabaseFileState::encrypted);
}

TEST(PreMigrationBackup, CopiesAnOlderSchemaWithItsSideFiles) {
    qv::testing::TempDir dir;
    const std::string path = dir.file("quenval.sqlite");
    makeDatabase(path, 29);
    // Another connection keeps a write-ahead log with data beside the file.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // The second row stays in the log as long as `other` is open. Closing the last connection
    // would fold the log into the file and delete it, so `other` is closed only after the copy is
    // made.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto copy = backupBeforeMigrationAt(path, std::nullopt, fixedNow);
    sqlite3_close(other);
    ASSERT_TRUE(copy.has_value());
    const std::string suffix = ".pre-migration-20250131081502123456";
    EXPECT_EQ(*copy, path + suffix);
    EXPECT_TRUE(std::filesystem::exists(*copy + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(*copy + "-shm"));
    // A database in WAL mode keeps no rollback journal, and a side file that does not exist is
    // skipped.
    EXPECT_FALSE(std::filesystem::exists(*copy + "-journal"));
    const auto perms = std::filesystem::status(*copy).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The copy with its log holds both rows.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(copy->c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // One row comes from the main file and one from the log; a copy without its log would give 1.
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(readUserVersion(*copy, std::nullopt), 29);
}

TEST(PreMigrationBackup, NoCopyForCurrentOrNewOrMissingFiles) {
    qv::testing::TempDir dir;
    // A missing file ends the call before anything is opened.
    EXPECT_EQ(backupBeforeMigrationAt(dir.file("missing.sqlite"), std::nullopt, fixedNow), std::nullopt);
    makeDatabase(dir.file("current.sqlite"), 30);
    EXPECT_EQ(backupBeforeMigrationAt(dir.file("current.sqlite"), std::nullopt, fixedNow), std::nullopt);
    // SQLite gives a new file the user_version 0, and a version below 1 has nothing to migrate.
    makeDatabase(dir.file("new.sqlite"), 0);
    EXPECT_EQ(backupBeforeMigrationAt(dir.file("new.sqlite"), std::nullopt, fixedNow), std::nullopt);
    // Only the two databases made above may be in the directory, so neither a copy nor a side file
    // was left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A set makes the comparison independent of the order in which the directory lists its entries.
std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(PreMigrationBackup, WhatAnInterruptedRunLeftGoesAtStartAndWholeCopiesStay) {
    qv::testing::TempDir dir;
    const std::string path = dir.file("quenval.sqlite");
    makeDatabase(path, 29);
    makeDatabase(dir.file("other.sqlite"), 29);
    const std::string whole = path + ".pre-restore-20240101000000000";
    makeDatabase(whole, 29);
    std::filesystem::create_directory(dir.file("tmp"));
    // The files are matched by name alone, so a few bytes of text are enough as content. The
    // re-keyed safety copy is found because ".rekey-" may stand anywhere after the database's
    // name.
    const std::vector<std::string> leftovers = {
        path + ".pre-migration-20250101000000000.partial",      // cut short while copied
        path + ".pre-migration-20250101000000000-wal.partial",  // its log, also cut short
        path + ".pre-migration-20250102000000000-wal",          // a log whose copy never got its name
        path + ".rekey-1735689600000000",
        path + ".pre-restore-20240101000000000.rekey-1735689600000001",
        path + ".portable-1735689600000002",
        path + ".rollback-1735689600000003",
        dir.file("tmp/quenval-restore-1735689600000004.sqlite"),
        dir.file("tmp/quenval-inspect-1735689600000005.sqlite-journal"),
    };
    // Each of these just misses a rule: the log still has its copy beside it, the scratch file
    // begins with another database's name, and the last one does not begin with "quenval.sqlite.".
    const std::vector<std::string> kept = {whole + "-wal", dir.file("tmp/other-restore-1735689600000006.sqlite"),
                                           dir.file("notes.partial")};
    for (const auto& f : leftovers) std::ofstream(f) << "cut";
    for (const auto& f : kept) std::ofstream(f) << "kept";
    // Before the next start the listing already offers only the whole copy.
    const auto listed = listLocalBackups("quenval", dir.path().string());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, whole);

    // The clean-up comes before the copy, so the leftovers are gone and the new copy is in the
    // listing below.
    const auto copy = backupBeforeMigrationAt(path, std::nullopt, fixedNow);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"quenval.sqlite", "other.sqlite", "tmp", "notes.partial",
                                     "quenval.sqlite.pre-restore-20240101000000000",
                                     "quenval.sqlite.pre-restore-20240101000000000-wal",
                                     "quenval.sqlite.pre-migration-20250131081502123456"}));
    EXPECT_EQ(namesIn(dir.file("tmp")), std::set<std::string>{"other-restore-1735689600000006.sqlite"});
    EXPECT_EQ(readUserVersion(*copy, std::nullopt), 29);
}

TEST(PreMigrationBackup, WaitsForAConnectionThatIsStillWriting) {
    qv::testing::TempDir dir;
    const std::string path = dir.file("quenval.sqlite");
    makeDatabase(path, 29);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // Outside WAL mode an exclusive transaction also locks out readers, so the version cannot be
    // read until the COMMIT.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        // The commit after 300 ms falls well within the 5000 ms busy timeout of `readUserVersion`.
        // The jthread joins at the end of the block, so `writer` is not closed while the thread
        // still uses it.
        std::jthread finish([writer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(readUserVersion(path, std::nullopt), 29);
    }
    sqlite3_close(writer);
}

TEST(PreMigrationBackup, EncryptedFileNeedsItsKey) {
    qv::testing::TempDir dir;
    const std::string path = dir.file("secret.sqlite");
    // Version 12 is between 1 and the current schema, so the right key leads to a copy.
    makeDatabase(path, 12, kBackupKey);
    EXPECT_TRUE(backupBeforeMigrationAt(path, kBackupKey, fixedNow).has_value());
    // No key, a well-formed but different key, and text that is no key at all. The last is refused
    // by the format check before it could become part of a statement.
    for (const std::optional<std::string>& wrong :
         {std::optional<std::string>(), std::optional(kOtherBackupKey), std::optional<std::string>("x'; DROP TABLE t; --")}) {
        try {
            backupBeforeMigrationAt(path, wrong, fixedNow);
            FAIL() << "opened with a wrong key";
        } catch (const DatabaseMaintenanceException& e) {
            // The three cases share one message, and each throws before a copy is written, so the
            // name already taken by the first copy is not used again.
            EXPECT_STREQ(e.what(), "无法打开数据库文件：文件不是有效的 SQLite 数据库，或数据库密钥不匹配。");
        }
    }
}

}  // namespace
}  // namespace qv::db
