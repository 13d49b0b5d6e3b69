/*
 * Resets the device's data as a chain of asynchronous steps on one context object, each waiting
 * for the one before. The order guards the data: sync is off before anything is emptied, and the
 * keychain is wiped only after the database has been found to be plain. A failure passes down the
 * chain to the returned future and skips the later steps, with no rollback of earlier ones. Cached
 * providers are invalidated at the very end, so that they rebuild from what the reset has left.
 */
#include "features/settings/data/factory_reset_service.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/logging/app_logger.h"
#include "core/logging/log_pipeline.h"
#include "core/logging/log_settings.h"
#include "core/preferences/preferences_service.h"
#include "core/security/secure_storage_service.h"
#include "features/settings/data/test_data_service.h"
#include "features/sync/application/local_data_reset_service.h"
#include "features/sync/application/sync_application_providers.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_status_providers.h"
#include "platform/database/database_maintenance_providers.h"
#include "platform/database/database_providers.h"
#include "platform/database/sync_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/app_lock_controller.h"
#include "platform/security/screen_guard.h"
#include "platform/services/app_service_providers.h"
#include "platform/services/container_hooks.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/asset_providers.h"

#include <QObject>

#include <filesystem>

namespace qv {

namespace {

AppLogger factoryResetLogger(ProviderContainer& container) {
    return container.read(appLoggerProvider).child("工厂重置");
}

// A future that is already finished, so that the first step can be chained with continueOn like
// the others.
QFuture<void> readyVoid() {
    QFutureInterface<void> done;
    done.reportStarted();
    done.reportFinished();
    return done.future();
}

}  // namespace

// The container is not owned and must outlive the service. The context object belongs to the
// thread that creates the service, and the steps are tied to it.
FactoryResetService::FactoryResetService(ProviderContainer& container)
    : container_(&container), context_(std::make_unique<QObject>()) {}

// Defined here, where QObject is a complete type: the header only declares it, and the unique_ptr
// cannot delete an incomplete type.
FactoryResetService::~FactoryResetService() = default;

// Returns before the work is done. The service must live until the future ends, since the steps
// use its context and the last one uses `this`.
QFuture<void> FactoryResetService::reset() {
    ProviderContainer& c = *container_;
    QObject* ctx = context_.get();
    factoryResetLogger(c).warning("开始恢复出厂设置");

    // Sync off first, so nothing pushes or pulls while the store empties.
    auto syncOff = continueOn(readyVoid(), ctx, [&c] {
        // The database and the repository are read when the step runs. The transaction callback
        // keeps its own share of the repository, as it may run after this function has returned.
        auto database = c.read(appDatabaseProvider);
        auto repository = c.read(syncStateRepositoryProvider);
        return database->transaction([repository](db::Executor& ex) { repository->setEnabled(ex, false); });
    });
    auto encrypted =
        continueOn(syncOff, ctx, [&c] { return c.read(databaseEncryptionKeyServiceProvider)->isEnabled(); });
    // Decrypt before the keychain, and the database key with it, is wiped.
    auto decrypted = continueOn(encrypted, ctx, [&c](bool on) -> QFuture<db::DatabaseOperationResult> {
        // For a plain database an empty result stands in for the decryption; its `encrypted` is
        // false, so the check in the next step lets it through.
        if (!on) return QtFuture::makeReadyFuture(db::DatabaseOperationResult{});
        return c.read(databaseMaintenanceControllerProvider)->setEncryptionEnabled(false);
    });
    // Deleting the key of a database that is still encrypted would lose it for good.
    auto plain = continueOn(decrypted, ctx, [&c](const db::DatabaseOperationResult& result) {
        // Both are asked, because the operation can report success while the live database is
        // still encrypted, for example when it worked on another file.
        if (result.encrypted || c.read(appDatabaseProvider)->encrypted())
            throw db::DatabaseMaintenanceException("解密后数据库仍是加密的，恢复出厂设置已停止，密钥保留。");
    });
    auto emptied = continueOn(plain, ctx, [&c] {
        auto maintenance = c.read(databaseMaintenanceControllerProvider);
        for (const auto& copy : maintenance->localBackups()) {
            // With an error code, exists() returns false on a file-system error and does not
            // throw, so such a path is passed over and the reset goes on.
            std::error_code ec;
            // A copy deleted meanwhile is simply gone.
            if (!std::filesystem::exists(copy.path, ec)) continue;
            maintenance->deleteLocalBackup(copy.path);
        }
        return c.read(localDataResetServiceProvider)->clear(true);
    });
    return continueOn(emptied, ctx, [this, &c] {
        c.read(preferencesServiceProvider)->resetAppPreferences();
        // This takes the database key as well, which is why it must stay behind the check that the
        // database is plain.
        c.read(secureStorageServiceProvider)->deleteAll();
        c.read(authRepositoryProvider)->invalidateSession("factory_reset");
        // There may be no log pipeline; the settings then have nothing to be applied to.
        if (auto pipeline = LogPipeline::current()) pipeline->applySettings(LogSettings{});
        invalidateViews();
        factoryResetLogger(c).warning("本地数据已恢复出厂设置");
    });
}

// Must run after the stores are emptied: a provider rebuilt earlier would cache the old data
// again. Session and settings come first, then the shell and the registered hooks, then the
// ledger's lists and the figures shown from them.
void FactoryResetService::invalidateViews() {
    ProviderContainer& c = *container_;
    c.invalidate(sessionControllerProvider);
    c.invalidate(syncStateProvider);
    c.invalidate(syncPendingCountProvider);
    c.invalidate(themeModeControllerProvider);
    c.invalidate(localeControllerProvider);
    c.invalidate(featureExposureProvider);
    c.invalidate(loggingSettingsControllerProvider);
    c.invalidate(appLockControllerProvider);
    c.invalidate(screenProtectionControllerProvider);
    // The function is empty unless the application has set one, and calling an empty std::function
    // throws.
    if (const auto& shell = c.read(factoryResetShellInvalidationProvider)) shell(c);
    factoryResetHooks().run(c);
    c.invalidate(accountsProvider);
    c.invalidate(allAccountsProvider);
    c.invalidate(activitiesProvider);
    c.invalidate(assetsProvider);
    c.invalidate(quotesProvider);
    c.invalidate(testDataSeededProvider);
    c.invalidate(kernelResultProvider);
    c.invalidate(portfolioSummaryProvider);
    c.invalidate(holdingsDataProvider);
    c.invalidate(valuationSeriesProvider);
    c.invalidate(performanceMetricsProvider);
}

const Provider<std::shared_ptr<FactoryResetService>> factoryResetServiceProvider{
    "factoryResetServiceProvider", [](Ref& ref) { return std::make_shared<FactoryResetService>(ref.container()); }};

// Defaults to an empty function, which invalidateViews() skips.
const Provider<std::function<void(ProviderContainer&)>> factoryResetShellInvalidationProvider{
    "factoryResetShellInvalidationProvider", [](Ref&) { return std::function<void(ProviderContainer&)>(); }};

}  // namespace qv
