#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class ExportFileSaver;
class JsonExportService;
class JsonRestoreService;
class DatabaseBackupService;

extern const Provider<std::shared_ptr<ExportFileSaver>> exportFileSaverProvider;
// Rebuilt when the database is swapped.
extern const Provider<std::shared_ptr<JsonExportService>> jsonExportServiceProvider;
extern const Provider<std::shared_ptr<JsonRestoreService>> jsonRestoreServiceProvider;
extern const Provider<std::shared_ptr<const DatabaseBackupService>> databaseBackupServiceProvider;

}  // namespace qv
