/*
 * Runs a full rebuild of the derived tables on the container's thread and reports its end through
 * one future. The request is posted to that thread, the repository rebuilds, the cached results
 * are invalidated, and the new kernel result is awaited before the future finishes. Each failure
 * path goes through the same `fail` helper, so a waiting caller is released.
 */
#include "portfolio/data/kernel_projection_rebuild.h"

#include <QFutureInterface>

#include <memory>
#include <stdexcept>

#include "core/async/continue_on.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"

namespace qv {

KernelProjectionRebuild::KernelProjectionRebuild(ProviderContainer& container) : container_(&container) {}

QFuture<void> KernelProjectionRebuild::rebuildAll() {
    auto done = std::make_shared<QFutureInterface<void>>();
    done->reportStarted();
    // The exception is stored before the finish is reported, so a waiter that wakes up finds it.
    auto fail = [done](std::exception_ptr error) {
        done->reportException(error);
        done->reportFinished();
    };
    // A copy for the lambdas, which therefore do not depend on this object still existing when
    // they run.
    QPointer<ProviderContainer> container = container_;
    auto work = [container, done, fail] {
        if (!container) return fail(std::make_exception_ptr(std::runtime_error("The application state is gone")));
        try {
            QFuture<void> rebuilt = container->read(projectionRepositoryProvider)->rebuild();
            whenFinished(
                rebuilt, container.data(),
                [container, done, fail](QFuture<void> finished) {
                    try {
                        finished.waitForFinished();  // rethrows
                        // Both are invalidated before the read below, so the new result is
                        // computed from the rebuilt tables.
                        container->invalidate(kernelResultProvider);
                        container->invalidate(holdingsDataProvider);
                        auto next = container->read(kernelResultProvider.future());
                        // Whatever its outcome: the rebuild itself is done.
                        whenFinished(
                            next, container.data(), [done](auto) { done->reportFinished(); },
                            [done] { done->reportFinished(); });
                    } catch (...) {
                        fail(unwrapFutureException(std::current_exception()));
                    }
                },
                [fail] { fail(std::make_exception_ptr(std::runtime_error("The application state is gone"))); });
        } catch (...) {
            fail(std::current_exception());
        }
    };
    // A queued call is posted even from the container's own thread, so waiting for the future on
    // that thread would block the very work it waits for.
    if (!container || !QMetaObject::invokeMethod(container.data(), work, Qt::QueuedConnection))
        fail(std::make_exception_ptr(std::runtime_error("The application state is gone")));
    return done->future();
}

}  // namespace qv
