#include "core/database/maintenance/pre_migration_backup.h"

#include "core/database/app_database.h"
#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/database/maintenance/database_maintenance_io.h"
#include "core/database/maintenance/safety_copies.h"
#include "core/time/clock.h"

#include <sqlite3.h>

#include <filesystem>

namespace qv::db {

namespace {

constexpr const char* kBackupCannotOpen = "无法打开数据库文件：文件不是有效的 SQLite 数据库，或数据库密钥不匹配。";

std::string digitsOf(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

}  // namespace

int readUserVersion(const std::string& path, const std::optional<std::string>& key) {
    if (key && !isValidDatabaseKey(*key)) throw DatabaseMaintenanceException(kBackupCannotOpen);
    sqlite3* db = nullptr;
    // Read-write without create: a hot journal left by a crash is rolled back as on any open, where a
    // read-only connection would refuse the file.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (rc != SQLITE_OK) throw DatabaseMaintenanceException(kBackupCannotOpen);
    // A connection that is still finishing its last write (of a window closed a moment ago) holds the file
    // briefly: wait for it, as the database's own connections do, instead of calling the file unreadable.
    sqlite3_busy_timeout(db, 5000);
    if (key) {
        // Validated as 64 hexadecimal characters above, so the statement text is well formed.
        const std::string pragma = "PRAGMA key = \"x'" + *key + "'\"";
        if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw DatabaseMaintenanceException(kBackupCannotOpen);
    }
    sqlite3_stmt* stmt = nullptr;
    // Reading the schema proves the key: user_version alone comes from the header.
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW) {
        sqlite3_finalize(stmt);
        throw DatabaseMaintenanceException(kBackupCannotOpen);
    }
    sqlite3_finalize(stmt);
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW) {
        sqlite3_finalize(stmt);
        throw DatabaseMaintenanceException(kBackupCannotOpen);
    }
    const int version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

std::optional<std::string> backupBeforeMigrationAt(const std::string& path, const std::optional<std::string>& key,
                                                   const std::function<DateTime()>& nowUtc) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // No whole-database work runs yet: whatever an earlier run left half done goes.
    removeLeftoversAtStart(path);
    if (!fs::exists(path, ec) || ec) return std::nullopt;
    const int version = readUserVersion(path, key);
    // The key opens the file: a copy left plaintext beside the encrypted file by work cut short is
    // encrypted now (before any new copy is made).
    if (key) secureSafetyCopies(path, *key);
    if (version < 1 || version >= AppDatabase::schemaVersion) return std::nullopt;
    const std::string suffix = ".pre-migration-" + digitsOf(nowUtc().toUtc().toIso8601String());
    const std::string copy = path + suffix;
    try {
        writeSafetyCopy(path, copy);
    } catch (const std::system_error& e) {
        throw DatabaseMaintenanceException("复制数据库文件失败：" + copy + "：" + e.what());
    }
    return copy;
}

std::optional<std::string> backupBeforeMigration(const std::string& name, const std::optional<std::string>& key) {
    return backupBeforeMigrationAt(defaultDatabasePath(name), key, [] { return systemClock().nowUtc(); });
}

}  // namespace qv::db
