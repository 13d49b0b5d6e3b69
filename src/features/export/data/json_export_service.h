#pragma once

#include "platform/channels/export_file_saver.h"

#include <QFuture>

#include <memory>
#include <string>

namespace qv {

namespace db {
class AppDatabase;
}
class Clock;
class PreferencesService;
struct ExportBundle;

// Reads the ledger into the JSON migration bundle, or into its finished file.
class JsonExportService {
public:
    // `preferences` may be null: the bundle then carries no interface preferences.
    JsonExportService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock,
                      std::shared_ptr<const PreferencesService> preferences = nullptr, std::string appVersion = {});

    // Database errors reach the caller. The reads and the conversion run on the database's worker.
    QFuture<ExportBundle> build() const;
    // "quenval-backup-<stamp>.json": the bundle indented by two spaces, UTF-8. Written row by row on
    // the database's worker: only the file's text is held, never the rows as JSON values.
    QFuture<ExportedFile> exportFile() const;

private:
    ExportBundle head() const;

    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<const PreferencesService> preferences_;
    std::string appVersion_;
};

}  // namespace qv
