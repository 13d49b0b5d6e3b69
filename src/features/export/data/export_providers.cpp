/*
 * Wires the export and restore services into the provider graph. Each provider builds its service
 * from what it watches, so a changed dependency, such as a swapped database, leads to a new
 * service. The backup service is the exception: it watches nothing and is one shared object.
 */
#include "features/export/data/export_providers.h"

#include "core/config/app_info.h"
#include "core/logging/app_logger.h"
#include "features/export/data/csv_export_service.h"
#include "features/export/data/database_backup_service.h"
#include "features/export/data/json_export_service.h"
#include "features/export/data/json_restore_service.h"
#include "platform/channels/export_file_saver.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"

#include <QStandardPaths>

namespace qv {

const Provider<std::shared_ptr<ExportFileSaver>> exportFileSaverProvider{
    "exportFileSaverProvider", [](Ref& ref) {
        // The folder goes in as a function, so building the saver does not look it up.
        return std::make_shared<ExportFileSaver>(ref.watch(channelRegistryProvider), [] {
            return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        });
    }};

const Provider<std::shared_ptr<JsonExportService>> jsonExportServiceProvider{
    "jsonExportServiceProvider", [](Ref& ref) {
        const AsyncValue<AppInfo> info = ref.watch(appInfoProvider);
        // Null until the app info has loaded; the export then carries an empty version. Watching
        // the info builds the service again once it arrives.
        const AppInfo* loaded = info.valueOrNull();
        return std::make_shared<JsonExportService>(ref.watch(appDatabaseProvider), ref.watch(clockProvider),
                                                   ref.watch(preferencesServiceProvider),
                                                   loaded ? loaded->displayVersion() : std::string());
    }};

const Provider<std::shared_ptr<JsonRestoreService>> jsonRestoreServiceProvider{
    "jsonRestoreServiceProvider", [](Ref& ref) {
        // The rebuild callback holds its own shared pointer, so the repository outlives a restore
        // that is still running.
        auto projection = ref.watch(projectionRepositoryProvider);
        return std::make_shared<JsonRestoreService>(
            ref.watch(appDatabaseProvider), ref.watch(clockProvider),
            [projection] { return projection->rebuild(); }, ref.watch(preferencesServiceProvider));
    }};

const Provider<std::shared_ptr<const DatabaseBackupService>> databaseBackupServiceProvider{
    "databaseBackupServiceProvider", [](Ref&) {
        // Created on first use and kept for the life of the process.
        static const auto service = std::make_shared<const DatabaseBackupService>();
        return service;
    }};

const Provider<std::shared_ptr<CsvExportService>> csvExportServiceProvider{
    "csvExportServiceProvider", [](Ref& ref) {
        return std::make_shared<CsvExportService>(ref.watch(appDatabaseProvider), ref.watch(clockProvider),
                                                  std::make_shared<const AppLogger>(ref.watch(taggedLoggerProvider("导出"))));
    }};

}  // namespace qv
