#pragma once

#include "core/database/maintenance/database_maintenance_io.h"

#include <QByteArray>
#include <QFuture>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

class AppDatabase;
class DatabaseEncryptionKeyService;

// The result of an encryption change or a restore.
struct DatabaseOperationResult {
    bool encrypted = false;                 // whether the live database is encrypted afterwards
    std::optional<std::string> backupPath;  // the pre-restore safety copy of a restore
};

// What the controller needs of the program around it. Called from the controller's worker thread; an
// implementation over the UI's state container hands the swap and the flag to the UI thread.
class DatabaseMaintenanceHost {
public:
    virtual ~DatabaseMaintenanceHost() = default;
    virtual std::string databaseName() = 0;
    // The directory of the database files.
    virtual std::string rootDirectory() = 0;
    virtual std::shared_ptr<AppDatabase> liveDatabase() = 0;
    // A new, not yet opened instance for the database name with this key and the tagged logger.
    virtual std::shared_ptr<AppDatabase> createDatabase(const std::optional<std::string>& key) = 0;
    // Makes `db` the live database that every reader follows.
    virtual void swapDatabase(std::shared_ptr<AppDatabase> db) = 0;
    virtual void setInProgress(bool inProgress) = 0;
};

// The projection pipeline's full rebuild after the database was replaced; finishes when the new results
// are computed.
class ProjectionRebuildRequest {
public:
    virtual ~ProjectionRebuildRequest() = default;
    virtual QFuture<void> rebuildAll() = 0;
};

// The one entry point for whole-database operations on the live database. Encryption changes, restores
// and exports run one at a time, in the order requested, on a worker of their own, with the in-progress
// flag set meanwhile; a failure never blocks the ones after it.
class DatabaseMaintenanceController {
public:
    DatabaseMaintenanceController(std::shared_ptr<DatabaseMaintenanceHost> host,
                                  std::shared_ptr<DatabaseEncryptionKeyService> keys,
                                  std::shared_ptr<ProjectionRebuildRequest> rebuild);
    ~DatabaseMaintenanceController();
    DatabaseMaintenanceController(const DatabaseMaintenanceController&) = delete;
    DatabaseMaintenanceController& operator=(const DatabaseMaintenanceController&) = delete;

    QFuture<DatabaseOperationResult> setEncryptionEnabled(bool enabled);
    QFuture<DatabaseOperationResult> restoreSqlite(QByteArray bytes);
    QFuture<QByteArray> exportPortableImage();

    // Not serialised.
    QFuture<SqliteBackupPreview> inspectSqlite(QByteArray bytes);
    std::vector<DatabaseBackupInfo> localBackups();
    // One of the listed safety copies, with its side files; anything else is refused.
    void deleteLocalBackup(const std::string& path);
    // From the live file's header, whatever the stored flag says.
    bool isEncryptionEnabled();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the worker, which finishes what was queued
};

}  // namespace qv::db
