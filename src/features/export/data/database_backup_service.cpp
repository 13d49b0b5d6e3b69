#include "features/export/data/database_backup_service.h"

#include "core/database/app_database.h"
#include "core/time/clock.h"
#include "features/export/domain/export_models.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace qv {

QFuture<ExportedFile> DatabaseBackupService::createSqliteBackup(db::AppDatabase& database, const Clock& clock) const {
    const std::string name = "quenval-" + exportStamp(clock.now()) + ".sqlite";
    // mkdtemp gives a fresh 0700 directory: no other user can read the copy or race us for its name.
    auto dir = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quenval-image-XXXXXX"));
    if (!dir->isValid()) throw std::runtime_error("temporary directory: " + dir->errorString().toStdString());
    const QString path = dir->filePath(QString::fromStdString(name));
    {
        // An empty owner-only file that SQLite then fills.
        QFile file(path);
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw std::runtime_error("temporary file: " + file.errorString().toStdString());
    }
    return database.run([dir, path, name](db::Executor& ex) {
        // Gone before the caller hears of the result, whether the copy worked or not.
        const auto removeCopy = qScopeGuard([&] { dir->remove(); });
        // The path is bound, not spliced into the statement.
        ex.execute("VACUUM INTO ?", {path.toStdString()});
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("backup image: " + file.errorString().toStdString());
        return ExportedFile{name, file.readAll(), "application/x-sqlite3"};
    });
}

}  // namespace qv
