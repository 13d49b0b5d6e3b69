#include "features/settings/data/health_providers.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "features/settings/data/health_ignore_repository.h"
#include "kernel/cash_audit.h"
#include "platform/database/database_providers.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/health_service.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/ledger/activity_providers.h"

#include <QFutureInterface>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

const FutureProvider<std::shared_ptr<const HealthReport>> healthReportProvider{
    "healthReportProvider", [](Ref& ref) -> QFuture<std::shared_ptr<const HealthReport>> {
        auto intervals = ref.watch(cashAuditProvider.future());
        auto ignored = ref.watch(healthIgnoredKeysProvider.future());
        auto activities = ref.watch(activitiesProvider.future());
        const auto base = ref.watch(baseCurrencyProvider);
        const std::string baseCurrency = base.valueOrNull() ? *base.valueOrNull() : std::string("USD");
        auto database = ref.watch(appDatabaseProvider);
        auto clock = ref.watch(clockProvider);
        QObject* context = ref.context();
        // While the ledger settles the report is rebuilt a few times; a build no longer current skips the
        // checks (its report would be dropped), so that they do not queue before the current one's.
        auto current = [life = ref] { return life.mounted(); };
        using Stored = std::shared_ptr<StoredHealthChecks>;
        // The checks of the stored rows need neither the kernel result nor the cash audit: they start as
        // soon as the live activities are there and run beside those. They read on the database thread
        // and check on a worker.
        auto stored = continueOn(activities, context, [=](const ActivityRows& rows) {
            return QtConcurrent::run([database, clock, baseCurrency, rows, current]() -> Stored {
                if (!current()) return nullptr;
                // A build replaced meanwhile reads no more: its report would be dropped, and the current
                // one's reads, and the kernel run's, wait behind it on the database thread.
                auto checked = HealthService(*database, *clock).checkStoredRows(baseCurrency, rows.rows(), current);
                return checked ? std::make_shared<StoredHealthChecks>(std::move(*checked)) : nullptr;
            });
        });
        return continueOn(intervals, context, [=](const std::vector<NegativeCashInterval>& negativeCash) {
            return continueOn(ignored, context, [=](const std::set<std::string>& keys) {
                return continueOn(stored, context, [=](const Stored& checked) {
                    // Thousands of issues: put together on a worker, never copied on the UI thread.
                    return QtConcurrent::run([checked, negativeCash, keys]() -> std::shared_ptr<const HealthReport> {
                        if (!checked) return std::make_shared<const HealthReport>();
                        return std::make_shared<const HealthReport>(
                            healthReport(std::move(*checked), negativeCash, keys));
                    });
                });
            });
        });
    }};

namespace {

void failOperation(const std::shared_ptr<QFutureInterface<void>>& out, std::exception_ptr error) {
    out->reportException(unwrapFutureException(error));
    out->reportFinished();
}

}  // namespace

QFuture<void> rebuildProjection(ProviderContainer& container) {
    auto out = std::make_shared<QFutureInterface<void>>();
    out->reportStarted();
    QPointer<ProviderContainer> c(&container);
    try {
        auto rebuilt = container.read(projectionRepositoryProvider)->rebuild();
        whenFinished(
            rebuilt, &container,
            [c, out](QFuture<void> done) {
                try {
                    done.waitForFinished();  // rethrows
                    c->invalidate(kernelResultProvider);
                    auto next = c->read(kernelResultProvider.future());
                    whenFinished(
                        next, c.data(),
                        [out](QFuture<std::shared_ptr<const KernelResult>> result) {
                            try {
                                result.waitForFinished();
                                out->reportFinished();
                            } catch (...) {
                                failOperation(out, std::current_exception());
                            }
                        },
                        [out] { failOperation(out, std::make_exception_ptr(FutureCanceledError())); });
                } catch (...) {
                    failOperation(out, std::current_exception());
                }
            },
            [out] { failOperation(out, std::make_exception_ptr(FutureCanceledError())); });
    } catch (...) {
        failOperation(out, std::current_exception());
    }
    return out->future();
}

QFuture<void> clearProjectionCache(ProviderContainer& container) {
    auto out = std::make_shared<QFutureInterface<void>>();
    out->reportStarted();
    QPointer<ProviderContainer> c(&container);
    try {
        auto cleared = container.read(projectionRepositoryProvider)->clear();
        whenFinished(
            cleared, &container,
            [c, out](QFuture<void> done) {
                c->invalidate(kernelResultProvider);
                try {
                    done.waitForFinished();  // rethrows
                    out->reportFinished();
                } catch (...) {
                    failOperation(out, std::current_exception());
                }
            },
            [out] { failOperation(out, std::make_exception_ptr(FutureCanceledError())); });
    } catch (...) {
        container.invalidate(kernelResultProvider);
        failOperation(out, std::current_exception());
    }
    return out->future();
}

}  // namespace qv
