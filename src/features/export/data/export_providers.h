#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class ExportFileSaver;
class JsonExportService;
class JsonRestoreService;
class DatabaseBackupService;
class CsvExportService;

extern const Provider<std::shared_ptr<ExportFileSaver>> exportFileSaverProvider;
// Rebuilt when the database is swapped.
extern const Provider<std::shared_ptr<JsonExportService>> jsonExportServiceProvider;
extern const Provider<std::shared_ptr<JsonRestoreService>> jsonRestoreServiceProvider;
extern const Provider<std::shared_ptr<const DatabaseBackupService>> databaseBackupServiceProvider;
// Rebuilt when the database is swapped; logs under "导出".
extern const Provider<std::shared_ptr<CsvExportService>> csvExportServiceProvider;

}  // namespace qv
