#pragma once

#include "core/database/maintenance/database_file_state.h"
#include "core/time/date_time.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

// Whole-database file work on connections of its own, never through the live AppDatabase. Every
// function blocks its thread; the maintenance controller runs the long ones on a worker. Keys are the
// 64-hexadecimal raw keys of the key service; `root` is the directory of the database files (by default
// the application data directory). Failures this layer detects are DatabaseMaintenanceException with the
// user-facing message; other SQLite and file-system errors pass as they are.

// One local safety copy of the database.
struct DatabaseBackupInfo {
    std::string path;
    std::string fileName;
    std::int64_t sizeBytes = 0;
    DateTime modified;
    std::string kind;  // "pre-restore" or "pre-migration"
};

// What an inspection of backup bytes found.
struct SqliteBackupPreview {
    int userVersion = 0;
    std::int64_t sizeBytes = 0;
};

using OptionalKey = std::optional<std::string>;
using OptionalRoot = std::optional<std::string>;

std::string databaseDirectory();
std::string databasePath(const std::string& name, const OptionalRoot& root = std::nullopt);

// True when the bytes begin with the plain SQLite header.
bool looksLikeSqlite(const QByteArray& bytes);

// Safety copies of the database, newest first.
std::vector<DatabaseBackupInfo> listLocalBackups(const std::string& name, const OptionalRoot& root = std::nullopt);

// Deletes one safety copy with its side files. Only a file in the database directory whose name is a
// safety copy's ("<name>.sqlite.pre-restore-<digits>" or ".pre-migration-") is accepted; a missing file is
// ignored.
void deleteLocalBackup(const std::string& path, const OptionalRoot& root = std::nullopt);

// Rewrites the live file under `newKey` (null: plain). The live file is replaced in one rename only after
// the new file was verified; the pre-restore safety copy is made of that new file, so that it is under
// the key the live file ends with, and when encryption is turned on, older plaintext copies are
// re-keyed too.
void convertDatabaseEncryption(const OptionalKey& currentKey, const std::string& name, const OptionalKey& newKey,
                               const std::string& root);

// Installs backup bytes as the live file, encrypted exactly when the live file was; gives the path of the
// pre-restore safety copy.
std::string restoreSqliteDatabase(const QByteArray& bytes, const OptionalKey& currentKey, const std::string& name,
                                  const std::string& root, const OptionalKey& backupKey);

// Checks backup bytes without installing them. Bytes that are no database image of this program (or none
// that `key` opens) give NotADatabaseImageException.
SqliteBackupPreview inspectSqliteBackup(const QByteArray& bytes, const std::string& name, const OptionalKey& key,
                                        const OptionalRoot& root = std::nullopt);

// When the database at `livePath` is encrypted: re-keys under `key` (the live file's) every safety copy
// beside it that is still plaintext, or deletes one that cannot be re-keyed.
void secureSafetyCopies(const std::string& livePath, const std::string& key);

// The bytes of an unencrypted, verified copy of the live database (which may stay open meanwhile).
QByteArray exportPortableDatabaseImage(const OptionalKey& currentKey, const std::string& name, const std::string& root);

}  // namespace qv::db
