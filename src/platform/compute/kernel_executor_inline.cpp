/*
 * Runs kernel work on the calling thread through zero-delay timers: one turn computes, the next
 * delivers the value, so a future is never finished when the call returns. The jobs share a flag
 * with their executor, which clears it on destruction. A job whose first turn comes after that
 * fails without touching the kernel or the callbacks.
 */
#include "platform/compute/kernel_executor_inline.h"

#include <QPromise>
#include <QTimer>

#include "kernel/portfolio_kernel.h"

namespace qv {

namespace {

// Runs fn a turn of the event loop from now and hands its value over a turn later.
template <class T, class Fn>
QFuture<T> inTurns(const std::shared_ptr<bool>& alive, Fn fn) {
    // Shared because both timer callbacks need the promise and a QPromise cannot be copied.
    auto promise = std::make_shared<QPromise<T>>();
    auto future = promise->future();
    promise->start();
    QTimer::singleShot(0, [promise, alive, fn = std::move(fn)]() mutable {
        // Checked once, before the work; a value already computed is still delivered if the
        // executor goes before the second turn.
        if (!*alive) {
            promise->setException(std::make_exception_ptr(KernelStateError("kernel executor disposed")));
            promise->finish();
            return;
        }
        try {
            T value = fn();
            QTimer::singleShot(0, [promise, value = std::move(value)] {
                promise->addResult(value);
                promise->finish();
            });
        } catch (...) {
            // A failure is delivered in this same turn, unlike a value.
            promise->setException(std::current_exception());
            promise->finish();
        }
    });
    return future;
}

}  // namespace

QFuture<std::shared_ptr<const KernelResult>> InlineKernelExecutor::run(KernelRequestPtr request,
                                                                       KernelProgressCallback onProgress,
                                                                       KernelLogCallback onLog) {
    return inTurns<std::shared_ptr<const KernelResult>>(
        alive_, [request = std::move(request), onProgress = std::move(onProgress), onLog = std::move(onLog)] {
            YieldingKernelScheduler scheduler;
            return std::make_shared<const KernelResult>(
                PortfolioKernel::computeAsync(*request, scheduler, onLog, onProgress));
        });
}

QFuture<std::shared_ptr<const CanonicalFacts>> InlineKernelExecutor::buildFacts(KernelRequestPtr request) {
    return inTurns<std::shared_ptr<const CanonicalFacts>>(alive_, [request = std::move(request)] {
        YieldingKernelScheduler scheduler;
        return std::make_shared<const CanonicalFacts>(normalizeKernelFactsAsync(request->input, {}, scheduler));
    });
}

}  // namespace qv
