#pragma once

#include "platform/channels/export_file_saver.h"

#include <QFuture>

namespace qv {

namespace db {
class AppDatabase;
}
class Clock;

// A consistent copy of the live database as SQLite file bytes ("quenval-<stamp>.sqlite"). With
// database encryption on, the copy is encrypted like the live file.
class DatabaseBackupService {
public:
    // The copy goes through a private temporary directory (owner only) that is removed afterwards,
    // whether the copy succeeds or not. Errors of the statement or the file reach the caller.
    QFuture<ExportedFile> createSqliteBackup(db::AppDatabase& database, const Clock& clock) const;
};

}  // namespace qv
