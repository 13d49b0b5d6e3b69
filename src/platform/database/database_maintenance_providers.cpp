/*
 * Lets the maintenance controller, which works on a thread of its own, use a provider container
 * bound to another thread. The host turns a request into a function over the container, runs that
 * function on the container's thread while the worker blocks, and brings the result or the
 * exception back to the worker. The controller provider builds the host from the container and its
 * context object, then hands it over together with the key service and the rebuild request.
 */
#include "platform/database/database_maintenance_providers.h"

#include "core/async/sanitizer_hand_off.h"
#include "core/database/app_database.h"
#include "core/database/app_logger_database_log.h"
#include "core/database/database_error.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "core/preferences/preferences_service.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"

#include <QPointer>
#include <QThread>

namespace qv {

namespace {

// The controller's view of the container. Every call comes from the controller's worker and runs on the
// container's thread, waiting for it there; the container's thread never waits for the worker.
class ContainerMaintenanceHost : public db::DatabaseMaintenanceHost {
public:
    ContainerMaintenanceHost(ProviderContainer& container, QObject* context)
        : container_(&container), context_(context) {}

    std::string databaseName() override {
        return onContainerThread<std::string>([](ProviderContainer& c) {
            return PreferencesService::databaseNameFor(c.read(preferencesServiceProvider)->activeProfile());
        });
    }
    // Needs nothing from the container, so it runs directly on the calling thread.
    std::string rootDirectory() override { return db::databaseDirectory(); }
    // If the holder was never seeded, the read throws on the container's thread and the exception
    // comes out here, on the caller's.
    std::shared_ptr<db::AppDatabase> liveDatabase() override {
        return onContainerThread<std::shared_ptr<db::AppDatabase>>(
            [](ProviderContainer& c) { return c.read(databaseStateProvider); });
    }
    std::shared_ptr<db::AppDatabase> createDatabase(const std::optional<std::string>& key) override {
        // Made on the container's thread, where its change notifications arrive.
        return onContainerThread<std::shared_ptr<db::AppDatabase>>([key](ProviderContainer& c) {
            // Name and instance are made in one call, so the name belongs to the profile active at
            // that moment.
            const std::string name =
                PreferencesService::databaseNameFor(c.read(preferencesServiceProvider)->activeProfile());
            auto log = std::make_shared<db::AppLoggerDatabaseLog>(c.read(appLoggerProvider).child("数据库"));
            return std::make_shared<db::AppDatabase>(name, key, std::move(log));
        });
    }
    // Returns only after set has returned on the container's thread. The true in the function is a
    // filler: onContainerThread needs a value to carry back.
    void swapDatabase(std::shared_ptr<db::AppDatabase> database) override {
        onContainerThread<bool>([database](ProviderContainer& c) {
            c.read(databaseStateProvider.notifier())->set(database);
            return true;
        });
    }
    void setInProgress(bool inProgress) override {
        onContainerThread<bool>([inProgress](ProviderContainer& c) {
            c.read(databaseMaintenanceInProgressProvider.notifier())->set(inProgress);
            return true;
        });
    }

private:
    // Runs fn on the context's thread and returns its result. Value and error live on the caller's
    // stack and are captured by reference, which works because the caller does not leave before
    // the call has run.
    template <class T>
    T onContainerThread(std::function<T(ProviderContainer&)> fn) {
        QObject* context = context_.data();
        if (!context) throw db::DatabaseException("The application state is gone");
        std::optional<T> value;
        std::exception_ptr error;
        auto call = [&] {
            handOffAcquire(&value);
            try {
                // Checked again because the context may have gone between queueing the call and
                // running it.
                if (!context_) throw db::DatabaseException("The application state is gone");
                value.emplace(fn(*container_));
            } catch (...) {
                // An exception must not escape into the event loop that runs the queued call, so
                // it is stored and thrown again on the calling thread.
                error = std::current_exception();
            }
            handOffRelease(&value);
        };
        // A blocking queued call to the current thread would wait for itself forever, so here the
        // function is called directly.
        if (QThread::currentThread() == context->thread()) {
            call();
        } else {
            // Pairs with the acquire at the start of call; the release at its end pairs with the
            // acquire after invokeMethod. The address of value is the key on both sides.
            handOffRelease(&value);
            if (!QMetaObject::invokeMethod(context, call, Qt::BlockingQueuedConnection))
                throw db::DatabaseException("The application state is gone");
            handOffAcquire(&value);
        }
        // Without an error, fn has returned and value is filled, so the dereference below is
        // valid.
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }

    ProviderContainer* container_;
    // Becomes null when the context object is destroyed, which is how a call notices that the
    // container must no longer be used.
    QPointer<QObject> context_;
};

}  // namespace

const Provider<std::shared_ptr<db::ProjectionRebuildRequest>> projectionRebuildRequestProvider{
    "projectionRebuildRequestProvider", [](Ref&) { return std::shared_ptr<db::ProjectionRebuildRequest>(); }};

const Provider<std::shared_ptr<db::DatabaseMaintenanceController>> databaseMaintenanceControllerProvider{
    "databaseMaintenanceControllerProvider", [](Ref& ref) {
        auto host = std::make_shared<ContainerMaintenanceHost>(ref.container(), ref.context());
        return std::make_shared<db::DatabaseMaintenanceController>(std::move(host),
                                                                   ref.read(databaseEncryptionKeyServiceProvider),
                                                                   ref.read(projectionRebuildRequestProvider));
    }};

}  // namespace qv
