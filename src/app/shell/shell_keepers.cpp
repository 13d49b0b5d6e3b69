/*
 * Three objects tie background work to the life of the shell: one watches a provider, one runs a
 * delayed quote sync, and one starts and stops the sync services. The latter two read their
 * services from the provider container, and a null or failing read leaves them with nothing to do.
 * Their asynchronous steps hold the service by shared pointer and the container or keeper by weak
 * pointer, checked again on completion because either may be gone by then.
 */
#include "app/shell/shell_keepers.h"

#include "app/shell/shell_services.h"
#include "core/async/continue_on.h"
#include "core/error/exception_text.h"
#include "core/network/network_info.h"
#include "platform/services/app_service_providers.h"

#include <QApplication>
#include <QTimer>

namespace qv {
namespace {

// A null pointer skips the unwrapping and goes to describeException() as it is.
std::string textOf(std::exception_ptr error) {
    return describeException(error ? unwrapFutureException(error) : error);
}

// Logging must not fail along with the container, so a throwing read falls back to a logger built
// here: the tag "行情" gives "Quenval.行情".
AppLogger loggerOf(ProviderContainer& container, const char* tag) {
    try {
        return container.read(taggedLoggerProvider(tag));
    } catch (...) {
        return AppLogger("Quenval." + std::string(tag));
    }
}

}  // namespace

ProjectionKeeper::ProjectionKeeper(ProviderContainer* container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName("ProjectionKeeper");
    setFixedSize(0, 0);
    ensureBuilt();
}

// The value is dropped; only the subscription counts.
void ProjectionKeeper::build() {
    watch(projectionKeepAliveProvider);
}

// The zero timer fires once the event loop turns, and only then does the delay of 2000 ms by
// default begin, so a slow start does not eat into it. Both timers have the keeper as context and
// lapse if it is destroyed.
QuoteStartupKeeper::QuoteStartupKeeper(ProviderContainer& container, QObject* parent, int delayMs)
    : QObject(parent), container_(&container) {
    setObjectName("QuoteStartupKeeper");
    // After the first frame, then the delay.
    QTimer::singleShot(0, this, [this, delayMs] { QTimer::singleShot(delayMs, this, [this] { run(); }); });
}

void QuoteStartupKeeper::run() {
    if (!container_) return;
    auto& container = *container_;
    const auto logger = loggerOf(container, "行情");
    std::shared_ptr<StartupQuoteSync> sync;
    try {
        sync = container.read(startupQuoteSyncProvider);
    } catch (...) {
        logger.warning("[行情同步] 启动自动同步失败 | " + textOf(std::current_exception()));
        return;
    }
    if (!sync) return;
    QPointer<ProviderContainer> weak = container_;
    auto work = continueOn(sync->hasMarketPricedAssets(), this, [sync, weak, logger](bool any) -> QFuture<void> {
        if (!any || !weak) return QtFuture::makeReadyFuture();
        // These two checks come before the flag is set: skipping because another sync is running
        // leaves the flag false.
        if (sync->syncInProgress()) return QtFuture::makeReadyFuture();
        if (weak->read(startupQuoteSyncTriggeredProvider)) return QtFuture::makeReadyFuture();
        // Set before the sync begins, so a second keeper on this container finds it true, and a
        // failed sync is not tried again.
        weak->read(startupQuoteSyncTriggeredProvider.notifier())->set(true);
        logger.info("[行情同步] 应用启动自动同步");
        return sync->sync();
    });
    whenFinished(work, this, [logger](QFuture<void> done) {
        try {
            // The future has already finished, so this does not block; it rethrows a stored
            // exception for the handler below.
            done.waitForFinished();
        } catch (...) {
            const auto text = textOf(std::current_exception());
            logger.warning("[行情同步] 启动自动同步失败 | " + text, text);
        }
    });
}

SyncKeeper::SyncKeeper(ProviderContainer& container, bool syncAvailable, QObject* parent)
    : QObject(parent), available_(syncAvailable) {
    setObjectName("SyncKeeper");
    // A failed read leaves services_ null, and every later method then does nothing.
    try {
        services_ = container.read(syncKeeperServicesProvider);
    } catch (...) {
    }
    if (!services_) return;
    qApp->installEventFilter(this);
    apply();
    try {
        auto network = container.read(networkInfoProvider);
        auto services = services_;
        QPointer<SyncKeeper> self(this);
        network_ = std::make_unique<NetworkSubscription>(network->onStatusChange([self, services](bool online) {
            if (online && self && !self->disposed_) services->ensureFresh();
        }));
    } catch (...) {
        // Without network changes the keeper reacts to the lifecycle only.
    }
}

// The flag goes up first so that a late callback does nothing, then the subscription is dropped,
// and the services stop last.
SyncKeeper::~SyncKeeper() {
    disposed_ = true;
    network_.reset();
    if (services_) services_->stop();
}

void SyncKeeper::setSyncAvailable(bool available) {
    if (available == available_) return;
    available_ = available;
    apply();
}

void SyncKeeper::apply() {
    if (!services_) return;
    if (available_)
        start();
    else
        services_->stop();
}

void SyncKeeper::start() {
    // One bootstrap runs at a time. If availability goes true, false, true meanwhile, the second
    // start() returns here and the completion below reads the latest available_, so the services
    // start once.
    if (starting_) return;
    starting_ = true;
    QPointer<SyncKeeper> self(this);
    auto services = services_;
    QFuture<void> bootstrap;
    try {
        bootstrap = services->bootstrapIfNeeded();
    } catch (...) {
        // A synchronous throw becomes a failed future, so both kinds of failure reach the handler
        // that clears starting_.
        bootstrap = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    whenFinished(bootstrap, this, [self, services](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            AppLogger("Quenval.同步").warning("启动同步前快照引导失败 | " + textOf(std::current_exception()));
        }
        if (!self) return;
        self->starting_ = false;
        // A failed bootstrap is only logged; the services still start.
        if (!self->disposed_ && self->available_) services->start();
    });
}

bool SyncKeeper::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees events for other objects too, hence the check on
    // watched.
    if (event->type() == QEvent::ApplicationStateChange && watched == qApp && !disposed_ && services_) {
        switch (QGuiApplication::applicationState()) {
        case Qt::ApplicationActive:
            services_->handleAppResumed();
            services_->ensureFresh();
            break;
        case Qt::ApplicationHidden:
        case Qt::ApplicationSuspended:
            services_->handleAppBackgrounded();
            break;
        // An inactive but visible application does not count as backgrounded.
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qv
