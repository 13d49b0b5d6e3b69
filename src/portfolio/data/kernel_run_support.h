#pragma once

// Small helpers that a kernel run and its load-ahead share: the result types, timings, and values let go
// of on a worker.

#include <QFuture>
#include <QThreadPool>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

struct CanonicalFacts;
class KernelResult;

namespace kernel_run {

using ResultPtr = std::shared_ptr<const KernelResult>;
using FactsPtr = std::shared_ptr<const CanonicalFacts>;
using SteadyClock = std::chrono::steady_clock;

inline std::chrono::microseconds since(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start);
}

// Freeing a projection, a cache or a request of a large ledger takes hundreds of milliseconds: the last
// owner hands it to a worker instead, wherever it lets go (the UI thread, mostly).
template <class T>
std::shared_ptr<const T> freedOnWorker(std::shared_ptr<const T> value) {
    if (!value) return value;
    auto* box = new std::shared_ptr<const T>(std::move(value));
    return std::shared_ptr<const T>(box->get(), [box](const T*) {
        if (QThreadPool* pool = QThreadPool::globalInstance())
            pool->start([box] { delete box; });
        else
            delete box;  // at exit
    });
}

template <class T, class... Args>
std::shared_ptr<const T> madeFreedOnWorker(Args&&... args) {
    return freedOnWorker(std::make_shared<const T>(std::forward<Args>(args)...));
}

// The value of a future that finished with one, without a failure.
template <class T>
std::optional<T> valueOf(QFuture<T> done) {
    try {
        done.waitForFinished();
        if (done.isCanceled() || done.resultCount() == 0) return std::nullopt;
        return done.result();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace kernel_run
}  // namespace qv
